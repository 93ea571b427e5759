/*
 * Tests body_new, which builds one panel between each pair of consecutive points, and body_chord.
 * They pin the panel fields, the leading-edge and trailing-edge indices, the error texts and how
 * NaN coordinates are handled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/body.hpp"
#include "core/runtime/fault.hpp"

using namespace kestrane::core;

TEST(Body, ThreePointsGiveTwoPanelsWithFields) {
    auto body = body_new({{0, 0}, {1, 0}, {0, 1}});
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(body->panels.size(), 2u);
    const Panel& p = body->panels[0];
    EXPECT_EQ(p.tx, 1.0);
    EXPECT_EQ(p.ty, 0.0);
    // The normal is the tangent turned a quarter turn counter-clockwise, so nx is -ty, here -0.0;
    // EXPECT_EQ counts -0.0 equal to 0.0.
    EXPECT_EQ(p.nx, -0.0);
    EXPECT_EQ(p.ny, 1.0);
    EXPECT_EQ(p.xm, 0.5);
    EXPECT_EQ(p.ym, 0.0);
    EXPECT_EQ(p.length, 1.0);
    EXPECT_EQ(body->name, "airfoil");
    EXPECT_EQ(body->te_panel_start, 0u);
    EXPECT_EQ(body->te_panel_end, 1u);
    // consecutive panels share their point bit for bit
    EXPECT_EQ(body->panels[1].x1, p.x2);
    EXPECT_EQ(body->panels[1].y1, p.y2);
}

TEST(Body, ClosedContourKeepsNMinusOnePanels) {
    auto body = body_new({{1, 0}, {0, 0.1}, {0, -0.1}, {1, 0}});
    ASSERT_TRUE(body.has_value());
    // The last point repeats the first, yet no extra closing panel is added: four points give
    // three panels.
    EXPECT_EQ(body->panels.size(), 3u);
    EXPECT_EQ(body->le_index, 1u);  // first of the tied smallest x
    EXPECT_EQ(body->panels.back().x2, 1.0);
}

TEST(Body, Errors) {
    struct Case {
        PointList pts;
        std::string text;
    };
    // A panel of length 5e-13 counts as zero length and is named by its index, while 1e-12 in the
    // next test passes.
    const Case cases[] = {
        {{{0, 0}, {1, 0}}, "Insufficient points: required 3, provided 2"},
        {{}, "Insufficient points: required 3, provided 0"},
        {{{1, 0}, {1, 0}, {0, 0}}, "Degenerate panel at index 0 (zero length)"},
        {{{1, 0}, {0, 0}, {0, 5e-13}}, "Degenerate panel at index 1 (zero length)"},
    };
    for (const Case& c : cases) {
        auto body = body_new(c.pts);
        ASSERT_FALSE(body.has_value());
        EXPECT_EQ(geometry_error_fmt(body.error()), c.text);
    }
    EXPECT_EQ(geometry_error_fmt(SplineInterpolation{"x"}), "Spline interpolation failed: x");
}

TEST(Body, LengthTestIsStrictAndNaNRules) {
    EXPECT_TRUE(body_new({{0, 0}, {1e-12, 0}, {0, 1}}).has_value());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN in y only passes and yields NaN fields
    auto body = body_new({{0, 0}, {1, nan}, {0, 1}});
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(std::isnan(body->panels[0].length));
    // A NaN x is not a geometry error but throws InternalFault.
    EXPECT_THROW(body_new({{0, 0}, {nan, 0}, {0, 1}}), kestrane::InternalFault);
}

TEST(Body, Chord) {
    auto body = body_new({{1, 0}, {0.5, 0.1}, {0, 0}, {0.5, -0.1}, {1, 0}});
    ASSERT_TRUE(body.has_value());
    // The chord traces from the first point (1,0) to the leading edge at (0,0), giving 1.0. With
    // the leading edge at point 0, that distance is zero.
    EXPECT_EQ(body_chord(*body), 1.0);
    auto front_first = body_new({{0, 0}, {1, 0.1}, {1, -0.1}});
    EXPECT_EQ(body_chord(*front_first), 0.0);
    // leading edge at the last point falls back to the start of the last panel
    auto last = body_new({{1, 0}, {0.5, 0}, {0, 0}});
    EXPECT_EQ(last->le_index, 2u);
    EXPECT_EQ(body_chord(*last), 0.5);
}
