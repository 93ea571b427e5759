/*
 * Evaluates the viscous iteration's guard tests and computes the rescue's configurations and stage
 * schedules. The guard keeps two sliding windows, residuals and station marks, each shifted left
 * so the newest value sits at the back. guard_residual_measured reads the residual window before a
 * pass's update, and guard_pass_ended appends to both windows after it. The stall stage only
 * rises. march_options and relaxation_cap derive the next pass's behaviour from that stage and the
 * two seen flags.
 */
#include "dorvo/iteration_guard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrane::dorvo {

IterationGuard start_iteration_guard() {
    IterationGuard guard;
    // NaN never compares within kStallRepeat, so no stall can fire until four passes have ended
    // and replaced every NaN.
    guard.residuals.fill(std::numeric_limits<double>::quiet_NaN());
    return guard;
}

MarchOptions march_options(const IterationGuard& guard) {
    MarchOptions options;
    // Stages compare by declaration order, so each option, once switched on, stays on through the
    // later stages.
    options.own_hk_reference_on_return = guard.stall >= StallStage::OwnHkReference;
    options.hold_transition = guard.stall >= StallStage::HeldTransition;
    return options;
}

double relaxation_cap(const IterationGuard& guard) {
    const bool capped = guard.alternation_seen || guard.mark_cycle_seen || guard.stall == StallStage::HalfSteps;
    return capped ? kHalfStep : 1.0;
}

bool residual_repeats(double rms, double earlier) {
    // The repeat test is relative to the earlier residual: with earlier 1e-3, rms must lie within
    // 1e-9 of it. An earlier residual of 0 repeats only exactly.
    return std::fabs(rms - earlier) <= kStallRepeat * std::fabs(earlier);
}

bool residual_alternates(const std::array<double, 4>& rms, double tolerance) {
    // The tolerance is relative to the later value. For {2, 1, 2.01, 1.005}: 0.005 <= 0.01005,
    // 0.01 <= 0.0201, and the split 1.005 > 0.201, so the four alternate whenever 1.005 exceeds
    // the tolerance.
    const auto repeats = [](double now, double before) { return std::fabs(now - before) <= kAlternationRepeat * now; };
    return repeats(rms[3], rms[1]) && repeats(rms[2], rms[0]) &&
           std::fabs(rms[3] - rms[2]) > kAlternationSplit * std::fmax(rms[3], rms[2]) &&
           std::fmin(rms[3], rms[2]) > tolerance;
}

bool station_marks_cycle(std::span<const StationMarks> marks) {
    for (std::size_t period = kShortestMarkCycle; period <= kLongestMarkCycle; ++period) {
        const std::size_t span = period * kCycleRounds;
        // Longer periods need even more marks, so the first period that does not fit ends the
        // search.
        if (marks.size() < span) break;
        const std::span<const StationMarks> last = marks.last(span);
        bool periodic = true, moving = false;
        // Every mark must equal the one a period earlier across period * kCycleRounds entries, for
        // example 10 marks for period 2.
        for (std::size_t j = period; j < span; ++j) periodic = periodic && last[j] == last[j - period];
        // Only the last period's neighbours are compared, so a run of identical marks, as a
        // settled solution has, is never a cycle.
        for (std::size_t j = span - period + 1; j < span; ++j) moving = moving || last[j] != last[j - 1];
        if (periodic && moving) return true;
    }
    return false;
}

namespace {

bool stations_finite(std::span<const SideStation> stations, std::size_t nbl) {
    const std::size_t count = std::min(nbl, stations.size());
    for (const SideStation& s : stations.first(count))
        if (!(std::isfinite(s.ue) && std::isfinite(s.theta) && std::isfinite(s.dstar) && std::isfinite(s.ctau) &&
              std::isfinite(s.ampl)))
            return false;
    return true;
}

}  // namespace

std::optional<NonFiniteQuantity> non_finite_pass(double rms, const ViscousState& state) {
    if (!std::isfinite(rms)) return NonFiniteQuantity::Residual;
    if (!stations_finite(state.stations_upper, state.nbl_upper) ||
        !stations_finite(state.stations_lower, state.nbl_lower))
        return NonFiniteQuantity::Stations;
    if (!(std::isfinite(state.cl) && std::isfinite(state.cd) && std::isfinite(state.cm) &&
          std::isfinite(state.cd_friction) && std::isfinite(state.cd_pressure)))
        return NonFiniteQuantity::Forces;
    return std::nullopt;
}

void guard_residual_measured(IterationGuard& guard, double rms, double tolerance) {
    // Three ended passes are needed so that h[1..3] hold measured residuals; h[0] falls outside
    // the four-pass window.
    if (guard.ended_passes + 1 < kResidualHistory) return;
    const auto& h = guard.residuals;
    if (residual_alternates({h[1], h[2], h[3], rms}, tolerance)) guard.alternation_seen = true;
}

void guard_pass_ended(IterationGuard& guard, double rms, const StationMarks& marks) {
    std::copy(guard.marks.begin() + 1, guard.marks.end(), guard.marks.begin());
    guard.marks.back() = marks;
    // The count stops at the window size of 20.
    guard.marks_count = std::min(guard.marks_count + 1, guard.marks.size());
    if (station_marks_cycle(std::span<const StationMarks>(guard.marks).last(guard.marks_count)))
        guard.mark_cycle_seen = true;

    // The stall ladder: one stage up per stall, the step to the held
    // transition only from a pass whose residual fell.
    auto& h = guard.residuals;
    // The new residual is tested against the history before it joins it, so h.back() is the
    // previous pass's residual.
    if (std::any_of(h.begin(), h.end(), [rms](double e) { return residual_repeats(rms, e); })) {
        switch (guard.stall) {
            case StallStage::Free: guard.stall = StallStage::OwnHkReference; break;
            case StallStage::OwnHkReference:
                if (rms < h.back()) guard.stall = StallStage::HeldTransition;
                break;
            case StallStage::HeldTransition: guard.stall = StallStage::HalfSteps; break;
            case StallStage::HalfSteps: break;
        }
    }
    std::copy(h.begin() + 1, h.end(), h.begin());
    h.back() = rms;
    ++guard.ended_passes;
}

bool rescue_wanted(bool converged, bool stopped, std::uint64_t max_iterations) {
    return !converged && !stopped && max_iterations >= kShortestRescuedBudget;
}

SolverConfig easier_flow(const SolverConfig& config) {
    SolverConfig easier = config;
    easier.reynolds = std::fmin(kRescueReynoldsFactor * config.reynolds, kMaxReynolds);
    // Halving a budget of 1 gives 0, which the floor raises back to 1.
    easier.max_iterations = std::max<std::uint64_t>(config.max_iterations / 2, 1);
    return easier;
}

std::size_t transition_stages(double ncrit) {
    if (!(ncrit > kRescueNcritStart)) return 0;
    // With ncrit 9: ceil(8 / 2) = 4 stages, at exponents 1, 3, 5 and 7. NaN fails the test above
    // it and gives 0.
    const double stages = std::ceil((ncrit - kRescueNcritStart) / kRescueNcritStep);
    return std::isfinite(stages) ? static_cast<std::size_t>(stages) : 0;
}

double transition_stage_ncrit(std::size_t k) {
    return kRescueNcritStart + static_cast<double>(k) * kRescueNcritStep;
}

std::size_t continuation_stages(double start, double target) {
    // Going from 0 to 5 degrees: ceil(2.5) = 3 stages.
    const double stages = std::ceil(std::fabs(target - start) / kContinuationStep);
    return std::isfinite(stages) ? static_cast<std::size_t>(stages) : 0;
}

double continuation_angle(double start, double target, std::size_t k, std::size_t stages) {
    // With k = 1 of 3 stages, from 0 to 6 degrees, this gives 2 degrees.
    return start + (target - start) * static_cast<double>(k) / static_cast<double>(stages);
}

}  // namespace kestrane::dorvo
