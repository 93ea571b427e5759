#pragma once
// Contour nodes of a body and the wake laid along the inviscid streamline
// that leaves the trailing edge.
#include <cstddef>
#include <span>

#include "core/body.hpp"
#include "core/point.hpp"
#include "dorvo/canonical_state.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/system.hpp"

namespace kestrane::dorvo {

// Node list of a body: the start point of every panel, then the end point of
// the last panel. A last point that repeats the first on a sharp edge
// (core::trailing_edge_form) stays a node of its own, so the contour has a sharp
// trailing edge with no gap; a last panel that is a base up to the repeated
// point is left to the closing of the loop, so the nodes are those of the open
// contour. No panels give no nodes.
core::PointList panel_nodes(const core::Body& body);

struct PsiGradient {
    double psi_x = 0.0;
    double psi_y = 0.0;
};

// Stream-function gradient at a field point (field_index n + k for wake
// point k) for node vorticities gamma (at least n of them) and the free stream
// (fx, fy): psi_x = -fy + sum vel_d_gamma(1, 0) gamma,
// psi_y = fx + sum vel_d_gamma(0, 1) gamma. Throws InternalFault when gamma
// is shorter than the node count.
PsiGradient wake_psi_gradient(const inviscid::PanelGeometry& geometry, std::size_t field_index, double x,
                              double y, std::span<const double> gamma, double fx, double fy);

// Number of wake points for a wake of `wake_length` chords on n nodes:
// 10 floor(wake_length) + floor(n / 12). Throws InternalFault when
// wake_length is negative, not a number or too large to count.
std::size_t wake_point_count(double wake_length, std::size_t n);

// Lays the wake along the inviscid streamline of the state's gamma at the
// state's alpha: wake_s from geometric spacing (first step the mean of the two
// trailing-edge panels, total wake_length times the chord), point 0 1e-4
// behind the trailing-edge midpoint along the bisector, every further point one
// step along the local inviscid velocity; normals are the right-hand normals of
// the arriving step, panel angles the direction of the local gradient
// (the last one 0). Sets wake_x, wake_y, wake_s, wake_nx, wake_ny, wake_apanel.
void build_streamline_wake(ViscousState& state, const inviscid::PanelGeometry& geometry, double wake_length);

// Inviscid wake speeds of the unit solutions along the wake normals (entry 0
// the speed of node n - 1), and q_inv_wake, q_inv_wake_d_alpha at the state's
// alpha.
void set_wake_speeds(ViscousState& state, const inviscid::InviscidSystem& system);

// build_streamline_wake on the system's geometry followed by set_wake_speeds,
// the same results, with the airfoil kernels of every wake point evaluated
// once for the trace, the speeds and the wake rows of DIJ, which it leaves in
// wake_rows (for inviscid::build_dij with these wake arrays).
void build_wake_with_speeds(ViscousState& state, const inviscid::InviscidSystem& system, double wake_length,
                            inviscid::WakeRowKernels& wake_rows);

}  // namespace kestrane::dorvo
