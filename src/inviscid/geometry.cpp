#include "inviscid/geometry.hpp"

#include <cmath>
#include <numbers>

#include "inviscid/panel_spline.hpp"

namespace kestrane::inviscid {

namespace {

constexpr double kPi = std::numbers::pi;

// Leading edge: Newton search on the splines for the parameter where the
// contour tangent is normal to the line from the trailing-edge midpoint,
// starting from the first node past the point of largest distance.
double leading_edge_parameter(const PanelGeometry& g) {
    const std::size_t n = g.n;
    std::size_t k = n / 2;
    for (std::size_t j = 2; j + 3 <= n; ++j) {
        const double dot = (g.x[j] - g.te_x) * (g.x[j + 1] - g.x[j]) +
                           (g.y[j] - g.te_y) * (g.y[j + 1] - g.y[j]);
        if (dot < 0.0) {
            k = j;
            break;
        }
    }
    double t = g.s[k];
    const double tolerance = 1e-5 * (g.s[n - 1] - g.s[0]);
    for (int update = 0; update < 50; ++update) {
        const double X = spline_eval(t, g.s, g.x, g.xp);
        const double Xd = spline_deriv(t, g.s, g.x, g.xp);
        const double Xdd = spline_deriv2(t, g.s, g.x, g.xp);
        const double Y = spline_eval(t, g.s, g.y, g.yp);
        const double Yd = spline_deriv(t, g.s, g.y, g.yp);
        const double Ydd = spline_deriv2(t, g.s, g.y, g.yp);
        const double dx = X - g.te_x;
        const double dy = Y - g.te_y;
        const double r = dx * Xd + dy * Yd;
        const double d = Xd * Xd + Yd * Yd + dx * Xdd + dy * Ydd;
        if (std::fabs(d) < 1e-20) break;
        // The step is limited to 2 % of |dx + dy|; a NaN step takes the lower bound.
        const double limit = 0.02 * std::fabs(dx + dy);
        double step = -r / d;
        step = std::isnan(step) ? -limit : std::fmin(std::fmax(step, -limit), limit);
        t = t + step;
        if (std::fabs(step) < tolerance) break;
    }
    return t;
}

// Whether (px, py) lies strictly on the inner side of the lines of both
// trailing-edge panels (node 0 to 1 and node n-1 to n-2): the side of each
// line towards which the other panel runs.
bool inside_edge_panels(const PanelGeometry& g, double px, double py) {
    const std::size_t n = g.n;
    const double ax = g.x[1] - g.x[0], ay = g.y[1] - g.y[0];
    const double bx = g.x[n - 2] - g.x[n - 1], by = g.y[n - 2] - g.y[n - 1];
    const double turn = ax * by - ay * bx;
    const double side_a = ax * (py - g.y[0]) - ay * (px - g.x[0]);
    const double side_b = bx * (py - g.y[n - 1]) - by * (px - g.x[n - 1]);
    return (turn > 0.0 && side_a > 0.0 && side_b < 0.0) || (turn < 0.0 && side_a < 0.0 && side_b > 0.0);
}

}  // namespace

std::expected<PanelGeometry, InviscidError> build_panel_geometry(const core::PointList& nodes) {
    const std::size_t n = nodes.size();
    if (n < 10) return std::unexpected(TooFewPoints{n});

    PanelGeometry g;
    g.n = n;
    g.x.resize(n);
    g.y.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        g.x[i] = nodes[i].x;
        g.y[i] = nodes[i].y;
    }

    g.s.assign(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
        const double dx = g.x[i] - g.x[i - 1];
        const double dy = g.y[i] - g.y[i - 1];
        g.s[i] = g.s[i - 1] + std::sqrt(dx * dx + dy * dy);
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (std::fabs(g.s[i + 1] - g.s[i]) < 1e-12) return std::unexpected(DuplicatePoints{i});
    }

    g.xp = spline_derivatives(g.s, g.x);
    g.yp = spline_derivatives(g.s, g.y);

    g.nx.resize(n);
    g.ny.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double len = std::sqrt(g.xp[i] * g.xp[i] + g.yp[i] * g.yp[i]);
        if (len < 1e-12) {
            g.nx[i] = -1.0;
            g.ny[i] = 0.0;
        } else {
            g.nx[i] = g.yp[i] / len;
            g.ny[i] = -g.xp[i] / len;
        }
    }

    g.apanel.resize(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double dx = g.x[i + 1] - g.x[i];
        const double dy = g.y[i + 1] - g.y[i];
        if (std::fabs(dx) < 1e-12 && std::fabs(dy) < 1e-12)
            g.apanel[i] = std::atan2(-g.ny[i], -g.nx[i]);
        else
            g.apanel[i] = std::atan2(dx, -dy);
    }
    // Reversed trailing-edge vector plus pi, so the angle lies in [0, 2 pi].
    g.apanel[n - 1] = std::atan2(g.x[n - 1] - g.x[0], g.y[0] - g.y[n - 1]) + kPi;

    const double gx = g.x[n - 1] - g.x[0];
    const double gy = g.y[n - 1] - g.y[0];
    g.te_gap = std::sqrt(gx * gx + gy * gy);
    g.te_x = (g.x[n - 1] + g.x[0]) / 2.0;
    g.te_y = (g.y[n - 1] + g.y[0]) / 2.0;
    // (-a, -b) is the mean trailing-edge direction, half the difference of the
    // last and the first panel tangent (sin A, -cos A).
    const double a0 = g.apanel[0];
    const double a1 = g.apanel[n - 2];
    const double a = (std::sin(a0) - std::sin(a1)) / 2.0;
    const double b = (std::cos(a1) - std::cos(a0)) / 2.0;
    g.te_gap_normal = gy * a - gx * b;
    g.te_gap_stream = gy * b + gx * a;

    const double t = leading_edge_parameter(g);
    g.le_x = spline_eval(t, g.s, g.x, g.xp);
    g.le_y = spline_eval(t, g.s, g.y, g.yp);

    const double cx = g.te_x - g.le_x;
    const double cy = g.te_y - g.le_y;
    const double chord_sq = cx * cx + cy * cy;
    g.chord = std::sqrt(chord_sq);
    if (chord_sq == 0.0) return std::unexpected(InvalidChord{g.chord});

    g.sharp_te = 1e-4 * g.chord > g.te_gap;
    // The viscous flow answers the blend of the edge rows most strongly where
    // it begins: the square of the gap's fraction of the blend range spreads
    // the change of the lift evenly over the range.
    const double blend_gap = kEdgeBlendGap * g.chord;
    const double part = g.te_gap / blend_gap;
    g.te_blend = blend_gap > g.te_gap ? part * part : 1.0;
    if (kClosedEdgeGap * g.chord > g.te_gap) g.te_blend = 0.0;
    return g;
}

std::optional<BisectorPoint> te_bisector_point(const PanelGeometry& g) {
    const std::size_t n = g.n;
    if (n <= 2 || !(g.te_blend < 1.0)) return std::nullopt;
    double bx = g.xp[n - 1] - g.xp[0];
    double by = g.yp[n - 1] - g.yp[0];
    const double len = std::fmax(std::sqrt(bx * bx + by * by), 1e-12);
    bx /= len;
    by /= len;
    const double dx0 = g.x[0] - g.x[1];
    const double dy0 = g.y[0] - g.y[1];
    const double dx1 = g.x[n - 1] - g.x[n - 2];
    const double dy1 = g.y[n - 1] - g.y[n - 2];
    const double first = std::sqrt(dx0 * dx0 + dy0 * dy0);
    const double last = std::sqrt(dx1 * dx1 + dy1 * dy1);
    // fmin takes the other length when one is NaN.
    const double d = 0.1 * std::fmin(first, last);
    BisectorPoint point{g.te_x - d * bx, g.te_y - d * by, -by, bx};
    if (!inside_edge_panels(g, point.x, point.y)) {
        // The spline tangents of a cusped edge can bend past its two panels,
        // so that their bisector leaves the body the panels bound: the point
        // then lies on the bisector of the two edge panels themselves.
        const double ux = dx0 / first + dx1 / last;
        const double uy = dy0 / first + dy1 / last;
        const double ulen = std::fmax(std::sqrt(ux * ux + uy * uy), 1e-12);
        point = BisectorPoint{g.te_x - d * ux / ulen, g.te_y - d * uy / ulen, -uy / ulen, ux / ulen};
    }
    return point;
}

}  // namespace kestrane::inviscid
