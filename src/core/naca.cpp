/*
 * Builds NACA 4-series section points and bounds the memory that building them takes. naca4_points
 * fills n stations clustered at both edges, then thickness and camber at each, and writes the
 * upper surface from trailing to leading edge and the lower one back, sharing the leading-edge
 * station.
 */
#include "core/naca.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/runtime/fault.hpp"

namespace kestrane::core {

namespace {
// Stations between two polls of the stop request: a few milliseconds.
constexpr std::uint64_t kPollMask = (std::uint64_t{1} << 16) - 1;
}  // namespace

std::size_t naca4_peak_bytes(std::uint64_t n) {
    // x, yt, yc and the 2n - 1 points of the result
    std::size_t stations = 0, points = 0, total = 0;
    // Checking n against half of SIZE_MAX first keeps 2 * n from wrapping; 2n points bound the 2n
    // - 1 returned.
    if (n > std::numeric_limits<std::size_t>::max() / 2 ||
        __builtin_mul_overflow(static_cast<std::size_t>(n), 3 * sizeof(double), &stations) ||
        __builtin_mul_overflow(static_cast<std::size_t>(2 * n), sizeof(Point), &points) ||
        __builtin_add_overflow(stations, points, &total))
        return std::numeric_limits<std::size_t>::max();
    return total;
}

PointList naca4_points(std::uint32_t designation, std::uint64_t n, const StopRequest& stop) {
    require(n >= 1, "NACA generator needs at least one point per side");
    require(n <= (std::numeric_limits<std::size_t>::max() / 2) / sizeof(Point),
            "NACA point count too large");

    // Designation 2412 gives m = 0.02, p = 0.4, t = 0.12.
    const double m = static_cast<double>(designation / 1000) / 100.0;
    const double p = static_cast<double>((designation % 1000) / 100) / 10.0;
    const double t = static_cast<double>(designation % 100) / 100.0;

    std::vector<double> x(n), yt(n), yc(n, 0.0);

    // Stations clustered at both edges; the last is exactly 1.
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        if ((i & kPollMask) == 0) poll_stop(stop);
        // f = 0 gives x = 0 and f = 0.5 gives x near 0.381; with n = 1 this loop is skipped, so
        // there is no division by zero.
        const double f = static_cast<double>(i) / static_cast<double>(n - 1);
        x[i] = 1.0 - std::pow(1.0 - f, 1.5) * (2.5 * f) - std::pow(1.0 - f, 2.5);
    }
    x[n - 1] = 1.0;

    for (std::uint64_t i = 0; i < n; ++i) {
        if ((i & kPollMask) == 0) poll_stop(stop);
        const double xi = x[i];
        const double x2 = xi * xi;
        const double x3 = xi * x2;
        const double x4 = x2 * x2;
        // At x = 1 the bracket sums to 0.0021, so the half thickness there is 0.0105 t and the
        // trailing edge stays open.
        yt[i] = (0.2969 * std::sqrt(xi) - 0.126 * xi - 0.3516 * x2 + 0.2843 * x3 - 0.1015 * x4) * t / 0.2;
    }

    // A zero hundreds digit, as in 0012, leaves yc at 0 whatever m is, and keeps p2 = 0 from being
    // a divisor.
    if (p > 0.0) {
        const double two_p = 2.0 * p;
        const double one_minus_two_p = 1.0 - 2.0 * p;
        const double p2 = p * p;
        const double q2 = (1.0 - p) * (1.0 - p);
        for (std::uint64_t i = 0; i < n; ++i) {
            const double xi = x[i];
            if (p > xi) {
                yc[i] = (two_p * xi - xi * xi) * (m / p2);
            } else {
                yc[i] = ((two_p * xi + one_minus_two_p) - xi * xi) * (m / q2);
            }
        }
    }

    poll_stop(stop);
    PointList out;
    out.reserve(2 * n - 1);
    for (std::uint64_t k = n; k-- > 0;) out.push_back({x[k], yc[k] + yt[k]});
    for (std::uint64_t k = 1; k < n; ++k) out.push_back({x[k], yc[k] - yt[k]});
    return out;
}

}  // namespace kestrane::core
