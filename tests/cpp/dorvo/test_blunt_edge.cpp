// Sections with a blunt trailing edge: the Newton iteration converges on them
// as it does on a sharp edge, quadratically down to round-off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "core/repanel.hpp"
#include "core/spline.hpp"
#include "dorvo/oper.hpp"
#include "support/scoped_env.hpp"

using namespace kestrane;

namespace {

// A NACA section whose trailing edge is opened to `gap` chord by adding
// +-(gap - g0)/2 x to the upper and lower y (g0 the formula's own gap), then
// repaneled with the default distribution, as a user opens one.
core::Body opened_naca(std::uint32_t designation, double gap) {
    core::PointList pts = core::naca4_points(designation, 123);
    const std::size_t le = pts.size() / 2;  // the leading edge stands once, in the middle
    const double g0 = pts.front().y - pts.back().y;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double side = i < le ? 1.0 : (i > le ? -1.0 : 0.0);
        pts[i].y += side * 0.5 * (gap - g0) * pts[i].x;
    }
    auto curve = core::cubic_spline_curve_new(pts);
    EXPECT_TRUE(curve.has_value());
    auto body = core::body_new(core::curvature_panel_distribution(*curve, 160, core::RepanelParams{}));
    EXPECT_TRUE(body.has_value());
    return *body;
}

// The residual measured in each of the first `passes` passes of a run whose
// convergence test never passes.
std::vector<double> residual_history(const core::Body& body, double alpha_deg, std::uint64_t passes) {
    std::vector<double> rms;
    for (std::uint64_t k = 1; k <= passes; ++k) {
        dorvo::SolverConfig config;
        config.tolerance = 1e-300;
        config.max_iterations = k;
        auto r = dorvo::solve_faithful(body, alpha_deg, config);
        EXPECT_TRUE(r.has_value());
        rms.push_back(r ? r->residual : NAN);
    }
    return rms;
}

std::string short_e(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

}  // namespace

// A sharp edge and edges opened by 0.8 % to 4 % of chord: once the residual is
// below 1e-3, every pass gains at least a digit (most gain two or three) until
// round-off (about 1e-13) is reached, the sharp edge's rate. The Hk floor of the update once
// held the first wake stations' dstar at Hk 1 plus the gap over theta, a
// state no Newton step left: the residual stayed at 9e-4 (0.8 %) or 7e-2 (1 %).
TEST(BluntTrailingEdge, ResidualFallsToRoundOffAtTheSharpEdgesRate) {
    const test::AllSwitchesOff quiet;
    struct Case {
        std::uint32_t designation;
        double gap;  // 0: a sharp edge
        double alpha_deg;
    };
    const Case cases[] = {{12, 0.0, 2.0}, {12, 0.008, 2.0}, {12, 0.0105, 2.0}, {12, 0.04, 2.0}, {4415, 0.02, 4.0}};
    for (const Case& c : cases) {
        const std::vector<double> h = residual_history(opened_naca(c.designation, c.gap), c.alpha_deg, 16);
        std::string label = "NACA " + std::to_string(c.designation) + " gap " + short_e(c.gap) + ":";
        for (double v : h) label += " " + short_e(v);
        double lowest = h.front();
        for (double v : h) lowest = std::fmin(lowest, v);
        EXPECT_LT(lowest, 1e-11) << label;
        for (std::size_t k = 0; k + 1 < h.size(); ++k) {
            if (h[k] < 1e-3 && h[k] > 1e-11 && !(h[k + 1] < 0.1 * h[k])) {
                ADD_FAILURE() << "pass " << k + 2 << " gains less than a digit; " << label;
                break;
            }
        }
    }
}
