#pragma once
// Set-up helpers for the viscous path's panel method on NACA sections:
// node lists from bodies, the factored system, and a streamline wake laid the
// way the viscous set-up lays it. Header-only and free of the test framework,
// so the benchmarks can use it too.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "core/point.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/influence.hpp"
#include "inviscid/system.hpp"
#include "inviscid/wake_spacing.hpp"

namespace kestrane::testing {

// Node list of a body: every panel's start point, then the last end point
// (also when it repeats the first point).
inline core::PointList body_nodes(const core::Body& body) {
    core::PointList nodes;
    if (body.panels.empty()) return nodes;
    for (const core::Panel& p : body.panels) nodes.push_back({p.x1, p.y1});
    nodes.push_back({body.panels.back().x2, body.panels.back().y2});
    return nodes;
}

inline core::Body naca_body(std::uint32_t designation, std::uint64_t per_side = 123) {
    auto body = core::body_new(core::naca4_points(designation, per_side));
    if (!body) throw std::runtime_error("NACA body failed");
    return *body;
}

// Nodes of a NACA section through its body (245 nodes by default, open, blunt).
inline core::PointList naca_nodes(std::uint32_t designation, std::uint64_t per_side = 123) {
    return body_nodes(naca_body(designation, per_side));
}

// A symmetric 4-digit section whose thickness polynomial closes the trailing
// edge (last coefficient -0.1036): both end nodes at x = 1, sharp edge.
inline core::PointList closed_naca_nodes(double thickness, std::size_t per_side) {
    std::vector<double> xs(per_side), yt(per_side);
    for (std::size_t i = 0; i < per_side; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(per_side - 1);
        const double x = i + 1 == per_side ? 1.0 : 1.0 - std::pow(1.0 - f, 1.5) * (2.5 * f) - std::pow(1.0 - f, 2.5);
        xs[i] = x;
        yt[i] = (0.2969 * std::sqrt(x) - 0.126 * x - 0.3516 * x * x + 0.2843 * x * x * x -
                 0.1036 * x * x * x * x) * thickness / 0.2;
    }
    core::PointList pts;
    for (std::size_t i = per_side; i-- > 0;) pts.push_back({xs[i], yt[i]});
    for (std::size_t i = 1; i < per_side; ++i) pts.push_back({xs[i], -yt[i]});
    return pts;
}

// The points with the trailing edge opened by `gap`: y + gap/2 x on the points
// before the first point of smallest x (the upper side), y - gap/2 x after it.
inline core::PointList opened_by(core::PointList pts, double gap) {
    std::size_t le = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
        if (pts[i].x < pts[le].x) le = i;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i < le) pts[i].y += gap / 2.0 * pts[i].x;
        if (i > le) pts[i].y -= gap / 2.0 * pts[i].x;
    }
    return pts;
}

inline inviscid::PanelGeometry geometry_of(const core::PointList& nodes) {
    auto g = inviscid::build_panel_geometry(nodes);
    if (!g) throw std::runtime_error("panel geometry failed: " + inviscid::inviscid_error_display(g.error()));
    return *g;
}

inline inviscid::InviscidSystem system_of(const core::PointList& nodes) {
    auto sys = inviscid::build_inviscid_system(geometry_of(nodes));
    if (!sys) throw std::runtime_error("inviscid system failed");
    return std::move(*sys);
}

// The default NACA set-up: geometry and factored system of 2 * per_side - 1 nodes.
inline inviscid::InviscidSystem naca_system(std::uint32_t designation, std::uint64_t per_side = 123) {
    return system_of(naca_nodes(designation, per_side));
}

struct WakeArrays {
    std::vector<double> x, y, s, nx, ny, apanel;
};

// Stream-function gradient (psi_x, psi_y) at a field point for node
// vorticities gamma and free stream (fx, fy).
inline void psi_gradient(const inviscid::PanelGeometry& g, std::size_t field_index, double x,
                         double y, const std::vector<double>& gamma, double fx, double fy,
                         double& psi_x, double& psi_y) {
    inviscid::PsilinResult along_x, along_y;
    inviscid::psilin_into(g, field_index, x, y, 1.0, 0.0, along_x);
    inviscid::psilin_into(g, field_index, x, y, 0.0, 1.0, along_y);
    psi_x = -fy;
    psi_y = fx;
    for (std::size_t i = 0; i < g.n; ++i) {
        psi_x += along_x.vel_d_gamma[i] * gamma[i];
        psi_y += along_y.vel_d_gamma[i] * gamma[i];
    }
}

// The wake along the inviscid streamline leaving the trailing edge at angle
// alpha (radians): n/12 + 10 points per chord of wake length, stretched from the
// mean trailing-edge panel length, first point 1e-4 behind the edge midpoint
// along the bisector; normals are right-hand normals of the arriving step.
inline WakeArrays streamline_wake(const inviscid::InviscidSystem& sys, double alpha,
                                  double wake_length = 1.0) {
    const inviscid::PanelGeometry& g = sys.geometry;
    const std::size_t n = g.n;
    const std::size_t nw = 10 * static_cast<std::size_t>(std::floor(wake_length)) +
                           static_cast<std::size_t>(std::floor(static_cast<double>(n) / 12.0));
    WakeArrays w;
    const double first = ((g.s[1] - g.s[0]) + (g.s[n - 1] - g.s[n - 2])) / 2.0;
    w.s = inviscid::geometric_spacing(first, wake_length * g.chord, nw);
    w.x.assign(nw, 0.0);
    w.y.assign(nw, 0.0);
    w.nx.assign(nw, 0.0);
    w.ny.assign(nw, 0.0);
    w.apanel.assign(nw, 0.0);
    std::vector<double> gamma(n);
    for (std::size_t i = 0; i < n; ++i)
        gamma[i] = std::cos(alpha) * sys.gamma_0[i] + std::sin(alpha) * sys.gamma_90[i];

    const double a = (g.xp[0] - g.xp[n - 1]) / 2.0;
    const double b = (g.yp[n - 1] - g.yp[0]) / 2.0;
    const double m = std::fmax(std::sqrt(a * a + b * b), 1e-12);
    const double dx = -a / m;
    const double dy = b / m;
    w.x[0] = (g.x[0] + g.x[n - 1]) / 2.0 + 1e-4 * dx;
    w.y[0] = (g.y[0] + g.y[n - 1]) / 2.0 + 1e-4 * dy;
    w.nx[0] = dy;
    w.ny[0] = -dx;

    const double fx = std::cos(alpha);
    const double fy = std::sin(alpha);
    double psi_x = 0.0, psi_y = 0.0;
    psi_gradient(g, n, w.x[0], w.y[0], gamma, fx, fy, psi_x, psi_y);
    double gn = std::fmax(std::sqrt(psi_x * psi_x + psi_y * psi_y), 1e-12);
    if (nw > 1) {
        w.nx[1] = -psi_x / gn;
        w.ny[1] = -psi_y / gn;
    }
    w.apanel[0] = std::atan2(psi_y, psi_x);
    for (std::size_t k = 1; k < nw; ++k) {
        const double h = w.s[k] - w.s[k - 1];
        w.x[k] = w.x[k - 1] + h * psi_y / gn;
        w.y[k] = w.y[k - 1] - h * psi_x / gn;
        if (k + 1 < nw) {
            psi_gradient(g, n + k, w.x[k], w.y[k], gamma, fx, fy, psi_x, psi_y);
            gn = std::fmax(std::sqrt(psi_x * psi_x + psi_y * psi_y), 1e-12);
            w.nx[k + 1] = -psi_x / gn;
            w.ny[k + 1] = -psi_y / gn;
            w.apanel[k] = std::atan2(psi_y, psi_x);
        }
    }
    return w;
}

}  // namespace kestrane::testing
