#pragma once
// Why the operating-point driver (oper.hpp) ended, and what that reason makes
// of the call's outcome. Every exit of the driver sets its reason in one
// place; outcome_of then decides from the reason alone whether the call
// returns a result or an error, whether the result is converged, and which
// error it is.
#include <cstdint>
#include <expected>

#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

// Why the driver ended. Which passes ran, and which state stays, follows the
// rescue rule of iteration_guard.hpp.
enum class Termination : std::uint8_t {
    Converged,       // a pass of the plain iteration met the tolerance (its wake end not stalled)
    Rescued,         // the plain iteration failed and the rescue's last stage converged
    IterationLimit,  // max_iterations passes without convergence, too few for the rescue
    RescueFailed,    // max_iterations passes without convergence, and the rescue did not converge
                     // either (ran out, broke down or went past the Reynolds bound): the plain
                     // iteration's end stays
    StopRequested,   // the caller's stop check refused a pass, of the plain iteration or of the
                     // rescue (whose state is then dropped for the plain iteration's end)
    ReynoldsBound,   // the effective Reynolds number of a plain pass or of the result above kMaxReynolds
    NonFinitePass,   // a plain pass whose residual, stations or forces are not finite
    SetupFailed,     // the operating point's set-up could not build the source-influence matrix
};

// A driver's end: its reason and what the reason's error shows.
struct IterationEnd {
    Termination reason = Termination::IterationLimit;
    std::uint64_t pass = 0;                                    // NonFinitePass: the pass that broke down
    NonFiniteQuantity quantity = NonFiniteQuantity::Residual;  // NonFinitePass: what of it
    double reynolds_eff = 0.0;                                 // ReynoldsBound: the value above the bound
    ViscousError setup_error{};                                // SetupFailed: the set-up's error
};

// Whether the driver returns a result for the reason: all reasons but
// ReynoldsBound, NonFinitePass and SetupFailed.
bool ends_with_result(Termination reason);

// Whether that result is converged: Converged and Rescued.
bool ends_converged(Termination reason);

// The driver's outcome for `end`: for a reason with a result, result_step of
// the state (its iteration count and residual those of the last pass that
// stays) with `converged` by the reason; otherwise the reason's error:
// EffectiveReynoldsTooLarge{reynolds_eff}, NonFiniteState{pass, quantity} or
// the set-up's error.
std::expected<ViscousResult, ViscousError> outcome_of(const IterationEnd& end, const ViscousState& state,
                                                      const SolverConfig& config);

}  // namespace kestrane::dorvo
