#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"
#include "support/scoped_env.hpp"

using namespace kestrane;

namespace {

core::Body naca(std::uint32_t designation) {
    auto body = core::body_new(core::naca4_points(designation, 123));
    EXPECT_TRUE(body.has_value());
    return *body;
}

dorvo::ViscousResult solve(const core::Body& body, double alpha, const dorvo::SolverConfig& config) {
    auto r = dorvo::solve_faithful(body, alpha, config);
    EXPECT_TRUE(r.has_value());
    return *r;
}

}  // namespace

TEST(Oper, ConvergesAndReportsTheConvergedIteration) {
    const core::Body body = naca(12);
    const dorvo::SolverConfig config;
    const dorvo::ViscousResult r = solve(body, 2.0, config);
    ASSERT_TRUE(r.converged);
    EXPECT_LE(r.residual, config.tolerance);
    EXPECT_GT(r.iterations, 1u);
    EXPECT_NEAR(r.cd, r.cd_friction + r.cd_pressure, 1e-15);
    EXPECT_DOUBLE_EQ(r.alpha_deg, 2.0);

    // stopping one iteration earlier gives the same forces path up to that point, unconverged
    dorvo::SolverConfig shorter = config;
    shorter.max_iterations = r.iterations - 1;
    const dorvo::ViscousResult s = solve(body, 2.0, shorter);
    EXPECT_FALSE(s.converged);
    EXPECT_EQ(s.iterations, r.iterations - 1);
    EXPECT_GT(s.residual, config.tolerance);

    dorvo::SolverConfig one = config;
    one.max_iterations = 1;
    const dorvo::ViscousResult o = solve(body, 2.0, one);
    EXPECT_EQ(o.iterations, 1u);
    EXPECT_EQ(o.converged, o.residual <= config.tolerance);
}

TEST(Oper, StateKeepsTheFinalIteration) {
    const core::Body body = naca(2412);
    const dorvo::SolverConfig config;
    auto start = dorvo::init_viscous_state(dorvo::panel_nodes(body), 3.0, config);
    ASSERT_TRUE(start.has_value());
    auto r = dorvo::viscal(start->state, start->setup, config);
    ASSERT_TRUE(r.has_value());
    const dorvo::ViscousState& st = start->state;
    EXPECT_EQ(st.iterations, r->iterations);
    EXPECT_EQ(st.residual, r->residual);
    EXPECT_EQ(st.cl, r->cl);
    EXPECT_EQ(st.cd, r->cd);
    // the same solve through solve_faithful gives bit-identical numbers
    const dorvo::ViscousResult again = solve(body, 3.0, config);
    EXPECT_EQ(again.cl, r->cl);
    EXPECT_EQ(again.cd, r->cd);
    EXPECT_EQ(again.iterations, r->iterations);
}

TEST(Oper, SymmetricSectionAtPlusAndMinusAlpha) {
    const core::Body body = naca(12);
    const dorvo::SolverConfig config;
    const dorvo::ViscousResult p = solve(body, 4.0, config);
    const dorvo::ViscousResult m = solve(body, -4.0, config);
    ASSERT_TRUE(p.converged && m.converged);
    EXPECT_NEAR(p.cl, -m.cl, 2e-3);
    EXPECT_NEAR(p.cm, -m.cm, 1e-3);
    EXPECT_NEAR(p.cd, m.cd, 2e-2 * p.cd);
    EXPECT_NEAR(p.x_tr_upper, m.x_tr_lower, 1e-2);
}

TEST(Oper, ReynoldsTypeUsesTheFinalLift) {
    const core::Body body = naca(2412);
    dorvo::SolverConfig config;
    config.re_type = 1;
    const dorvo::ViscousResult r = solve(body, 3.0, config);
    EXPECT_DOUBLE_EQ(r.reynolds_eff, dorvo::effective_reynolds(config, r.cl));
    EXPECT_DOUBLE_EQ(r.reynolds_eff, config.reynolds / std::sqrt(std::fabs(r.cl)));
}

TEST(Oper, ValidationFailsBeforeAnyIteration) {
    const core::Body body = naca(12);
    dorvo::SolverConfig config;
    config.max_iterations = 0;
    auto r = dorvo::solve_faithful(body, 0.0, config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(dorvo::viscous_error_display(r.error()), "max_iterations must be non-zero");
}

// The configuration alone decides whether the stagnation point moves; the
// environment variable is the module's business and the core never reads it.
TEST(Oper, StagnationMoveFollowsTheConfiguration) {
    const core::Body body = naca(2412);
    const dorvo::SolverConfig config;
    ASSERT_TRUE(config.move_stagnation);
    const dorvo::ViscousResult moving = solve(body, 5.0, config);
    dorvo::SolverConfig held = config;
    held.move_stagnation = false;
    const dorvo::ViscousResult fixed = solve(body, 5.0, held);
    // without the move the iteration takes another path (the stations stay on the first stagnation node)
    EXPECT_TRUE(fixed.cl != moving.cl || fixed.iterations != moving.iterations);
    EXPECT_TRUE(std::isfinite(fixed.cl));
    const kestrane::test::ScopedEnv off_switch("KESTRANE_DISABLE_STMOVE", "0");
    const dorvo::ViscousResult still_moving = solve(body, 5.0, config);
    EXPECT_EQ(still_moving.cl, moving.cl);
    EXPECT_EQ(still_moving.iterations, moving.iterations);
    EXPECT_EQ(solve(body, 5.0, held).cl, fixed.cl);
}

TEST(Oper, CompressibleClosuresConverge) {
    const core::Body body = naca(2412);
    dorvo::SolverConfig config;
    config.mach = 0.3;
    const dorvo::ViscousResult r = solve(body, 4.0, config);
    EXPECT_TRUE(r.converged);
    EXPECT_LT(r.iterations, 20u);
    EXPECT_LE(r.residual, config.tolerance);
}

// Two points where the full Newton step makes the iteration cycle between two
// residual levels (the lower transition of NACA 0010 at 9 degrees flips
// between the last two trailing-edge stations; NACA 0012 at 11 degrees swings
// near the stagnation point). With half steps once the cycle shows they
// converge, onto the polar of their neighbours, which converge in a few passes
// with full steps.
TEST(Oper, AnIterationThatCyclesBetweenTwoResidualsConvergesWithHalfSteps) {
    struct Case {
        std::uint32_t designation;
        double reynolds;
        double alpha;
    };
    const Case cases[] = {{10, 9e6, 9.0}, {12, 9e6, 11.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " alpha " << c.alpha);
        const core::Body body = naca(c.designation);
        dorvo::SolverConfig config;
        config.reynolds = c.reynolds;
        const dorvo::ViscousResult r = solve(body, c.alpha, config);
        ASSERT_TRUE(r.converged);
        EXPECT_LE(r.residual, config.tolerance);
        const dorvo::ViscousResult below = solve(body, c.alpha - 0.5, config);
        const dorvo::ViscousResult above = solve(body, c.alpha + 0.5, config);
        ASSERT_TRUE(below.converged && above.converged);
        EXPECT_GT(r.cl, below.cl);
        EXPECT_LT(r.cl, above.cl);
        EXPECT_GT(r.cd, below.cd);
        EXPECT_LT(r.cd, above.cd);
        // the neighbours' mean, to within a tenth of the spacing
        EXPECT_NEAR(r.cl, 0.5 * (below.cl + above.cl), 0.1 * (above.cl - below.cl));
        EXPECT_NEAR(r.cd, 0.5 * (below.cd + above.cd), 0.1 * (above.cd - below.cd));
    }
}

namespace {

// A stop check that lets `passes` passes run, counting how often it is asked.
struct CountingStop {
    std::uint64_t passes;
    std::uint64_t asked = 0;
    static bool requested(void* self) {
        auto* c = static_cast<CountingStop*>(self);
        return c->asked++ >= c->passes;
    }
};

}  // namespace

TEST(Oper, StopCheckEndsTheIterationBeforeThePassItRefuses) {
    const core::Body body = naca(2412);
    dorvo::SolverConfig config;
    config.max_iterations = 40;
    // 0: refused before the first pass; 3: mid-way; 1000: never refused
    for (std::uint64_t passes : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{1000}}) {
        SCOPED_TRACE(passes);
        CountingStop counter{passes};
        auto stopped = dorvo::solve_faithful(body, 14.0, config, dorvo::StopCheck{&CountingStop::requested, &counter});
        ASSERT_TRUE(stopped.has_value());
        dorvo::SolverConfig limited = config;
        limited.max_iterations = std::min(passes, config.max_iterations);
        if (passes == 0) {
            EXPECT_EQ(stopped->iterations, 0u);
            EXPECT_FALSE(stopped->converged);
            EXPECT_EQ(counter.asked, 1u);
            continue;
        }
        // the passes that ran are those of a solve limited to them, to the bit
        const dorvo::ViscousResult plain = solve(body, 14.0, limited);
        EXPECT_EQ(stopped->iterations, plain.iterations);
        EXPECT_EQ(stopped->converged, plain.converged);
        EXPECT_EQ(stopped->cl, plain.cl);
        EXPECT_EQ(stopped->cd, plain.cd);
        EXPECT_EQ(stopped->cm, plain.cm);
        EXPECT_EQ(stopped->residual, plain.residual);
        // asked before every pass that ran, and once more for the one it refused
        EXPECT_EQ(counter.asked, plain.iterations + (passes < plain.iterations + 1 ? 1u : 0u));
    }
}

TEST(Oper, ASetUpHandedOverIsReleasedBeforeThePassesAndGivesTheSameResult) {
    for (std::uint32_t designation : {12u, 4412u}) {
        const core::Body body = naca(designation);
        const dorvo::SolverConfig config;
        auto kept = dorvo::viscous_setup_of(body, config);
        ASSERT_TRUE(kept.has_value());
        dorvo::ViscousState state_kept = dorvo::start_operating_point(*kept, 3.0);
        const auto r_kept = dorvo::viscal(state_kept, *kept, config);

        auto handed = dorvo::viscous_setup_of(body, config);
        ASSERT_TRUE(handed.has_value());
        dorvo::ViscousState state_handed = dorvo::start_operating_point(*handed, 3.0);
        const auto r_handed = dorvo::viscal_releasing_setup(state_handed, std::move(*handed), config);

        ASSERT_TRUE(r_kept.has_value() && r_handed.has_value()) << designation;
        EXPECT_EQ(std::memcmp(&r_kept->cl, &r_handed->cl, sizeof(double)), 0) << designation;
        EXPECT_EQ(std::memcmp(&r_kept->cd, &r_handed->cd, sizeof(double)), 0) << designation;
        EXPECT_EQ(std::memcmp(&r_kept->cm, &r_handed->cm, sizeof(double)), 0) << designation;
        EXPECT_EQ(r_kept->iterations, r_handed->iterations) << designation;
        // The kept set-up still holds its factors; the one handed over holds none.
        EXPECT_GT(kept->system.lu.matrixLU().size(), 0) << designation;
        EXPECT_EQ(handed->system.lu.matrixLU().size(), 0) << designation;
        EXPECT_EQ(handed->airfoil_sources.block.size(), 0) << designation;
    }
}
