/*
 * Moves a state to another angle for the rescue's angle continuation. leading_edge_angle picks the
 * angle that puts the inviscid stagnation point on the node nearest the leading-edge point.
 * start_at_angle rebuilds the stations from the inviscid flow there. switch_inviscid_angle changes
 * only the inviscid flow and keeps the viscous vorticities that set_alpha overwrites.
 */
#include "dorvo/continuation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "dorvo/forces.hpp"
#include "dorvo/state_ops.hpp"

namespace kestrane::dorvo {

double leading_edge_angle(const ViscousState& state) {
    const std::size_t n = std::min({state.x.size(), state.y.size(), state.gamma_0.size(), state.gamma_90.size()});
    std::size_t ile = n;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = state.x[i] - state.le_x, dy = state.y[i] - state.le_y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < nearest) {
            nearest = d2;
            ile = i;
        }
    }
    // ile stays n only when no node's squared distance is below infinity, as on an empty contour;
    // a zero gamma_90 would make the quotient infinite or NaN.
    if (ile == n || state.gamma_90[ile] == 0.0) return state.alpha;
    return std::atan(-state.gamma_0[ile] / state.gamma_90[ile]);
}

void start_at_angle(ViscousState& state, double alpha) {
    set_alpha(state, alpha);
    // Lift from the inviscid node speeds at the new angle, so cl holds the inviscid lift until the
    // next force step.
    state.cl = compute_cl_cm(state.x, state.y, state.q_inv, state.alpha).cl;
    // as the operating point's set-up lays its stations out
    lay_out_inviscid_stations(state);
}

void switch_inviscid_angle(ViscousState& state, double alpha, std::vector<double>& scratch) {
    // set_alpha writes the inviscid vorticities over the viscous ones, which
    // the stagnation-point move reads: they are kept and put back.
    const std::size_t n = state.gamma.size();
    scratch.assign(state.gamma.begin(), state.gamma.end());
    scratch.insert(scratch.end(), state.gamma_d_alpha.begin(), state.gamma_d_alpha.end());
    set_alpha(state, alpha);
    // The first n saved entries are gamma and the rest are gamma_d_alpha, whatever its length.
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(n);
    state.gamma.assign(scratch.begin(), middle);
    state.gamma_d_alpha.assign(middle, scratch.end());
    station_inviscid_ue(state);
}

}  // namespace kestrane::dorvo
