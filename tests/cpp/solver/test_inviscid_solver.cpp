#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "solver/inviscid.hpp"

using namespace kestrane;

namespace {

core::Body body_of(const core::PointList& pts) {
    auto body = core::body_new(pts);
    EXPECT_TRUE(body.has_value());
    return *body;
}

solver::InviscidSolution solve(const core::Body& body, double alpha_deg, double speed = 1.0) {
    auto sol = solver::solve_inviscid(body, {alpha_deg * 0.017453292519943295, speed});
    EXPECT_TRUE(sol.has_value());
    return *sol;
}

// Joukowski section of unit chord from the circle of centre (-mx, my) through zeta = 1.
core::PointList joukowski(double mx, double my, int n, double& exact_cl_at_zero_factor, double& beta) {
    const std::complex<double> centre(-mx, my);
    const double radius = std::abs(1.0 - centre);
    beta = std::asin(my / radius);
    core::PointList pts;
    for (int k = 0; k <= n; ++k) {
        const double th = 2 * M_PI * k / n - beta;
        const std::complex<double> zeta = centre + radius * std::complex<double>(std::cos(th), std::sin(th));
        const std::complex<double> w = zeta + 1.0 / zeta;
        pts.push_back({w.real(), w.imag()});
    }
    double xle = pts[0].x;
    for (const auto& p : pts) xle = std::min(xle, p.x);
    const double chord = pts[0].x - xle;
    for (auto& p : pts) p = {(p.x - xle) / chord, p.y / chord};
    exact_cl_at_zero_factor = 8 * M_PI * radius / chord;
    return pts;
}

}  // namespace

TEST(InviscidSolver, Errors) {
    auto two = body_of({{0, 0}, {1, 0}, {0, 1}});
    auto sol = solver::solve_inviscid(two, {0.0, 1.0});
    ASSERT_FALSE(sol.has_value());
    EXPECT_EQ(solver::solver_error_display(sol.error()), "Insufficient panels (need at least 3)");
    EXPECT_EQ(solver::solver_error_display(solver::InfluenceMatrixSingular{}),
              "Influence matrix is singular (check geometry)");
    EXPECT_TRUE(solver::solve_inviscid(body_of({{1, 0}, {0, 0.1}, {0, -0.1}, {1, -0.01}}), {0.0, 1.0}).has_value());
}

TEST(InviscidSolver, NodeCountsOpenAndClosed) {
    const auto open = solve(body_of(core::naca4_points(12, 30)), 2.0);
    EXPECT_EQ(open.gamma.size(), 59u);
    EXPECT_EQ(open.body_node_counts, std::vector<std::uint64_t>{59});
    core::PointList closed = core::naca4_points(12, 30);
    closed.push_back(closed.front());
    EXPECT_EQ(solve(body_of(closed), 2.0).cp.size(), 59u);
}

TEST(InviscidSolver, SymmetryKuttaAndSpeed) {
    const auto body = body_of(core::naca4_points(12, 123));
    const auto zero = solve(body, 0.0);
    EXPECT_NEAR(zero.cl, 0.0, 1e-13);
    const std::size_t n = zero.cp.size();
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(zero.cp[k], zero.cp[n - 1 - k], 1e-11);

    const auto plus = solve(body, 6.0);
    const auto minus = solve(body, -6.0);
    EXPECT_NEAR(plus.cl, -minus.cl, 1e-12);
    EXPECT_NEAR(plus.cm, -minus.cm, 1e-12);
    EXPECT_NEAR(plus.gamma.front() + plus.gamma.back(), 0.0, 1e-12);

    const auto fast = solve(body, 6.0, 2.0);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(fast.gamma[k], plus.gamma[k]);
        EXPECT_EQ(fast.cp[k], 1.0 - (plus.gamma[k] / 2.0) * (plus.gamma[k] / 2.0));
    }
}

TEST(InviscidSolver, JoukowskiLiftFromConformalMap) {
    double factor = 0.0, beta = 0.0;
    const auto body = body_of(joukowski(0.08, 0.05, 200, factor, beta));
    for (double alpha : {0.0, 4.0, 8.0}) {
        const double exact = factor * std::sin(alpha * M_PI / 180.0 + beta);
        EXPECT_NEAR(solve(body, alpha).cl, exact, 2e-3 * std::fabs(exact)) << "alpha " << alpha;
    }
}
