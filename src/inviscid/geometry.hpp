#pragma once
// Node geometry of the viscous path's panel method: arc length, spline slopes,
// node normals, panel angles, trailing-edge gap and leading-edge point.
//
// Nodes run from one trailing-edge point around the leading edge to the other;
// panel i joins node i to node i+1, and the trailing-edge panel n-1 joins node
// n-1 back to node 0.
#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "core/point.hpp"
#include "inviscid/inviscid_error.hpp"

namespace kestrane::inviscid {

struct PanelGeometry {
    std::vector<double> x;       // node x
    std::vector<double> y;       // node y
    std::vector<double> s;       // straight-line arc length, s[0] = 0
    std::vector<double> xp;      // spline dx/ds at each node
    std::vector<double> yp;      // spline dy/ds at each node
    std::vector<double> nx;      // unit node normal (yp, -xp)/|.|, x part
    std::vector<double> ny;      // unit node normal, y part
    std::vector<double> apanel;  // panel angle atan2(dx, -dy); entry n-1 the trailing-edge panel
    double te_x = 0.0;           // trailing-edge midpoint
    double te_y = 0.0;
    double te_gap = 0.0;         // |node n-1 - node 0|
    double te_gap_normal = 0.0;  // gap part normal to the mean trailing-edge direction
    double te_gap_stream = 0.0;  // gap part along the mean trailing-edge direction
    double le_x = 0.0;           // leading-edge point (spline point farthest from the trailing edge)
    double le_y = 0.0;
    std::size_t n = 0;           // node count, at least 10
    double chord = 0.0;          // |leading edge - trailing-edge midpoint|
    bool sharp_te = false;       // te_gap < 1e-4 chord
    // Weight of the open edge's own rows against the closed edge's bisector
    // row (inviscid/system.hpp): (te_gap / (kEdgeBlendGap chord))^2 below
    // kEdgeBlendGap chord, 1 from there on; 0 for a closed edge (a gap below
    // kClosedEdgeGap chord).
    double te_blend = 1.0;
};

// Gap, in chords, up to which the trailing-edge rows of the system blend
// from the closed edge's into the open edge's (te_blend).
inline constexpr double kEdgeBlendGap = 3e-4;
// Gap, in chords, below which an edge counts as closed (te_blend 0): the
// tolerance within which points are one point. The blend's weight there is
// below 1.2e-13, whose effect on the flow is round-off, and a contour whose
// ends meet to the last bits (a repaneled closed edge, gap 1e-16) keeps the
// closed edge's arithmetic.
inline constexpr double kClosedEdgeGap = 1e-10;

// Control point inside a sharp trailing edge and the unit direction (nx, ny)
// along which the kernels measure velocity there (the velocity along the bisector).
struct BisectorPoint {
    double x = 0.0;
    double y = 0.0;
    double nx = 0.0;
    double ny = 0.0;
};

// Builds the node geometry. Checks, in this order: fewer than 10 nodes ->
// TooFewPoints(n); an arc-length step below 1e-12 -> DuplicatePoints(first index
// of the pair); leading edge exactly on the trailing-edge midpoint ->
// InvalidChord(0). NaN coordinates are not rejected and propagate.
std::expected<PanelGeometry, InviscidError> build_panel_geometry(const core::PointList& nodes);

// The point 0.1 min(first, last panel length) inside the trailing edge along
// the bisector b = (xp[n-1] - xp[0], yp[n-1] - yp[0])/|.|, with direction
// (-b_y, b_x). A point that this puts outside either trailing-edge panel's
// line (a cusp whose spline tangents bend past its panels) takes the bisector
// of the two edge panels' directions instead. Present only when n > 2 and the
// edge's rows blend (te_blend < 1: a gap below kEdgeBlendGap chord).
std::optional<BisectorPoint> te_bisector_point(const PanelGeometry& geometry);

}  // namespace kestrane::inviscid
