// The iteration guard on made-up passes: the alternation and mark-cycle tests
// with the boundaries of their thresholds, and the stall ladder stage by stage
// with what each stage lets the next pass do.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "dorvo/iteration_guard.hpp"

using namespace kestrane;

namespace {

using dorvo::StallStage;

constexpr double kTolerance = 1e-4;
constexpr dorvo::StationMarks kStill{30, 110, 136};

// A guard fed the passes' residuals as the driver feeds them: measured, then
// ended (none converges); marks stand still.
dorvo::IterationGuard fed(std::initializer_list<double> residuals) {
    dorvo::IterationGuard g = dorvo::start_iteration_guard();
    for (double r : residuals) {
        dorvo::guard_residual_measured(g, r, kTolerance);
        dorvo::guard_pass_ended(g, r, kStill);
    }
    return g;
}

}  // namespace

TEST(IterationGuard, AFreshGuardLetsEveryPassTakeItsPlainStep) {
    const dorvo::IterationGuard g = dorvo::start_iteration_guard();
    EXPECT_EQ(g.stall, StallStage::Free);
    EXPECT_FALSE(dorvo::march_options(g).own_hk_reference_on_return);
    EXPECT_FALSE(dorvo::march_options(g).hold_transition);
    EXPECT_EQ(dorvo::relaxation_cap(g), 1.0);
    // a converging run: nothing fires however long it goes on
    dorvo::IterationGuard c = dorvo::start_iteration_guard();
    double r = 3.0;
    for (int pass = 0; pass < 40; ++pass, r *= 0.6) {
        dorvo::guard_residual_measured(c, r, kTolerance);
        dorvo::guard_pass_ended(c, r, {30, std::size_t(100 + pass / 3), 136});  // marks that move on
    }
    EXPECT_EQ(c.stall, StallStage::Free);
    EXPECT_EQ(dorvo::relaxation_cap(c), 1.0);
}

// The ladder: what stage a run of residuals reaches, and what that stage lets
// the next pass do.
TEST(IterationGuard, StallLadderClimbsOneStagePerStall) {
    struct Case {
        const char* what;
        std::vector<double> residuals;
        StallStage stage;
    };
    const Case cases[] = {
        {"falling residuals", {2.0, 1.0, 0.5, 0.25, 0.125}, StallStage::Free},
        {"a repeat of the previous pass", {2.0, 1.0, 0.5, 0.5}, StallStage::OwnHkReference},
        {"a repeat of the pass four back", {0.7, 0.9, 0.8, 0.6, 0.7}, StallStage::OwnHkReference},
        {"a repeat of the pass five back is no stall", {0.7, 0.9, 0.8, 0.6, 0.5, 0.7}, StallStage::Free},
        {"within the repeat tolerance", {1.0, 2.0, 1.0 + 0.9e-6}, StallStage::OwnHkReference},
        {"just outside it", {1.0, 2.0, 1.0 + 1.1e-6}, StallStage::Free},
        // second stall from a pass whose residual fell (0.4 after 0.6): held
        {"second stall at the previous pass's level", {0.5, 0.5, 0.6, 0.4, 0.4 * (1 + 1e-7)},
         StallStage::OwnHkReference},
        // a stall that repeats the previous pass exactly (a fixed point) did not fall
        {"second stall exactly at the previous pass's residual", {0.5, 0.5, 0.6, 0.4, 0.4},
         StallStage::OwnHkReference},
        {"second stall below the previous pass", {0.5, 0.5, 0.4, 0.6, 0.4}, StallStage::HeldTransition},
        {"second stall above the previous pass", {0.5, 0.5, 0.6, 0.4, 0.6}, StallStage::OwnHkReference},
        {"second stall above the previous pass, below older ones", {0.9, 0.9, 0.5, 0.4, 0.5},
         StallStage::OwnHkReference},
        {"third stall", {0.5, 0.5, 0.4, 0.6, 0.4, 0.6}, StallStage::HalfSteps},
        {"later stalls stay at half steps", {0.5, 0.5, 0.4, 0.6, 0.4, 0.6, 0.4, 0.6}, StallStage::HalfSteps},
        {"NaN residuals never stall", {NAN, NAN, NAN}, StallStage::Free},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dorvo::IterationGuard g = dorvo::start_iteration_guard();
        for (double r : c.residuals) {
            dorvo::guard_residual_measured(g, r, kTolerance);
            dorvo::guard_pass_ended(g, r, kStill);
        }
        EXPECT_EQ(g.stall, c.stage);
        const dorvo::MarchOptions m = dorvo::march_options(g);
        EXPECT_EQ(m.own_hk_reference_on_return, c.stage >= StallStage::OwnHkReference);
        EXPECT_EQ(m.hold_transition, c.stage >= StallStage::HeldTransition);
        EXPECT_EQ(dorvo::relaxation_cap(g), c.stage == StallStage::HalfSteps ? dorvo::kHalfStep : 1.0);
    }
}

// The alternation test caps the update of the very pass whose residual
// completes the pattern, and every later one; it needs three ended passes.
TEST(IterationGuard, AlternationCapsThePassThatShowsItAndStays) {
    dorvo::IterationGuard g = fed({14.1, 2.675, 14.07});
    EXPECT_EQ(dorvo::relaxation_cap(g), 1.0);
    dorvo::guard_residual_measured(g, 2.674, kTolerance);
    EXPECT_EQ(dorvo::relaxation_cap(g), dorvo::kHalfStep);  // before this pass's update
    dorvo::guard_pass_ended(g, 2.674, kStill);
    for (double r : {1.0, 0.1, 0.01}) {
        dorvo::guard_residual_measured(g, r, kTolerance);
        dorvo::guard_pass_ended(g, r, kStill);
    }
    EXPECT_EQ(dorvo::relaxation_cap(g), dorvo::kHalfStep);
    EXPECT_EQ(g.stall, StallStage::Free);  // the ladder is a separate rule
    // with two ended passes the same pattern is not looked at
    dorvo::IterationGuard early = fed({2.675, 14.07});
    dorvo::guard_residual_measured(early, 2.674, kTolerance);
    EXPECT_EQ(dorvo::relaxation_cap(early), 1.0);
}

// Two residual levels that each repeat within 1 % and differ by more than
// 10 %, both above the tolerance. A constant residual (a stall at a fixed
// point) or a residual that is still falling does not count.
TEST(IterationGuard, ResidualAlternatesOnlyBetweenTwoDistinctLevelsAboveTheTolerance) {
    const double nan = std::nan("");
    struct Case {
        std::array<double, 4> rms;
        bool alternates;
    };
    const Case cases[] = {
        {{14.1, 2.675, 14.07, 2.674}, true},   // a two-pass cycle
        {{2.675, 14.1, 2.674, 14.07}, true},   // the same cycle one pass later
        {{14.1, 2.675, 13.0, 2.674}, false},   // the upper level moved by 8 %
        {{10.0, 2.0, 10.0 * 1.0099, 2.0}, true},   // just within the 1 % repeat
        {{10.0, 2.0, 10.0 * 1.0102, 2.0}, false},  // just outside it (1 % of the newer value)
        {{4.0e-4, 4.0e-4, 4.0e-4, 4.0e-4}, false},  // constant: no alternation
        {{1.0, 0.95, 1.0, 0.95}, false},       // levels only 5 % apart
        {{1.0, 0.899, 1.0, 0.899}, true},      // 10.1 % apart
        {{1.0, 0.901, 1.0, 0.901}, false},     // 9.9 % apart
        {{3.0e-5, 1.0e-5, 3.0e-5, 1.0e-5}, false},  // below the tolerance
        {{3.0e-3, 1.01e-4, 3.0e-3, 1.01e-4}, true},  // the lower level just above it
        {{14.1, 2.675, 14.07, nan}, false},
        {{10.0, 1.0, 0.1, 0.01}, false},       // falling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rms[0] << " " << c.rms[1] << " " << c.rms[2] << " " << c.rms[3]);
        EXPECT_EQ(dorvo::residual_alternates(c.rms, kTolerance), c.alternates);
    }
}

// A cycle of 2 to 4 passes of the transition stations or the stagnation node,
// five rounds running; marks that stand still, a cycle seen for fewer rounds,
// or one broken by a stray pass do not count.
TEST(IterationGuard, StationMarksCycleOnlyAfterFiveRoundsOfAMovingCycle) {
    // upper station 28 and stagnation node 136 fixed, the lower station from the list
    const auto lower = [](std::initializer_list<std::size_t> itran) {
        std::vector<dorvo::StationMarks> marks;
        for (std::size_t i : itran) marks.push_back({28, i, 136});
        return marks;
    };
    struct Case {
        const char* what;
        std::vector<dorvo::StationMarks> marks;
        bool cycles;
    };
    const Case cases[] = {
        {"three-pass cycle, five rounds", lower({106, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109}),
         true},
        {"three-pass cycle, one pass short of five rounds",
         lower({108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109}), false},
        {"a stray station in the last rounds",
         lower({106, 108, 109, 106, 107, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109}), false},
        {"a stray station in the first pass of the five rounds",
         lower({107, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109}), false},
        {"five rounds after passes that did not cycle",
         lower({103, 104, 105, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109, 106, 108, 109, 106}), true},
        {"two-pass cycle, five rounds", lower({40, 41, 40, 41, 40, 41, 40, 41, 40, 41}), true},
        {"four-pass cycle, five rounds",
         lower({50, 51, 52, 53, 50, 51, 52, 53, 50, 51, 52, 53, 50, 51, 52, 53, 50, 51, 52, 53}), true},
        {"four-pass cycle, four rounds", lower({50, 51, 52, 53, 50, 51, 52, 53, 50, 51, 52, 53, 50, 51, 52, 53}),
         false},
        {"five-pass cycle", lower({50, 51, 52, 53, 54, 50, 51, 52, 53, 54, 50, 51, 52, 53, 54, 50, 51, 52, 53, 54}),
         false},
        {"settled", lower({108, 108, 108, 108, 108, 108, 108, 108, 108, 108, 108, 108, 108, 108, 108, 108}), false},
        {"no marks", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dorvo::station_marks_cycle(c.marks), c.cycles);
    }
    // each mark counts: a cycle of the upper station alone, or of the stagnation node alone
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<dorvo::StationMarks> marks(10, dorvo::StationMarks{48, 107, 136});
        for (std::size_t j = 1; j < marks.size(); j += 2) marks[j][k] += 1;
        EXPECT_TRUE(dorvo::station_marks_cycle(marks));
    }
}

// The guard keeps the marks of the ended passes: a two-pass cycle of the
// lower transition station caps the relaxation after its fifth round, not
// before, whatever the residuals do.
TEST(IterationGuard, AMarkCycleOfTheEndedPassesCapsLaterUpdates) {
    dorvo::IterationGuard g = dorvo::start_iteration_guard();
    double r = 5.0;
    for (int pass = 1; pass <= 10; ++pass, r *= 0.93) {  // a drifting residual that never repeats
        EXPECT_EQ(dorvo::relaxation_cap(g), 1.0) << pass;
        dorvo::guard_residual_measured(g, r, kTolerance);
        dorvo::guard_pass_ended(g, r, {28, std::size_t(pass % 2 ? 40 : 41), 136});
    }
    EXPECT_EQ(dorvo::relaxation_cap(g), dorvo::kHalfStep);
    EXPECT_EQ(g.stall, StallStage::Free);
    EXPECT_FALSE(dorvo::march_options(g).hold_transition);
}

// The breakdown test looks at the residual, then the stations of each side up
// to its station count, then the forces; any value that is not finite, a NaN
// or an infinity, breaks the pass down.
TEST(IterationGuard, APassBreaksDownAtItsFirstValueThatIsNotFinite) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    using dorvo::NonFiniteQuantity;
    using Spoil = void (*)(dorvo::ViscousState&, double&);
    struct Case {
        const char* what;
        Spoil spoil;
        std::optional<NonFiniteQuantity> found;
    };
    const Case cases[] = {
        {"all finite", [](dorvo::ViscousState&, double&) {}, std::nullopt},
        {"residual NaN", [](dorvo::ViscousState&, double& rms) { rms = kNaN; }, NonFiniteQuantity::Residual},
        {"residual infinite", [](dorvo::ViscousState&, double& rms) { rms = kInf; }, NonFiniteQuantity::Residual},
        {"residual before stations",
         [](dorvo::ViscousState& s, double& rms) { rms = kNaN, s.stations_upper[1].theta = kNaN; },
         NonFiniteQuantity::Residual},
        {"upper ue", [](dorvo::ViscousState& s, double&) { s.stations_upper[2].ue = kNaN; },
         NonFiniteQuantity::Stations},
        {"upper theta at the last counted station",
         [](dorvo::ViscousState& s, double&) { s.stations_upper[4].theta = -kInf; }, NonFiniteQuantity::Stations},
        {"upper wake copy beyond the count",
         [](dorvo::ViscousState& s, double&) { s.stations_upper[5].theta = kNaN; }, std::nullopt},
        {"lower dstar", [](dorvo::ViscousState& s, double&) { s.stations_lower[6].dstar = kNaN; },
         NonFiniteQuantity::Stations},
        {"lower ctau", [](dorvo::ViscousState& s, double&) { s.stations_lower[3].ctau = kInf; },
         NonFiniteQuantity::Stations},
        {"lower ampl", [](dorvo::ViscousState& s, double&) { s.stations_lower[1].ampl = kNaN; },
         NonFiniteQuantity::Stations},
        {"stations before forces",
         [](dorvo::ViscousState& s, double&) { s.stations_lower[1].ue = kNaN, s.cl = kNaN; },
         NonFiniteQuantity::Stations},
        {"cl", [](dorvo::ViscousState& s, double&) { s.cl = kNaN; }, NonFiniteQuantity::Forces},
        {"cd", [](dorvo::ViscousState& s, double&) { s.cd = kInf; }, NonFiniteQuantity::Forces},
        {"cm", [](dorvo::ViscousState& s, double&) { s.cm = kNaN; }, NonFiniteQuantity::Forces},
        {"cd_friction", [](dorvo::ViscousState& s, double&) { s.cd_friction = kNaN; }, NonFiniteQuantity::Forces},
        {"cd_pressure", [](dorvo::ViscousState& s, double&) { s.cd_pressure = kNaN; }, NonFiniteQuantity::Forces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dorvo::ViscousState s;
        s.nbl_upper = 5;  // the upper list also holds a wake copy beyond its count
        s.nbl_lower = 8;
        s.stations_upper.resize(6);
        s.stations_lower.resize(8);
        for (auto* side : {&s.stations_upper, &s.stations_lower})
            for (dorvo::SideStation& st : *side) st.ue = 1.0, st.theta = 1e-3, st.dstar = 2e-3, st.ctau = 0.03;
        s.cl = 0.5, s.cd = 0.01, s.cm = -0.05, s.cd_friction = 0.006, s.cd_pressure = 0.004;
        double rms = 1e-3;
        c.spoil(s, rms);
        EXPECT_EQ(dorvo::non_finite_pass(rms, s), c.found);
    }
}

// The rescue follows only a plain iteration that neither converged nor was
// stopped, with a budget of at least kShortestRescuedBudget passes.
TEST(IterationGuard, RescueFollowsOnlyAFailedPlainIterationWithAFullBudget) {
    struct Case {
        bool converged, stopped;
        std::uint64_t max_iterations;
        bool rescued;
    };
    const Case cases[] = {
        {false, false, 100, true},
        {false, false, dorvo::kShortestRescuedBudget, true},
        {false, false, dorvo::kShortestRescuedBudget - 1, false},
        {false, false, 1, false},
        {true, false, 100, false},
        {false, true, 100, false},
        {true, true, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.converged << c.stopped << " " << c.max_iterations);
        EXPECT_EQ(dorvo::rescue_wanted(c.converged, c.stopped, c.max_iterations), c.rescued);
    }
}

// The easier flow of the rescue's first stage: kRescueReynoldsFactor times
// the Reynolds number, bounded by the largest one a configuration may have,
// with half the passes (at least one); everything else as asked.
TEST(IterationGuard, TheEasierFlowHasAHigherReynoldsNumberAndHalfThePasses) {
    struct Case {
        double reynolds;
        std::uint64_t max_iterations;
        double easier_reynolds;
        std::uint64_t easier_passes;
    };
    const Case cases[] = {
        {1e6, 100, dorvo::kRescueReynoldsFactor * 1e6, 50},
        {2e5, 51, dorvo::kRescueReynoldsFactor * 2e5, 25},
        {dorvo::kMaxReynolds / 2, 100, dorvo::kMaxReynolds, 50},
        {1e6, 1, dorvo::kRescueReynoldsFactor * 1e6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.reynolds << " " << c.max_iterations);
        dorvo::SolverConfig config;
        config.reynolds = c.reynolds;
        config.max_iterations = c.max_iterations;
        config.ncrit = 7.0;
        config.re_type = 1;
        const dorvo::SolverConfig e = dorvo::easier_flow(config);
        EXPECT_EQ(e.reynolds, c.easier_reynolds);
        EXPECT_EQ(e.max_iterations, c.easier_passes);
        EXPECT_EQ(e.ncrit, 7.0);
        EXPECT_EQ(e.re_type, 1);
        EXPECT_EQ(e.tolerance, config.tolerance);
    }
}

// The continuation angles: equal steps of at most kContinuationStep from the
// start towards the target, the target itself not among them.
TEST(IterationGuard, ContinuationStepsEvenlyFromTheStartTowardsTheTarget) {
    const double step = dorvo::kContinuationStep;
    struct Case {
        double start, target;
        std::size_t stages;
    };
    const Case cases[] = {
        {0.0, 0.0, 0},          {0.0, 0.5 * step, 1},   {0.0, step, 1},
        {0.0, 1.01 * step, 2},  {0.1 * step, -2.5 * step, 3},  {-step, 3.0 * step, 4},
        {NAN, 0.1, 0},          {0.0, INFINITY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " -> " << c.target);
        const std::size_t n = dorvo::continuation_stages(c.start, c.target);
        EXPECT_EQ(n, c.stages);
        if (n == 0) continue;
        EXPECT_EQ(dorvo::continuation_angle(c.start, c.target, 0, n), c.start);
        EXPECT_DOUBLE_EQ(dorvo::continuation_angle(c.start, c.target, n, n), c.target);
        for (std::size_t k = 1; k <= n; ++k) {
            const double gap = dorvo::continuation_angle(c.start, c.target, k, n) -
                               dorvo::continuation_angle(c.start, c.target, k - 1, n);
            EXPECT_LE(std::fabs(gap), step * (1 + 1e-12));
            EXPECT_GT(gap * (c.target - c.start), 0.0);  // towards the target
        }
    }
}

// The transition continuation's exponents: from kRescueNcritStart up in steps
// of kRescueNcritStep, every one below the asked exponent, none when the
// asked one is no higher than the start or not finite.
TEST(IterationGuard, TransitionContinuationRaisesTheExponentFromAnEarlyTransition) {
    ASSERT_EQ(dorvo::kRescueNcritStart, 1.0);
    ASSERT_EQ(dorvo::kRescueNcritStep, 2.0);
    struct Case {
        double ncrit;
        std::vector<double> stages;
    };
    const Case cases[] = {
        {9.0, {1.0, 3.0, 5.0, 7.0}},
        {8.0, {1.0, 3.0, 5.0, 7.0}},
        {7.0, {1.0, 3.0, 5.0}},
        {3.5, {1.0, 3.0}},
        {3.0, {1.0}},
        {1.5, {1.0}},
        {1.0, {}},
        {0.5, {}},
        {NAN, {}},
        {INFINITY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ncrit " << c.ncrit);
        const std::size_t n = dorvo::transition_stages(c.ncrit);
        ASSERT_EQ(n, c.stages.size());
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(dorvo::transition_stage_ncrit(k), c.stages[k]) << k;
            EXPECT_LT(dorvo::transition_stage_ncrit(k), c.ncrit) << k;
        }
    }
}
