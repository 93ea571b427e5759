#pragma once
// Cubic spline over an arc-length parameter for the contour tools: node derivatives
// with zero third derivative at both ends, Hermite evaluation with two derivatives,
// interval search, signed curvature of a plane curve and inversion x(s) = target.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrane::core {

// Knots, values and node derivatives dx/ds, all of the same length n >= 2.
struct DorvoSpline {
    std::vector<double> s;
    std::vector<double> x;
    std::vector<double> xs;
};

// A plane curve: knots, both coordinates and their node derivatives, all of one length.
struct DorvoCurve {
    std::vector<double> s;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> xs;
    std::vector<double> ys;
};

// Node derivatives of the cubic through (s_i, x_i) whose third derivative vanishes at
// both ends (a quadratic is reproduced exactly). One zero for fewer than two knots,
// the chord slope twice for two. No pivot test: coincident knots give values that are
// infinite or not numbers. Throws InternalFault when the lengths differ.
std::vector<double> dorvo_spline_derivatives(std::span<const double> s, std::span<const double> x);

// Spline through (s_i, x_i); empty for fewer than two knots or arrays of different length.
std::optional<DorvoSpline> dorvo_spline_new(std::span<const double> s, std::span<const double> x);

// Upper knot index i (1 <= i <= n-1) of the interval used at parameter u: 1 for fewer
// than two knots or u <= s_0, n - 1 for u >= s_{n-1}; a knot equal to u starts the
// interval. A u that is not a number selects n - 1.
std::size_t dorvo_spline_interval(std::span<const double> s, double u);
std::size_t dorvo_spline_interval_of(const DorvoSpline& spline, double u);

// Value, first and second derivative at u of the Hermite cubic through knots s,
// values x and node derivatives xs (the end cubics extrapolate). With fewer than two
// knots: the first value (0 when empty) and zero derivatives.
// Throws InternalFault when the three arrays differ in length.
double dorvo_spline_eval_slices(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                                double u);
double dorvo_spline_d1_slices(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                              double u);
double dorvo_spline_d2_slices(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                              double u);

double dorvo_spline_eval(const DorvoSpline& spline, double u);
double dorvo_spline_d1(const DorvoSpline& spline, double u);
double dorvo_spline_d2(const DorvoSpline& spline, double u);

// Signed curvature (x_t y_tt - y_t x_tt) / v^3 at u, positive where the curve turns
// counter-clockwise; the speed v is floored at 0.001 times the interval length.
// 0 with fewer than two knots.
double dorvo_spline_curvature(const DorvoCurve& curve, double u);

// Parameter s with x(s) = target by at most 10 Newton steps from s0, converged when
// a step is below 1e-5 of the knot range; s0 when the slope falls below 1e-30 or the
// steps do not converge.
double spline_invert(const DorvoSpline& spline, double s0, double target);

}  // namespace kestrane::core
