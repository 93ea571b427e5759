#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/body.hpp"
#include "core/runtime/fault.hpp"
#include "inviscid/influence.hpp"
#include "inviscid/system.hpp"
#include "solver/inviscid.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;
using kestrane::testing::closed_naca_nodes;
using kestrane::testing::naca_body;
using kestrane::testing::naca_nodes;
using kestrane::testing::system_of;

TEST(InviscidSystem, BaseSolutionsMatchTheStandAloneSolver) {
    // On a blunt open contour both methods solve the same equations: node
    // stream-function rows with the trailing-edge panel and the Kutta row.
    struct Case {
        std::uint32_t designation;
        std::uint64_t per_side;
    };
    for (const Case c : {Case{2412, 123}, Case{12, 51}, Case{4415, 40}}) {
        const core::Body body = naca_body(c.designation, c.per_side);
        const InviscidSystem sys = system_of(kestrane::testing::body_nodes(body));
        const auto at0 = solver::solve_inviscid(body, {0.0, 1.0});
        const auto at90 = solver::solve_inviscid(body, {std::numbers::pi / 2, 1.0});
        ASSERT_TRUE(at0.has_value() && at90.has_value());
        ASSERT_EQ(at0->gamma.size(), sys.gamma_0.size());
        for (std::size_t i = 0; i < sys.gamma_0.size(); ++i) {
            EXPECT_NEAR(sys.gamma_0[i], at0->gamma[i], 1e-10) << c.designation << " node " << i;
            EXPECT_NEAR(sys.gamma_90[i], at90->gamma[i], 1e-10) << c.designation << " node " << i;
        }
    }
}

TEST(InviscidSystem, KuttaRowAndSymmetry) {
    const InviscidSystem sys = system_of(naca_nodes(12));
    const std::size_t n = sys.geometry.n;
    EXPECT_NEAR(sys.gamma_0[0] + sys.gamma_0[n - 1], 0.0, 1e-13);
    EXPECT_NEAR(sys.gamma_90[0] + sys.gamma_90[n - 1], 0.0, 1e-13);
    // Symmetric section at 0 degrees: mirror nodes carry opposite vorticity
    // (the contour runs over the upper side, then back along the lower side).
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(sys.gamma_0[i], -sys.gamma_0[n - 1 - i], 1e-10) << i;
    EXPECT_GT(std::fabs(sys.gamma_0[40]), 0.5);
    // At 90 degrees the flow is symmetric instead.
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(sys.gamma_90[i], sys.gamma_90[n - 1 - i], 1e-9) << i;
}

TEST(InviscidSystem, SharpEdgeHasNoVelocityAlongTheBisector) {
    const InviscidSystem sys = system_of(closed_naca_nodes(0.12, 80));
    const PanelGeometry& g = sys.geometry;
    ASSERT_TRUE(g.sharp_te);
    const auto bp = te_bisector_point(g);
    ASSERT_TRUE(bp.has_value());
    const PsilinResult r = psilin(g, g.n, bp->x, bp->y, bp->nx, bp->ny);
    // Free-stream part of the derivative along (nx, ny): cos a ny - sin a nx.
    double v0 = bp->ny, v90 = -bp->nx;
    for (std::size_t j = 0; j < g.n; ++j) {
        v0 += r.vel_d_gamma[j] * sys.gamma_0[j];
        v90 += r.vel_d_gamma[j] * sys.gamma_90[j];
    }
    EXPECT_NEAR(v0, 0.0, 1e-10);
    EXPECT_NEAR(v90, 0.0, 1e-10);
    EXPECT_NEAR(sys.gamma_0[0] + sys.gamma_0[g.n - 1], 0.0, 1e-13);
    // Symmetric sharp section: still antisymmetric at 0 degrees, with lift at 90.
    for (std::size_t i = 0; i < g.n; ++i) EXPECT_NEAR(sys.gamma_0[i], -sys.gamma_0[g.n - 1 - i], 1e-9) << i;
}

namespace {

// A closed cusped section whose camber line bends down at the edge
// (y = -0.5 (x - 0.7)^2 behind x = 0.7) and whose thickness closes as
// (1 - x)^2: the two end panels are nearly parallel, and the splines'
// end tangents, steeper than the panels, bisect to a line that runs just
// outside the upper panel.
core::PointList drooped_cusp_nodes(std::size_t per_side) {
    auto camber = [](double x) { return x > 0.7 ? -0.5 * (x - 0.7) * (x - 0.7) : 0.0; };
    auto thickness = [](double x) { return 0.6 * std::sqrt(x) * (1.0 - x) * (1.0 - x) * 0.2; };
    core::PointList pts;
    for (std::size_t i = 0; i < per_side; ++i) {
        const double x = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(per_side - 1)));
        pts.push_back({x, camber(x) + thickness(x)});
    }
    for (std::size_t i = per_side - 1; i-- > 0;) pts.push_back({pts[i].x, camber(pts[i].x) - thickness(pts[i].x)});
    pts.back() = pts.front();
    return pts;
}

// Side of (px, py) against the line from a to b: positive on its left.
double side_of(const core::Point& a, const core::Point& b, double px, double py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

}  // namespace

TEST(InviscidSystem, CuspWhoseSplineBisectorLeavesThePanelsKeepsItsControlPointInside) {
    const core::PointList nodes = drooped_cusp_nodes(80);
    const InviscidSystem sys = system_of(nodes);
    const PanelGeometry& g = sys.geometry;
    const std::size_t n = g.n;
    ASSERT_TRUE(g.sharp_te);
    // The fixture's spline bisector puts the point above the upper panel
    // (the interior of this counter-clockwise contour lies left of node 0 -> 1).
    const double bx = g.xp[n - 1] - g.xp[0], by = g.yp[n - 1] - g.yp[0];
    const double len = std::sqrt(bx * bx + by * by);
    const double d = 0.1 * std::fmin(std::hypot(g.x[1] - g.x[0], g.y[1] - g.y[0]),
                                     std::hypot(g.x[n - 1] - g.x[n - 2], g.y[n - 1] - g.y[n - 2]));
    ASSERT_LT(side_of(nodes[0], nodes[1], g.te_x - d * bx / len, g.te_y - d * by / len), 0.0);

    const auto bp = te_bisector_point(g);
    ASSERT_TRUE(bp.has_value());
    EXPECT_GT(side_of(nodes[0], nodes[1], bp->x, bp->y), 0.0);
    EXPECT_GT(side_of(nodes[n - 2], nodes[n - 1], bp->x, bp->y), 0.0);
    EXPECT_NEAR(std::hypot(bp->x - g.te_x, bp->y - g.te_y), d, 1e-15);

    // With its control point inside, the system's lift is the one the
    // stand-alone solver finds on the same points.
    auto body = core::body_new(nodes);
    ASSERT_TRUE(body.has_value());
    const double alpha = 2.0 * std::numbers::pi / 180.0;
    const auto standalone = solver::solve_inviscid(*body, {alpha, 1.0});
    ASSERT_TRUE(standalone.has_value());
    double circulation = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double gi = std::cos(alpha) * sys.gamma_0[i] + std::sin(alpha) * sys.gamma_90[i];
        const double gj = std::cos(alpha) * sys.gamma_0[i + 1] + std::sin(alpha) * sys.gamma_90[i + 1];
        circulation += 0.5 * (gi + gj) * (g.s[i + 1] - g.s[i]);
    }
    EXPECT_NEAR(2.0 * circulation, standalone->cl, 0.002 * std::fabs(standalone->cl));
}

TEST(InviscidSystem, CoincidentNodesGiveASingularMatrix) {
    // Two non-consecutive nodes on the same spot have identical stream-function
    // rows; on a matrix this small (12 x 12, eliminated column by column)
    // both rows get the same updates and one ends as an exactly zero pivot.
    core::PointList nodes = naca_nodes(2412, 6);
    ASSERT_EQ(nodes.size(), 11u);
    nodes[3] = nodes[7];
    auto geometry = build_panel_geometry(nodes);
    ASSERT_TRUE(geometry.has_value());
    auto sys = build_inviscid_system(*geometry);
    ASSERT_FALSE(sys.has_value());
    EXPECT_TRUE(std::holds_alternative<SingularMatrix>(sys.error()));
    EXPECT_EQ(inviscid_error_display(sys.error()), "Singular influence matrix - check geometry");
}

TEST(InviscidSystem, SolveReportsExactlyZeroPivots) {
    Eigen::MatrixXd m(3, 3);
    m << 1, 2, 3, 2, 4, 6, 0, 1, 1;  // row 1 is twice row 0
    const SystemLu singular(m);
    EXPECT_TRUE(lu_has_zero_pivot(singular));
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Ones(3, 2);
    EXPECT_FALSE(lu_solve_in_place(singular, rhs));

    // A NaN pivot is not a zero pivot: the solve goes through with NaNs.
    m << std::numeric_limits<double>::quiet_NaN(), 1, 0, 0, 1, 0, 0, 0, 1;
    const SystemLu with_nan(m);
    EXPECT_FALSE(lu_has_zero_pivot(with_nan));
    rhs = Eigen::MatrixXd::Ones(3, 1);
    EXPECT_TRUE(lu_solve_in_place(with_nan, rhs));

    m << 4, 1, 0, 1, 3, 1, 0, 1, 2;
    const SystemLu good(m);
    Eigen::MatrixXd b(3, 2);
    b << 1, 0, 2, 1, 3, 5;
    Eigen::MatrixXd x = b;
    ASSERT_TRUE(lu_solve_in_place(good, x));
    EXPECT_LT((m * x - b).norm(), 1e-14);
    Eigen::MatrixXd wrong(2, 1);
    EXPECT_THROW(lu_solve_in_place(good, wrong), kestrane::InternalFault);
}
