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
// The panels that meet at the trailing edge are not tested against each
// other's direction, so cusps and written-out bases pass.
// Cost: O(n) for the first three, a sweep over segments sorted along the wider
// extent of the contour for the last (O(n log n) for a contour whose segments
// overlap few others across that extent).
std::expected<void, GeometryError> check_contour(const Body& body);

// body_new, then check_contour: the body of an analysis.
std::expected<Body, GeometryError> analysis_body_new(const PointList& points);

}  // namespace kestrane::core
