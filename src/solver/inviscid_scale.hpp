#pragma once
// The scale below which the stand-alone inviscid solver's results stop being
// those of the same contour at unit chord: its absolute point tolerance, and
// the round-off of coordinates far from the origin against short panels.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/body.hpp"

namespace kestrane::solver {

// Distance within which the solver takes two points for one (1e-10): nodes
// that near drop their logarithmic terms, and ends within it in x and y close
// the contour.
inline constexpr double kPointTolerance = 1e-10;

// Fraction of the shorter edge panel by which the control point of a closed
// sharp edge lies inside the edge (0.1).
inline constexpr double kEdgePointFraction = 0.1;

// Largest ratio of the spacing of doubles at the coordinates' magnitude to the
// shortest panel (1e-3). Over NACA and repaneled sections of 160 to 400 points,
// at chords 1e-3 to 1e-10 and up to 1e6 from the origin, cl/c stays within
// 2.3e-3 of the unit-chord cl up to this ratio; at 3e-3 it is off by up to 2e-2,
// at 1e-2 by up to 5e-2.
inline constexpr double kRoundOffRatio = 1e-3;

// A panel that the point tolerance takes for a point, though it would not at unit chord.
struct PanelAtPointTolerance {
    std::uint64_t index;
    double length;
};
// The control point of a closed sharp edge that the point tolerance takes for the edge itself.
struct EdgePointAtPointTolerance {
    double edge_panel;  // the shorter of the two edge panels
};
// Ends that the point tolerance closes, though they lie apart at unit chord.
struct EndsAtPointTolerance {
    double gap;
};
// A panel shorter than the coordinates' round-off allows.
struct PanelBelowRoundOff {
    std::uint64_t index;
    double length;
    double magnitude;  // largest |x| or |y|
};
using ScaleError =
    std::variant<PanelAtPointTolerance, EdgePointAtPointTolerance, EndsAtPointTolerance, PanelBelowRoundOff>;

// The fixed display text of a scale error, filled in.
std::string scale_error_display(const ScaleError& error);

// With c = body_chord(body), the contour is refused when, in this order:
// - a panel of length l has l <= kPointTolerance < l / c (PanelAtPointTolerance, the first such);
// - its last point repeats the first on a sharp edge (core::trailing_edge_form) and
//   d = kEdgePointFraction * (shorter edge panel) has d <= kPointTolerance < d / c
//   (EdgePointAtPointTolerance);
// - its ends lie within kPointTolerance in x and in y, but not within
//   kPointTolerance * c in both (EndsAtPointTolerance);
// - 2^-52 * m > kRoundOffRatio * l for the shortest panel l, m the largest |x|
//   or |y| of the points (PanelBelowRoundOff).
// The first three never refuse a contour of chord 1 or more, which the solver
// treats as it treats it at unit chord. A body with a non-finite coordinate passes
// (its results are not finite either).
std::expected<void, ScaleError> check_inviscid_scale(const core::Body& body);

}  // namespace kestrane::solver
