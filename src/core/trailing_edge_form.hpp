#pragma once
// How a contour closes at its trailing edge: open, closed on a sharp edge,
// or closed by a base written out across a blunt edge.
#include "core/body.hpp"

namespace kestrane::core {

enum class TrailingEdgeForm {
    Open,   // the last point does not repeat the first
    Sharp,  // the last point repeats the first, and the edge is sharp there
    Base,   // the last panel is a base across a gap that ends on the first point
};

// Smallest excess, in radians, of the contour's turn at a repeated first point
// over its turn at the point before, for the repeated point to close a sharp
// edge (35 degrees). A sharp edge, rounded into or not, takes most of the
// turn round the edge at the repeated point: measured over the closed
// coordinate files, the excess is at least 52 degrees. A base turns the
// contour by about 90 degrees at each of its ends (less the slopes of the
// surfaces it joins), so the two turns differ by twice the trailing-edge camber
// slope and the tilt of the base, well below 35 degrees for real sections.
inline constexpr double kSharpEdgeTurnExcess = 0.6108652381980153;

// The last point repeats the first when it lies within 1e-10 of it in both x
// and y. Such a contour of at least four panels is closed by a base when
// turn(first panel) - turn(last panel) < kSharpEdgeTurnExcess, where
// turn(first panel) in [0, 2 pi) is the turn from the last panel into the
// first at the repeated point and turn(last panel) in (-pi, pi] the turn from
// the panel before into the last one; otherwise, and always for fewer panels,
// it closes a sharp edge. A base contour is the open contour without its
// repeated point.
TrailingEdgeForm trailing_edge_form(const Body& body);

// The open contour of a body closed by a base: a copy without the last panel,
// as body_new builds it from the points without the repeated one.
Body without_base(const Body& body);

}  // namespace kestrane::core
