#include "dorvo/oper.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/workspace.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/iteration_guard.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/viscous_workspace.hpp"
#include "dorvo/wake_end.hpp"
#include "dorvo/wake_panel.hpp"

namespace kestrane::dorvo {

namespace {

// The state's source-influence matrix in the workspace's storage while an
// iteration runs: the workspace's matrix goes into the state (the state's own,
// which the set-up replaces, is dropped) and comes back when the iteration
// ends, on every return.
class DijLoan {
public:
    DijLoan(ViscousState& state, inviscid::DijMatrix& storage) : state_(state), storage_(storage) {
        state_.dij.swap(storage_);
        storage_.resize(0, 0);
        state_.dij_generation = 0;
    }
    ~DijLoan() {
        storage_.swap(state_.dij);
        state_.dij_generation = 0;
    }
    DijLoan(const DijLoan&) = delete;
    DijLoan& operator=(const DijLoan&) = delete;

private:
    ViscousState& state_;
    inviscid::DijMatrix& storage_;
};

}  // namespace

std::size_t workspace_bytes(const ViscousWorkspace& workspace) {
    const std::size_t doubles = workspace.newton.VM.values.capacity() + workspace.blsolv.M.capacity() +
                                static_cast<std::size_t>(workspace.dij.size()) +
                                workspace.setbl.assembly.line_dij.capacity();
    return doubles * sizeof(double);
}

namespace {

// viscal; `owned`, when given, is the set-up itself, released as soon as the
// operating point's set-up has read it.
std::expected<ViscousResult, ViscousError> run_viscal(ViscousState& state, const ViscousSetup& setup,
                                                      ViscousSetup* owned, const SolverConfig& config,
                                                      const StopCheck& stop) {
    // Buffers of the iteration, from the calling thread's workspace: sized by
    // the first pass and reused by the others and by later calls.
    const core::WorkspaceLease<ViscousWorkspace> lease;
    ViscousWorkspace& ws = *lease;
    const DijLoan dij_loan(state, ws.dij);
    if (auto started = viscal_setup(state, setup, config); !started) return std::unexpected(started.error());
    // The passes read the state only: a set-up owned by this call gives its
    // factors and airfoil block back before the iteration's buffers are in use.
    if (owned != nullptr) *owned = ViscousSetup{};

    const double msq = config.mach * config.mach;
    IterationGuard guard = start_iteration_guard();
    for (std::uint64_t iteration = 1; iteration <= config.max_iterations; ++iteration) {
        if (stop.requested && stop.requested(stop.context)) break;
        const double re_eff = effective_reynolds(config, state.cl);
        if (re_eff > kMaxReynolds) return std::unexpected(EffectiveReynoldsTooLarge{re_eff});
        setbl_into(state, re_eff, config.ncrit, config.mach, iteration, config.xstrip_upper, config.xstrip_lower,
                   ws.newton, ws.bl_upper, ws.bl_lower, ws.setbl, march_options(guard));
        const double rms = newton_residual_rms(ws.newton);
        guard_residual_measured(guard, rms, config.tolerance);
        // The system's mass coupling is not read after the elimination, which
        // therefore works on it directly instead of on a copy.
        blsolv_in_place(ws.newton, ws.blsolv, ws.solution, config.rows);
        newton_update(state, ws.solution, msq, re_eff, ws.bl_upper, ws.bl_lower, ws.update, ws.setbl.memo_upper,
                      ws.setbl.memo_lower, relaxation_cap(guard));
        if (config.move_stagnation) stmove(state);
        force_step(state, msq, re_eff, ws.force);

        if (const auto broken = non_finite_pass(rms, state))
            return std::unexpected(NonFiniteState{iteration, *broken});
        state.iterations = iteration;
        state.residual = rms;
        state.converged = config.tolerance >= rms;  // false for a NaN measure
        // A stalled wake end is the spurious solution of the truncated wake
        // (wake_end.hpp): not accepted; its last station restarts.
        if (state.converged && wake_end_stalled(state, msq)) {
            state.converged = false;
            restart_wake_end(state);
        }
        if (state.converged) break;
        guard_pass_ended(guard, rms, {state.itran_upper, state.itran_lower, state.ist});
    }
    const ViscousResult result = result_step(state, config);
    if (result.reynolds_eff > kMaxReynolds) return std::unexpected(EffectiveReynoldsTooLarge{result.reynolds_eff});
    return result;
}

}  // namespace

std::expected<ViscousResult, ViscousError> viscal(ViscousState& state, const ViscousSetup& setup,
                                                  const SolverConfig& config, const StopCheck& stop) {
    return run_viscal(state, setup, nullptr, config, stop);
}

std::expected<ViscousResult, ViscousError> viscal_releasing_setup(ViscousState& state, ViscousSetup&& setup,
                                                                  const SolverConfig& config,
                                                                  const StopCheck& stop) {
    return run_viscal(state, setup, &setup, config, stop);
}

std::expected<ViscousSetup, ViscousError> viscous_setup_of(const core::Body& body, const SolverConfig& config) {
    return build_viscous_setup(panel_nodes(body), config);
}

std::expected<ViscousResult, ViscousError> solve_operating_point(const ViscousSetup& setup, double alpha_deg,
                                                                 const SolverConfig& config,
                                                                 const StopCheck& stop) {
    ViscousState state = start_operating_point(setup, alpha_deg);
    return viscal(state, setup, config, stop);
}

std::expected<ViscousResult, ViscousError> solve_faithful(const core::Body& body, double alpha_deg,
                                                          const SolverConfig& config, const StopCheck& stop) {
    auto setup = viscous_setup_of(body, config);
    if (!setup) return std::unexpected(setup.error());
    ViscousState state = start_operating_point(*setup, alpha_deg);
    return viscal_releasing_setup(state, std::move(*setup), config, stop);
}

}  // namespace kestrane::dorvo
