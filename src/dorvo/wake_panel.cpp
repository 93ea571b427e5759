#include "dorvo/wake_panel.hpp"

#include <algorithm>
#include <cmath>

#include "core/runtime/fault.hpp"
#include "core/trailing_edge_form.hpp"
#include "inviscid/influence.hpp"
#include "inviscid/wake_spacing.hpp"

namespace kestrane::dorvo {

namespace {

using inviscid::AirfoilPanelFrames;
using inviscid::PsilinVelocities;

PsiGradient gradient_from(const PsilinVelocities& k, std::size_t n, std::span<const double> gamma, double fx,
                          double fy) {
    require(gamma.size() >= n, "vorticities are shorter than the node count");
    double sx = 0.0;
    double sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += k.along_x_d_gamma[i] * gamma[i];
        sy += k.along_y_d_gamma[i] * gamma[i];
    }
    return PsiGradient{-fy + sx, fx + sy};
}

// Where the trace leaves the kernels of its points: the wake speeds of the
// unit solutions and the airfoil kernels of the wake rows of DIJ, both read
// along the wake normal of each point.
struct TraceExtras {
    const inviscid::InviscidSystem* system = nullptr;
    inviscid::WakeRowKernels* rows = nullptr;
};

void check_geometry_for_wake(const inviscid::PanelGeometry& g) {
    const std::size_t n = g.n;
    require(n >= 2 && g.s.size() >= n && g.xp.size() >= n && g.yp.size() >= n && g.x.size() >= n &&
                g.y.size() >= n,
            "panel geometry is too short for a wake");
}

// Wake arrays sized, speed of point 0 taken from the trailing-edge node.
void start_wake_speeds(ViscousState& state, const inviscid::InviscidSystem& system) {
    const std::size_t n = system.geometry.n;
    const std::size_t nw = state.wake_x.size();
    require(state.wake_y.size() == nw && state.wake_nx.size() == nw && state.wake_ny.size() == nw,
            "wake arrays differ in length");
    require(n > 0 && state.q_inv_0.size() >= n && state.q_inv_90.size() >= n,
            "unit solutions are shorter than the node count");
    state.wake_q_0.assign(nw, 0.0);
    state.wake_q_90.assign(nw, 0.0);
    if (nw > 0) {
        state.wake_q_0[0] = state.q_inv_0[n - 1];
        state.wake_q_90[0] = state.q_inv_90[n - 1];
    }
}

// Speeds of the unit solutions at wake point k from its kernels.
void wake_speed_at(ViscousState& state, const inviscid::InviscidSystem& system, std::size_t k,
                   const PsilinVelocities& kernels) {
    const std::size_t n = system.geometry.n;
    const PsiGradient g0 = gradient_from(kernels, n, system.gamma_0, 1.0, 0.0);
    const PsiGradient g90 = gradient_from(kernels, n, system.gamma_90, 0.0, 1.0);
    state.wake_q_0[k] = g0.psi_x * state.wake_nx[k] + g0.psi_y * state.wake_ny[k];
    state.wake_q_90[k] = g90.psi_x * state.wake_nx[k] + g90.psi_y * state.wake_ny[k];
}

// q_inv_wake and its alpha derivative from the unit speeds.
void finish_wake_speeds(ViscousState& state) {
    const double c = std::cos(state.alpha);
    const double s = std::sin(state.alpha);
    const std::size_t m = std::min(state.wake_q_0.size(), state.wake_q_90.size());
    state.q_inv_wake.resize(m);
    state.q_inv_wake_d_alpha.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        state.q_inv_wake[k] = state.wake_q_0[k] * c + state.wake_q_90[k] * s;
        state.q_inv_wake_d_alpha[k] = state.wake_q_90[k] * c - state.wake_q_0[k] * s;
    }
}

// Kernels at wake point k (field index n + k): the gradient pair, and along
// the point's normal when extras are wanted.
void wake_point_kernels(const inviscid::PanelGeometry& g, const AirfoilPanelFrames& frames,
                        const ViscousState& state, std::size_t k, bool along_normal, PsilinVelocities& out) {
    if (along_normal)
        inviscid::psilin_velocities_into(g, frames, g.n + k, state.wake_x[k], state.wake_y[k], state.wake_nx[k],
                                         state.wake_ny[k], out);
    else
        inviscid::psilin_velocities_into(g, frames, g.n + k, state.wake_x[k], state.wake_y[k], out);
}

// What the extras take from the kernels of wake point k >= 1 (its normal is final).
void use_extras(ViscousState& state, const TraceExtras& extras, std::size_t k, const PsilinVelocities& kernels) {
    wake_speed_at(state, *extras.system, k, kernels);
    const std::size_t n = extras.rows->n;
    std::copy(kernels.vel_d_source.begin(), kernels.vel_d_source.end(), extras.rows->vel_d_source.begin() + k * n);
    std::copy(kernels.vel_d_gamma.begin(), kernels.vel_d_gamma.end(), extras.rows->vel_d_gamma.begin() + k * n);
}

void trace_wake(ViscousState& state, const inviscid::PanelGeometry& g, double wake_length,
                const TraceExtras* extras) {
    check_geometry_for_wake(g);
    const std::size_t n = g.n;
    const std::size_t nw = wake_point_count(wake_length, n);

    state.wake_x.assign(nw, 0.0);
    state.wake_y.assign(nw, 0.0);
    state.wake_nx.assign(nw, 0.0);
    state.wake_ny.assign(nw, 0.0);
    state.wake_apanel.assign(nw, 0.0);
    state.wake_s.clear();
    if (extras) {
        start_wake_speeds(state, *extras->system);
        extras->rows->n = n;
        extras->rows->nw = nw;
        extras->rows->vel_d_source.assign(nw * n, 0.0);
        extras->rows->vel_d_gamma.assign(nw * n, 0.0);
    }
    if (nw == 0) return;

    const double first = ((g.s[1] - g.s[0]) + (g.s[n - 1] - g.s[n - 2])) / 2.0;
    state.wake_s = inviscid::geometric_spacing(first, wake_length * g.chord, nw);
    require(state.wake_s.size() == nw, "wake spacing has the wrong length");

    // The whole trace uses the vorticities at the angle as they stand now.
    const std::vector<double> gamma = state.gamma;
    const double fx = std::cos(state.alpha);
    const double fy = std::sin(state.alpha);
    const AirfoilPanelFrames frames = inviscid::airfoil_panel_frames(g);

    // Point 0: just behind the trailing-edge midpoint along the bisector of
    // the two outgoing trailing-edge tangents.
    const double a = (g.xp[0] - g.xp[n - 1]) / 2.0;
    const double b = (g.yp[n - 1] - g.yp[0]) / 2.0;
    const double m = std::fmax(std::sqrt(a * a + b * b), 1e-12);
    const double dx = -a / m;
    const double dy = b / m;
    state.wake_x[0] = (g.x[0] + g.x[n - 1]) / 2.0 + 1e-4 * dx;
    state.wake_y[0] = (g.y[0] + g.y[n - 1]) / 2.0 + 1e-4 * dy;
    state.wake_nx[0] = dy;
    state.wake_ny[0] = -dx;

    // The kernels of a point serve its gradient and, from point 1 on, the
    // extras (point 0 has neither a speed nor a DIJ row of its own).
    PsilinVelocities kernels;
    wake_point_kernels(g, frames, state, 0, false, kernels);
    PsiGradient grad = gradient_from(kernels, n, gamma, fx, fy);
    double gn = std::fmax(std::sqrt(grad.psi_x * grad.psi_x + grad.psi_y * grad.psi_y), 1e-12);
    if (nw > 1) {
        state.wake_nx[1] = -grad.psi_x / gn;
        state.wake_ny[1] = -grad.psi_y / gn;
    }
    state.wake_apanel[0] = std::atan2(grad.psi_y, grad.psi_x);

    // Each step follows the local inviscid velocity (psi_y, -psi_x).
    for (std::size_t k = 1; k < nw; ++k) {
        const double h = state.wake_s[k] - state.wake_s[k - 1];
        state.wake_x[k] = state.wake_x[k - 1] + h * grad.psi_y / gn;
        state.wake_y[k] = state.wake_y[k - 1] - h * grad.psi_x / gn;
        if (k + 1 < nw) {
            wake_point_kernels(g, frames, state, k, extras != nullptr, kernels);
            if (extras) use_extras(state, *extras, k, kernels);
            grad = gradient_from(kernels, n, gamma, fx, fy);
            gn = std::fmax(std::sqrt(grad.psi_x * grad.psi_x + grad.psi_y * grad.psi_y), 1e-12);
            state.wake_nx[k + 1] = -grad.psi_x / gn;
            state.wake_ny[k + 1] = -grad.psi_y / gn;
            state.wake_apanel[k] = std::atan2(grad.psi_y, grad.psi_x);
        } else if (extras) {
            // The last point steers no further step; only the extras need it.
            wake_point_kernels(g, frames, state, k, true, kernels);
            use_extras(state, *extras, k, kernels);
        }
    }
}

}  // namespace

core::PointList panel_nodes(const core::Body& body) {
    core::PointList nodes;
    if (body.panels.empty()) return nodes;
    nodes.reserve(body.panels.size() + 1);
    for (const core::Panel& p : body.panels) nodes.push_back({p.x1, p.y1});
    // The last panel of a base contour ends on the first node, which the loop
    // closes by itself: the nodes are those of the open contour.
    if (core::trailing_edge_form(body) != core::TrailingEdgeForm::Base)
        nodes.push_back({body.panels.back().x2, body.panels.back().y2});
    return nodes;
}

PsiGradient wake_psi_gradient(const inviscid::PanelGeometry& geometry, std::size_t field_index, double x,
                              double y, std::span<const double> gamma, double fx, double fy) {
    PsilinVelocities k;
    inviscid::psilin_velocities_into(geometry, inviscid::airfoil_panel_frames(geometry), field_index, x, y, k);
    return gradient_from(k, geometry.n, gamma, fx, fy);
}

std::size_t wake_point_count(double wake_length, std::size_t n) {
    require(wake_length >= 0.0 && wake_length < 1e15, "wake length must be a non-negative number");
    return 10 * static_cast<std::size_t>(std::floor(wake_length)) + n / 12;
}

void build_streamline_wake(ViscousState& state, const inviscid::PanelGeometry& g, double wake_length) {
    trace_wake(state, g, wake_length, nullptr);
}

void set_wake_speeds(ViscousState& state, const inviscid::InviscidSystem& system) {
    const inviscid::PanelGeometry& g = system.geometry;
    start_wake_speeds(state, system);
    const std::size_t nw = state.wake_x.size();
    if (nw > 1) {
        const AirfoilPanelFrames frames = inviscid::airfoil_panel_frames(g);
        PsilinVelocities kernels;
        for (std::size_t k = 1; k < nw; ++k) {
            wake_point_kernels(g, frames, state, k, false, kernels);
            wake_speed_at(state, system, k, kernels);
        }
    }
    finish_wake_speeds(state);
}

void build_wake_with_speeds(ViscousState& state, const inviscid::InviscidSystem& system, double wake_length,
                            inviscid::WakeRowKernels& wake_rows) {
    const TraceExtras extras{&system, &wake_rows};
    trace_wake(state, system.geometry, wake_length, &extras);
    finish_wake_speeds(state);
}

}  // namespace kestrane::dorvo
