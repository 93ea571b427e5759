#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/point.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/panel_spline.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;
using kestrane::testing::closed_naca_nodes;
using kestrane::testing::geometry_of;
using kestrane::testing::naca_nodes;

namespace {

std::string error_text(const core::PointList& nodes) {
    auto g = build_panel_geometry(nodes);
    return g ? "ok" : inviscid_error_display(g.error());
}

// A thin section with horizontal panels at both ends and a vertical gap of
// 1e-3 at x = 1, node 0 above node n-1, nose at the origin.
core::PointList flat_section() {
    const double h = 5e-4;
    core::PointList pts;
    for (double x : {1.0, 0.8, 0.6, 0.4, 0.2}) pts.push_back({x, h});
    pts.push_back({0.05, 0.8 * h});
    pts.push_back({0.0, 0.0});
    pts.push_back({0.05, -0.8 * h});
    for (double x : {0.2, 0.4, 0.6, 0.8, 1.0}) pts.push_back({x, -h});
    return pts;
}

}  // namespace

TEST(PanelGeometry, NacaSectionFields) {
    const core::PointList nodes = naca_nodes(2412);
    const PanelGeometry g = geometry_of(nodes);
    const std::size_t n = nodes.size();
    ASSERT_EQ(n, 245u);
    EXPECT_EQ(g.n, n);
    for (const auto* a : {&g.x, &g.y, &g.s, &g.xp, &g.yp, &g.nx, &g.ny, &g.apanel}) EXPECT_EQ(a->size(), n);

    EXPECT_EQ(g.s[0], 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(g.x[i], nodes[i].x);
        if (i > 0) {
            EXPECT_NEAR(g.s[i] - g.s[i - 1], std::hypot(g.x[i] - g.x[i - 1], g.y[i] - g.y[i - 1]), 1e-15);
        }
        // Unit right-hand normal of the spline tangent; the spline tangent is
        // close to unit length for an arc-length parameter.
        EXPECT_NEAR(std::hypot(g.nx[i], g.ny[i]), 1.0, 1e-14);
        const double len = std::hypot(g.xp[i], g.yp[i]);
        EXPECT_NEAR(len, 1.0, 2e-2) << i;
        EXPECT_NEAR(g.nx[i], g.yp[i] / len, 1e-15);
        EXPECT_NEAR(g.ny[i], -g.xp[i] / len, 1e-15);
    }
    // The contour runs clockwise, so the right-hand normal points out of the section.
    EXPECT_GT(g.ny[60], 0.9);
    EXPECT_LT(g.ny[185], -0.9);

    // Panel angles: (sin A, -cos A) is the panel's unit tangent.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double L = g.s[i + 1] - g.s[i];
        EXPECT_NEAR(std::sin(g.apanel[i]), (g.x[i + 1] - g.x[i]) / L, 1e-12);
        EXPECT_NEAR(-std::cos(g.apanel[i]), (g.y[i + 1] - g.y[i]) / L, 1e-12);
    }
    // The trailing-edge panel runs from the lower to the upper edge point: straight up.
    EXPECT_NEAR(g.apanel[n - 1], std::numbers::pi, 1e-15);

    // Open trailing edge of the 4-digit formula: (1, +-yt(1)) with the camber 0 there.
    const double yt1 = (0.2969 - 0.126 - 0.3516 + 0.2843 - 0.1015) * 0.12 / 0.2;
    EXPECT_NEAR(g.te_gap, 2 * yt1, 1e-15);
    EXPECT_EQ(g.te_x, 1.0);
    EXPECT_NEAR(g.te_y, 0.0, 1e-16);
    EXPECT_GT(g.te_gap_normal, 0.0);
    EXPECT_LT(g.te_gap_normal, g.te_gap);
    EXPECT_FALSE(g.sharp_te);

    // The leading-edge point is the spline point farthest from the
    // trailing-edge midpoint: no node is farther, and it is near (0, 0).
    EXPECT_NEAR(g.chord, std::hypot(g.te_x - g.le_x, g.te_y - g.le_y), 0.0);
    for (std::size_t i = 0; i < n; ++i) EXPECT_LE(std::hypot(g.x[i] - g.te_x, g.y[i] - g.te_y), g.chord + 1e-12);
    EXPECT_NEAR(g.le_x, 0.0, 2e-3);
    EXPECT_NEAR(g.le_y, 0.0, 1e-2);
    EXPECT_NEAR(g.chord, 1.0, 2e-3);
}

TEST(PanelGeometry, LeadingEdgeOfSymmetricSectionIsItsNose) {
    const PanelGeometry g = geometry_of(naca_nodes(12));
    EXPECT_NEAR(g.le_y, 0.0, 1e-9);
    EXPECT_NEAR(g.le_x, 0.0, 1e-9);
    // The tangent there is normal to the chord line.
    double lo = 0.0;
    for (std::size_t i = 0; i < g.n; ++i)
        if (g.x[i] == 0.0) lo = g.s[i];
    EXPECT_NEAR(spline_deriv(lo, g.s, g.x, g.xp), 0.0, 1e-12);
    EXPECT_NEAR(g.chord, 1.0, 1e-9);
}

TEST(PanelGeometry, SplineSlopesFollowTheToolkit) {
    const PanelGeometry g = geometry_of(naca_nodes(4415, 40));
    EXPECT_EQ(g.xp, spline_derivatives(g.s, g.x));
    EXPECT_EQ(g.yp, spline_derivatives(g.s, g.y));
}

TEST(PanelGeometry, HorizontalEndsGiveAPurelyNormalGap) {
    const PanelGeometry g = geometry_of(flat_section());
    EXPECT_EQ(g.te_gap, 1e-3);
    EXPECT_DOUBLE_EQ(g.te_gap_normal, 1e-3);
    EXPECT_EQ(g.te_gap_stream, 0.0);
    EXPECT_FALSE(g.sharp_te);
    EXPECT_NEAR(g.apanel[0], -std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(g.apanel[g.n - 2], std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(g.le_x, 0.0, 1e-3);
    EXPECT_FALSE(te_bisector_point(g).has_value());
}

TEST(PanelGeometry, ClosedSharpContour) {
    // Node n-1 on node 0: no gap, trailing-edge panel angle pi, sharp edge.
    core::PointList nodes = closed_naca_nodes(0.12, 60);
    nodes.back() = nodes.front();
    const PanelGeometry g = geometry_of(nodes);
    EXPECT_EQ(g.te_gap, 0.0);
    EXPECT_TRUE(g.sharp_te);
    EXPECT_EQ(g.apanel[g.n - 1], std::numbers::pi);
    EXPECT_EQ(g.te_gap_normal, 0.0);
    EXPECT_EQ(g.te_gap_stream, 0.0);

    // The bisector control point sits inside the wedge, a tenth of the
    // shorter end panel ahead of the edge, measuring across the chord line.
    const auto bp = te_bisector_point(g);
    ASSERT_TRUE(bp.has_value());
    const std::size_t n = g.n;
    const double d = 0.1 * std::fmin(g.s[1] - g.s[0], g.s[n - 1] - g.s[n - 2]);
    EXPECT_NEAR(bp->x, g.te_x - d, 1e-12);
    EXPECT_NEAR(bp->y, g.te_y, 1e-12);
    EXPECT_NEAR(bp->nx, 0.0, 1e-12);
    EXPECT_NEAR(bp->ny, 1.0, 1e-12);
}

TEST(PanelGeometry, ErrorsInTheirOrder) {
    core::PointList ten = naca_nodes(12, 5);  // 9 nodes
    ASSERT_EQ(ten.size(), 9u);
    EXPECT_EQ(error_text(ten), "Insufficient points: need at least 10, got 9");
    ten[4] = ten[5];
    EXPECT_EQ(error_text(ten), "Insufficient points: need at least 10, got 9");  // count first
    EXPECT_EQ(error_text({}), "Insufficient points: need at least 10, got 0");

    core::PointList nodes = flat_section();
    ASSERT_EQ(nodes.size(), 13u);
    EXPECT_EQ(error_text(nodes), "ok");
    nodes[5] = nodes[4];
    EXPECT_EQ(error_text(nodes), "Duplicate points at index 4");
    nodes[8] = nodes[9];
    EXPECT_EQ(error_text(nodes), "Duplicate points at index 4");  // the first pair

    // Exactly 10 nodes build; a first step of exactly 1e-12 passes.
    core::PointList small = closed_naca_nodes(0.12, 5);
    small.insert(small.begin(), {small[0].x, small[0].y + 1e-12});
    small.back().y -= 1e-3;
    ASSERT_EQ(small.size(), 10u);
    EXPECT_EQ(error_text(small), "ok");

    // A leading edge on the trailing-edge midpoint: node 2 lies 1e-170 from
    // the midpoint (0, 0), is the first node past the turn, and the Newton
    // step there is below the tolerance; the squared chord underflows to 0.
    core::PointList degenerate{{0.0, 1.0},   {0.5, 0.5},   {1e-170, 0.0}, {-0.5, -0.3}, {-0.8, -0.6},
                               {-0.9, -1.0}, {-0.6, -1.3}, {-0.3, -1.4},  {-0.1, -1.2}, {0.0, -1.0}};
    EXPECT_EQ(error_text(degenerate), "Invalid chord length: 0");
    degenerate.insert(degenerate.begin() + 6, degenerate[5]);
    EXPECT_EQ(error_text(degenerate), "Duplicate points at index 5");  // before the chord

    EXPECT_EQ(inviscid_error_display(InvalidChord{0.0}), "Invalid chord length: 0");
    EXPECT_EQ(inviscid_error_display(InvalidChord{0.1}), "Invalid chord length: 0.1");
    EXPECT_EQ(inviscid_error_display(DuplicatePoints{17}), "Duplicate points at index 17");
    EXPECT_EQ(inviscid_error_display(SingularMatrix{}), "Singular influence matrix - check geometry");
}

TEST(PanelGeometry, NonNumberCoordinatesPropagate) {
    core::PointList nodes = naca_nodes(12, 20);
    nodes[7].y = std::numeric_limits<double>::quiet_NaN();
    auto g = build_panel_geometry(nodes);
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(std::isnan(g->s.back()));
    EXPECT_FALSE(g->sharp_te);
}
