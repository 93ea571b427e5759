#pragma once
// Deflection of a trailing-edge flap: the contour aft of a hinge is rotated about it,
// the surface that the rotation buries is removed and the corners are rebuilt.
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "core/dorvo_spline.hpp"
#include "core/point.hpp"

namespace kestrane::core {

// A flap parameter (hinge_x_frac, hinge_y_frac or deflection_deg) that is not a number.
struct FlapParameterNotANumber {
    std::string name;
};
// The rotated flap would reach into the fixed part: a deflection of 180 degrees or more,
// break points out of order on a surface, or a deflected contour that crosses itself
// or folds back on itself (a panel turned by more than 100 degrees at both ends).
struct FlapFoldsIntoFixedPart {
    double hinge_x_frac;
    double deflection_deg;
};
// The flap is shorter than the break that its deflection needs on one surface (side 1
// upper, 2 lower): the flap's break point falls beyond the trailing edge, so that no
// point of the flap's surface would meet the fixed part.
struct FlapTooShort {
    double hinge_x_frac;
    double deflection_deg;
    int side;
};
// The break points of the two surfaces meet or pass each other: no point of the contour
// would stay fixed (a hinge close to the leading edge).
struct FlapLeavesNoFixedPart {
    double hinge_x_frac;
    double deflection_deg;
};
// The splinter merge would swallow the fixed part point after point into a segment that
// the deflection made (the gap of an opening surface, or a corner) and that each merge
// lengthens.
struct FlapMergesFixedPart {
    double hinge_x_frac;
    double deflection_deg;
};

// The deflections that would give a damaged contour, each carrying the values its text shows.
using FlapError =
    std::variant<FlapParameterNotANumber, FlapFoldsIntoFixedPart, FlapTooShort, FlapLeavesNoFixedPart,
                 FlapMergesFixedPart>;

// The fixed display text of a flap error, filled in.
std::string flap_error_fmt(const FlapError& error);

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
// Fewer than 6 points, a deflection below 1e-10 degrees, or a hinge where no flap fits
// (at or behind the trailing edge, hinge_x_frac >= 1, or at or ahead of the leading
// edge, hinge_x_frac <= 0): the input unchanged.
// Consecutive repeated points are kept (the contour splines are fitted over the
// distinct points); a contour without two distinct points gives the empty list.
// Fails with a FlapError, rather than return a damaged contour, for a parameter that is
// not a number, a flap that would fold into the fixed part, one too short for its
// deflection, a hinge that leaves no fixed part, and a merge that would swallow the
// fixed part.
// Throws InternalFault for coordinates that are not numbers.
std::expected<PointList, FlapError> deflect_flap_geometry(const PointList& points, double hinge_x_frac,
                                                          double hinge_y_frac, double deflection_deg);

}  // namespace kestrane::core
