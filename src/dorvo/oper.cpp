#include "dorvo/oper.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/workspace.hpp"
#include "dorvo/continuation.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/iteration_guard.hpp"
#include "dorvo/iteration_snapshot.hpp"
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

// One pass's system: effective Reynolds number from the state's lift, the
// assembly with the guard's march options and the residual measured on it.
// Nothing, with `re_eff` above kMaxReynolds, when the effective Reynolds
// number is too large.
std::optional<double> assemble_pass(ViscousState& state, const SolverConfig& config, ViscousWorkspace& ws,
                                    const IterationGuard& guard, std::uint64_t iteration, double& re_eff) {
    re_eff = effective_reynolds(config, state.cl);
    if (re_eff > kMaxReynolds) return std::nullopt;
    setbl_into(state, setbl_conditions(config, re_eff, iteration, march_options(guard)), ws.newton, ws.bl_upper,
               ws.bl_lower, ws.setbl);
    return newton_residual_rms(ws.newton);
}

// The rest of a pass on the assembled system: elimination, the update with at
// most `cap` of its step, the stagnation-point move and the forces.
void step_pass(ViscousState& state, const SolverConfig& config, ViscousWorkspace& ws, double re_eff, double cap) {
    const double msq = config.mach * config.mach;
    // The system's mass coupling is not read after the elimination, which
    // therefore works on it directly instead of on a copy.
    blsolv_in_place(ws.newton, ws.blsolv, ws.solution, config.rows);
    newton_update(state, ws.solution, UpdateConditions{.msq = msq, .re = re_eff, .relaxation_cap = cap},
                  UpdateRecords{ws.bl_upper, ws.bl_lower, ws.setbl.memo_upper, ws.setbl.memo_lower}, ws.update);
    if (config.move_stagnation) stmove(state);
    force_step(state, msq, re_eff, ws.force);
}

// A converged pass whose wake end has stalled is the spurious solution of the
// truncated wake (wake_end.hpp): not accepted; its last station restarts.
void accept_wake_end(ViscousState& state, const SolverConfig& config) {
    if (state.converged && wake_end_stalled(state, config.mach * config.mach)) {
        state.converged = false;
        restart_wake_end(state);
    }
}

bool stop_requested(const StopCheck& stop) { return stop.requested && stop.requested(stop.context); }

// The plain iteration: up to max_iterations passes, each with the guard's
// march options and relaxation cap. Ends Converged, IterationLimit,
// StopRequested, ReynoldsBound or NonFinitePass; the last two leave the
// state's counts at the last pass that ended.
IterationEnd plain_iteration(ViscousState& state, const SolverConfig& config, ViscousWorkspace& ws,
                             const StopCheck& stop) {
    IterationGuard guard = start_iteration_guard();
    for (std::uint64_t iteration = 1; iteration <= config.max_iterations; ++iteration) {
        if (stop_requested(stop)) return {.reason = Termination::StopRequested};
        double re_eff = 0.0;
        const auto rms = assemble_pass(state, config, ws, guard, iteration, re_eff);
        if (!rms) return {.reason = Termination::ReynoldsBound, .reynolds_eff = re_eff};
        guard_residual_measured(guard, *rms, config.tolerance);
        step_pass(state, config, ws, re_eff, relaxation_cap(guard));
        if (const auto broken = non_finite_pass(*rms, state))
            return {.reason = Termination::NonFinitePass, .pass = iteration, .quantity = *broken};
        state.iterations = iteration;
        state.residual = *rms;
        state.converged = config.tolerance >= *rms;  // false for a NaN measure
        accept_wake_end(state, config);
        if (state.converged) return {.reason = Termination::Converged};
        guard_pass_ended(guard, *rms, {state.itran_upper, state.itran_lower, state.ist});
    }
    return {.reason = Termination::IterationLimit};
}

// One stage of the rescue: up to `passes` passes with `config`'s flow from the
// state as it stands, with a fresh guard and every update at most
// kRescueRelaxation; the passes continue the state's count. Ends Converged,
// StopRequested, ReynoldsBound, NonFinitePass (at a pass whose residual,
// stations or forces are not finite) or, after its passes, IterationLimit.
Termination rescue_stage(ViscousState& state, const SolverConfig& config, ViscousWorkspace& ws,
                         const StopCheck& stop, std::uint64_t passes) {
    IterationGuard guard = start_iteration_guard();
    state.converged = false;
    for (std::uint64_t k = 0; k < passes; ++k) {
        if (stop_requested(stop)) return Termination::StopRequested;
        const std::uint64_t pass = state.iterations + 1;
        double re_eff = 0.0;
        const auto rms = assemble_pass(state, config, ws, guard, pass, re_eff);
        if (!rms) return Termination::ReynoldsBound;
        guard_residual_measured(guard, *rms, config.tolerance);
        step_pass(state, config, ws, re_eff, std::fmin(relaxation_cap(guard), kRescueRelaxation));
        state.iterations = pass;
        state.residual = *rms;
        if (non_finite_pass(*rms, state)) {
            state.converged = false;
            return Termination::NonFinitePass;
        }
        state.converged = config.tolerance >= *rms;
        accept_wake_end(state, config);
        if (state.converged) return Termination::Converged;
        guard_pass_ended(guard, *rms, {state.itran_upper, state.itran_lower, state.ist});
    }
    return Termination::IterationLimit;
}

// The operating point's start state again, keeping the count of passes made.
void restart(ViscousState& state, const IterationSnapshot& start) {
    const std::uint64_t passes = state.iterations;
    restore_iteration_state(start, state);
    state.iterations = passes;
}

// Whether a stage's end ends the whole rescue: a stop, or the Reynolds bound.
bool ends_rescue(Termination stage) {
    return stage == Termination::StopRequested || stage == Termination::ReynoldsBound;
}

// The rescue's end for the stage that ended it: Rescued for a converged one,
// StopRequested for a stop, RescueFailed for every other.
Termination rescue_end(Termination stage) {
    if (stage == Termination::Converged) return Termination::Rescued;
    if (stage == Termination::StopRequested) return Termination::StopRequested;
    return Termination::RescueFailed;
}

// The rescue of a solve whose plain iteration failed (the rule in
// iteration_guard.hpp): the easier flow, then the asked one; failing that,
// the continuation in angle from the leading-edge angle; failing that too,
// the continuation in transition from an early one. Ends Rescued with the
// state converged, or StopRequested or RescueFailed with it not.
Termination rescue_iteration(ViscousState& state, const SolverConfig& config, ViscousWorkspace& ws,
                             const StopCheck& stop) {
    restart(state, ws.rescue.start);
    const SolverConfig easier = easier_flow(config);
    Termination stage = rescue_stage(state, easier, ws, stop, easier.max_iterations);
    if (ends_rescue(stage)) return rescue_end(stage);
    if (stage == Termination::Converged) {
        stage = rescue_stage(state, config, ws, stop, config.max_iterations);
        if (ends_rescue(stage) || stage == Termination::Converged) return rescue_end(stage);
    }

    restart(state, ws.rescue.start);
    const double target = state.alpha;
    const double start = leading_edge_angle(state);
    const std::size_t stages = continuation_stages(start, target);
    // A continuation stage that converges or breaks down hands its state on
    // to the next angle as one that runs out of passes does.
    for (std::size_t k = 0; k < stages; ++k) {
        const double alpha = continuation_angle(start, target, k, stages);
        if (k == 0)
            start_at_angle(state, alpha);
        else
            switch_inviscid_angle(state, alpha, ws.rescue.vorticities);
        stage = rescue_stage(state, config, ws, stop, kContinuationStagePasses);
        if (ends_rescue(stage)) return rescue_end(stage);
    }
    if (stages > 0) switch_inviscid_angle(state, target, ws.rescue.vorticities);
    stage = rescue_stage(state, config, ws, stop, config.max_iterations);
    if (ends_rescue(stage) || stage == Termination::Converged) return rescue_end(stage);

    restart(state, ws.rescue.start);
    const std::size_t ncrit_steps = transition_stages(config.ncrit);
    // Each stage hands its state on to the next exponent, as in the angle's continuation.
    for (std::size_t k = 0; k < ncrit_steps; ++k) {
        SolverConfig earlier = config;
        earlier.ncrit = transition_stage_ncrit(k);
        stage = rescue_stage(state, earlier, ws, stop, kContinuationStagePasses);
        if (ends_rescue(stage)) return rescue_end(stage);
    }
    return rescue_end(rescue_stage(state, config, ws, stop, config.max_iterations));
}

// The passes of the operating point: the plain iteration, then the rescue
// when it calls for one. The rescue's state stays only when it converges;
// otherwise the solve ends as the plain iteration left it.
IterationEnd iterate(ViscousState& state, const SolverConfig& config, ViscousWorkspace& ws, const StopCheck& stop) {
    // The start state, for a rescue.
    keep_iteration_state_into(state, ws.rescue.start);
    const IterationEnd plain = plain_iteration(state, config, ws, stop);
    if (!ends_with_result(plain.reason) ||
        !rescue_wanted(plain.reason == Termination::Converged, plain.reason == Termination::StopRequested,
                       config.max_iterations))
        return plain;
    keep_iteration_state_into(state, ws.rescue.plain_end);
    const Termination rescued = rescue_iteration(state, config, ws, stop);
    if (rescued != Termination::Rescued) restore_iteration_state(ws.rescue.plain_end, state);
    return {.reason = rescued};
}

// viscal; `owned`, when given, is the set-up itself, released as soon as the
// operating point's set-up has read it.
ViscalOutcome run_viscal(ViscousState& state, const ViscousSetup& setup, ViscousSetup* owned,
                         const SolverConfig& config, const StopCheck& stop) {
    // Buffers of the iteration, from the calling thread's workspace: sized by
    // the first pass and reused by the others and by later calls.
    const core::WorkspaceLease<ViscousWorkspace> lease;
    ViscousWorkspace& ws = *lease;
    const DijLoan dij_loan(state, ws.dij);
    IterationEnd end;
    if (auto started = viscal_setup(state, setup, config); !started) {
        end = {.reason = Termination::SetupFailed, .setup_error = std::move(started.error())};
    } else {
        // The passes read the state only: a set-up owned by this call gives its
        // factors and airfoil block back before the iteration's buffers are in use.
        if (owned != nullptr) *owned = ViscousSetup{};
        end = iterate(state, config, ws, stop);
        // The result's effective Reynolds number, from the final lift, is bound as a pass's is.
        if (ends_with_result(end.reason)) {
            const double re_result = effective_reynolds(config, state.cl);
            if (re_result > kMaxReynolds) end = {.reason = Termination::ReynoldsBound, .reynolds_eff = re_result};
        }
    }
    return {end.reason, outcome_of(end, state, config)};
}

}  // namespace

std::expected<ViscousResult, ViscousError> viscal(ViscousState& state, const ViscousSetup& setup,
                                                  const SolverConfig& config, const StopCheck& stop) {
    return run_viscal(state, setup, nullptr, config, stop).result;
}

ViscalOutcome viscal_outcome(ViscousState& state, const ViscousSetup& setup, const SolverConfig& config,
                             const StopCheck& stop) {
    return run_viscal(state, setup, nullptr, config, stop);
}

std::expected<ViscousResult, ViscousError> viscal_releasing_setup(ViscousState& state, ViscousSetup&& setup,
                                                                  const SolverConfig& config,
                                                                  const StopCheck& stop) {
    return run_viscal(state, setup, &setup, config, stop).result;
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
