#include "dorvo/oper.hpp"

#include <array>
#include <cmath>

#include "dorvo/forces.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace kestrane::dorvo {

namespace {

// the longest cycle of residuals that the stall test recognises, in passes
constexpr std::size_t kStallPeriod = 4;

// a equals b to a relative 1e-6 (false when either is NaN)
bool repeats(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::fabs(b); }

// rounds of a cycle of transition stations and stagnation node that make it one
constexpr std::size_t kCycleRounds = 5;

// the relaxation cap of a run found cycling or stalled
constexpr double kHalfStep = 0.5;

}  // namespace

bool station_marks_cycle(std::span<const StationMarks> marks) {
    for (std::size_t period = 2; period <= kStallPeriod; ++period) {
        const std::size_t span = period * kCycleRounds;
        if (marks.size() < span) break;
        const std::span<const StationMarks> last = marks.last(span);
        bool periodic = true, moving = false;
        for (std::size_t j = period; j < span; ++j) periodic = periodic && last[j] == last[j - period];
        for (std::size_t j = span - period + 1; j < span; ++j) moving = moving || last[j] != last[j - 1];
        if (periodic && moving) return true;
    }
    return false;
}

bool residual_alternates(const std::array<double, 4>& rms, double tolerance) {
    const auto repeats = [](double now, double before) { return std::fabs(now - before) <= 1e-2 * now; };
    return repeats(rms[3], rms[1]) && repeats(rms[2], rms[0]) &&
           std::fabs(rms[3] - rms[2]) > 0.1 * std::fmax(rms[3], rms[2]) && std::fmin(rms[3], rms[2]) > tolerance;
}

std::expected<ViscousResult, ViscousError> viscal(ViscousState& state, const inviscid::InviscidSystem& system,
                                                  const SolverConfig& config, const StopCheck& stop) {
    if (auto setup = viscal_setup(state, system, config); !setup) return std::unexpected(setup.error());

    const double msq = config.mach * config.mach;
    // Buffers of the iteration, sized by the first pass and reused by the others.
    coupling::NewtonSystem newton;
    BlsolvWorkspace workspace;
    NewtonSolution solution;
    // The station records the system is assembled from; the update of the
    // same pass starts from them (the state does not change in between).
    std::vector<bl::BlStation> bl_upper, bl_lower;
    // residuals of the passes before this one, the latest first, for the stall
    // and alternation tests
    std::array<double, kStallPeriod> earlier;
    earlier.fill(std::numeric_limits<double>::quiet_NaN());
    state.stalled = false;
    state.hold_transition = false;
    state.relaxation_cap = 1.0;
    // The transition stations and stagnation node after each pass, oldest
    // first. A run whose marks go round a short cycle for several rounds is
    // cycling as well, even where its residual drifts and never repeats; it
    // gets half steps from then on, too.
    std::array<StationMarks, kStallPeriod * kCycleRounds> marks{};
    std::size_t marks_count = 0;
    for (std::uint64_t iteration = 1; iteration <= config.max_iterations; ++iteration) {
        if (stop.requested && stop.requested(stop.context)) break;
        const double re_eff = effective_reynolds(config, state.cl);
        setbl_into(state, re_eff, config.ncrit, config.mach, iteration, config.xstrip_upper, config.xstrip_lower,
                   newton, bl_upper, bl_lower);
        const double rms = newton_residual_rms(newton);
        // Once the residuals of the last four passes alternate between two
        // levels the full step overshoots and the iteration cycles (a
        // transition that flips between two stations from pass to pass, for
        // one); from then on every update of the solve takes at most half its step.
        if (iteration >= 4 && residual_alternates({earlier[2], earlier[1], earlier[0], rms}, config.tolerance))
            state.relaxation_cap = kHalfStep;
        // The system's mass coupling is not read after the elimination, which
        // therefore works on it directly instead of on a copy.
        blsolv_in_place(newton, workspace, solution);
        newton_update(state, solution, msq, re_eff, bl_upper, bl_lower);
        stmove(state);  // skipped inside while KESTRANE_DISABLE_STMOVE is on
        force_step(state, msq, re_eff);

        state.iterations = iteration;
        state.residual = rms;
        state.converged = config.tolerance >= rms;  // false for a NaN measure
        if (state.converged) break;
        std::copy(marks.begin() + 1, marks.end(), marks.begin());
        marks.back() = {state.itran_upper, state.itran_lower, state.ist};
        marks_count = std::min(marks_count + 1, marks.size());
        if (station_marks_cycle(std::span<const StationMarks>(marks).last(marks_count))) state.relaxation_cap = kHalfStep;
        // A residual that repeats one of the last kStallPeriod passes to 1e-6
        // marks a fixed point or a short cycle of the march and the update
        // that is no solution. The first time, the march's Hk reference is
        // mended; when the stall goes on, the transition stations are held
        // from a pass of the cycle whose residual fell; a stall that outlasts
        // the hold as well (a station flipping between two states with
        // opposite full steps) gets half steps. All stay on.
        if (std::any_of(earlier.begin(), earlier.end(), [rms](double e) { return repeats(rms, e); })) {
            if (state.hold_transition) state.relaxation_cap = kHalfStep;
            if (state.stalled && rms < earlier[0]) state.hold_transition = true;
            state.stalled = true;
        }
        std::copy_backward(earlier.begin(), earlier.end() - 1, earlier.end());
        earlier[0] = rms;
    }
    return result_step(state, config);
}

std::expected<ViscousResult, ViscousError> solve_faithful(const core::Body& body, double alpha_deg,
                                                          const SolverConfig& config, const StopCheck& stop) {
    auto start = init_viscous_state(panel_nodes(body), alpha_deg, config);
    if (!start) return std::unexpected(start.error());
    return viscal(start->state, start->system, config, stop);
}

}  // namespace kestrane::dorvo
