/*
 * Tests the natural cubic spline built on a knot vector and its evaluation, and the planar curve
 * built over cumulative chord length between consecutive points. Interval i holds the cubic a + b
 * t + c t² + d t³ in t = s − s_i, so c is half the second derivative there. Evaluation takes the
 * knot vector as a separate argument. Build failures come back as an error value with formatted
 * text, while NaN or mismatched inputs throw InternalFault.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/runtime/fault.hpp"
#include "core/spline.hpp"

using namespace kestrane;
using namespace kestrane::core;

namespace {

// Returns the formatted error text of a failed build, or an empty string when the build succeeds.
std::string failure_text(const std::vector<double>& knots, const std::vector<double>& values) {
    auto sp = natural_cubic_spline(knots, values);
    if (sp) return "";
    return geometry_error_fmt(sp.error());
}

}  // namespace

TEST(NaturalSpline, ThreeKnotExample) {
    const std::vector<double> s{0, 1, 2};
    const std::vector<double> v{0, 1, 4};
    auto sp = natural_cubic_spline(s, v);
    ASSERT_TRUE(sp.has_value());
    EXPECT_EQ(sp->a, (std::vector<double>{0, 1}));
    EXPECT_EQ(sp->b, (std::vector<double>{0.5, 2}));
    EXPECT_EQ(sp->c, (std::vector<double>{0, 1.5}));
    EXPECT_EQ(sp->d, (std::vector<double>{0.5, -0.5}));
    // At 0.5 the first cubic gives 0 + 0.5·0.5 + 0 + 0.5·0.125 = 5/16. At 1.5 the second gives 1 +
    // 2·0.5 + 1.5·0.25 − 0.5·0.125 = 37/16. The natural end shows as c₀ = 0 and c₁ + 3d₁ = 1.5 −
    // 1.5 = 0.
    EXPECT_DOUBLE_EQ(natural_cubic_spline_eval(s, *sp, 0.5), 5.0 / 16.0);
    EXPECT_DOUBLE_EQ(natural_cubic_spline_eval(s, *sp, 1.5), 37.0 / 16.0);
}

// Interpolation, C2 continuity and zero end curvature on uneven knots: the defining
// properties of the natural spline, checked from its coefficients.
TEST(NaturalSpline, InterpolatesWithContinuousSecondDerivativeAndNaturalEnds) {
    const std::vector<double> s{0.0, 0.3, 1.1, 1.7, 2.0, 3.4};
    const std::vector<double> v{1.0, -0.4, 2.2, 0.7, 0.9, -1.3};
    auto sp = natural_cubic_spline(s, v);
    ASSERT_TRUE(sp.has_value());
    const std::size_t m = s.size() - 1;
    for (std::size_t i = 0; i < m; ++i) {
        EXPECT_EQ(natural_cubic_spline_eval(s, *sp, s[i]), v[i]) << i;  // interior knot gives exactly a_i
        const double h = s[i + 1] - s[i];
        // The cubic of interval i, evaluated at its full width, must land on the next value.
        const double end = sp->a[i] + sp->b[i] * h + sp->c[i] * h * h + sp->d[i] * h * h * h;
        EXPECT_NEAR(end, v[i + 1], 1e-12) << i;
        if (i + 1 < m) {
            // Slopes match across the knot, since b + 2ch + 3dh² is the derivative at the end of
            // the interval.
            EXPECT_NEAR(sp->b[i] + 2 * sp->c[i] * h + 3 * sp->d[i] * h * h, sp->b[i + 1], 1e-12) << i;
            // Half second derivatives match across the knot, since c + 3dh is that value at the
            // end of the interval.
            EXPECT_NEAR(sp->c[i] + 3 * sp->d[i] * h, sp->c[i + 1], 1e-12) << i;
        }
    }
    EXPECT_EQ(sp->c[0], 0.0);
    const double hl = s[m] - s[m - 1];
    // At the last knot the second derivative 2(c + 3dh) must vanish, matching c₀ = 0 at the first.
    EXPECT_NEAR(sp->c[m - 1] + 3 * sp->d[m - 1] * hl, 0.0, 1e-12);
    // the last knot evaluates the last cubic at t = h_{n-2}
    EXPECT_NEAR(natural_cubic_spline_eval(s, *sp, s[m]), v[m], 1e-12);
}

TEST(NaturalSpline, LinesAndExtrapolation) {
    // equally spaced straight line: no curvature terms
    const std::vector<double> s{0, 1, 2, 3, 4};
    const std::vector<double> v{1, 3, 5, 7, 9};
    auto sp = natural_cubic_spline(s, v);
    ASSERT_TRUE(sp.has_value());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sp->c[i], 0.0);
        EXPECT_EQ(sp->d[i], 0.0);
    }
    // two knots: a straight line extending beyond both ends
    const std::vector<double> s2{1, 3};
    const std::vector<double> v2{2, 6};
    auto line = natural_cubic_spline(s2, v2);
    ASSERT_TRUE(line.has_value());
    // Two knots give slope (6 − 2)/(3 − 1) = 2. So s = −1 gives 2 + 2·(−2) = −2, and s = 5 gives 2
    // + 2·4 = 10.
    EXPECT_EQ(natural_cubic_spline_eval(s2, *line, -1.0), -2.0);
    EXPECT_EQ(natural_cubic_spline_eval(s2, *line, 5.0), 10.0);
    // outside the knots the end cubics are used
    auto quad = natural_cubic_spline(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1, 4});
    const std::vector<double> k3{0, 1, 2};
    // Before the first knot the first cubic runs with t = −1, giving 0 − 0.5 + 0 − 0.5 = −1.
    EXPECT_DOUBLE_EQ(natural_cubic_spline_eval(k3, *quad, -1.0), 0.0 - 0.5 - 0.5);
    // Past the last knot the second cubic runs with t = 2, giving 1 + 4 + 6 − 4 = 7.
    EXPECT_DOUBLE_EQ(natural_cubic_spline_eval(k3, *quad, 3.0), 1 + 2 * 2 + 1.5 * 4 - 0.5 * 8);
}

TEST(NaturalSpline, FailureTexts) {
    EXPECT_EQ(failure_text({0.0}, {1.0}), "Spline interpolation failed: need at least 2 points");
    EXPECT_EQ(failure_text({}, {}), "Spline interpolation failed: need at least 2 points");
    // The same tiny step is reported as coincident points with two knots and as coincident knots
    // with three.
    EXPECT_EQ(failure_text({0.0, 5e-15}, {1.0, 2.0}), "Spline interpolation failed: coincident points");
    EXPECT_EQ(failure_text({0.0, 5e-15, 1.0}, {1.0, 2.0, 3.0}), "Spline interpolation failed: coincident knots in spline");
    // A tiny step counts as coincident even when it is negative.
    EXPECT_EQ(failure_text({0.0, 1.0, 1.0 - 5e-15}, {1.0, 2.0, 3.0}),
              "Spline interpolation failed: coincident knots in spline");
    // decreasing knots are accepted: only the size of each step counts
    EXPECT_EQ(failure_text({2.0, 1.0, 0.0}, {1.0, 2.0, 3.0}), "");
}

TEST(NaturalSpline, OrderlessInputsAreInternalFaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> s{0, 1, 2};
    auto sp = natural_cubic_spline(s, std::vector<double>{0, 1, 4});
    EXPECT_THROW(natural_cubic_spline_eval(s, *sp, nan), InternalFault);
    const std::vector<double> bad{0, nan, 2};
    auto sp_bad = natural_cubic_spline(bad, std::vector<double>{0, 1, 4});
    ASSERT_TRUE(sp_bad.has_value());  // a NaN step passes the coincidence test
    EXPECT_THROW(natural_cubic_spline_eval(bad, *sp_bad, 0.5), InternalFault);
    // Evaluating with a knot vector whose size differs from the one the spline was built on
    // throws.
    EXPECT_THROW(natural_cubic_spline_eval(std::vector<double>{0, 1}, *sp, 0.5), InternalFault);
    // Value and knot vectors of different lengths throw at build time rather than returning an
    // error.
    EXPECT_THROW(natural_cubic_spline(s, std::vector<double>{0, 1}), InternalFault);
}

TEST(SplineCurve, BuildsOverChordLengthAndRejectsRepeatedPoints) {
    const PointList square{{0, 0}, {3, 4}, {3, 0}, {0, 0}};  // last equals first: still a curve
    auto curve = cubic_spline_curve_new(square);
    ASSERT_TRUE(curve.has_value());
    // Chords of 5, 4 and 3 between consecutive points accumulate to the knots 0, 5, 9, 12.
    EXPECT_EQ(curve->s, (std::vector<double>{0, 5, 9, 12}));
    ASSERT_EQ(curve->points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Point p = cubic_spline_curve_point(*curve, curve->s[i]);
        EXPECT_NEAR(p.x, square[i].x, 1e-12);
        EXPECT_NEAR(p.y, square[i].y, 1e-12);
    }
    // Two equal consecutive points give a zero chord step, so the build fails.
    EXPECT_FALSE(cubic_spline_curve_new({{0, 0}, {1, 0}, {1, 0}, {2, 1}}).has_value());
    EXPECT_FALSE(cubic_spline_curve_new({{0, 0}}).has_value());
    EXPECT_FALSE(cubic_spline_curve_new({}).has_value());
}
