// Time of one Newton iteration's global system on the default NACA 2412 at 4
// degrees (245 nodes, 30 wake points): the assembly (build_newton_system on
// the stations of the first per-iteration set-up), the residual measure and
// the block elimination. Prints the best of several runs of each, the line
// count and a checksum of the solution. Then the phases of whole iterations
// as the operating-point driver runs them from the same start (per-iteration
// set-up, residual measure, elimination, update, stagnation-point move,
// forces), each summed over the iterations and the best of several runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "coupling/global_newton.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "../tests/cpp/support/viscous_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    using namespace kestrane;
    const testing::ViscousFixture& fx = testing::naca_viscous(2412, 4.0);
    dorvo::ViscousState state = fx.state();
    const dorvo::SolverConfig& cfg = fx.config;
    const double re = cfg.reynolds;
    const double msq = cfg.mach * cfg.mach;

    // First set-up: marches both sides and assembles once.
    coupling::NewtonSystem first;
    std::vector<bl::BlStation> first_upper, first_lower;
    dorvo::SetblWorkspace first_ws;
    dorvo::setbl_into(state, dorvo::setbl_conditions(cfg, re, 1), first, first_upper, first_lower, first_ws);

    // The assembly's inputs as the set-up forms them.
    const std::size_t cu = std::min(state.nbl_upper, state.stations_upper.size());
    const std::size_t cl = std::min(state.nbl_lower, state.stations_lower.size());
    std::vector<bl::BlStation> bl_upper, bl_lower;
    dorvo::build_bl_stations_into(state.stations_upper, cu, state.iblte_upper, state.itran_upper, msq, re, bl_upper);
    dorvo::build_bl_stations_into(state.stations_lower, cl, state.iblte_lower, state.itran_lower, msq, re, bl_lower);
    std::vector<double> ue_upper(cu), ue_lower(cl);
    for (std::size_t i = 0; i < cu; ++i) ue_upper[i] = state.stations_upper[i].ue;
    for (std::size_t i = 0; i < cl; ++i) ue_lower[i] = state.stations_lower[i].ue;
    std::vector<bl::FlowType> reg_upper, reg_lower;
    dorvo::classify_station_regimes_into(std::span(state.stations_upper).first(cu), state.iblte_upper,
                                         state.itran_upper, reg_upper);
    dorvo::classify_station_regimes_into(std::span(state.stations_lower).first(cl), state.iblte_lower,
                                         state.itran_lower, reg_lower);
    dorvo::MassImpliedUeScratch mue_scratch;
    dorvo::MassImpliedUe mue;
    dorvo::mass_implied_ue_into(state, cu, cl, mue_scratch, mue);
    const std::vector<double> op_upper(cu, 0.0), op_lower(cl, 0.0);

    constexpr int kRuns = 30;
    double best_build = std::numeric_limits<double>::infinity();
    double best_rms = best_build, best_solve = best_build;
    coupling::NewtonSystem sys;
    dorvo::sized_newton_system_into(state, sys);
    sys.xforced_upper = first.xforced_upper;
    sys.xforced_lower = first.xforced_lower;
    dorvo::BlsolvWorkspace ws;
    dorvo::NewtonSolution sol;
    dorvo::AssemblyWorkspace assembly_ws;   // kept from pass to pass, as the driver keeps it
    double rms = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        Clock::time_point t0 = Clock::now();
        dorvo::build_newton_system(
            sys, dorvo::AssemblyInputs{.upper = {bl_upper, ue_upper, reg_upper, mue.upper, op_upper},
                                       .lower = {bl_lower, ue_lower, reg_lower, mue.lower, op_lower},
                                       .dij = state.dij,
                                       .ncrit = cfg.ncrit,
                                       .msq = msq,
                                       .re = re,
                                       .dij_generation = state.dij_generation},
            assembly_ws);
        best_build = std::min(best_build, ms_since(t0));
        t0 = Clock::now();
        rms = dorvo::newton_residual_rms(sys);
        best_rms = std::min(best_rms, ms_since(t0));
        t0 = Clock::now();
        dorvo::blsolv_into(sys, ws, sol);
        best_solve = std::min(best_solve, ms_since(t0));
    }
    double checksum = 0.0;
    for (const auto& v : sol.first) checksum += std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
    bool same = true;
    for (std::size_t iv = 0; iv <= sys.line_count; ++iv) same = same && sys.VDEL.residual[iv] == first.VDEL.residual[iv];
    std::printf("lines %zu  assembly %.3f ms  residual measure %.4f ms  elimination %.3f ms  rms %.6e  checksum %.12e"
                "  matches set-up %s\n",
                sys.line_count, best_build, best_rms, best_solve, rms, checksum, same ? "yes" : "no");

    // Whole iterations from the fixture's start, as viscal runs them, with
    // the set-up's and the update's workspaces kept from pass to pass.
    constexpr int kPhases = 6;
    const char* names[kPhases] = {"setbl", "residual", "blsolv", "update", "stmove", "forces"};
    double best[kPhases];
    std::fill(best, best + kPhases, std::numeric_limits<double>::infinity());
    double best_total = std::numeric_limits<double>::infinity();
    std::uint64_t iterations = 0;
    double final_cl = 0.0, final_cd = 0.0;
    const double msq_cfg = cfg.mach * cfg.mach;
    for (int run = 0; run < 10; ++run) {
        dorvo::ViscousState st = fx.state();
        coupling::NewtonSystem newton;
        dorvo::BlsolvWorkspace workspace;
        dorvo::NewtonSolution solution;
        std::vector<bl::BlStation> bl_upper, bl_lower;
        // Kept from pass to pass, as viscal keeps them.
        dorvo::SetblWorkspace setbl_ws;
        dorvo::UpdateWorkspace update_ws;
        double t[kPhases] = {};
        const Clock::time_point start = Clock::now();
        std::uint64_t it = 1;
        for (; it <= cfg.max_iterations; ++it) {
            const double re_eff = dorvo::effective_reynolds(cfg, st.cl);
            Clock::time_point t0 = Clock::now();
            dorvo::setbl_into(st, dorvo::setbl_conditions(cfg, re_eff, it), newton, bl_upper, bl_lower, setbl_ws);
            t[0] += ms_since(t0);
            t0 = Clock::now();
            const double r = dorvo::newton_residual_rms(newton);
            t[1] += ms_since(t0);
            t0 = Clock::now();
            dorvo::blsolv_in_place(newton, workspace, solution);
            t[2] += ms_since(t0);
            t0 = Clock::now();
            dorvo::newton_update(st, solution, {.msq = msq_cfg, .re = re_eff},
                                 {bl_upper, bl_lower, setbl_ws.memo_upper, setbl_ws.memo_lower}, update_ws);
            t[3] += ms_since(t0);
            t0 = Clock::now();
            dorvo::stmove(st);
            t[4] += ms_since(t0);
            t0 = Clock::now();
            dorvo::force_step(st, msq_cfg, re_eff);
            t[5] += ms_since(t0);
            if (cfg.tolerance >= r) break;
        }
        best_total = std::min(best_total, ms_since(start));
        for (int k = 0; k < kPhases; ++k) best[k] = std::min(best[k], t[k]);
        iterations = std::min<std::uint64_t>(it, cfg.max_iterations);
        final_cl = st.cl;
        final_cd = st.cd;
    }
    std::printf("iterations %llu  total %.3f ms (%.3f ms per iteration)  cl %.17g  cd %.17g\n",
                static_cast<unsigned long long>(iterations), best_total, best_total / static_cast<double>(iterations),
                final_cl, final_cd);
    for (int k = 0; k < kPhases; ++k)
        std::printf("  %-8s %.3f ms per iteration\n", names[k], best[k] / static_cast<double>(iterations));
    return 0;
}
