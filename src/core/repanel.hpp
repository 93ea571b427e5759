#pragma once
// Redistribution of the points of a contour by curvature: points crowd where the
// contour bends (the leading edge) and at the trailing edge.
#include <cstddef>
#include <cstdint>

#include "core/point.hpp"
#include "core/runtime/stop_request.hpp"
#include "core/spline.hpp"

namespace kestrane::core {

struct RepanelParams {
    double curv_param = 1.0;          // weight of curvature in the node spacing
    double te_le_ratio = 0.15;        // trailing-edge curvature relative to the averaged leading-edge curvature
    double te_spacing_ratio = 0.667;  // first and last spacing relative to the others, before the weighting
};

// The n_panels points of the new distribution on the natural splines of `curve`,
// from P(0) (the first contour point) to P(S) (S the total chord length); for
// n_panels below 3 the two points P(0) and P(S).
// Nodes z_0 .. z_{M-1}, M = 5 n_panels - 4, are placed by a Newton iteration that makes
// (1 + 6 curv_param q) times the spacing equal on both sides of every node (q the
// smoothed, normalised curvature weight of the interval); every fifth node is returned.
// No failure result. Throws InternalFault for a curve of fewer than two points, when
// 5 n_panels - 4 overflows, or when the working arrays and the result would exceed the
// memory available (repanel_fits_in with memory_budget()). Asks `stop` between
// blocks of its loops over the nodes and throws Interrupted when it asks.
PointList curvature_panel_distribution(const CubicSplineCurve& curve, std::uint64_t n_panels,
                                       const RepanelParams& params, const StopRequest& stop = {});

// Whether repaneling to n_panels points fits in `budget` bytes at both of its peaks:
// the node arrays of the 5 n_panels - 4 nodes with the result points, and then the
// result points with what the caller makes of them, `extra_per_point` bytes each.
bool repanel_fits_in(std::size_t budget, std::uint64_t n_panels, std::size_t extra_per_point);

}  // namespace kestrane::core
