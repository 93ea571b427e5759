/*
 * Implements the two per-interval steps that side_friction_drag sums. The first is a filter that
 * drops wake, thin or low-Rtheta pairs. The second is the trapezoidal ue^2 cf term, with speeds
 * floored at 0.01 and cf clamped.
 */
#include "solver/viscous/forces.hpp"

#include "core/clamp.hpp"

namespace kestrane::solver {

bool friction_pair_counts(double theta1, double rt1, bool wake1, double theta2, double rt2, bool wake2) {
    if (wake1 || wake2) return false;
    if (theta1 < 1e-10 || theta2 < 1e-10) return false;
    if (rt1 < 80.0 || rt2 < 80.0) return false;
    return true;
}

double friction_pair_drag(double ue1, double cf1, double x1, double xi1, double ue2, double cf2, double x2,
                          double xi2) {
    const double u1 = std::fmax(std::fabs(ue1), 0.01);
    const double u2 = std::fmax(std::fabs(ue2), 0.01);
    const double c1 = core::clamp_ordered(cf1, 0.0, 0.02);
    const double c2 = core::clamp_ordered(cf2, 0.0, 0.02);
    double ds = std::fabs(x2 - x1);
    // When both stations share x to within 1e-12, the interval length falls back to the xi
    // difference, so the pair still adds its share.
    if (ds < 1e-12) ds = std::fabs(xi2 - xi1);
    return 0.5 * (u1 * u1 + u2 * u2) * (0.5 * (c1 + c2)) * ds;
}

}  // namespace kestrane::solver
