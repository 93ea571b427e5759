/*
 * Tests the cubic spline helpers. spline_derivatives turns knot positions and values into knot
 * slopes. spline_eval, spline_deriv and spline_deriv2 evaluate the piecewise Hermite cubic those
 * three arrays define, and spline_find_interval picks the segment a parameter falls in. The checks
 * cover exact reproduction of lines and quadratics, interpolation of given data at the knots,
 * results for zero, one and two knots, and InternalFault on mismatched or too short input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/runtime/fault.hpp"
#include "inviscid/panel_spline.hpp"

using namespace kestrane::inviscid;

// Knots double as values (v = s), with gaps from 0.1 to 1.5, so uneven spacing must still give
// slope 1 at every knot.
TEST(PanelSpline, StraightLineHasUnitSlopes) {
    const std::vector<double> s{0.0, 0.3, 1.1, 1.2, 2.5, 4.0};
    const std::vector<double> d = spline_derivatives(s, s);
    ASSERT_EQ(d.size(), s.size());
    for (double v : d) EXPECT_NEAR(v, 1.0, 1e-14);
}

TEST(PanelSpline, QuadraticIsReproducedOnUnevenKnots) {
    // v = s^2 - 2s lies in the spline space, and its third derivative is zero
    // at the ends, so slopes, values and curvature are exact up to rounding.
    const std::vector<double> s{-1.0, -0.2, 0.05, 0.9, 1.0, 2.7, 3.1, 5.0};
    std::vector<double> v;
    for (double t : s) v.push_back(t * t - 2.0 * t);
    const std::vector<double> d = spline_derivatives(s, v);
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(d[i], 2.0 * s[i] - 2.0, 1e-12) << i;
    // The probes include points outside the knots (-1.5 and 6.0), so the end segments, continued
    // past the knots, must also reproduce the quadratic.
    for (double t : {-1.5, -1.0, -0.7, 0.0, 0.5, 0.95, 2.0, 3.0, 4.4, 5.0, 6.0}) {
        EXPECT_NEAR(spline_eval(t, s, v, d), t * t - 2.0 * t, 1e-12) << t;
        EXPECT_NEAR(spline_deriv(t, s, v, d), 2.0 * t - 2.0, 1e-11) << t;
        EXPECT_NEAR(spline_deriv2(t, s, v, d), 2.0, 1e-10) << t;
    }
}

TEST(PanelSpline, HermiteValuesAndSlopesAtKnots) {
    // The slopes vp are arbitrary rather than the output of spline_derivatives, so the evaluators
    // must honour any given Hermite data.
    const std::vector<double> s{0.0, 1.0, 1.5, 3.0};
    const std::vector<double> v{0.0, 2.0, -1.0, 0.5};
    const std::vector<double> vp{1.0, -3.0, 0.25, 2.0};
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_NEAR(spline_eval(s[i], s, v, vp), v[i], 1e-15);
        EXPECT_NEAR(spline_deriv(s[i], s, v, vp), vp[i], 1e-14);
    }
    // Second derivative against a central difference of the slope.
    const double t = 2.2, h = 1e-6;
    // t = 2.2 lies inside the segment [1.5, 3.0], so the difference over t ± 1e-6 never straddles
    // a knot, where the second derivative may jump.
    EXPECT_NEAR(spline_deriv2(t, s, v, vp),
                (spline_deriv(t + h, s, v, vp) - spline_deriv(t - h, s, v, vp)) / (2 * h), 1e-6);
}

TEST(PanelSpline, FewKnots) {
    EXPECT_TRUE(spline_derivatives(std::vector<double>{}, std::vector<double>{}).empty());
    EXPECT_EQ(spline_derivatives(std::vector<double>{2.0}, std::vector<double>{5.0}),
              std::vector<double>{0.0});
    // With two knots, both slopes are the chord slope: (0 - 1) / (3 - 1) = -0.5.
    const std::vector<double> two = spline_derivatives(std::vector<double>{1.0, 3.0}, std::vector<double>{1.0, 0.0});
    EXPECT_EQ(two, (std::vector<double>{-0.5, -0.5}));
    const std::vector<double> one{2.0}, val{7.0}, der{0.0};
    // With a single knot, every t, here 9 against a knot at 2, gives the knot value and zero
    // derivatives.
    EXPECT_EQ(spline_eval(9.0, one, val, der), 7.0);
    EXPECT_EQ(spline_deriv(9.0, one, val, der), 0.0);
    EXPECT_EQ(spline_deriv2(9.0, one, val, der), 0.0);
    // Three knots against two values is an InternalFault.
    EXPECT_THROW(spline_derivatives(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1}),
                 kestrane::InternalFault);
    EXPECT_THROW(spline_eval(0.0, std::vector<double>{}, val, der), kestrane::InternalFault);
}

TEST(PanelSpline, FindInterval) {
    const std::vector<double> s{0.0, 1.0, 2.0, 3.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double t;
        std::size_t i;
    };
    // The result i names segment [s[i-1], s[i]], clamped to 1 .. 3. t = -1 gives 1. A knot such as
    // 1.0 belongs to the segment on its right, giving 2. t = 3.0, t = 5.0 and NaN all give the
    // last segment, 3.
    for (const Case c : {Case{-1.0, 1}, Case{0.0, 1}, Case{0.5, 1}, Case{1.0, 2}, Case{2.5, 3},
                         Case{3.0, 3}, Case{5.0, 3}, Case{nan, 3}}) {
        EXPECT_EQ(spline_find_interval(c.t, s), c.i) << c.t;
    }
    EXPECT_EQ(spline_find_interval(0.5, std::vector<double>{0.0, 1.0}), 1u);
    // One knot has no segment, so the search is an InternalFault.
    EXPECT_THROW(spline_find_interval(0.5, std::vector<double>{0.0}), kestrane::InternalFault);
}
