#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "solver/inviscid.hpp"
#include "support/contour_sections.hpp"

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

// A contour whose first point has the smallest x has chord 0: the moment,
// divided by the chord, is not a finite number, while lift and pressures are.
// (The analyses refuse such a contour before they solve it.)
TEST(InviscidSolver, LeadingEdgeFirstContourHasZeroChord) {
    const auto sol = solve(body_of({{0.0, 0.0}, {0.5, 0.06}, {1.0, 0.0}, {0.5, -0.06}}), 3.0);
    EXPECT_FALSE(std::isfinite(sol.cm));
    EXPECT_TRUE(std::isfinite(sol.cl));
    for (double cp : sol.cp) EXPECT_TRUE(std::isfinite(cp));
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

namespace {

core::PointList with_last_moved(core::PointList pts, double dx, double dy) {
    pts.back() = {pts.back().x + dx, pts.back().y + dy};
    return pts;
}

// The blunt generated section with both trailing-edge points put on (1, 0).
core::PointList naca_closed_on_its_chord_line(std::uint32_t designation) {
    core::PointList pts = core::naca4_points(designation, 123);
    pts.front() = {1.0, 0.0};
    pts.back() = pts.front();
    return pts;
}

}  // namespace

// A last point that repeats the first is a node of its own: the closing panel
// has no length and the Kutta condition acts at the real edge. The result
// lists the distinct points only. Moving the last point by 1e-9 across the
// edge makes an open contour of n nodes with the same forces.
TEST(InviscidSolver, ClosedContourHasItsSharpEdgeAtTheRepeatedPoint) {
    struct Case {
        const char* name;
        core::PointList points;
        double tol;
    };
    const Case cases[] = {
        {"sharp symmetric", test::closed_four_digit_section(0.12, 0.0, 0.0, 81), 1e-6},
        {"sharp cambered", test::closed_four_digit_section(0.12, 0.04, 0.4, 81), 1e-5},
        {"NACA 0012 closed on (1, 0)", naca_closed_on_its_chord_line(12), 2e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.points.size();
        const auto closed = body_of(c.points);
        const auto almost = body_of(with_last_moved(c.points, 0.0, -1e-9));
        for (double alpha : {-3.0, 4.0}) {
            const auto sc = solve(closed, alpha);
            const auto so = solve(almost, alpha);
            ASSERT_EQ(sc.cp.size(), n - 1);
            EXPECT_EQ(sc.gamma.size(), n - 1);
            EXPECT_EQ(sc.body_node_counts, std::vector<std::uint64_t>{n - 1});
            ASSERT_EQ(so.cp.size(), n);
            EXPECT_NEAR(sc.cl, so.cl, c.tol) << alpha;
            EXPECT_NEAR(sc.cm, so.cm, c.tol) << alpha;
            // The pressure near the edge depends on how the edge is closed; the rest agrees.
            double worst = 0.0;
            for (std::size_t i = 0; i + 1 < n; ++i)
                if (c.points[i].x < 0.95) worst = std::fmax(worst, std::fabs(sc.cp[i] - so.cp[i]));
            EXPECT_LT(worst, 10 * c.tol) << alpha;
        }
    }
}

// A closed symmetric section: no lift at 0 degrees and a mirror-symmetric
// pressure distribution (node k mirrors node n - 1 - k, the repeated point
// mirroring the first); opposite lift and moment at opposite angles.
TEST(InviscidSolver, ClosedSymmetricSection) {
    for (const core::PointList& pts : {test::closed_four_digit_section(0.12, 0.0, 0.0, 81),
                                       naca_closed_on_its_chord_line(12)}) {
        const auto body = body_of(pts);
        const std::size_t n = pts.size();
        const auto zero = solve(body, 0.0);
        EXPECT_NEAR(zero.cl, 0.0, 1e-12);
        EXPECT_NEAR(zero.cm, 0.0, 1e-12);
        for (std::size_t k = 1; k + 1 < n; ++k) EXPECT_NEAR(zero.cp[k], zero.cp[n - 1 - k], 1e-10) << k;
        const auto plus = solve(body, 5.0);
        const auto minus = solve(body, -5.0);
        EXPECT_NEAR(plus.cl, -minus.cl, 1e-12);
        EXPECT_NEAR(plus.cm, -minus.cm, 1e-12);
        EXPECT_GT(plus.cl, 0.5);
    }
}

// Closed conformal-map sections, a cusp and an 18 degree wedge at the edge:
// the lift error against the exact value falls with the square of the panel count.
TEST(InviscidSolver, ClosedConformalSectionsConvergeAtSecondOrder) {
    const double alpha = 5.0;
    for (double k : {2.0, 1.9}) {
        SCOPED_TRACE(k);
        double error[3] = {};
        for (int level = 0; level < 3; ++level) {
            const test::ConformalSection c = test::karman_trefftz_section(k, 0.1, 0.05, 100u << level);
            const double exact = c.lift_factor * std::sin(alpha * M_PI / 180.0 + c.beta);
            error[level] = solve(body_of(c.points), alpha).cl - exact;
            EXPECT_LT(std::fabs(error[level]), 1e-3 * std::fabs(exact) / (1 << 2 * level)) << level;
        }
        for (int level = 0; level < 2; ++level) {
            const double order = std::log2(std::fabs(error[level] / error[level + 1]));
            EXPECT_GT(order, 1.8) << level;
            EXPECT_LT(order, 2.3) << level;
        }
    }
}

// A blunt edge written out with its base up to a repeated first point is the
// open contour: the same solution bit for bit, at the gap of the generated
// section (0.25%) and at 1% and 5%. Sharp closed contours keep the repeated
// point as their edge node.
TEST(InviscidSolver, WrittenOutBaseSolvesAsTheOpenContour) {
    const core::PointList opens[] = {core::naca4_points(2412, 123),
                                     test::four_digit_section(0.12, 0.02, 0.4, 81, -0.0953),
                                     test::four_digit_section(0.12, 0.02, 0.4, 81, -0.0619)};
    for (const core::PointList& open : opens) {
        core::PointList based = open;
        based.push_back(open.front());
        for (double alpha : {-2.0, 4.0}) {
            const auto so = solve(body_of(open), alpha);
            const auto sb = solve(body_of(based), alpha);
            EXPECT_EQ(sb.cl, so.cl);
            EXPECT_EQ(sb.cm, so.cm);
            EXPECT_EQ(sb.psi0, so.psi0);
            EXPECT_EQ(sb.gamma, so.gamma);
            EXPECT_EQ(sb.cp, so.cp);
            EXPECT_EQ(sb.body_node_counts, so.body_node_counts);
        }
    }
    // The generated section at 4 degrees: its lift with the base written out
    // was 0.309 when the repeated point was taken for a sharp edge.
    core::PointList based = core::naca4_points(2412, 123);
    based.push_back(based.front());
    EXPECT_NEAR(solve(body_of(based), 4.0).cl, 0.738, 1e-3);
    const core::PointList sharp = test::closed_four_digit_section(0.12, 0.04, 0.4, 81);
    EXPECT_EQ(solve(body_of(sharp), 4.0).cp.size(), sharp.size() - 1);
}
