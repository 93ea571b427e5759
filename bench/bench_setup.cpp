// Time of the inviscid set-up of one viscous solve on the default NACA 2412
// (245 nodes, 30 wake points): panel geometry, factorisation with the 0 and 90
// degree base solutions, and the source-influence matrix with the wake. The
// streamline wake itself (traced here by the test fixture) is timed apart.
// Prints the best of several runs per stage and for the set-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "inviscid/dij.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/system.hpp"
#include "../tests/cpp/support/inviscid_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    using namespace kestrane;
    const core::PointList nodes = testing::naca_nodes(2412);
    const double alpha = 4.0 * 0.017453292519943295;
    constexpr int kRuns = 30;
    double best_geometry = std::numeric_limits<double>::infinity();
    double best_system = best_geometry, best_wake = best_geometry, best_dij = best_geometry,
           best_setup = best_geometry;
    double checksum = 0.0;
    std::size_t size = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point t0 = Clock::now();
        auto geometry = inviscid::build_panel_geometry(nodes);
        const double t_geometry = ms_since(t0);
        if (!geometry) return 1;

        const Clock::time_point t1 = Clock::now();
        auto system = inviscid::build_inviscid_system(std::move(*geometry));
        const double t_system = ms_since(t1);
        if (!system) return 1;

        const Clock::time_point t2 = Clock::now();
        const testing::WakeArrays wake = testing::streamline_wake(*system, alpha);
        const double t_wake = ms_since(t2);

        const Clock::time_point t3 = Clock::now();
        auto dij = inviscid::build_dij(*system, wake.x, wake.y, wake.nx, wake.ny, wake.apanel);
        const double t_dij = ms_since(t3);
        if (!dij) return 1;

        best_geometry = std::min(best_geometry, t_geometry);
        best_system = std::min(best_system, t_system);
        best_wake = std::min(best_wake, t_wake);
        best_dij = std::min(best_dij, t_dij);
        best_setup = std::min(best_setup, t_geometry + t_system + t_dij);
        checksum += (*dij)(10, 260);
        size = static_cast<std::size_t>(dij->rows());
    }
    std::printf("inviscid set-up, NACA 2412, %zu nodes, DIJ %zu x %zu, best of %d runs\n", nodes.size(),
                size, size, kRuns);
    std::printf("  geometry             %8.3f ms\n", best_geometry);
    std::printf("  system + base        %8.3f ms\n", best_system);
    std::printf("  DIJ with wake        %8.3f ms\n", best_dij);
    std::printf("  set-up               %8.3f ms   (geometry + system + DIJ; checksum %.6e)\n", best_setup,
                checksum);
    std::printf("  streamline wake      %8.3f ms   (not part of the set-up above)\n", best_wake);
    return 0;
}
