/*
 * Fits node derivatives to knots and values by solving one tridiagonal system, then evaluates each
 * interval as a Hermite cubic built from those derivatives. Every evaluator finds the interval
 * with dorvo_spline_interval, builds a HermiteInterval and divides its t-derivatives by powers of
 * the interval length. Curvature puts the x and y splines on one shared interval, and
 * spline_invert runs Newton steps on eval and d1. No state is kept between calls.
 */
#include "core/dorvo_spline.hpp"

#include <cmath>

#include "core/runtime/fault.hpp"

namespace kestrane::core {

namespace {

// The cubic of one interval in Hermite form: t in [0, 1] over the interval,
// g0 and g1 the end-slope corrections to the chord.
struct HermiteInterval {
    double d;   // interval length s_i - s_{i-1}
    double t;   // (u - s_{i-1}) / d
    double x0;  // x_{i-1}
    double x1;  // x_i
    double g0;
    double g1;
};

HermiteInterval hermite_interval(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                                 std::size_t i, double u) {
    HermiteInterval h;
    h.d = s[i] - s[i - 1];
    h.t = (u - s[i - 1]) / h.d;
    h.x0 = x[i - 1];
    h.x1 = x[i];
    // g0 and g1 are the end slopes in t units (d times dx/ds) minus the chord. For linear data
    // each end slope equals the chord slope, so g0 = g1 = 0 and the cubic reduces to linear
    // interpolation.
    h.g0 = h.d * xs[i - 1] - x[i] + x[i - 1];
    h.g1 = h.d * xs[i] - x[i] + x[i - 1];
    return h;
}

// d/dt of the cubic (not divided by the interval length). The curvature's sum
// (x_i - x_{i-1}) + B + C rounds the same as this C + (B + (x_i - x_{i-1})).
double hermite_dt(const HermiteInterval& h) {
    const double t = h.t;
    // Derivative of the value formula below: the g0 term (1-t)(t-t²) gives 3t²-4t+1 and the g1
    // term -t(t-t²) gives (3t-2)t. At t = 0 this is g0 + (x1 - x0) = d·xs_{i-1}.
    return (3.0 * t - 2.0) * t * h.g1 + ((3.0 * (t * t) - 4.0 * t + 1.0) * h.g0 + (h.x1 - h.x0));
}

// d2/dt2 of the cubic (not divided by the squared interval length).
double hermite_dtt(const HermiteInterval& h) {
    const double t = h.t;
    return (6.0 * t - 4.0) * h.g0 + (6.0 * t - 2.0) * h.g1;
}

void require_same_length(std::span<const double> s, std::span<const double> x, std::span<const double> xs) {
    require(x.size() == s.size() && xs.size() == s.size(), "spline arrays of different length");
}

}  // namespace

std::vector<double> dorvo_spline_derivatives(std::span<const double> s, std::span<const double> x) {
    require(x.size() == s.size(), "spline knots and values of different length");
    const std::size_t n = s.size();
    if (n < 2) return {0.0};
    if (n == 2) {
        const double slope = (x[1] - x[0]) / (s[1] - s[0]);
        return {slope, slope};
    }

    std::vector<double> sub(n, 0.0);
    std::vector<double> diag(n, 0.0);
    std::vector<double> super(n, 0.0);
    std::vector<double> rhs(n, 0.0);
    // First row xs_0 + xs_1 = 2·chord slope is the zero-third-derivative end. For x = s² on knots
    // 0, 1, 2 it gives 0 + 2 = 2·1.
    diag[0] = 1.0;
    super[0] = 1.0;
    rhs[0] = 2.0 * (x[1] - x[0]) / (s[1] - s[0]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double p = s[i] - s[i - 1];
        const double q = s[i + 1] - s[i];
        // Interior rows q·xs_{i-1} + 2(p+q)·xs_i + p·xs_{i+1} equal 3 times each chord slope
        // weighted by the opposite interval length; they make the second derivative continuous at
        // knot i.
        sub[i] = q;
        diag[i] = 2.0 * (p + q);
        super[i] = p;
        rhs[i] = 3.0 * ((x[i] - x[i - 1]) * q / p + (x[i + 1] - x[i]) * p / q);
    }
    sub[n - 1] = 1.0;
    diag[n - 1] = 1.0;
    rhs[n - 1] = 2.0 * (x[n - 1] - x[n - 2]) / (s[n - 1] - s[n - 2]);

    // Forward elimination without pivoting; a zero pivot from coincident knots spreads infinities
    // or NaN into every result.
    for (std::size_t j = 1; j < n; ++j) {
        const double f = sub[j] / diag[j - 1];
        diag[j] = diag[j] - super[j - 1] * f;
        rhs[j] = rhs[j] - f * rhs[j - 1];
    }
    std::vector<double> xs(n);
    xs[n - 1] = rhs[n - 1] / diag[n - 1];
    // k-- > 0 runs k from n-2 down to 0 without wrapping the unsigned counter.
    for (std::size_t k = n - 1; k-- > 0;) xs[k] = (rhs[k] - xs[k + 1] * super[k]) / diag[k];
    return xs;
}

std::optional<DorvoSpline> dorvo_spline_new(std::span<const double> s, std::span<const double> x) {
    if (s.size() < 2 || s.size() != x.size()) return std::nullopt;
    DorvoSpline sp;
    sp.s.assign(s.begin(), s.end());
    sp.x.assign(x.begin(), x.end());
    sp.xs = dorvo_spline_derivatives(s, x);
    return sp;
}

std::size_t dorvo_spline_interval(std::span<const double> s, double u) {
    const std::size_t n = s.size();
    // Below the first knot the first cubic is extrapolated.
    if (n < 2 || u <= s[0]) return 1;
    if (u >= s[n - 1] || n == 2) return n - 1;
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    // Keeps s[lo] <= u < s[hi]. With knots 0, 1, 2, 3 and u = 1: mid 1 sets lo = 1, mid 2 sets hi
    // = 2, so the result is 2 and the knot equal to u starts the interval.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (u < s[mid]) hi = mid;
        else lo = mid;
    }
    return hi;
}

std::size_t dorvo_spline_interval_of(const DorvoSpline& spline, double u) { return dorvo_spline_interval(spline.s, u); }

double dorvo_spline_eval_slices(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                                double u) {
    require_same_length(s, x, xs);
    if (s.size() < 2) return x.empty() ? 0.0 : x[0];
    const HermiteInterval h = hermite_interval(s, x, xs, dorvo_spline_interval(s, u), u);
    const double t = h.t;
    // At t = 0 the cubic term vanishes and the value is x0; at t = 1 it is x1.
    return ((1.0 - t) * h.g0 - t * h.g1) * (t - t * t) + ((1.0 - t) * h.x0 + t * h.x1);
}

double dorvo_spline_d1_slices(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                              double u) {
    require_same_length(s, x, xs);
    if (s.size() < 2) return 0.0;
    const HermiteInterval h = hermite_interval(s, x, xs, dorvo_spline_interval(s, u), u);
    return hermite_dt(h) / h.d;
}

double dorvo_spline_d2_slices(std::span<const double> s, std::span<const double> x, std::span<const double> xs,
                              double u) {
    require_same_length(s, x, xs);
    if (s.size() < 2) return 0.0;
    const HermiteInterval h = hermite_interval(s, x, xs, dorvo_spline_interval(s, u), u);
    return hermite_dtt(h) / (h.d * h.d);
}

double dorvo_spline_eval(const DorvoSpline& spline, double u) {
    return dorvo_spline_eval_slices(spline.s, spline.x, spline.xs, u);
}
double dorvo_spline_d1(const DorvoSpline& spline, double u) {
    return dorvo_spline_d1_slices(spline.s, spline.x, spline.xs, u);
}
double dorvo_spline_d2(const DorvoSpline& spline, double u) {
    return dorvo_spline_d2_slices(spline.s, spline.x, spline.xs, u);
}

double dorvo_spline_curvature(const DorvoCurve& curve, double u) {
    require_same_length(curve.s, curve.x, curve.xs);
    require_same_length(curve.s, curve.y, curve.ys);
    if (curve.s.size() < 2) return 0.0;
    const std::size_t i = dorvo_spline_interval(curve.s, u);
    const HermiteInterval hx = hermite_interval(curve.s, curve.x, curve.xs, i, u);
    const HermiteInterval hy = hermite_interval(curve.s, curve.y, curve.ys, i, u);
    const double x_t = hermite_dt(hx);
    const double y_t = hermite_dt(hy);
    const double x_tt = hermite_dtt(hx);
    const double y_tt = hermite_dtt(hy);
    // The floor is in t units, so 0.001·d matches a speed of 0.001 per unit s. It keeps v³ away
    // from zero where both derivatives vanish.
    const double v = std::fmax(std::sqrt(x_t * x_t + y_t * y_t), 0.001 * hx.d);
    // The t-derivatives are used without dividing by d: the factors d³ in the numerator and in v³
    // cancel.
    return (x_t * y_tt - y_t * x_tt) / (v * v * v);
}

double spline_invert(const DorvoSpline& spline, double s0, double target) {
    const std::size_t n = spline.s.size();
    const double range = n >= 2 ? spline.s[n - 1] - spline.s[0] : 0.0;
    double s = s0;
    for (int step_no = 0; step_no < 10; ++step_no) {
        const double value = dorvo_spline_eval(spline, s);
        const double slope = dorvo_spline_d1(spline, s);
        // A nearly flat spline gives no usable Newton step, so the start point is returned.
        if (std::fabs(slope) < 1e-30) return s0;
        const double step = -(value - target) / slope;
        s = s + step;
        // With a zero knot range this test never passes, so the loop ends after 10 steps and
        // returns s0.
        if (n >= 2 && range != 0.0 && std::fabs(step) / std::fabs(range) < 1e-5) return s;
    }
    return s0;
}

}  // namespace kestrane::core
