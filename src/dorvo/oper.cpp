#include "dorvo/oper.hpp"

#include <cstdint>
#include <vector>

#include "dorvo/forces.hpp"
#include "dorvo/iteration_guard.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"

namespace kestrane::dorvo {

std::expected<ViscousResult, ViscousError> viscal(ViscousState& state, const ViscousSetup& setup,
                                                  const SolverConfig& config, const StopCheck& stop) {
    if (auto started = viscal_setup(state, setup, config); !started) return std::unexpected(started.error());

    const double msq = config.mach * config.mach;
    // Buffers of the iteration, sized by the first pass and reused by the others.
    coupling::NewtonSystem newton;
    BlsolvWorkspace workspace;
    NewtonSolution solution;
    // The station records the system is assembled from; the update of the
    // same pass starts from them (the state does not change in between).
    std::vector<bl::BlStation> bl_upper, bl_lower;
    IterationGuard guard = start_iteration_guard();
    for (std::uint64_t iteration = 1; iteration <= config.max_iterations; ++iteration) {
        if (stop.requested && stop.requested(stop.context)) break;
        const double re_eff = effective_reynolds(config, state.cl);
        if (re_eff > kMaxReynolds) return std::unexpected(EffectiveReynoldsTooLarge{re_eff});
        setbl_into(state, re_eff, config.ncrit, config.mach, iteration, config.xstrip_upper, config.xstrip_lower,
                   newton, bl_upper, bl_lower, march_options(guard));
        const double rms = newton_residual_rms(newton);
        guard_residual_measured(guard, rms, config.tolerance);
        // The system's mass coupling is not read after the elimination, which
        // therefore works on it directly instead of on a copy.
        blsolv_in_place(newton, workspace, solution);
        newton_update(state, solution, msq, re_eff, bl_upper, bl_lower, relaxation_cap(guard));
        if (config.move_stagnation) stmove(state);
        force_step(state, msq, re_eff);

        state.iterations = iteration;
        state.residual = rms;
        state.converged = config.tolerance >= rms;  // false for a NaN measure
        if (state.converged) break;
        guard_pass_ended(guard, rms, {state.itran_upper, state.itran_lower, state.ist});
    }
    const ViscousResult result = result_step(state, config);
    if (result.reynolds_eff > kMaxReynolds) return std::unexpected(EffectiveReynoldsTooLarge{result.reynolds_eff});
    return result;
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
    return solve_operating_point(*setup, alpha_deg, config, stop);
}

}  // namespace kestrane::dorvo
