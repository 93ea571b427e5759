// The operating-point driver against its own steps: the iteration replayed
// with the public functions in the driver's order must give the driver's
// result to the bit; the Reynolds-number coupling, the convergence test on a
// residual that is not a number, and a converging solve at a high angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/iteration_guard.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_end.hpp"
#include "dorvo/wake_panel.hpp"
#include "support/fresh_workspace.hpp"
#include "support/scoped_env.hpp"

namespace kestrane::dorvo {
namespace {

core::Body naca(std::uint32_t designation, std::uint64_t per_side = 123) {
    auto body = core::body_new(core::naca4_points(designation, per_side));
    EXPECT_TRUE(body.has_value());
    return *body;
}

// The driver's iteration written out step by step: effective Reynolds number
// from the lift of the state as it stands, assembly with the guard's march
// options, residual measure, elimination, update with the guard's relaxation
// cap, stagnation-point move, forces, then the convergence test on the
// residual measured before the update (a stalled wake end restarting instead
// of converging), and the guard's observation of a pass
// that did not converge. Each step in its plainest form: a fresh system, an
// elimination on a copy, an update that builds its station records from the
// state.
ViscousResult replay(ViscousState& state, const ViscousSetup& setup, const SolverConfig& config,
                     std::vector<double>& re_of_pass) {
    EXPECT_TRUE(viscal_setup(state, setup, config).has_value());
    const double msq = config.mach * config.mach;
    IterationGuard guard = start_iteration_guard();
    for (std::uint64_t iteration = 1; iteration <= config.max_iterations; ++iteration) {
        const double re_eff = effective_reynolds(config, state.cl);
        const coupling::NewtonSystem newton = setbl(state, re_eff, config.ncrit, config.mach, iteration,
                                                    config.xstrip_upper, config.xstrip_lower, march_options(guard));
        const double rms = newton_residual_rms(newton);
        guard_residual_measured(guard, rms, config.tolerance);
        const NewtonSolution solution = blsolv(newton);
        newton_update(state, solution, msq, re_eff, relaxation_cap(guard));
        if (config.move_stagnation) stmove(state);
        force_step(state, msq, re_eff);
        re_of_pass.push_back(re_eff);
        state.iterations = iteration;
        state.residual = rms;
        state.converged = rms <= config.tolerance;
        if (state.converged && wake_end_stalled(state, msq)) {
            state.converged = false;
            restart_wake_end(state);
        }
        if (state.converged) break;
        guard_pass_ended(guard, rms, {state.itran_upper, state.itran_lower, state.ist});
    }
    return result_step(state, config);
}

void expect_same_bits(const ViscousResult& a, const ViscousResult& b) {
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.converged, b.converged);
    EXPECT_EQ(a.residual, b.residual);
    EXPECT_EQ(a.cl, b.cl);
    EXPECT_EQ(a.cd, b.cd);
    EXPECT_EQ(a.cm, b.cm);
    EXPECT_EQ(a.cd_friction, b.cd_friction);
    EXPECT_EQ(a.cd_pressure, b.cd_pressure);
    EXPECT_EQ(a.x_tr_upper, b.x_tr_upper);
    EXPECT_EQ(a.x_tr_lower, b.x_tr_lower);
    EXPECT_EQ(a.reynolds_eff, b.reynolds_eff);
}

// Driver and replay on the same section, angle and configuration; the first
// case also with the iteration limit one short of convergence, where the last
// pass's update must be in the unconverged result as well.
TEST(DriverReplay, StepsInTheirOrderGiveTheDriversResultToTheBit) {
    struct Case {
        std::uint32_t designation;
        double alpha;
        std::uint8_t re_type;
        double reynolds;
    };
    const Case cases[] = {
        {2412, 3.0, 2, 1.0e6},  // Re / |cl|: the lift changes the Reynolds number of every pass
        {4412, 2.0, 1, 2.0e6},  // Re / sqrt|cl|
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " alpha " << c.alpha << " re_type "
                                          << int(c.re_type));
        SolverConfig config;
        config.re_type = c.re_type;
        config.reynolds = c.reynolds;
        const core::Body body = naca(c.designation, 90);
        std::uint64_t converged_at = 0;
        const int runs = &c == &cases[0] ? 2 : 1;
        for (int run = 0; run < runs; ++run) {
            SolverConfig limited = config;
            if (run == 1) limited.max_iterations = converged_at - 1;
            SCOPED_TRACE(::testing::Message() << "max_iterations " << limited.max_iterations);
            const auto from_driver = solve_faithful(body, c.alpha, limited);
            ASSERT_TRUE(from_driver.has_value());
            auto start = init_viscous_state(panel_nodes(body), c.alpha, limited);
            ASSERT_TRUE(start.has_value());
            std::vector<double> re_of_pass;
            const ViscousResult replayed = replay(start->state, start->setup, limited, re_of_pass);
            expect_same_bits(*from_driver, replayed);
            if (run == 0) {
                ASSERT_TRUE(from_driver->converged);
                converged_at = from_driver->iterations;
                ASSERT_GE(converged_at, 3u);
            } else {
                EXPECT_FALSE(from_driver->converged);
            }
            // the case runs the passes at a Reynolds number of its lift
            ASSERT_FALSE(re_of_pass.empty());
            EXPECT_NE(re_of_pass.back(), config.reynolds);
        }
    }
}

// Dividing by the lift scales the Reynolds number only: the converged result
// of an Re/|cl| (or Re/sqrt|cl|) solve is the fixed-Re solution at the
// Reynolds number it reports.
TEST(DriverReplay, LiftDependentReynoldsAgreesWithAFixedSolveAtTheReportedValue) {
    struct Case {
        std::uint32_t designation;
        double alpha;
        std::uint8_t re_type;
        double reynolds;
    };
    const Case cases[] = {{2412, 3.0, 2, 1.0e6}, {4412, 1.0, 1, 1.5e6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " re_type " << int(c.re_type));
        const core::Body body = naca(c.designation, 90);
        SolverConfig scaled;
        scaled.re_type = c.re_type;
        scaled.reynolds = c.reynolds;
        scaled.tolerance = 1e-6;
        const auto r = solve_faithful(body, c.alpha, scaled);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(r->converged);
        const double expected_re = c.re_type == 1 ? c.reynolds / std::sqrt(std::fabs(r->cl))
                                                  : c.reynolds / std::fabs(r->cl);
        EXPECT_EQ(r->reynolds_eff, expected_re);

        SolverConfig fixed;
        fixed.reynolds = r->reynolds_eff;
        fixed.tolerance = 1e-6;
        const auto f = solve_faithful(body, c.alpha, fixed);
        ASSERT_TRUE(f.has_value());
        ASSERT_TRUE(f->converged);
        EXPECT_EQ(f->reynolds_eff, r->reynolds_eff);
        EXPECT_NEAR(r->cl, f->cl, 1e-8);
        EXPECT_NEAR(r->cd, f->cd, 1e-6 * f->cd);
        EXPECT_NEAR(r->cm, f->cm, 1e-8);
        EXPECT_NEAR(r->x_tr_upper, f->x_tr_upper, 1e-6);
        EXPECT_NEAR(r->x_tr_lower, f->x_tr_lower, 1e-6);
    }
}

// A residual that is not a number ends the iteration in the pass that measured
// it, with an error that names it: no pass recovers from a NaN, and a result
// of NaN forces is no answer. The state keeps the counts of the last pass
// that ended, here none.
TEST(DriverReplay, ResidualThatIsNotANumberEndsTheIteration) {
    const core::Body body = naca(2412, 60);
    const SolverConfig config;
    auto start = init_viscous_state(panel_nodes(body), 2.0, config);
    ASSERT_TRUE(start.has_value());
    // A speed that is not a number at one aft node of the upper surface reaches
    // that station's edge velocity through the set-up and every residual after it.
    ViscousState& s = start->state;
    s.q_inv_0[10] = std::numeric_limits<double>::quiet_NaN();
    s.gamma_0[10] = std::numeric_limits<double>::quiet_NaN();
    const auto r = viscal(s, start->setup, config);
    ASSERT_FALSE(r.has_value());
    const auto* broken = std::get_if<NonFiniteState>(&r.error());
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->pass, 1u);
    EXPECT_EQ(broken->quantity, NonFiniteQuantity::Residual);
    EXPECT_EQ(viscous_error_display(r.error()), "Viscous iteration broke down: pass 1 gave a non-finite residual");
    EXPECT_EQ(s.iterations, 0u);
    EXPECT_FALSE(s.converged);
}

// Above 5 degrees the wake carries the largest changes of a pass; a solve
// that leaves any Newton line unapplied stalls there short of the tolerance.
TEST(DriverReplay, HighAngleSolvesConverge) {
    struct Case {
        std::uint32_t designation;
        double alpha;
    };
    const Case cases[] = {{12, 11.0}, {2412, 9.0}, {4412, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " alpha " << c.alpha);
        SolverConfig config;
        config.max_iterations = 30;
        const auto r = solve_faithful(naca(c.designation, 90), c.alpha, config);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->converged);
        EXPECT_LE(r->residual, config.tolerance);
        EXPECT_GT(r->cl, 1.0);
    }
}

}  // namespace
}  // namespace kestrane::dorvo
