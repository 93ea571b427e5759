#pragma once
// The angle a straight panel subtends at a field point, from the two end
// angles of the panel kernels.
#include <numbers>

namespace kestrane::core {

// subtended_angle: th1 - th2 for the end angles th1 = atan2(xi1, eta) and th2 = atan2(xi2, eta)
// of a panel (xi along the panel from either end, eta across it, positive on
// the panel's left, where a counter-clockwise contour has its inside). On the
// right side (eta < 0) between the normals at the two ends (xi1 >= 0 > xi2)
// the two angles lie on either side of atan2's branch cut: their difference
// exceeds pi and is 2 pi more than the angle the panel subtends, and the term
// eta (th1 - th2) of a vortex panel would jump across the strip's edges. Taken back
// by 2 pi there, the difference is the continuous one everywhere off the
// panel. Every other field point keeps th1 - th2 exactly; a contour reaches
// the case only where it turns back on itself (a notch, a flap cove), and a
// point that sees the angles reflected to its own side never does.
// end_angles_straddle_cut: whether the 2 pi is taken back.
inline bool end_angles_straddle_cut(double th1, double th2, double eta) {
    return eta < 0.0 && th1 - th2 > std::numbers::pi;
}

inline double subtended_angle(double th1, double th2, double eta) {
    return end_angles_straddle_cut(th1, th2, eta) ? th1 - th2 - 2.0 * std::numbers::pi : th1 - th2;
}

}  // namespace kestrane::core
