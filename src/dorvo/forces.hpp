#pragma once
// Forces of a viscous operating point: lift and moment from the surface
// speeds, friction drag, total drag from the end of the wake, transition
// positions, and the result record.
#include <cstddef>
#include <span>

#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

struct LiftMoment {
    double cl = 0.0;
    double cm = 0.0;
};

// Lift and moment about (0.25, 0) from cp = 1 - q^2 over the open contour
// x, y (no panel from the last node back to the first), at angle alpha
// (radians); fewer than two nodes give (0, 0). Throws InternalFault when y or
// q is shorter than x.
LiftMoment compute_cl_cm(std::span<const double> x, std::span<const double> y, std::span<const double> q,
                         double alpha);

// Friction drag of one side's OutputStations (see solver/viscous/forces.hpp).
double side_friction_drag(std::span<const OutputStation> stations);

// Total drag from the stations' OutputStation lists: the Squire-Young value
// 2 theta |ue|^((H + 5)/2) at the last lower wake station, H = (dstar + dw)/theta,
// or, when that cannot be formed or is not positive and finite, the
// trailing-edge fallback 2 * 0.9701039829839554 * s^2 (theta_U + theta_L)
// floored at 1e-6.
double total_drag(std::span<const OutputStation> upper, std::span<const OutputStation> lower);

// Effective Reynolds number for lift cl: the configured one for code 0 or
// |cl| < 1e-6, divided by sqrt|cl| for code 1 and by |cl| otherwise.
double effective_reynolds(const SolverConfig& config, double cl);

// Transition position of a side (0 upper, 1 lower) as a chord fraction: the
// projection of the transition point, interpolated in xi along the side's
// stations, onto the line from the leading-edge point to the trailing-edge
// midpoint, clamped to [0, 1]. 1.0 when the side has no real transition (its
// transition is the trailing-edge forcing that stands for free transition,
// or none was found), when xt <= 0, when the list has fewer than 2 stations,
// when there are no nodes, or when the point or the chord line is unusable.
double transition_xc(const ViscousState& state, int side);

// The force step: cl, cm from gamma; friction drag of both sides; total drag
// at the end of the wake; pressure drag as the difference. Stores the five
// values in the state. msq is Mach^2, reynolds the iteration's effective one.
void force_step(ViscousState& state, double msq, double reynolds);
// Scratch lists of force_step, reused from pass to pass.
struct ForceWorkspace {
    std::vector<bl::BlStation> bl_upper, bl_lower;
    std::vector<OutputStation> upper, lower;
};
// force_step with its scratch lists in `workspace`.
void force_step(ViscousState& state, double msq, double reynolds, ForceWorkspace& workspace);

// The result record of the final state; changes nothing.
ViscousResult result_step(const ViscousState& state, const SolverConfig& config);

}  // namespace kestrane::dorvo
