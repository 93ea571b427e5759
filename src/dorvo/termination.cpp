/*
 * Maps the driver's ending reason to the call's outcome: ends_with_result and ends_converged sort
 * the reasons, and outcome_of turns the three error reasons into their errors and builds a result
 * from the state for all others.
 */
#include "dorvo/termination.hpp"

#include "dorvo/forces.hpp"

namespace kestrane::dorvo {

bool ends_with_result(Termination reason) {
    switch (reason) {
        case Termination::ReynoldsBound:
        case Termination::NonFinitePass:
        case Termination::SetupFailed: return false;
        case Termination::Converged:
        case Termination::Rescued:
        case Termination::IterationLimit:
        case Termination::RescueFailed:
        case Termination::StopRequested: return true;
    }
    // Reached only for a value outside the enumerators, which then gets no result.
    return false;
}

bool ends_converged(Termination reason) {
    return reason == Termination::Converged || reason == Termination::Rescued;
}

std::expected<ViscousResult, ViscousError> outcome_of(const IterationEnd& end, const ViscousState& state,
                                                      const SolverConfig& config) {
    switch (end.reason) {
        case Termination::ReynoldsBound: return std::unexpected(EffectiveReynoldsTooLarge{end.reynolds_eff});
        case Termination::NonFinitePass: return std::unexpected(NonFiniteState{end.pass, end.quantity});
        case Termination::SetupFailed: return std::unexpected(end.setup_error);
        default: break;
    }
    // Only the reasons with a result get here, so the state is the one that stays.
    ViscousResult result = result_step(state, config);
    result.converged = ends_converged(end.reason);
    return result;
}

}  // namespace kestrane::dorvo
