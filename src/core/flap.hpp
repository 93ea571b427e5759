#pragma once
// Deflection of a trailing-edge flap: the contour aft of a hinge is rotated about it,
// the surface that the rotation buries is removed and the corners are rebuilt.
#include <utility>

#include "core/dorvo_spline.hpp"
#include "core/point.hpp"

namespace kestrane::core {

// Break arc lengths (s1 on the fixed part, s2 on the flap) around s0 on one surface
// (side 1 upper, 2 lower) of the contour X(s), Y(s): the two points at equal distance
// from the hinge (xh, yh) that subtend the angle alpha (radians, >= 0) there; the
// pair comes back ordered, s1 >= s2 on the upper side and s1 <= s2 on the lower.
// At most 10 Newton steps, each clamped to 1 % of the knot range; (s0, s0) when a
// point falls on the hinge; two equal values for alpha = 0.
// Throws InternalFault when the knot range is not a number.
std::pair<double, double> flap_break_points(double s0, double alpha, double xh, double yh, const DorvoSpline& X,
                                            const DorvoSpline& Y, int side);

// The contour with its flap deflected by deflection_deg (positive turns the trailing
// edge down) about the hinge at hinge_x_frac of the chord from the leading edge and
// hinge_y_frac (clamped to [0, 1]) of the way from the lower to the upper surface.
// Points run from the upper trailing edge over the leading edge to the lower one.
// Fewer than 6 points, a deflection below 1e-10 degrees or a hinge at or behind the
// trailing edge (hinge_x_frac >= 1): the input unchanged.
// Consecutive repeated points are kept (the contour splines are fitted over the
// distinct points); a contour without two distinct points gives the empty list.
// Throws InternalFault for coordinates that are not numbers, and when a corner step would
// leave an inserted point without a value (a break point beyond the end of the contour,
// as with a hinge just short of the trailing edge and a large deflection).
PointList deflect_flap_geometry(const PointList& points, double hinge_x_frac, double hinge_y_frac,
                                double deflection_deg);

}  // namespace kestrane::core
