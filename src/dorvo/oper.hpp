#pragma once
// The operating-point driver: one viscous operating point from a body to its result.
#include <expected>

#include "core/body.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/termination.hpp"
#include "dorvo/viscous_setup.hpp"

namespace kestrane::dorvo {

// A caller's request to end an iteration early (a signal handler that raised,
// a cancelled batch). The driver asks `requested(context)` before every pass;
// true ends the iteration there, as if max_iterations had been reached but
// without a rescue (a rescue it stops leaves the plain iteration's end), with
// Termination::StopRequested; the caller that asked for the stop discards the
// result. The default asks
// nothing. It only reads: the numbers of a solve it does not stop are those
// of a solve without it.
struct StopCheck {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
};

// The operating-point iteration on a state started from `setup`: the
// set-up of the operating point, then up to max_iterations Newton passes
// (setbl, residual measure, blsolv, relaxed update, stagnation-point move
// when config.move_stagnation is set, forces), ending after the first pass
// whose residual measured before its update is at most the tolerance and
// whose wake end is not stalled (a stalled one restarts, wake_end.hpp); then
// the result. The iteration guard (iteration_guard.hpp) watches every pass and
// sets the march options and relaxation cap of the next. The state keeps the
// final stations and forces; its source-influence matrix lives in the calling
// thread's workspace (viscous_workspace.hpp) while the iteration runs and is
// empty on return. Fails when the source-influence matrix cannot be
// built in the set-up, and when the effective Reynolds number of a pass or of
// the result is above kMaxReynolds (a lift-dependent Reynolds number near zero
// lift), and with a NonFiniteState error at the first pass whose residual,
// stations or forces are not finite (non_finite_pass). `stop` may end the
// passes early (see StopCheck). A plain iteration that fails is rescued
// (iteration_guard.hpp). Each way of ending is a Termination (termination.hpp),
// which decides the result's `converged` or the error.
std::expected<ViscousResult, ViscousError> viscal(ViscousState& state, const ViscousSetup& setup,
                                                  const SolverConfig& config, const StopCheck& stop = {});

// How a viscal call ended: why (termination.hpp), and what it returns.
struct ViscalOutcome {
    Termination termination = Termination::SetupFailed;
    std::expected<ViscousResult, ViscousError> result;
};

// viscal with the reason it ended: the same state and the same result or
// error, which the reason decides (outcome_of).
ViscalOutcome viscal_outcome(ViscousState& state, const ViscousSetup& setup, const SolverConfig& config,
                             const StopCheck& stop = {});

// viscal over a set-up that the caller hands over: the set-up is released
// (left empty) once the operating point's set-up has read it, so that the
// factors and the airfoil block are not held beside the iteration's buffers.
// Same results as viscal.
std::expected<ViscousResult, ViscousError> viscal_releasing_setup(ViscousState& state, ViscousSetup&& setup,
                                                                  const SolverConfig& config,
                                                                  const StopCheck& stop = {});

// The set-up of a body's node list (build_viscous_setup), shared by all its
// operating points.
std::expected<ViscousSetup, ViscousError> viscous_setup_of(const core::Body& body, const SolverConfig& config);

// One operating point over a set-up: start_operating_point and viscal, with
// everything but the result released before returning. Reads its inputs
// only; any number may run at once over one set-up. `stop` goes to viscal.
std::expected<ViscousResult, ViscousError> solve_operating_point(const ViscousSetup& setup, double alpha_deg,
                                                                 const SolverConfig& config,
                                                                 const StopCheck& stop = {});

// viscous_setup_of, start_operating_point and viscal_releasing_setup (the
// same results as solve_operating_point, with the set-up released before the
// passes). Validation and inviscid set-up
// failures are returned unchanged. Reads its inputs only; safe to run
// concurrently. `stop` goes to viscal.
std::expected<ViscousResult, ViscousError> solve_faithful(const core::Body& body, double alpha_deg,
                                                          const SolverConfig& config, const StopCheck& stop = {});

}  // namespace kestrane::dorvo
