/*
 * Turns an ordered point list into straight panels, each carrying its midpoint, unit tangent and a
 * normal turned +90 degrees, then finds the leading edge as the first point of smallest x.
 * body_chord and panel_mid_x_list read the Body that body_new returns.
 */
#include "core/body.hpp"

#include <algorithm>
#include <cmath>

#include "core/runtime/fault.hpp"

namespace kestrane::core {

std::expected<Body, GeometryError> body_new(const PointList& points) {
    const std::size_t n = points.size();
    if (n <= 2) return std::unexpected(GeometryError{InsufficientPoints{3, n}});

    Body body;
    body.name = "airfoil";
    body.panels.reserve(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len < 1e-12) return std::unexpected(GeometryError{DegeneratePanel{i}});
        const double tx = dx / len;
        const double ty = dy / len;
        // The normal is (-ty, tx): a tangent (1, 0) gives the normal (0, 1).
        body.panels.push_back(Panel{a.x, a.y, b.x, b.y, (a.x + b.x) / 2.0, (a.y + b.y) / 2.0,
                                    -ty, tx, tx, ty, len});
    }

    std::size_t le = 0;
    double xmin = points[0].x;
    // A NaN compares false against every x, so without this check it would be skipped silently.
    require(!std::isnan(xmin), "NaN x coordinate in the leading-edge search");
    for (std::size_t k = 1; k < n; ++k) {
        require(!std::isnan(points[k].x), "NaN x coordinate in the leading-edge search");
        // The strict comparison keeps the first of equal minima.
        if (points[k].x < xmin) {
            xmin = points[k].x;
            le = k;
        }
    }

    body.te_panel_end = n - 2;
    body.te_panel_start = 0;
    body.le_index = le;
    return body;
}

double body_chord(const Body& body) {
    require(!body.panels.empty(), "body without panels");
    const Panel& te = body.panels.at(body.te_panel_start);
    // le_index can be the last point, n - 1, where no panel starts; with 4 points and le_index 3,
    // panel 2 is used.
    const Panel& le = body.panels.at(std::min(body.le_index, body.panels.size() - 1));
    const double dx = le.x1 - te.x1;
    const double dy = le.y1 - te.y1;
    return std::sqrt(dx * dx + dy * dy);
}

std::vector<double> panel_mid_x_list(const Body& body) {
    std::vector<double> out;
    out.reserve(body.panels.size());
    for (const Panel& p : body.panels) out.push_back(p.xm);
    return out;
}

}  // namespace kestrane::core
