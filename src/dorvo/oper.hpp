#pragma once
// The operating-point driver: one viscous operating point from a body to its result.
#include <array>
#include <expected>
#include <span>

#include "core/body.hpp"
#include "dorvo/canonical_state.hpp"
#include "inviscid/system.hpp"

namespace kestrane::dorvo {

// A caller's request to end an iteration early (a signal handler that raised,
// a cancelled batch). The driver asks `requested(context)` before every pass;
// true ends the iteration there, as if max_iterations had been reached, and
// the caller that asked for the stop discards the result. The default asks
// nothing. It only reads: the numbers of a solve it does not stop are those
// of a solve without it.
struct StopCheck {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
};

// The operating-point iteration on a state built by init_viscous_state: the
// set-up of the operating point, then up to max_iterations Newton passes
// (setbl, residual measure, blsolv, relaxed update, stagnation-point move
// unless KESTRANE_DISABLE_STMOVE is on, forces), ending after the first pass
// whose residual measured before its update is at most the tolerance; then the
// result. The state keeps the final stations and forces. Fails only when the
// source-influence matrix cannot be built in the set-up. `stop` may end the
// passes early (see StopCheck).
std::expected<ViscousResult, ViscousError> viscal(ViscousState& state, const inviscid::InviscidSystem& system,
                                                  const SolverConfig& config, const StopCheck& stop = {});

// Whether the residuals of the last four passes (oldest first) alternate
// between two levels: each repeats the one two passes before within 1 %, the
// last two differ by more than 10 % and both are above `tolerance`. A NaN
// never alternates. viscal caps the relaxation of its updates at 0.5 from the
// first pass where this holds.
bool residual_alternates(const std::array<double, 4>& rms, double tolerance);

// The upper and lower transition stations and the stagnation node of a pass.
using StationMarks = std::array<std::size_t, 3>;

// Whether the marks of the last passes (oldest first) go round a cycle of 2 to
// 4 passes for 5 rounds running, not all equal within a round: the newest 5 *
// period marks each repeat the one a period before. viscal caps the
// relaxation of its updates at 0.5 from the first pass where this holds.
bool station_marks_cycle(std::span<const StationMarks> marks);

// The node list, the initial state and viscal, with everything but the result
// released before returning. Validation and inviscid set-up failures are
// returned unchanged. Reads its inputs only; safe to run concurrently.
// `stop` goes to viscal.
std::expected<ViscousResult, ViscousError> solve_faithful(const core::Body& body, double alpha_deg,
                                                          const SolverConfig& config, const StopCheck& stop = {});

}  // namespace kestrane::dorvo
