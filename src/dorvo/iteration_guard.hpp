#pragma once
// The guards of the viscous iteration: rules that are no step of the Newton
// iteration itself but end the ways it can stall or cycle without converging.
//
// The guard watches every pass and says what the next pass may do: how the
// mixed-mode march treats transition (MarchOptions) and the largest relaxation
// an update may take. Per pass the driver
//   1. assembles with march_options(guard),
//   2. reports the pass's residual with guard_residual_measured (before the
//      update: the alternation test can cap this pass's own update),
//   3. solves and updates with relaxation_cap(guard),
//   4. after the convergence test, reports an unconverged pass with
//      guard_pass_ended (its residual and its marks).
//
// The whole rule:
// - Alternation: once the residuals of four passes running (the three before
//   this one and this one) alternate between two levels (each repeats the one
//   two passes before within kAlternationRepeat, the last two differ by more
//   than kAlternationSplit, both above the tolerance), every update from this
//   pass on takes at most kHalfStep of its step.
// - Mark cycle: once the marks (upper and lower transition stations,
//   stagnation node) of the ended passes go round a cycle of
//   kShortestMarkCycle to kLongestMarkCycle passes for kCycleRounds rounds,
//   every later update takes at most kHalfStep.
// - Stall ladder: a pass whose residual repeats one of the last
//   kResidualHistory ended passes' within kStallRepeat is a stall. The stages,
//   each kept for the rest of the solve:
//     Free -> OwnHkReference   at the first stall;
//     OwnHkReference -> HeldTransition   at a later stall whose residual is
//                                        below the previous pass's;
//     HeldTransition -> HalfSteps   at the next stall.
//   From OwnHkReference on the march aims a station that turns turbulent
//   again at its own Hk; from HeldTransition on it keeps the stored transition
//   stations; at HalfSteps every update takes at most kHalfStep.
// - Breakdown: a pass whose residual, stations or forces are not finite ends
//   the iteration (non_finite_pass): nothing of the iteration recovers from a
//   NaN, which the stations and the next passes carry on.
// None of the guards acts before its test fires, so a run that converges
// without them gives the same bits with them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dorvo/canonical_state.hpp"
#include "dorvo/march.hpp"

namespace kestrane::dorvo {

// How far the stall ladder has come.
enum class StallStage : std::uint8_t { Free, OwnHkReference, HeldTransition, HalfSteps };

// Ended passes whose residuals the stall test compares with: cycles of
// residuals of up to four passes are recognised.
inline constexpr std::size_t kResidualHistory = 4;
// Relative difference within which a residual repeats an earlier one: far
// below any change a converging pass makes, far above round-off of a pass
// that repeats its state.
inline constexpr double kStallRepeat = 1e-6;
// Relative difference within which an alternating residual repeats its level:
// the two levels of a transition flipping between two stations drift slowly.
inline constexpr double kAlternationRepeat = 1e-2;
// Smallest relative split of the two levels of an alternation: below it the
// residual is settling, not alternating.
inline constexpr double kAlternationSplit = 0.1;
// Shortest and longest cycle of marks, in passes.
inline constexpr std::size_t kShortestMarkCycle = 2;
inline constexpr std::size_t kLongestMarkCycle = 4;
// Rounds a cycle of marks must last: converging runs show such a cycle for at
// most three rounds.
inline constexpr std::size_t kCycleRounds = 5;
// The relaxation cap of a run found cycling or stalled.
inline constexpr double kHalfStep = 0.5;

// The upper and lower transition stations and the stagnation node of a pass.
using StationMarks = std::array<std::size_t, 3>;

// Everything the guard knows of the passes so far.
struct IterationGuard {
    StallStage stall = StallStage::Free;
    bool alternation_seen = false;
    bool mark_cycle_seen = false;
    // residuals of the last ended passes, oldest first; NaN before there were so many
    std::array<double, kResidualHistory> residuals{};
    std::size_t ended_passes = 0;
    // marks of the last ended passes, oldest first; the first marks_count are valid
    std::array<StationMarks, kLongestMarkCycle * kCycleRounds> marks{};
    std::size_t marks_count = 0;
};

// A guard for the start of a solve: no stage reached, no history.
IterationGuard start_iteration_guard();

// The march options of the next pass: own Hk reference from OwnHkReference
// on, held transition stations from HeldTransition on.
MarchOptions march_options(const IterationGuard& guard);

// The largest relaxation of the next update: kHalfStep once the alternation
// or mark-cycle test has fired or the ladder reached HalfSteps, else 1.
double relaxation_cap(const IterationGuard& guard);

// Reports a pass's residual, measured on its assembled system, before its
// update: the alternation test over the last three ended passes and `rms`.
void guard_residual_measured(IterationGuard& guard, double rms, double tolerance);

// Reports a pass that did not converge, after its update: the mark-cycle
// test with its marks appended, then the stall ladder with `rms`, which then
// joins the residual history.
void guard_pass_ended(IterationGuard& guard, double rms, const StationMarks& marks);

// Whether the residuals of four passes (oldest first) alternate as the
// alternation test asks. A NaN never alternates.
bool residual_alternates(const std::array<double, 4>& rms, double tolerance);

// Whether the marks (oldest first) end in kCycleRounds rounds of a cycle of
// kShortestMarkCycle to kLongestMarkCycle passes whose marks are not all equal
// within the last round.
bool station_marks_cycle(std::span<const StationMarks> marks);

// Whether `rms` repeats `earlier` within kStallRepeat (false when either is NaN).
bool residual_repeats(double rms, double earlier);

// What of an ended pass is not finite, looked at in this order: the residual
// `rms` measured in it; the primary variables (ue, theta, dstar, ctau, ampl)
// of the state's stations 0 .. nbl - 1 of each side; its forces (cl, cd, cm,
// cd_friction, cd_pressure). Nothing when all are finite.
std::optional<NonFiniteQuantity> non_finite_pass(double rms, const ViscousState& state);

// The rescue. A solve whose plain iteration (the passes above) ends neither
// converged nor stopped, with a budget of at least kShortestRescuedBudget
// passes, is solved once more from the operating point's start state, in
// up to six stages, each with a fresh guard and with every update taking at
// most kRescueRelaxation of its step:
//   1. Easier flow: the same angle at kRescueReynoldsFactor times the
//      Reynolds number, for half the budget.
//   2. The asked flow: from the first stage's state when that stage
//      converged, for the whole budget.
//   When stage 2 does not converge, or stage 1 did not, the angle is reached
//   from the leading-edge angle (the angle at which the inviscid stagnation
//   point sits on the leading-edge node), over the asked operating point's
//   wake and source influences, from a fresh start state:
//   3. Continuation: angles from the leading-edge angle towards the asked one
//      in equal steps of at most kContinuationStep, kContinuationStagePasses
//      passes each, every one from the state the one before left.
//   4. The asked angle from the last continuation state, for the whole budget.
//   When stage 4 does not converge either, the transition is reached from an
//   early one (the rule below), from the start state again:
//   5. Transition continuation: the asked flow with the critical exponents of
//      transition_stages, kContinuationStagePasses passes each.
//   6. The asked flow from the last of them, for the whole budget.
// A stage ends at its first pass whose residual is not finite: its state no
// longer carries a boundary layer to go on from.
// The rescue's result replaces the plain iteration's only when it converges
// (its `iterations` counting every pass of every stage, the plain
// iteration's included); otherwise, and when the rescue fails or is stopped,
// the solve ends as the plain iteration left it. Since a solve that
// converges in the plain iteration never reaches the rescue, the rescue moves
// no result but those it makes converge.
//
// Why no backtracking on the residual: every pass marches the boundary layer
// again before it measures the residual, so a pass's residual is not the
// residual of the previous update's state and the Newton step is no descent
// direction for it; rejecting steps whose residual grows saves fewer solves
// than short steps throughout. (Measured on 219 failing real-file points: going
// back over every rescue pass whose residual grew tenfold, with a quarter of
// its step, converged 6 more of them and lost 12 that the rescue converges.)

// Fewest passes a caller may ask for and get the rescue: a caller asking
// fewer looks at the iteration's early passes, not for a solution (the
// default is 100).
inline constexpr std::uint64_t kShortestRescuedBudget = 50;
// Largest relaxation of the rescue's updates: a quarter step keeps the march
// of the next pass near the state the Newton system was linearised at, where
// full steps of the plain iteration throw the stations behind the stagnation
// point out of its reach; a tenth or a half step rescues fewer solves within
// the budget.
inline constexpr double kRescueRelaxation = 0.25;
// Reynolds number of the rescue's first stage, in multiples of the asked
// one: a thinner boundary layer couples less strongly with the flow around
// it, and its converged state is a start close to the asked one's; ten
// times is too far a start for as many solves.
inline constexpr double kRescueReynoldsFactor = 3.0;

// Whether a solve's plain iteration calls for the rescue: it ended neither
// converged nor stopped, with a budget of at least kShortestRescuedBudget
// passes.
bool rescue_wanted(bool converged, bool stopped, std::uint64_t max_iterations);

// The configuration of the rescue's first stage: `config` at
// kRescueReynoldsFactor times its Reynolds number with half its passes (at
// least one).
SolverConfig easier_flow(const SolverConfig& config);

// Largest angle step of the continuation, in radians (2 degrees): the
// boundary layer of one angle is a start inside the reach of the next.
inline constexpr double kContinuationStep = 2.0 * 3.14159265358979323846 / 180.0;
// Passes of each continuation angle: enough to settle the boundary layer's
// transition and separation near the new angle; the angle need not converge.
inline constexpr std::uint64_t kContinuationStagePasses = 30;

// Continuation angles strictly before `target` when starting at `start`:
// ceil(|target - start| / kContinuationStep) of them, 0 when the two are
// equal or either is not finite.
std::size_t continuation_stages(double start, double target);

// The k-th continuation angle, start + (target - start) k / stages.
double continuation_angle(double start, double target, std::size_t k, std::size_t stages);

// Transition continuation (the rescue's last stages, when the angle
// continuation fails too): from the start state again, the asked flow with
// the critical amplification exponent kRescueNcritStart, then raised by
// kRescueNcritStep, kContinuationStagePasses passes each, and last the asked
// exponent for the whole budget. An early transition closes the laminar
// bubble behind the stagnation point whose march throws the stations there
// out of the Newton step's reach. Over 219 failing real-file points, a start
// at 1 rescues 21 and one at 3 rescues 17.
inline constexpr double kRescueNcritStart = 1.0;
inline constexpr double kRescueNcritStep = 2.0;

// Exponents of the transition continuation below `ncrit`: ceil((ncrit -
// kRescueNcritStart) / kRescueNcritStep) of them, 0 when ncrit is at most
// kRescueNcritStart or not finite.
std::size_t transition_stages(double ncrit);

// The k-th of them: kRescueNcritStart + k kRescueNcritStep.
double transition_stage_ncrit(std::size_t k);

}  // namespace kestrane::dorvo
