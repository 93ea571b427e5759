// Time of the set-up of one viscous solve on the default NACA 2412 (245 nodes,
// 30 wake points) at 4 degrees: init_viscous_state (panel geometry, the system
// with its base solutions and factors, the airfoil part of the source-influence
// matrix) and viscal_setup (wake with its speeds, stations, and the
// source-influence matrix with the wake), with the stages of each. Prints the
// best of several runs per stage.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "dorvo/state_ops.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/system.hpp"
#include "../tests/cpp/support/inviscid_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Best {
    double value = std::numeric_limits<double>::infinity();
    void take(double t) { value = std::min(value, t); }
};

}  // namespace

int main() {
    using namespace kestrane;
    const core::PointList nodes = testing::naca_nodes(2412);
    const double alpha_deg = 4.0;
    const dorvo::SolverConfig config;
    constexpr int kRuns = 40;
    Best geometry, system, wake, dij, init, setup, total;
    double checksum = 0.0;
    std::size_t size = 0;
    for (int run = 0; run < kRuns; ++run) {
        // The stages one by one.
        const Clock::time_point t0 = Clock::now();
        auto g = inviscid::build_panel_geometry(nodes);
        geometry.take(ms_since(t0));
        if (!g) return 1;
        const Clock::time_point t1 = Clock::now();
        auto sys = inviscid::build_inviscid_system(std::move(*g));
        system.take(ms_since(t1));
        if (!sys) return 1;

        auto start = dorvo::init_viscous_state(nodes, alpha_deg, config);
        if (!start) return 1;
        dorvo::ViscousState state = start->state;
        dorvo::set_alpha(state, state.alpha);
        inviscid::WakeRowKernels rows;
        const Clock::time_point t2 = Clock::now();
        dorvo::build_wake_with_speeds(state, start->setup.system, config.wake_length, rows);
        wake.take(ms_since(t2));
        const Clock::time_point t3 = Clock::now();
        const inviscid::WakePoints points{state.wake_x, state.wake_y, state.wake_nx, state.wake_ny, state.wake_apanel};
        auto d = inviscid::build_dij(start->setup.system, start->setup.airfoil_sources, points, rows);
        dij.take(ms_since(t3));
        if (!d) return 1;

        // The two set-up calls of a solve.
        const Clock::time_point t4 = Clock::now();
        auto fresh = dorvo::init_viscous_state(nodes, alpha_deg, config);
        const double t_init = ms_since(t4);
        if (!fresh) return 1;
        const Clock::time_point t5 = Clock::now();
        if (!dorvo::viscal_setup(fresh->state, fresh->setup, config)) return 1;
        const double t_setup = ms_since(t5);
        init.take(t_init);
        setup.take(t_setup);
        total.take(t_init + t_setup);
        checksum += fresh->state.dij(10, 260);
        size = static_cast<std::size_t>(fresh->state.dij.rows());
    }
    std::printf("viscous set-up, NACA 2412 at %.1f deg, %zu nodes, DIJ %zu x %zu, best of %d runs\n", alpha_deg,
                nodes.size(), size, size, kRuns);
    std::printf("  init_viscous_state     %8.3f ms\n", init.value);
    std::printf("    panel geometry       %8.3f ms\n", geometry.value);
    std::printf("    system + factors     %8.3f ms   (with the nodes' source right-hand sides)\n", system.value);
    std::printf("  viscal_setup           %8.3f ms\n", setup.value);
    std::printf("    wake + speeds        %8.3f ms\n", wake.value);
    std::printf("    DIJ with wake        %8.3f ms   (over the shared airfoil part)\n", dij.value);
    std::printf("  set-up                 %8.3f ms   (checksum %.6e)\n", total.value, checksum);
    return 0;
}
