// Why the operating-point driver ended: one case per way of ending, each far
// from the edge of its branch, checked for its reason and for the fields the
// reason fills (success or the error, converged, the iteration count); then
// cases that end by different reasons but must leave the same result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Dense>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/iteration_guard.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/termination.hpp"
#include "dorvo/viscous_setup.hpp"

namespace kestrane::dorvo {
namespace {

constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// What a case breaks before the iteration runs.
enum class Poison : std::uint8_t {
    None,
    NanNode,         // a speed that is not a number at one aft node of the upper surface
    SingularSystem,  // the set-up's factors of a zero influence matrix
};

// How many passes the result reports.
enum class Count : std::uint8_t {
    Exactly,       // `iterations`
    PastTheBudget  // more than max_iterations: the plain passes and the rescue's
};

struct Case {
    const char* name;
    std::uint32_t designation;
    std::uint64_t per_side;
    double alpha;
    double reynolds;
    std::uint8_t re_type;
    std::uint64_t max_iterations;
    double tolerance;
    std::uint64_t stop_after;  // passes the stop check lets run
    Poison poison;
    // expected
    Termination reason;
    bool success;
    bool converged;
    Count count;
    std::uint64_t iterations;  // of Count::Exactly; of the state when the call fails
    const char* error;         // exact text, "" for a result, or the text's start when it ends in '*'
};

// A tolerance no residual reaches: the plain iteration and the rescue run out.
constexpr double kUnreachable = 1e-300;

const Case kCases[] = {
    {"converged", 2412, 60, 2.0, 1e6, 0, 100, 1e-4, kNoStop, Poison::None,  //
     Termination::Converged, true, true, Count::Exactly, 0, ""},
    // three passes of a solve that needs several more; too few for the rescue
    {"iteration_limit", 2412, 60, 2.0, 1e6, 0, 3, 1e-4, kNoStop, Poison::None,  //
     Termination::IterationLimit, true, false, Count::Exactly, 3, ""},
    {"rescue_failed", 2412, 60, 2.0, 1e6, 0, kShortestRescuedBudget, kUnreachable, kNoStop, Poison::None,
     Termination::RescueFailed, true, false, Count::Exactly, kShortestRescuedBudget, ""},
    // At Re 2e4 the plain iteration fails from 7.5 to 9.4 degrees, and the rescue converges
    // there (for 113, 119 and 125 points and from Re 1.5e4 on as well).
    {"rescued", 2412, 60, 8.0, 2e4, 0, kShortestRescuedBudget, 1e-4, kNoStop, Poison::None,  //
     Termination::Rescued, true, true, Count::PastTheBudget, 0, ""},
    {"stop_in_plain", 2412, 60, 2.0, 1e6, 0, 100, 1e-4, 3, Poison::None,  //
     Termination::StopRequested, true, false, Count::Exactly, 3, ""},
    // refused at the rescue's first pass: the plain iteration's end stays
    {"stop_in_rescue", 2412, 60, 2.0, 1e6, 0, kShortestRescuedBudget, kUnreachable, kShortestRescuedBudget,
     Poison::None, Termination::StopRequested, true, false, Count::Exactly, kShortestRescuedBudget, ""},
    // Re / |cl| at an inviscid lift near 1e-5: about 1e11 in the first pass
    {"reynolds_of_a_pass", 12, 60, 1e-4, 1e6, 2, 100, 1e-4, kNoStop, Poison::None,  //
     Termination::ReynoldsBound, false, false, Count::Exactly, 0, "Effective Reynolds number *"},
    // no pass runs; the result's Reynolds number from the inviscid lift is as large
    {"reynolds_of_the_result", 12, 60, 1e-4, 1e6, 2, 100, 1e-4, 0, Poison::None,  //
     Termination::ReynoldsBound, false, false, Count::Exactly, 0, "Effective Reynolds number *"},
    {"non_finite", 2412, 60, 2.0, 1e6, 0, 100, 1e-4, kNoStop, Poison::NanNode,  //
     Termination::NonFinitePass, false, false, Count::Exactly, 0,
     "Viscous iteration broke down: pass 1 gave a non-finite residual"},
    {"setup_failed", 2412, 60, 2.0, 1e6, 0, 100, 1e-4, kNoStop, Poison::SingularSystem,  //
     Termination::SetupFailed, false, false, Count::Exactly, 0,
     "inviscid solver error: Singular influence matrix - check geometry"},
};

// A stop check that lets `passes` passes run.
struct PassStop {
    std::uint64_t passes;
    std::uint64_t asked = 0;
    static bool requested(void* self) {
        auto* s = static_cast<PassStop*>(self);
        return s->asked++ >= s->passes;
    }
};

struct Solved {
    ViscalOutcome outcome;
    ViscousState state;
    SolverConfig config;
};

const Solved& solve(const Case& c) {
    static std::map<std::string, Solved> runs;
    if (const auto it = runs.find(c.name); it != runs.end()) return it->second;
    auto body = core::body_new(core::naca4_points(c.designation, c.per_side));
    EXPECT_TRUE(body.has_value());
    SolverConfig config;
    config.reynolds = c.reynolds;
    config.re_type = c.re_type;
    config.max_iterations = c.max_iterations;
    config.tolerance = c.tolerance;
    auto setup = viscous_setup_of(*body, config);
    EXPECT_TRUE(setup.has_value());
    if (c.poison == Poison::SingularSystem) {
        const Eigen::Index n = setup->system.lu.rows();
        setup->system.lu = inviscid::SystemLu(Eigen::MatrixXd::Zero(n, n));
    }
    ViscousState state = start_operating_point(*setup, c.alpha);
    if (c.poison == Poison::NanNode) {
        state.q_inv_0[10] = std::numeric_limits<double>::quiet_NaN();
        state.gamma_0[10] = std::numeric_limits<double>::quiet_NaN();
    }
    PassStop stop{c.stop_after};
    const StopCheck check = c.stop_after == kNoStop ? StopCheck{} : StopCheck{&PassStop::requested, &stop};
    ViscalOutcome outcome = viscal_outcome(state, *setup, config, check);
    return runs.emplace(c.name, Solved{std::move(outcome), std::move(state), config}).first->second;
}

const Case& case_named(const std::string& name) {
    for (const Case& c : kCases)
        if (name == c.name) return c;
    throw std::invalid_argument(name);
}

TEST(Termination, EachWayOfEndingHasItsReasonAndTheFieldsItFills) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Solved& r = solve(c);
        EXPECT_EQ(static_cast<int>(r.outcome.termination), static_cast<int>(c.reason));
        ASSERT_EQ(r.outcome.result.has_value(), c.success);
        if (c.success) {
            const ViscousResult& result = *r.outcome.result;
            EXPECT_EQ(result.converged, c.converged);
            EXPECT_EQ(result.iterations, r.state.iterations);
            EXPECT_EQ(result.residual, r.state.residual);
            if (c.count == Count::Exactly && !c.converged) {
                EXPECT_EQ(result.iterations, c.iterations);
            }
            if (c.count == Count::PastTheBudget) {
                EXPECT_GT(result.iterations, c.max_iterations);
            }
            if (c.converged) {
                EXPECT_LE(result.residual, c.tolerance);
                EXPECT_GT(result.iterations, 1u);
                EXPECT_LE(result.iterations, c.count == Count::Exactly ? c.max_iterations : 10 * c.max_iterations);
            } else {
                EXPECT_GT(result.residual, c.tolerance);
            }
            continue;
        }
        const std::string text = viscous_error_display(r.outcome.result.error());
        const std::string expected = c.error;
        if (!expected.empty() && expected.back() == '*') {
            EXPECT_EQ(text.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
        } else {
            EXPECT_EQ(text, expected);
        }
        // a failure keeps the counts of the last pass that ended
        EXPECT_EQ(r.state.iterations, c.iterations);
        EXPECT_FALSE(r.state.converged);
    }
}

// The error of the Reynolds bound shows the value the bound refused: the
// configured Reynolds number over the inviscid lift, which no pass changed.
TEST(Termination, TheReynoldsBoundShowsTheRefusedValue) {
    for (const char* name : {"reynolds_of_a_pass", "reynolds_of_the_result"}) {
        SCOPED_TRACE(name);
        const Solved& r = solve(case_named(name));
        ASSERT_FALSE(r.outcome.result.has_value());
        const auto* bound = std::get_if<EffectiveReynoldsTooLarge>(&r.outcome.result.error());
        ASSERT_NE(bound, nullptr);
        EXPECT_EQ(bound->reynolds_eff, r.config.reynolds / std::fabs(r.state.cl));
        EXPECT_GT(bound->reynolds_eff, 2.0 * kMaxReynolds);
        EXPECT_LT(bound->reynolds_eff, 1e3 * kMaxReynolds);
    }
}

// Ends by different reasons that must leave the same result to the bit: a stop
// after n passes and a limit of n passes; a rescue that fails and one stopped
// at its first pass (both the plain iteration's end).
TEST(Termination, DifferentReasonsThatLeaveTheSameResult) {
    const std::pair<const char*, const char*> pairs[] = {
        {"stop_in_plain", "iteration_limit"},
        {"rescue_failed", "stop_in_rescue"},
    };
    for (const auto& [a_name, b_name] : pairs) {
        SCOPED_TRACE(::testing::Message() << a_name << " vs " << b_name);
        const Solved& a = solve(case_named(a_name));
        const Solved& b = solve(case_named(b_name));
        ASSERT_TRUE(a.outcome.result.has_value() && b.outcome.result.has_value());
        EXPECT_NE(static_cast<int>(a.outcome.termination), static_cast<int>(b.outcome.termination));
        const ViscousResult& x = *a.outcome.result;
        const ViscousResult& y = *b.outcome.result;
        EXPECT_EQ(x.converged, y.converged);
        EXPECT_EQ(x.iterations, y.iterations);
        EXPECT_EQ(x.residual, y.residual);
        EXPECT_EQ(x.cl, y.cl);
        EXPECT_EQ(x.cd, y.cd);
        EXPECT_EQ(x.cm, y.cm);
        EXPECT_EQ(x.x_tr_upper, y.x_tr_upper);
        EXPECT_EQ(x.x_tr_lower, y.x_tr_lower);
        EXPECT_EQ(x.reynolds_eff, y.reynolds_eff);
    }
}

}  // namespace
}  // namespace kestrane::dorvo
