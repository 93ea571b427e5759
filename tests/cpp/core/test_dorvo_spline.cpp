/*
 * Tests the cubic Hermite spline routines: node derivatives come from dorvo_spline_derivatives,
 * and evaluation runs either through a DorvoSpline object or through the raw knot, value and
 * derivative slices. The tests check that the two forms agree bit for bit and that quadratics are
 * reproduced exactly. They also cover consistency with finite differences, the results and faults
 * on short or mismatched input, and the clamping of the interval search. The last tests cover
 * signed planar curvature over a DorvoCurve, including its speed floor, and spline_invert.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/dorvo_spline.hpp"
#include "core/runtime/fault.hpp"

using namespace kestrane;
using namespace kestrane::core;

// Here x = s² on unit knots, and the node derivatives {0, 2, 4} are exactly 2s. At 0.5 the spline
// therefore gives 0.25, 1 and 2, and the loop also probes points outside [0, 2].
TEST(DorvoSpline, SquareExampleInBothForms) {
    const std::vector<double> s{0, 1, 2};
    const std::vector<double> x{0, 1, 4};
    EXPECT_EQ(dorvo_spline_derivatives(s, x), (std::vector<double>{0, 2, 4}));
    auto sp = dorvo_spline_new(s, x);
    ASSERT_TRUE(sp.has_value());
    EXPECT_EQ(dorvo_spline_eval(*sp, 0.5), 0.25);
    EXPECT_EQ(dorvo_spline_d1(*sp, 0.5), 1.0);
    EXPECT_EQ(dorvo_spline_d2(*sp, 0.5), 2.0);
    for (double u : {-0.7, 0.0, 0.5, 1.0, 1.3, 2.0, 2.9}) {
        EXPECT_EQ(dorvo_spline_eval(*sp, u), dorvo_spline_eval_slices(s, x, sp->xs, u)) << u;
        EXPECT_EQ(dorvo_spline_d1(*sp, u), dorvo_spline_d1_slices(s, x, sp->xs, u)) << u;
        EXPECT_EQ(dorvo_spline_d2(*sp, u), dorvo_spline_d2_slices(s, x, sp->xs, u)) << u;
    }
}

// The zero-third-derivative ends reproduce any quadratic exactly, on uneven knots,
// inside the knots and in extrapolation.
TEST(DorvoSpline, ReproducesQuadraticOnUnevenKnots) {
    const std::vector<double> s{0.0, 0.2, 0.9, 1.0, 2.4, 3.0, 4.1};
    std::vector<double> x;
    for (double u : s) x.push_back(0.7 * u * u - 2.0 * u + 0.3);
    auto sp = dorvo_spline_new(s, x);
    ASSERT_TRUE(sp.has_value());
    // The node derivatives equal the exact slope 1.4 s - 2 at every knot, including the two ends.
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(sp->xs[i], 1.4 * s[i] - 2.0, 1e-12) << i;
    // A step of 0.137 from -0.5 to 4.6 lands on both extrapolation sides and inside every
    // interval.
    for (double u = -0.5; u <= 4.6; u += 0.137) {
        EXPECT_NEAR(dorvo_spline_eval(*sp, u), 0.7 * u * u - 2.0 * u + 0.3, 1e-12) << u;
        EXPECT_NEAR(dorvo_spline_d1(*sp, u), 1.4 * u - 2.0, 1e-11) << u;
        EXPECT_NEAR(dorvo_spline_d2(*sp, u), 1.4, 1e-10) << u;
    }
}

// On general data the derivatives agree with central differences of the value, and
// the cubic passes through its knots with continuous slope.
TEST(DorvoSpline, DerivativesMatchFiniteDifferences) {
    const std::vector<double> s{0.0, 0.4, 0.5, 1.3, 2.0};
    const std::vector<double> x{0.2, -0.3, 0.1, 1.9, 0.4};
    auto sp = dorvo_spline_new(s, x);
    ASSERT_TRUE(sp.has_value());
    // The cubic interpolates: each knot returns its own value.
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(dorvo_spline_eval(*sp, s[i]), x[i], 1e-14);
    // A central difference with h = 1e-6 has error of order h², far inside the tolerances below.
    const double h = 1e-6;
    for (double u : {0.1, 0.45, 0.8, 1.7, 1.95}) {
        const double fd1 = (dorvo_spline_eval(*sp, u + h) - dorvo_spline_eval(*sp, u - h)) / (2 * h);
        const double fd2 = (dorvo_spline_d1(*sp, u + h) - dorvo_spline_d1(*sp, u - h)) / (2 * h);
        EXPECT_NEAR(dorvo_spline_d1(*sp, u), fd1, 1e-7) << u;
        EXPECT_NEAR(dorvo_spline_d2(*sp, u), fd2, 1e-6) << u;
    }
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        // the slope at a knot is the node derivative from either side
        EXPECT_NEAR(dorvo_spline_d1(*sp, s[i]), sp->xs[i], 1e-12);
        // nextafter(s[i], -1.0) is the largest double below the knot, so it evaluates the left
        // interval's cubic at that knot.
        EXPECT_NEAR(dorvo_spline_d1(*sp, std::nextafter(s[i], -1.0)), sp->xs[i], 1e-8);
    }
    // third derivative zero at the ends: d2 constant across the first and last intervals' ends
    const double d2a = dorvo_spline_d2(*sp, s[0]);
    // Just below s[1] is still the first interval, so equal second derivatives at its two ends
    // mean the second derivative is constant there.
    const double d2b = dorvo_spline_d2(*sp, std::nextafter(s[1], -1.0));
    EXPECT_NEAR(d2a, d2b, 1e-9);
}

TEST(DorvoSpline, ShortInputs) {
    // Empty and one-point input both yield a single zero derivative, not an empty vector.
    EXPECT_EQ(dorvo_spline_derivatives(std::vector<double>{}, std::vector<double>{}), (std::vector<double>{0.0}));
    EXPECT_EQ(dorvo_spline_derivatives(std::vector<double>{1.0}, std::vector<double>{5.0}), (std::vector<double>{0.0}));
    const std::vector<double> s{1, 3};
    const std::vector<double> x{2, 6};
    // Two knots give the chord slope (6 - 2) / (3 - 1) = 2 at both ends, so the spline is a line:
    // it extrapolates to 8 at 4 and has zero second derivative.
    EXPECT_EQ(dorvo_spline_derivatives(s, x), (std::vector<double>{2, 2}));
    auto line = dorvo_spline_new(s, x);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(dorvo_spline_eval(*line, 2.0), 4.0);
    EXPECT_EQ(dorvo_spline_eval(*line, 4.0), 8.0);
    EXPECT_EQ(dorvo_spline_d2(*line, 2.0), 0.0);

    // The object form refuses one knot and mismatched lengths with an empty result, while the
    // slice forms below throw InternalFault instead.
    EXPECT_FALSE(dorvo_spline_new(std::vector<double>{1.0}, std::vector<double>{1.0}).has_value());
    EXPECT_FALSE(dorvo_spline_new(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1}).has_value());
    const std::vector<double> one{3.0};
    const std::vector<double> none{};
    // One knot evaluates to its constant value with zero slope; empty slices evaluate to 0.
    EXPECT_EQ(dorvo_spline_eval_slices(one, std::vector<double>{7.0}, std::vector<double>{0.0}, 9.0), 7.0);
    EXPECT_EQ(dorvo_spline_eval_slices(none, none, none, 9.0), 0.0);
    EXPECT_EQ(dorvo_spline_d1_slices(one, std::vector<double>{7.0}, std::vector<double>{0.0}, 9.0), 0.0);
    EXPECT_EQ(dorvo_spline_d2_slices(none, none, none, 9.0), 0.0);
    EXPECT_THROW(dorvo_spline_eval_slices(s, x, one, 1.0), InternalFault);
    EXPECT_THROW(dorvo_spline_derivatives(s, one), InternalFault);
}

TEST(DorvoSpline, IntervalSearch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> k{0, 1, 2, 3};
    struct Case {
        double u;
        std::size_t i;
    };
    // The result is the index of the interval's right knot. Points below the first knot clamp to
    // 1, and an interior knot belongs to the interval on its right (1 gives 2). Points at or
    // beyond the last knot, and NaN, give the last index 3.
    for (const Case c : {Case{-1, 1}, Case{0, 1}, Case{0.5, 1}, Case{1, 2}, Case{2, 3}, Case{2.5, 3}, Case{3, 3},
                         Case{5, 3}, Case{nan, 3}}) {
        EXPECT_EQ(dorvo_spline_interval(k, c.u), c.i) << c.u;
    }
    EXPECT_EQ(dorvo_spline_interval(std::vector<double>{0, 1}, 0.5), 1u);
    // With fewer than two knots the index is still 1.
    EXPECT_EQ(dorvo_spline_interval(std::vector<double>{0}, 0.5), 1u);
    EXPECT_EQ(dorvo_spline_interval(std::vector<double>{}, 0.5), 1u);
    auto sp = dorvo_spline_new(k, k);
    EXPECT_EQ(dorvo_spline_interval_of(*sp, 1.5), 2u);
}

namespace {

// Builds a curve whose x and y splines share the parameter s, with the node derivatives computed
// before s, x and y are moved in.
DorvoCurve curve_of(std::vector<double> s, std::vector<double> x, std::vector<double> y) {
    DorvoCurve c;
    c.xs = dorvo_spline_derivatives(s, x);
    c.ys = dorvo_spline_derivatives(s, y);
    c.s = std::move(s);
    c.x = std::move(x);
    c.y = std::move(y);
    return c;
}

}  // namespace

TEST(DorvoSpline, Curvature) {
    // For x = s and y = s² at s = 0.5, x' = y' = 1 and y'' = 2, so the curvature is 2 / 2^1.5,
    // positive for a left turn.
    const DorvoCurve parabola = curve_of({0, 1, 2}, {0, 1, 2}, {0, 1, 4});
    EXPECT_NEAR(dorvo_spline_curvature(parabola, 0.5), 2.0 / std::pow(2.0, 1.5), 1e-15);
    EXPECT_GT(dorvo_spline_curvature(parabola, 0.5), 0.0);

    // a circle of radius 2, counter-clockwise: curvature +1/2; clockwise: -1/2
    std::vector<double> s, x, y, yr;
    const int n = 41;
    for (int i = 0; i < n; ++i) {
        // 41 points cover one full turn, with s = 2θ the arc length of the radius-2 circle; the
        // last point repeats the first.
        const double th = 2.0 * M_PI * i / (n - 1);
        s.push_back(2.0 * th);
        x.push_back(2.0 * std::cos(th));
        y.push_back(2.0 * std::sin(th));
        yr.push_back(-2.0 * std::sin(th));
    }
    const DorvoCurve ccw = curve_of(s, x, y);
    const DorvoCurve cw = curve_of(s, x, yr);
    for (double u : {3.0, 6.1, 9.7}) {
        // the chord-length knots run slightly short of the arc: 0.1 % accuracy
        EXPECT_NEAR(dorvo_spline_curvature(ccw, u), 0.5, 1e-3) << u;
        EXPECT_NEAR(dorvo_spline_curvature(cw, u), -0.5, 1e-3) << u;
    }
    // A curve of one knot has curvature 0.
    EXPECT_EQ(dorvo_spline_curvature(DorvoCurve{{1.0}, {1.0}, {1.0}, {0.0}, {0.0}}, 1.0), 0.0);
}

// Both tangent components vanish at t = 0.5 of this interval while the second
// derivatives do not: the speed is floored at 0.001 d and the curvature stays finite.
TEST(DorvoSpline, CurvatureAtACuspUsesTheFlooredSpeed) {
    // d = 2; x: chord 0, g0 = 1, g1 = -1; y: chord 1, g0 = 1, g1 = 3
    const DorvoCurve cusp{{0.0, 2.0}, {0.0, 0.0}, {0.0, 1.0}, {0.5, -0.5}, {1.0, 2.0}};
    for (double u : {1.0, 1.0 + 1e-5, 1.0 - 3e-4}) {
        const double t = u / 2.0;
        // These are t-derivatives of the Hermite form chord·t + (3t² - 4t + 1) g0 + (3t - 2) t g1,
        // with the constant term omitted. At t = 0.5 both vanish: -0.25 + 0.25 = 0 and 1 - 0.25 -
        // 0.75 = 0.
        const double xt = 0.0 + (3 * t * t - 4 * t + 1) * 1.0 + (3 * t - 2) * t * -1.0;
        const double yt = 1.0 + (3 * t * t - 4 * t + 1) * 1.0 + (3 * t - 2) * t * 3.0;
        const double xtt = (6 * t - 4) * 1.0 + (6 * t - 2) * -1.0;
        const double ytt = (6 * t - 4) * 1.0 + (6 * t - 2) * 3.0;
        ASSERT_LT(std::hypot(xt, yt), 0.002) << u;
        // The denominator is the floored speed 0.001·d = 0.002 cubed, not the true speed.
        const double expected = (xt * ytt - yt * xtt) / std::pow(0.002, 3);
        const double k = dorvo_spline_curvature(cusp, u);
        EXPECT_TRUE(std::isfinite(k));
        EXPECT_NEAR(k, expected, 1e-6 * std::fabs(expected) + 1e-6) << u;
    }
    // At exactly t = 0.5 both tangent components are zero, so the numerator and the curvature are
    // exactly 0.
    EXPECT_EQ(dorvo_spline_curvature(cusp, 1.0), 0.0);
}

TEST(DorvoSpline, Inversion) {
    auto sq = dorvo_spline_new(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1, 4});
    ASSERT_TRUE(sq.has_value());
    // The search starts at parameter 1.0 and seeks the value 2.25, which it reaches at 1.5 because
    // 1.5² = 2.25.
    EXPECT_NEAR(spline_invert(*sq, 1.0, 2.25), 1.5, 1e-5);
    EXPECT_NEAR(dorvo_spline_eval(*sq, spline_invert(*sq, 1.9, 0.49)), 0.49, 1e-9);
    // A zero slope at the start returns the start unchanged.
    EXPECT_EQ(spline_invert(*sq, 0.0, 2.25), 0.0);    // zero slope at the start
    EXPECT_EQ(spline_invert(*sq, 1.25, -1.0), 1.25);  // x = s^2 never reaches -1: no convergence
}
