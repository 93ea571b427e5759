#pragma once
// Cubic spline toolkit of the panel geometry: node derivatives with zero third
// derivative at both ends, evaluation of value, slope and curvature term, and
// the interval search. Free functions over plain slices so the same code can
// serve any contour spline of this kind.
#include <cstddef>
#include <span>
#include <vector>

namespace kestrane::inviscid {

// Node derivatives dv/ds of the cubic through (s[i], v[i]) with zero third
// derivative at both ends (n = s.size(), v holds at least n values).
// n < 2: n zeros; n = 2: the chord slope twice; n >= 3: the tridiagonal system
//   d0 + d1 = 2 (v1 - v0)/(s1 - s0),
//   h1 d[i-1] + 2 (h0 + h1) d[i] + h0 d[i+1] = 3 ((v[i]-v[i-1]) h1/h0 + (v[i+1]-v[i]) h0/h1),
//   d[n-2] + d[n-1] = 2 (v[n-1] - v[n-2])/(s[n-1] - s[n-2]),
// solved by elimination without pivoting (pivots are not checked).
// Throws InternalFault when v is shorter than s.
std::vector<double> spline_derivatives(std::span<const double> s, std::span<const double> v);

// Index i (1 <= i <= n-1) of the upper knot of the interval used for t:
// 1 for t <= s[0], n-1 for t >= s[n-1] (and for n < 3 or a NaN t), otherwise
// the bisection result. Throws InternalFault for fewer than 2 knots.
std::size_t spline_find_interval(double t, std::span<const double> s);

// Value at t of the cubic given by knots s, values v and node derivatives vp;
// the end intervals are extrapolated. Fewer than 2 knots: v[0].
// Throws InternalFault when s is empty or v, vp are shorter than s.
double spline_eval(double t, std::span<const double> s, std::span<const double> v,
                   std::span<const double> vp);

// First derivative at t (same conventions; fewer than 2 knots: 0).
double spline_deriv(double t, std::span<const double> s, std::span<const double> v,
                    std::span<const double> vp);

// Second derivative at t (same conventions; fewer than 2 knots: 0).
double spline_deriv2(double t, std::span<const double> s, std::span<const double> v,
                     std::span<const double> vp);

}  // namespace kestrane::inviscid
