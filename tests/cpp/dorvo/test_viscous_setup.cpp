#include "dorvo/viscous_setup.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/wake_panel.hpp"
#include "inviscid/influence.hpp"
#include "solver/inviscid.hpp"
#include "support/contour_sections.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

using testing::kViscousCases;
using testing::naca_viscous;

std::string case_name(const testing::ViscousCase& c) {
    return "NACA " + std::to_string(c.designation) + " at " + std::to_string(c.alpha_deg) + " deg";
}

// Stream function of the inviscid flow at a point with the given field index.
double stream_function(const inviscid::PanelGeometry& g, std::size_t field_index, double x, double y,
                       const std::vector<double>& gamma, double alpha) {
    const inviscid::PsilinResult r = inviscid::psilin_stream(g, field_index, x, y, false);
    double psi = 0.0;
    for (std::size_t j = 0; j < g.n; ++j) psi += r.psi_d_gamma[j] * gamma[j];
    return psi + y * std::cos(alpha) - x * std::sin(alpha);
}

// Every point is a node, also a last point that repeats the first (exactly or
// within 1e-10): it closes the contour with a sharp edge.
TEST(ViscousSetup, NodeListOfOpenAndClosedContours) {
    core::PointList open{{1, 0}, {0.5, 0.1}, {0, 0}, {0.5, -0.1}, {1, -0.001}};
    for (const core::Point last : {core::Point{1, -0.001}, core::Point{1 + 5e-11, -5e-11}, core::Point{1, 0}}) {
        core::PointList pts = open;
        pts.back() = last;
        const auto body = core::body_new(pts);
        ASSERT_TRUE(body);
        const core::PointList nodes = panel_nodes(*body);
        ASSERT_EQ(nodes.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(nodes[i].x, pts[i].x) << i;
            EXPECT_EQ(nodes[i].y, pts[i].y) << i;
        }
    }
    EXPECT_TRUE(panel_nodes(core::Body{}).empty());
}

// A last panel that is a base across a blunt edge, up to a repeated first
// point, leaves the nodes of the open contour, and a viscous solve gives the
// open contour's results bit for bit (with the repeated point as a sharp edge
// the 2412 section at 4 degrees gave cd 0.00799 against 0.00695).
TEST(ViscousSetup, WrittenOutBaseGivesTheOpenContour) {
    const core::PointList open = core::naca4_points(2412, 123);
    core::PointList based = open;
    based.push_back(open.front());
    const auto open_body = core::body_new(open);
    const auto based_body = core::body_new(based);
    ASSERT_TRUE(open_body && based_body);
    const core::PointList nodes = panel_nodes(*based_body);
    ASSERT_EQ(nodes.size(), open.size());
    for (std::size_t i = 0; i < open.size(); ++i) EXPECT_TRUE(nodes[i].x == open[i].x && nodes[i].y == open[i].y);

    const SolverConfig config;
    const auto a = solve_faithful(*open_body, 4.0, config);
    const auto b = solve_faithful(*based_body, 4.0, config);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->converged);
    EXPECT_EQ(b->cl, a->cl);
    EXPECT_EQ(b->cd, a->cd);
    EXPECT_EQ(b->cm, a->cm);
    EXPECT_EQ(b->cd_friction, a->cd_friction);
    EXPECT_EQ(b->x_tr_upper, a->x_tr_upper);
    EXPECT_EQ(b->x_tr_lower, a->x_tr_lower);
    EXPECT_EQ(b->iterations, a->iterations);
    EXPECT_EQ(b->residual, a->residual);
    EXPECT_NEAR(a->cd, 0.00695, 5e-5);
}

// A closed symmetric contour at 0 degrees: both trailing-edge stations sit on
// the repeated point, the edge is sharp with no gap, the wake leaves along the
// chord line and there is no lift.
TEST(ViscousSetup, ClosedContourHasItsSharpEdgeAtTheRepeatedPoint) {
    const core::PointList pts = test::closed_four_digit_section(0.12, 0.0, 0.0, 81);
    auto body = core::body_new(pts);
    ASSERT_TRUE(body);
    const auto f = testing::make_viscous_fixture(std::move(*body), 0.0, SolverConfig{});
    const ViscousState& s = f->state();
    const inviscid::PanelGeometry& g = f->system().geometry;
    const std::size_t n = pts.size();
    ASSERT_EQ(s.x.size(), n);
    EXPECT_TRUE(g.sharp_te);
    EXPECT_EQ(g.te_gap, 0.0);
    EXPECT_EQ(g.te_gap_normal, 0.0);
    EXPECT_EQ(g.te_gap_stream, 0.0);
    const SideStation& te_upper = s.stations_upper[s.iblte_upper];
    const SideStation& te_lower = s.stations_lower[s.iblte_lower];
    EXPECT_EQ(te_upper.panel, 0);
    EXPECT_EQ(te_lower.panel, static_cast<std::int64_t>(n - 1));
    EXPECT_EQ(te_lower.x, 1.0);
    EXPECT_EQ(te_lower.y, 0.0);
    EXPECT_NEAR(te_upper.xi, te_lower.xi, 1e-6);  // the stagnation point sits within 2e-7 of the nose node
    ASSERT_FALSE(s.wake_x.empty());
    EXPECT_NEAR(s.wake_x[0], 1.0 + 1e-4, 1e-15);
    for (std::size_t k = 0; k < s.wake_x.size(); ++k) {
        EXPECT_NEAR(s.wake_y[k], 0.0, 1e-12) << k;
        EXPECT_TRUE(std::isfinite(s.wake_x[k]) && std::isfinite(s.wake_nx[k]) && std::isfinite(s.wake_ny[k])) << k;
        EXPECT_EQ(s.wake_gap[k], 0.0) << k;
    }
    EXPECT_NEAR(s.cl, 0.0, 1e-12);
}

// The inviscid lift of closed conformal-map sections, a cusp and an 18 degree
// wedge at the edge, falls to the exact value with the square of the panel count.
TEST(ViscousSetup, ClosedConformalSectionLiftConvergesAtSecondOrder) {
    const double alpha = 5.0 * std::numbers::pi / 180.0;
    for (double k : {2.0, 1.9}) {
        SCOPED_TRACE(k);
        double error[3] = {};
        for (int level = 0; level < 3; ++level) {
            const test::ConformalSection c = test::karman_trefftz_section(k, 0.1, 0.05, 100u << level);
            auto body = core::body_new(c.points);
            ASSERT_TRUE(body);
            auto start = init_viscous_state(panel_nodes(*body), 5.0, SolverConfig{});
            ASSERT_TRUE(start);
            const ViscousState& s = start->state;
            std::vector<double> q(s.x.size());
            for (std::size_t i = 0; i < q.size(); ++i)
                q[i] = std::cos(alpha) * s.q_inv_0[i] + std::sin(alpha) * s.q_inv_90[i];
            const double exact = c.lift_factor * std::sin(alpha + c.beta);
            error[level] = compute_cl_cm(s.x, s.y, q, alpha).cl - exact;
            EXPECT_LT(std::fabs(error[level]), 1e-3 * std::fabs(exact) / (1 << 2 * level)) << level;
        }
        for (int level = 0; level < 2; ++level) {
            const double order = std::log2(std::fabs(error[level] / error[level + 1]));
            EXPECT_GT(order, 1.8) << level;
            EXPECT_LT(order, 2.3) << level;
        }
    }
}

TEST(ViscousSetup, InitialStateErrors) {
    SolverConfig bad;
    bad.reynolds = 0.0;
    bad.mach = 2.0;
    // validation comes before any look at the contour
    const auto r = init_viscous_state(core::PointList(3), 0.0, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(viscous_error_display(r.error()), "Reynolds number must be positive");

    const core::PointList nine = core::naca4_points(12, 5);
    ASSERT_EQ(nine.size(), 9u);
    const auto r9 = init_viscous_state(nine, 0.0, SolverConfig{});
    ASSERT_FALSE(r9);
    EXPECT_EQ(viscous_error_display(r9.error()),
              "inviscid solver error: Insufficient points: need at least 10, got 9");

    core::PointList dup = core::naca4_points(12, 10);
    dup[5] = dup[4];
    const auto rd = init_viscous_state(dup, 0.0, SolverConfig{});
    ASSERT_FALSE(rd);
    EXPECT_TRUE(std::holds_alternative<InviscidSolver>(rd.error()));
}

TEST(ViscousSetup, InitialStateCopiesGeometryAndUnitSolutions) {
    const core::PointList nodes = core::naca4_points(2412, 40);
    const auto r = init_viscous_state(nodes, 3.0, SolverConfig{});
    ASSERT_TRUE(r);
    const ViscousState& s = r->state;
    const inviscid::PanelGeometry& g = r->setup.system.geometry;
    EXPECT_DOUBLE_EQ(s.alpha, 3.0 * std::numbers::pi / 180.0);
    EXPECT_EQ(s.x, g.x);
    EXPECT_EQ(s.s, g.s);
    EXPECT_EQ(s.yp, g.yp);
    EXPECT_EQ(s.te_gap_normal, g.te_gap_normal);
    EXPECT_EQ(s.q_inv_90, r->setup.system.gamma_90);
    EXPECT_EQ(s.gamma_0, r->setup.system.gamma_0);
    EXPECT_EQ(s.q_inv, std::vector<double>(nodes.size(), 0.0));
    EXPECT_TRUE(s.wake_x.empty());
    EXPECT_TRUE(s.stations_upper.empty());
    EXPECT_EQ(s.dij.size(), 0);
    EXPECT_FALSE(s.bl_initialised);
}

TEST(ViscousSetup, StationCountsAndStartValues) {
    for (const auto& c : kViscousCases) {
        const ViscousState& s = naca_viscous(c.designation, c.alpha_deg).state();
        SCOPED_TRACE(case_name(c));
        const std::size_t n = 245, nw = 245 / 12 + 10;
        ASSERT_EQ(s.x.size(), n);
        ASSERT_EQ(s.wake_x.size(), nw);
        EXPECT_EQ(s.wake_s.size(), nw);
        EXPECT_EQ(s.wake_gap.size(), nw);
        EXPECT_EQ(s.q_inv_wake.size(), nw);
        // NACA 0012 at 0 degrees has its stagnation point on the leading-edge
        // node, which then carries no station; the upper side starts one node on.
        const bool on_node = c.designation == 12 && c.alpha_deg == 0.0;
        EXPECT_EQ(s.stagnation_on_node, on_node);
        const std::size_t upper_front = on_node ? s.ist - 1 : s.ist;
        EXPECT_EQ(s.nbl_upper, upper_front + 2);
        EXPECT_EQ(s.iblte_upper, upper_front + 1);
        EXPECT_EQ(s.iblte_lower, n - 1 - s.ist);
        EXPECT_EQ(s.nbl_lower, n - s.ist + nw);
        // every contour node but a stagnation node under exactly one surface station
        EXPECT_EQ(s.iblte_upper + s.iblte_lower, on_node ? n - 1 : n);
        EXPECT_EQ(s.stations_upper.size(), s.nbl_upper + nw);
        EXPECT_EQ(s.stations_lower.size(), s.nbl_lower);
        EXPECT_EQ(s.station_node_upper.size(), s.stations_upper.size());
        EXPECT_EQ(s.station_node_lower.size(), s.stations_lower.size());
        EXPECT_EQ(s.dij.rows(), static_cast<long>(n + nw));
        EXPECT_EQ(s.dij.cols(), static_cast<long>(n + nw));
        // the sign change of gamma lies on the stagnation panel
        EXPECT_GE(s.gamma[s.ist], 0.0);
        EXPECT_LT(s.gamma[s.ist + 1], 0.0);
        if (on_node) {
            EXPECT_EQ(s.stagnation_arc, s.s[s.ist]);
        } else {
            EXPECT_GT(s.stagnation_arc, s.s[s.ist]);
            EXPECT_LT(s.stagnation_arc, s.s[s.ist + 1]);
        }

        for (const auto* side : {&s.stations_upper, &s.stations_lower}) {
            EXPECT_EQ((*side)[0].panel, -1);
            EXPECT_EQ((*side)[0].xi, 0.0);
        }
        for (std::size_t i = 1; i < s.nbl_upper; ++i) {
            const SideStation& st = s.stations_upper[i];
            EXPECT_EQ(st.ue, st.ue_inv) << i;
            EXPECT_EQ(st.ue_inv, s.q_inv[static_cast<std::size_t>(st.panel)]) << i;
            EXPECT_GT(st.ue, 0.0) << i;
            EXPECT_FALSE(st.is_wake);
        }
        for (std::size_t i = 1; i < s.nbl_lower; ++i) {
            const SideStation& st = s.stations_lower[i];
            EXPECT_EQ(st.ue, st.ue_inv) << i;
            EXPECT_EQ(st.is_wake, i > s.iblte_lower) << i;
            EXPECT_GT(st.ue, 0.0) << i;
            if (i > 1 && i != s.iblte_lower + 1) {
                EXPECT_GT(st.xi, s.stations_lower[i - 1].xi) << i;
            }
        }
        // the first wake station of a side has the xi of its trailing-edge station
        EXPECT_EQ(s.stations_lower[s.iblte_lower + 1].xi, s.stations_lower[s.iblte_lower].xi);
        EXPECT_EQ(s.stations_upper[s.iblte_upper + 1].xi, s.stations_upper[s.iblte_upper].xi);
        // entry 0 of the wake speed is the inviscid speed of the last node
        EXPECT_EQ(s.q_inv_wake[0], std::cos(s.alpha) * s.q_inv_0[n - 1] + std::sin(s.alpha) * s.q_inv_90[n - 1]);
        EXPECT_EQ(s.cl, compute_cl_cm(s.x, s.y, s.q_inv, s.alpha).cl);
    }
}

TEST(ViscousSetup, WakeIsAStreamlineFromTheTrailingEdge) {
    for (const auto& c : kViscousCases) {
        const auto& f = naca_viscous(c.designation, c.alpha_deg);
        const ViscousState& s = f.state();
        const inviscid::PanelGeometry& g = f.system().geometry;
        SCOPED_TRACE(case_name(c));
        const std::size_t n = s.x.size(), nw = s.wake_x.size();

        const double tex = (s.x[0] + s.x[n - 1]) / 2.0, tey = (s.y[0] + s.y[n - 1]) / 2.0;
        EXPECT_NEAR(std::hypot(s.wake_x[0] - tex, s.wake_y[0] - tey), 1e-4, 1e-15);
        EXPECT_GT(s.wake_x[0], tex);
        EXPECT_EQ(s.wake_s[0], 0.0);
        EXPECT_NEAR(s.wake_s[nw - 1], g.chord, 1e-3 * g.chord);
        EXPECT_EQ(s.wake_apanel[nw - 1], 0.0);
        // about one chord behind the trailing edge
        const double reach = std::hypot(s.wake_x[nw - 1] - tex, s.wake_y[nw - 1] - tey);
        EXPECT_NEAR(reach, g.chord, 0.02 * g.chord);
        // normals are unit right-hand normals of the arriving step
        for (std::size_t k = 1; k < nw; ++k) {
            const double dx = s.wake_x[k] - s.wake_x[k - 1], dy = s.wake_y[k] - s.wake_y[k - 1];
            const double h = std::hypot(dx, dy);
            EXPECT_NEAR(h, s.wake_s[k] - s.wake_s[k - 1], 1e-13) << k;
            EXPECT_NEAR(s.wake_nx[k], dy / h, 1e-12) << k;
            EXPECT_NEAR(s.wake_ny[k], -dx / h, 1e-12) << k;
        }

        // The wake is a streamline: the stream function keeps the value of its
        // first point, up to the drift of the first-order trace (the behind-the-
        // edge value differs from the contour's by the source of the blunt
        // trailing-edge panel; see the sharp-edged case below).
        const double psi_w = stream_function(g, n, s.wake_x[0], s.wake_y[0], s.gamma, s.alpha);
        double drift = 0.0;
        for (std::size_t k = 0; k < nw; ++k)
            drift = std::fmax(drift,
                              std::fabs(stream_function(g, n + k, s.wake_x[k], s.wake_y[k], s.gamma, s.alpha) - psi_w));
        EXPECT_LT(drift, 2.5e-3);
        if (c.alpha_deg == 0.0 && c.designation == 12) {
            EXPECT_LT(drift, 1e-12);
        }
        // while a point displaced across the wake by 1 % of a chord is clearly off it
        const std::size_t mid = nw / 2;
        const double off = stream_function(g, n + nw, s.wake_x[mid] + 0.01 * s.wake_nx[mid],
                                           s.wake_y[mid] + 0.01 * s.wake_ny[mid], s.gamma, s.alpha);
        EXPECT_GT(std::fabs(off - psi_w), 0.009);
        // wake speeds measured along the normals are the flow speed along the wake
        for (std::size_t k = 1; k < nw; ++k) {
            const PsiGradient gr = wake_psi_gradient(g, n + k, s.wake_x[k], s.wake_y[k], s.gamma,
                                                     std::cos(s.alpha), std::sin(s.alpha));
            EXPECT_NEAR(s.q_inv_wake[k], -std::hypot(gr.psi_x, gr.psi_y), 1e-3) << k;
            EXPECT_LT(s.q_inv_wake[k], 0.0);
        }
    }
}

TEST(ViscousSetup, SymmetricSectionAtZeroDegrees) {
    const ViscousState& s = naca_viscous(12, 0.0).state();
    const std::size_t n = s.x.size();
    for (std::size_t k = 0; k < s.wake_y.size(); ++k) EXPECT_NEAR(s.wake_y[k], 0.0, 1e-12) << k;
    // stagnation at the leading-edge node 122
    const std::size_t le = n / 2;
    EXPECT_TRUE(s.ist == le || s.ist + 1 == le) << s.ist;
    EXPECT_NEAR(s.stagnation_arc, s.s[le], 2e-7);
    EXPECT_NEAR(s.cl, 0.0, 1e-12);
    // the inviscid edge speeds of both sides mirror each other node by node
    for (std::size_t i = 1; i < s.nbl_upper; ++i) {
        const std::size_t p = static_cast<std::size_t>(s.stations_upper[i].panel);
        EXPECT_NEAR(s.q_inv[n - 1 - p], -s.q_inv[p], 1e-10) << i;
    }
}

// The stand-alone solver integrates the closing trailing-edge panel as well;
// with that panel's term taken out, both lifts agree.
TEST(ViscousSetup, InviscidLiftAgreesWithTheStandAloneSolver) {
    for (const auto& c : kViscousCases) {
        const auto& f = naca_viscous(c.designation, c.alpha_deg);
        const ViscousState& s = f.state();
        SCOPED_TRACE(case_name(c));
        const double a = c.alpha_deg * std::numbers::pi / 180.0;
        const auto sol = solver::solve_inviscid(f.body, {a, 1.0});
        ASSERT_TRUE(sol);
        const std::size_t n = s.x.size();
        ASSERT_EQ(sol->gamma.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(s.gamma[i], sol->gamma[i], 1e-9) << i;
        const double dx = s.x[0] - s.x[n - 1], dy = s.y[0] - s.y[n - 1];
        const double closing = (dx * std::cos(a) + dy * std::sin(a)) * (sol->cp[n - 1] + sol->cp[0]) / 2.0;
        EXPECT_NEAR(s.cl, sol->cl - closing, 1e-9);
        if (c.alpha_deg != 0.0) {
            EXPECT_GT(std::fabs(closing), 1e-6);
        }
    }
}

// A sharp trailing edge: the wake leaves exactly on the contour's streamline.
TEST(ViscousSetup, SharpEdgeWakeStaysOnTheContourStreamline) {
    const core::PointList nodes = testing::closed_naca_nodes(0.12, 123);
    const SolverConfig config;
    auto start = init_viscous_state(nodes, 4.0, config);
    ASSERT_TRUE(start);
    ASSERT_TRUE(viscal_setup(start->state, start->setup, config));
    const ViscousState& s = start->state;
    const inviscid::PanelGeometry& g = start->setup.system.geometry;
    ASSERT_TRUE(g.sharp_te);
    const std::size_t n = s.x.size();
    const double psi0 = stream_function(g, 10, s.x[10], s.y[10], s.gamma, s.alpha);
    for (std::size_t k = 0; k < s.wake_x.size(); ++k) {
        const double d = std::fabs(stream_function(g, n + k, s.wake_x[k], s.wake_y[k], s.gamma, s.alpha) - psi0);
        EXPECT_LT(d, k < 8 ? 2e-5 : 1.2e-3) << k;
    }
    EXPECT_TRUE(std::all_of(s.wake_gap.begin(), s.wake_gap.end(), [](double w) { return w == 0.0; }));
}

TEST(ViscousSetup, UesetWithZeroMassGivesInviscidSpeeds) {
    const ViscousState& s = naca_viscous(2412, 2.0).state();
    std::vector<UesetSource> sources;
    for (std::size_t i = 1; i < s.nbl_upper; ++i) sources.push_back(ueset_source(1.0, s.stations_upper[i].panel, 0.0));
    for (std::size_t i = 1; i < s.nbl_lower; ++i)
        sources.push_back(ueset_source(-1.0, s.stations_lower[i].panel, 0.0));
    const std::size_t n = s.x.size();
    for (std::size_t i = 1; i < s.nbl_upper; ++i) {
        const SideStation& st = s.stations_upper[i];
        EXPECT_EQ(ueset(st.ue_inv, static_cast<std::size_t>(st.panel), 1.0, n, sources, s.dij), st.ue_inv);
    }
    for (std::size_t i = 1; i < s.nbl_lower; ++i) {
        const SideStation& st = s.stations_lower[i];
        EXPECT_EQ(ueset(st.ue_inv, static_cast<std::size_t>(st.panel), -1.0, n, sources, s.dij), st.ue_inv);
    }
}

}  // namespace
}  // namespace kestrane::dorvo

namespace kestrane::dorvo {
namespace {

// Every panel must hold the stagnation point's clamp, 1e-7 inside each end; the first
// panel that cannot is named. Arc lengths that are not numbers are not judged here.
TEST(StagnationPanels, EveryPanelMustHoldTheClamp) {
    const double nan = std::nan("");
    struct Case {
        std::vector<double> s;
        bool fits;
        const char* panel;  // start of the text when refused
    };
    const Case cases[] = {
        {{0.0, 1.0, 2.0}, true, ""},
        {{0.0, 1.0, 1.0 + 3e-7, 2.0}, true, ""},
        {{0.0, 1.0, 1.0 + 1.5e-7, 2.0}, false, "Panel 1 is too short"},
        {{0.0, 1.5e-7, 1.0, 1.0 + 1e-9}, false, "Panel 0 is too short"},
        {{0.0, 1e-4, 1e-4 + 1.9e-7}, false, "Panel 1 is too short"},
        {{0.0, nan, 1.0}, true, ""},
        {{0.0}, true, ""},
    };
    for (const Case& c : cases) {
        const auto r = check_stagnation_panels(c.s);
        ASSERT_EQ(r.has_value(), c.fits) << c.panel;
        if (!c.fits) {
            EXPECT_EQ(viscous_error_display(r.error()).rfind(c.panel, 0), 0u) << viscous_error_display(r.error());
        }
    }
    // the rule is stfind's: a panel it accepts is one whose clamp is an ordered pair
    ViscousState st;
    st.gamma = {0.5, -0.5};
    st.s = {0.0, 2.5e-7};
    EXPECT_TRUE(check_stagnation_panels(st.s).has_value());
    EXPECT_NO_THROW(stfind(st));
}

}  // namespace
}  // namespace kestrane::dorvo
