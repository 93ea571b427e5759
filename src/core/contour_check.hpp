#pragma once
// The checks that a contour is a loop the analyses can solve: counter-clockwise
// from the trailing edge over the leading edge back to the trailing edge,
// without crossing or folding back on itself.
#include <expected>

#include "core/body.hpp"
#include "core/geometry_error.hpp"
#include "core/point.hpp"

namespace kestrane::core {

// How far either end of the contour may fall short of its farthest point
// along the chord, as a fraction of the chord (0.01), beyond the extent of the
// trailing-edge gap across the chord. The chord runs from the leading edge,
// the point farthest from the middle of the two ends, to that middle, so it
// turns with the contour. On the coordinate files no end falls short by more
// than 0.003 even without the allowance for the gap, also on blunt edges of a
// quarter chord; a base leaning back by up to 45 degrees (a deflected flap with
// a thick base) is covered by the allowance. A file missing a piece of one
// surface leaves an end short by about that piece (0.05 and 0.14 among them),
// with a gap that runs along the chord; a stray point at either end puts it
// far out along the chord.
inline constexpr double kEndsShortfall = 0.01;

// Smallest distance of the first point of smallest x from the middle of the
// two ends, as a fraction of the leading edge's distance from it (0.5): the
// solvers take the point of smallest x for the leading edge, and a contour that
// starts at it puts it next to its ends. Sections turned by up to about 90
// degrees keep it on their front half.
inline constexpr double kLeadingEdgeAhead = 0.5;

// Checks the points of a body of at least three panels whose coordinates are
// all finite (other bodies pass: the solvers report too few panels, and
// non-finite values give non-finite results), in this order:
// - the signed area of the loop, closed from the last point to the first, is
//   positive (ClockwiseContour otherwise);
// - with c the distance from the leading edge L (the point farthest from the
//   middle M of the two ends) to M, u the unit vector from L to M, and the
//   gap g = last point - first point: no end lies more than
//   kEndsShortfall c + |g x u| short of the farthest point along u
//   (EndsOffTrailingEdge with that end, the farthest point and L);
// - the first point of smallest x (le_index) is at least kLeadingEdgeAhead
//   times as far from the middle of the ends as the leading edge
//   (EndsAtLeadingEdge);
// - no panel runs against every panel next to it along the body, that is
//   t(i) . t(j) < -cos(80 degrees) for its one or two neighbours j (a turn of
//   more than 100 degrees at each end), leaving out an end
//   panel that reaches the leading edge (FoldedBack at its start point, at
//   point 1 for the first panel);
// - no two segments of the loop that share no point meet, and no two
//   consecutive ones run back along one line (CrossingSegments with the start
//   points of the two). The segments are the panels and, unless the last point
//   repeats the first within 1e-10 in x and y, the closing segment from the
//   last point to the first; when that segment is shorter than 1e-6 times the
//   largest distance from the leading edge, the first and the last panel count
//   as sharing a point.
// A contour closed by a base written out (trailing_edge_form.hpp) is checked as the
// open contour without its base, which is what the solvers analyse.
// The panels that meet at the trailing edge are not tested against each
// other's direction, so cusps and written-out bases pass.
// Cost: O(n) for the first three; for the last, a sweep over segments sorted
// along the wider extent of the contour that compares the pairs whose extents
// overlap (a few per segment on ordinary contours), and, once it has compared
// 64 n + 100000 pairs, a status-line sweep in O(n log n) in its place. Both
// refuse the same contours; where a contour crosses itself more than once they
// may name different pairs.
std::expected<void, GeometryError> check_contour(const Body& body);

// How the crossing test of check_contour looks for a pair of segments that meet.
enum class CrossingSweep {
    Auto,        // pairs, then the status line once their budget is spent (check_contour)
    Pairs,       // pairs whose extents overlap, without a budget
    StatusLine,  // the status-line sweep from the start
};

// The crossing test of check_contour alone (CrossingSegments, as check_contour
// reports it; a base written out left off as there), run as `how` says: for
// tests that the two sweeps agree.
std::expected<void, GeometryError> check_crossings_of(const Body& body, CrossingSweep how);

// The fold-back test of check_contour over the panels between consecutive
// points of a finite point list without repeated consecutive points, with the
// leading edge at its first point of smallest x.
std::expected<void, GeometryError> check_fold_back(const PointList& points);

// The first point with a coordinate that is not a finite number
// (NonFiniteCoordinate with its index and both coordinates), if any.
std::expected<void, GeometryError> check_finite(const PointList& points);

// check_finite, body_new, then check_contour: the body of an analysis. A
// coordinate that is not a finite number is refused before any panel is built
// (body_new could not order a NaN x, and NaN panels give NaN forces).
std::expected<Body, GeometryError> analysis_body_new(const PointList& points);

}  // namespace kestrane::core
