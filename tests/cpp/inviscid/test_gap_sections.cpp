// Trailing-edge gaps that are not vertical and gaps close to the thresholds:
// the viscous path's system against the stand-alone solver, and against the
// same section unrotated. Both methods solve the same equations on a blunt
// open contour, through separate code (panel angles and spline there, body
// panel tangents here), so every term of the gap's two parts is seen.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/body.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/influence.hpp"
#include "inviscid/system.hpp"
#include "solver/inviscid.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;

namespace {

// 2 per_side - 1 points with cosine spacing, from the upper trailing edge over
// the nose to the lower one: four-digit thickness t and camber m at p, with the
// last thickness coefficient chosen so that the vertical gap at x = 1 is `gap`.
core::PointList gapped_section(double t, double m, double p, std::size_t per_side, double gap) {
    const double c4 = 0.1036 - gap / (10.0 * t);
    auto thickness = [t, c4](double x) {
        return 5.0 * t * (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x - c4 * x * x * x * x);
    };
    auto camber = [m, p](double x) {
        if (m == 0.0) return 0.0;
        return x < p ? m / (p * p) * (2 * p * x - x * x) : m / ((1 - p) * (1 - p)) * ((1 - 2 * p) + 2 * p * x - x * x);
    };
    core::PointList pts;
    std::vector<double> xs;
    for (std::size_t i = 0; i < per_side; ++i)
        xs.push_back(0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(per_side - 1))));
    for (std::size_t i = 0; i < per_side; ++i) pts.push_back({xs[i], camber(xs[i]) + thickness(xs[i])});
    for (std::size_t i = per_side - 1; i-- > 0;) pts.push_back({xs[i], camber(xs[i]) - thickness(xs[i])});
    return pts;
}

// The points turned by deg degrees (counter-clockwise) about (0.25, 0).
core::PointList rotated(const core::PointList& pts, double deg) {
    const double c = std::cos(deg * std::numbers::pi / 180.0), s = std::sin(deg * std::numbers::pi / 180.0);
    core::PointList out;
    for (const core::Point& q : pts) out.push_back({0.25 + (q.x - 0.25) * c - q.y * s, (q.x - 0.25) * s + q.y * c});
    return out;
}

struct GapCase {
    const char* name;
    double t, m, p;
    double gap;  // vertical gap of the unrotated section, chord fractions
    double deg;  // rotation
};

// Gaps of 0.05 % and 0.1 % chord, five and ten times the sharp threshold
// (1e-4 chord) and 25 and 50 times the trailing-edge panel threshold (1e-5 of
// the total arc length), and one just above 1e-4 chord; the rotations give the
// gap vector an x part.
const GapCase kGapCases[] = {
    {"12 % symmetric, gap 0.25 %, turned 12 deg", 0.12, 0.0, 0.0, 0.0025, 12.0},
    {"12 % symmetric, gap 0.05 %", 0.12, 0.0, 0.0, 0.0005, 0.0},
    {"12 % symmetric, gap 0.05 %, turned -15 deg", 0.12, 0.0, 0.0, 0.0005, -15.0},
    {"15 % cambered 4 % at 0.4, gap 0.1 %", 0.15, 0.04, 0.4, 0.001, 0.0},
    {"15 % cambered 4 % at 0.4, gap 0.1 %, turned 25 deg", 0.15, 0.04, 0.4, 0.001, 25.0},
    {"9 % cambered 2 % at 0.3, gap 0.031 %, turned -7 deg", 0.09, 0.02, 0.3, 0.00031, -7.0},
};

core::Body body_of(const core::PointList& pts) {
    auto body = core::body_new(pts);
    if (!body) throw std::runtime_error("body failed");
    return *body;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::fmax(m, std::fabs(e));
    return m;
}

}  // namespace

TEST(TrailingEdgeGap, SystemMatchesTheStandAloneSolver) {
    for (const GapCase& c : kGapCases) {
        SCOPED_TRACE(c.name);
        const core::PointList pts = rotated(gapped_section(c.t, c.m, c.p, 60, c.gap), c.deg);
        const core::Body body = body_of(pts);
        const InviscidSystem sys = kestrane::testing::system_of(kestrane::testing::body_nodes(body));
        const PanelGeometry& g = sys.geometry;
        ASSERT_NEAR(g.te_gap, c.gap, 1e-12);
        ASSERT_FALSE(g.sharp_te);
        const auto at0 = solver::solve_inviscid(body, {0.0, 1.0});
        const auto at90 = solver::solve_inviscid(body, {std::numbers::pi / 2, 1.0});
        ASSERT_TRUE(at0.has_value() && at90.has_value());
        ASSERT_EQ(at0->gamma.size(), g.n);
        const double scale = std::fmax(max_abs(sys.gamma_0), max_abs(sys.gamma_90));
        for (std::size_t i = 0; i < g.n; ++i) {
            EXPECT_NEAR(sys.gamma_0[i], at0->gamma[i], 1e-10 * scale) << "node " << i;
            EXPECT_NEAR(sys.gamma_90[i], at90->gamma[i], 1e-10 * scale) << "node " << i;
        }
    }
}

TEST(TrailingEdgeGap, RotatedSectionHasTheSameGapPartsAndFlow) {
    // The two parts of the gap refer to the mean trailing-edge direction and do
    // not change when the section turns; neither does the flow relative to it.
    for (const GapCase& c : kGapCases) {
        if (c.deg == 0.0) continue;
        SCOPED_TRACE(c.name);
        const core::PointList plain = gapped_section(c.t, c.m, c.p, 60, c.gap);
        const InviscidSystem a = kestrane::testing::system_of(plain);
        const InviscidSystem b = kestrane::testing::system_of(rotated(plain, c.deg));
        const PanelGeometry& ga = a.geometry;
        const PanelGeometry& gb = b.geometry;
        EXPECT_NEAR(gb.te_gap_normal, ga.te_gap_normal, 1e-14);
        EXPECT_NEAR(gb.te_gap_stream, ga.te_gap_stream, 1e-14);
        // Turned section: the gap vector has an x part of the size of the gap.
        EXPECT_GT(std::fabs(gb.x[gb.n - 1] - gb.x[0]), 0.1 * c.gap);
        const double phi = c.deg * std::numbers::pi / 180.0;
        const double scale = std::fmax(max_abs(a.gamma_0), max_abs(a.gamma_90));
        for (std::size_t i = 0; i < ga.n; ++i) {
            // Free stream at phi (resp. phi + 90 degrees) on the turned section.
            const double g0 = std::cos(phi) * b.gamma_0[i] + std::sin(phi) * b.gamma_90[i];
            const double g90 = -std::sin(phi) * b.gamma_0[i] + std::cos(phi) * b.gamma_90[i];
            EXPECT_NEAR(g0, a.gamma_0[i], 1e-9 * scale) << "node " << i;
            EXPECT_NEAR(g90, a.gamma_90[i], 1e-9 * scale) << "node " << i;
        }
    }
}

TEST(TrailingEdgeGap, SharpAndPanelThresholds) {
    // sharp below 1e-4 chord; the edge rows blend (a bisector point) below
    // 3e-4 chord, and not at all (closed) below 1e-10 chord; the chord of
    // these sections is 1 within 1e-4.
    for (double gap : {0.0, 0.5e-10, 2e-10, 0.9e-4, 1.1e-4, 2.9e-4, 3.1e-4}) {
        const PanelGeometry g = kestrane::testing::geometry_of(gapped_section(0.12, 0.02, 0.4, 60, gap));
        ASSERT_NEAR(g.chord, 1.0, 1e-4);
        EXPECT_EQ(g.sharp_te, gap < 1e-4) << gap;
        EXPECT_EQ(te_bisector_point(g).has_value(), gap < 3e-4) << gap;
        const double part = g.te_gap / (3e-4 * g.chord);
        const double blend = g.te_gap < 1e-10 * g.chord ? 0.0 : gap < 3e-4 ? part * part : 1.0;
        EXPECT_EQ(g.te_blend, blend) << gap;
        EXPECT_EQ(g.te_blend == 0.0, gap < 1e-10) << gap;
    }

    // The trailing-edge panel is skipped only when shorter than 1e-12, whether
    // the edge counts as sharp or not; a gap of a few 1e-6 chord, far below the
    // sharp threshold, keeps it. The gap is set on the geometry directly.
    // Without the gap's normal and streamwise parts the panel's sheets have no
    // weight, which gives the kernels without it.
    const PanelGeometry base = kestrane::testing::geometry_of(gapped_section(0.12, 0.0, 0.0, 40, 0.0025));
    const std::size_t n = base.n;
    for (double gap : {0.9e-12, 1.1e-12, 4e-6}) {
        PanelGeometry g = base;
        g.x[n - 1] = g.x[0];
        g.y[n - 1] = g.y[0] - gap;
        g.te_gap = gap;
        g.te_gap_normal = gap;
        g.te_gap_stream = 0.0;
        g.sharp_te = true;  // the gap is below 1e-4 chord
        const PsilinResult with = psilin(g, n + 1, 1.1, 0.02, 0.0, 1.0);
        g.te_gap_normal = 0.0;
        const PsilinResult none = psilin(g, n + 1, 1.1, 0.02, 0.0, 1.0);
        const double te = std::fabs(with.psi_d_gamma[0] - none.psi_d_gamma[0]) +
                          std::fabs(with.vel_d_gamma[n - 1] - none.vel_d_gamma[n - 1]);
        if (gap < 1e-12) {
            EXPECT_EQ(te, 0.0) << gap;
        } else {
            EXPECT_GT(te, 0.0) << gap;
        }
    }
}

TEST(TrailingEdgeGap, EdgeFlowIsContinuousInTheGapAndSymmetric) {
    // Gaps from 0 to 1.5e-4 chord in steps of 1e-5: sharp up to 0.9e-4 chord,
    // blunt from 1.1e-4 (the trailing-edge panel appears at 1e-12). The speeds at and next to the edge nodes change with
    // the gap in steps of a few 1e-3 per step, also where the edge turns
    // blunt; an open sharp edge whose contour had a hole at the edge would
    // see its edge speed climb far faster. A symmetric section keeps a
    // symmetric flow: neither edge node may be favoured.
    struct Case {
        const char* name;
        double t, m, p;
    };
    const Case cases[] = {{"12 % symmetric", 0.12, 0.0, 0.0},
                          {"21 % symmetric", 0.21, 0.0, 0.0},
                          {"15 % cambered 4 % at 0.4", 0.15, 0.04, 0.4}};
    for (const Case& c : cases) {
        std::vector<double> previous;
        for (int k = 0; k <= 15; ++k) {
            const double gap = 1e-5 * k;
            SCOPED_TRACE(std::string(c.name) + ", gap " + std::to_string(gap));
            const InviscidSystem sys = kestrane::testing::system_of(gapped_section(c.t, c.m, c.p, 123, gap));
            const std::size_t n = sys.geometry.n;
            if (k != 10) {
                ASSERT_EQ(sys.geometry.sharp_te, k < 10);  // 1e-4 is the threshold itself
            }
            const std::vector<double> edge{sys.gamma_0[0], sys.gamma_0[1], sys.gamma_0[n - 2],
                                           sys.gamma_0[n - 1], sys.gamma_90[0], sys.gamma_90[n - 1]};
            for (std::size_t q = 0; q < previous.size(); ++q) EXPECT_NEAR(edge[q], previous[q], 0.01) << q;
            previous = edge;
            if (c.m == 0.0) {
                for (std::size_t i = 0; i < n; ++i) {
                    EXPECT_NEAR(sys.gamma_0[i], -sys.gamma_0[n - 1 - i], 1e-8) << "node " << i;
                    EXPECT_NEAR(sys.gamma_90[i], sys.gamma_90[n - 1 - i], 1e-8) << "node " << i;
                }
            }
        }
    }
}

TEST(TrailingEdgeGap, BlendedEdgeRowsGiveTheBlendOfTheTwoSolutions) {
    // Below 3e-4 chord the edge's last row blends the bisector row into the
    // difference of the two edge nodes' rows so that every solution is
    // (1 - w) times the closed edge's rows' (te_blend 0) plus w times the open
    // edge's own rows' (te_blend 1, no bisector row), w = te_blend: the unit
    // free streams' solutions here, and a source column through the
    // source-influence matrix of the same systems.
    for (double gap : {2e-5, 1.5e-4}) {
        for (double w : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(std::to_string(gap) + " " + std::to_string(w));
            PanelGeometry g = kestrane::testing::geometry_of(
                kestrane::testing::opened_by(kestrane::testing::closed_naca_nodes(0.12, 80), gap));
            ASSERT_LT(g.te_blend, 1.0);
            auto with = [&](double blend) {
                PanelGeometry h = g;
                h.te_blend = blend;
                auto sys = build_inviscid_system(h);
                if (!sys) throw std::runtime_error("inviscid system failed");
                return std::move(*sys);
            };
            const InviscidSystem closed = with(0.0), open = with(1.0), blended = with(w);
            EXPECT_NE(blended.edge_difference, 0.0);
            const auto a_closed = build_airfoil_source_influence(closed);
            const auto a_open = build_airfoil_source_influence(open);
            const auto a_blended = build_airfoil_source_influence(blended);
            ASSERT_TRUE(a_closed && a_open && a_blended);
            const double scale = std::fmax(max_abs(open.gamma_0), max_abs(open.gamma_90));
            double apart = 0.0;
            for (std::size_t i = 0; i < g.n; ++i) {
                apart = std::fmax(apart, std::fabs(open.gamma_0[i] - closed.gamma_0[i]));
                EXPECT_NEAR(blended.gamma_0[i], (1.0 - w) * closed.gamma_0[i] + w * open.gamma_0[i], 1e-10 * scale)
                    << "node " << i;
                EXPECT_NEAR(blended.gamma_90[i], (1.0 - w) * closed.gamma_90[i] + w * open.gamma_90[i], 1e-10 * scale)
                    << "node " << i;
                for (std::size_t j : {std::size_t{0}, g.n / 3, g.n - 1}) {
                    const auto r = static_cast<Eigen::Index>(i), c = static_cast<Eigen::Index>(j);
                    EXPECT_NEAR((*a_blended)(r, c), (1.0 - w) * (*a_closed)(r, c) + w * (*a_open)(r, c),
                                1e-9 * a_open->cwiseAbs().maxCoeff())
                        << "node " << i << " source " << j;
                }
            }
            EXPECT_GT(apart, 1e-6 * scale);  // the two edge treatments differ: the blend is seen
        }
    }
}

TEST(TrailingEdgeGap, ClosedEdgeKeepsTheBisectorRowAlone) {
    // No gap: the blend weight is 0 and the system is the closed edge's, with
    // the bisector row unblended.
    core::PointList pts = kestrane::testing::closed_naca_nodes(0.12, 80);
    pts.back() = pts.front();
    const InviscidSystem sys = kestrane::testing::system_of(pts);
    EXPECT_EQ(sys.geometry.te_blend, 0.0);
    EXPECT_EQ(sys.edge_keep, 1.0);
    EXPECT_EQ(sys.edge_difference, 0.0);
    ASSERT_TRUE(te_bisector_point(sys.geometry).has_value());
}
