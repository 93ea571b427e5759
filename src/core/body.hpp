#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/geometry_error.hpp"
#include "core/point.hpp"

namespace kestrane::core {

// A straight segment of the contour from (x1, y1) to (x2, y2).
struct Panel {
    double x1, y1;
    double x2, y2;
    double xm, ym;      // midpoint
    double nx, ny;      // unit normal, the tangent turned by +90 degrees
    double tx, ty;      // unit tangent
    double length;
};

// One airfoil contour of straight panels; n points give n - 1 panels (the
// contour is not closed by an extra panel).
struct Body {
    std::string name;
    std::vector<Panel> panels;
    std::size_t te_panel_end = 0;    // last panel, n_panels - 1
    std::size_t te_panel_start = 0;  // always 0
    std::size_t le_index = 0;        // first point of smallest x
};

// Builds the panels of consecutive point pairs.
// Fails with InsufficientPoints for fewer than 3 points and with DegeneratePanel
// at the first panel shorter than 1e-12 (a NaN length passes).
// Throws InternalFault when an x coordinate is NaN (the leading-edge search needs an order).
std::expected<Body, GeometryError> body_new(const PointList& points);

// Distance from the start of panel te_panel_start to the start of panel
// min(le_index, n_panels - 1).
double body_chord(const Body& body);

// The midpoint x of every panel, in panel order.
std::vector<double> panel_mid_x_list(const Body& body);

}  // namespace kestrane::core
