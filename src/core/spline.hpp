#pragma once
// Natural cubic spline of one value over a knot array, and the parametric curve
// x(s), y(s) over the cumulative chord length of a point list.
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry_error.hpp"
#include "core/point.hpp"

namespace kestrane::core {

// Piecewise cubic: on interval i, with t = s - s_i, a_i + b_i t + c_i t^2 + d_i t^3.
// One entry per knot interval; the knots are held by the builder.
struct CubicSpline {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> c;
    std::vector<double> d;
};

// Two natural splines over the cumulative chord length of `points`.
struct CubicSplineCurve {
    std::vector<double> s;  // n knots, s[0] = 0
    PointList points;       // copy of the n points
    CubicSpline x;
    CubicSpline y;
};

// Natural cubic spline (zero second derivative at both ends) through (knots[i], values[i]).
// Expects values.size() >= knots.size() (InternalFault otherwise).
// Fails with SplineInterpolation "need at least 2 points" (fewer than 2 knots),
// "coincident points" (2 knots closer than 1e-14) or "coincident knots in spline"
// (more knots, some step below 1e-14 in magnitude). Knots need not increase.
std::expected<CubicSpline, GeometryError> natural_cubic_spline(std::span<const double> knots,
                                                               std::span<const double> values);

// Value of `spline` (built on `knots`) at s; the end cubics extrapolate.
// The interval is the largest i with knots[i] <= s, clamped to [0, n-2].
// Throws InternalFault when the spline does not match the knots or the search meets a NaN.
double natural_cubic_spline_eval(std::span<const double> knots, const CubicSpline& spline, double s);

// Curve through `points`; empty when either spline cannot be built (fewer than
// two points, or two consecutive points closer than 1e-14 in chord length).
std::optional<CubicSplineCurve> cubic_spline_curve_new(const PointList& points);

// The curve point (x(s), y(s)).
Point cubic_spline_curve_point(const CubicSplineCurve& curve, double s);

}  // namespace kestrane::core
