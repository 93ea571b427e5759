// The block elimination alone, on the Newton systems of the default NACA 2412
// at 4 degrees (245 nodes, 30 wake points) as the operating-point driver
// assembles them pass by pass: every pass's system is kept, then each is
// eliminated in place, as the driver does, `repeats` times (argument 1,
// default 20), each time on a fresh copy. Prints the time per
// elimination (best over the repeats, summed over the passes and divided by
// their count) and a checksum of the solutions. With a repeat count of 1 it
// suits an instruction count (valgrind --tool=callgrind
// --toggle-collect='kestrane::dorvo::blsolv_in_place*'), which the load of a
// shared machine does not change.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "coupling/global_newton.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "../tests/cpp/support/viscous_fixture.hpp"

int main(int argc, char** argv) {
    using namespace kestrane;
    using Clock = std::chrono::steady_clock;
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const testing::ViscousFixture& fx = testing::naca_viscous(2412, 4.0);
    const dorvo::SolverConfig& cfg = fx.config;
    const double msq = cfg.mach * cfg.mach;

    // The passes' systems, as the driver assembles them from the fixture's start.
    std::vector<coupling::NewtonSystem> systems;
    {
        dorvo::ViscousState st = fx.state();
        coupling::NewtonSystem newton;
        dorvo::BlsolvWorkspace workspace;
        dorvo::NewtonSolution solution;
        std::vector<bl::BlStation> bl_upper, bl_lower;
        dorvo::SetblWorkspace setbl_ws;
        dorvo::UpdateWorkspace update_ws;
        for (std::uint64_t it = 1; it <= cfg.max_iterations; ++it) {
            const double re_eff = dorvo::effective_reynolds(cfg, st.cl);
            dorvo::setbl_into(st, dorvo::setbl_conditions(cfg, re_eff, it), newton, bl_upper, bl_lower, setbl_ws);
            const double r = dorvo::newton_residual_rms(newton);
            systems.push_back(newton);
            dorvo::blsolv_into(newton, workspace, solution);
            dorvo::newton_update(st, solution, {.msq = msq, .re = re_eff},
                                 {bl_upper, bl_lower, setbl_ws.memo_upper, setbl_ws.memo_lower}, update_ws);
            dorvo::stmove(st);
            dorvo::force_step(st, msq, re_eff);
            if (cfg.tolerance >= r) break;
        }
    }

    dorvo::BlsolvWorkspace ws;
    dorvo::NewtonSolution sol;
    coupling::NewtonSystem work;
    double total = 0.0, checksum = 0.0;
    for (const coupling::NewtonSystem& sys : systems) {
        double best = std::numeric_limits<double>::infinity();
        for (int k = 0; k < repeats; ++k) {
            work = sys;   // the driver eliminates its freshly assembled system in place
            const Clock::time_point t0 = Clock::now();
            dorvo::blsolv_in_place(work, ws, sol);
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        total += best;
        for (const auto& v : sol.first) checksum += std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
        for (const auto& v : sol.second) checksum += std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
    }
    std::printf("passes %zu  lines %zu  elimination %.4f ms per pass  checksum %.17g\n", systems.size(),
                systems.front().line_count, total / static_cast<double>(systems.size()), checksum);
    return 0;
}
