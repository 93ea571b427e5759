#pragma once
// Skin-friction drag of one side of a viscous solution: the trapezoidal sum of
// ue^2 cf over the surface intervals of the side.
#include <cmath>
#include <cstddef>
#include <span>

namespace kestrane::solver {

// Whether the interval between two stations counts towards the friction
// drag: neither is a wake station, both have theta >= 1e-10 and Rtheta >= 80
// (a value that is not a number passes these tests).
bool friction_pair_counts(double theta1, double rt1, bool wake1, double theta2, double rt2, bool wake2);

// Contribution of one counting interval:
// 0.5 (u1^2 + u2^2) * 0.5 (c1 + c2) * ds with u = max(|ue|, 0.01),
// c = cf clamped to [0, 0.02] (NaN stays NaN) and ds = |x2 - x1|, or
// |xi2 - xi1| when the x difference is below 1e-12.
double friction_pair_drag(double ue1, double cf1, double x1, double xi1, double ue2, double cf2, double x2,
                          double xi2);

// Friction drag of one side from its station records (any record with the
// fields xi, x, ue, theta, rt, cf and is_wake): the sum over the intervals
// (i, i + 1), i = 3 .. n - 2, that count; the first three stations never
// contribute, and fewer than 4 stations give 0.
template <class Station>
double side_friction_drag(std::span<const Station> stations) {
    const std::size_t n = stations.size();
    if (n < 4) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 3; i + 1 < n; ++i) {
        const Station& a = stations[i];
        const Station& b = stations[i + 1];
        if (!friction_pair_counts(a.theta, a.rt, a.is_wake, b.theta, b.rt, b.is_wake)) continue;
        sum += friction_pair_drag(a.ue, a.cf, a.x, a.xi, b.ue, b.cf, b.x, b.xi);
    }
    return sum;
}

}  // namespace kestrane::solver
