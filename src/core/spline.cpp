/*
 * Builds natural cubic splines and evaluates them, and joins two of them into a parametric curve.
 * The builder solves the tridiagonal system for the interior second-derivative coefficients with
 * one forward elimination sweep and a back substitution. It then forms the per-interval
 * coefficients a to d. Evaluation finds the interval by bisection over the same knots the spline
 * was built on. The curve keeps those knots in curve.s so that cubic_spline_curve_point can hand
 * them back to the evaluator.
 */
#include "core/spline.hpp"

#include <cmath>
#include <cstddef>

#include "core/runtime/fault.hpp"

namespace kestrane::core {

namespace {

GeometryError spline_failure(const char* text) { return GeometryError{SplineInterpolation{text}}; }

}  // namespace

std::expected<CubicSpline, GeometryError> natural_cubic_spline(std::span<const double> knots,
                                                               std::span<const double> values) {
    const std::size_t n = knots.size();
    require(values.size() >= n, "natural spline: fewer values than knots");
    if (n < 2) return std::unexpected(spline_failure("need at least 2 points"));

    CubicSpline sp;
    // With two knots the spline is the straight line through both points: c and d are 0.
    if (n == 2) {
        const double h = knots[1] - knots[0];
        if (std::fabs(h) < 1e-14) return std::unexpected(spline_failure("coincident points"));
        sp.a = {values[0]};
        sp.b = {(values[1] - values[0]) / h};
        sp.c = {0.0};
        sp.d = {0.0};
        return sp;
    }

    std::vector<double> h(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = knots[i + 1] - knots[i];
        // The step is checked by magnitude, so decreasing knots are accepted and only near-zero
        // steps fail.
        if (std::fabs(h[i]) < 1e-14) return std::unexpected(spline_failure("coincident knots in spline"));
    }

    // Second-derivative coefficients c_1 .. c_{n-2} from the tridiagonal system of
    // the n - 2 interior knots; c_0 = c_{n-1} = 0 (natural ends).
    const std::size_t rows = n - 2;
    std::vector<double> cp(rows);  // eliminated super-diagonal
    std::vector<double> rp(rows);  // eliminated right side
    // Row j belongs to knot j + 1: h_j c_j + 2 (h_j + h_{j+1}) c_{j+1} + h_{j+1} c_{j+2} = rhs,
    // with c_0 and c_{n-1} zero.
    for (std::size_t j = 0; j < rows; ++j) {
        const double sub = h[j];
        const double diag = 2.0 * (h[j] + h[j + 1]);
        const double super = h[j + 1];
        const double rhs = 3.0 * ((values[j + 2] - values[j + 1]) / h[j + 1] - (values[j + 1] - values[j]) / h[j]);
        if (j == 0) {
            cp[0] = super / diag;
            rp[0] = rhs / diag;
        } else {
            const double m = diag - cp[j - 1] * sub;
            // The last row has no super-diagonal, because c_{n-1} is 0.
            cp[j] = (j + 1 == rows) ? 0.0 : super / m;
            rp[j] = (rhs - sub * rp[j - 1]) / m;
        }
    }
    std::vector<double> c(n, 0.0);
    // For n = 3 there is one row, so c[1] = rhs / (2 (h0 + h1)) and the back-substitution loop
    // does not run.
    c[rows] = rp[rows - 1];
    // Runs k from rows - 2 down to 0. The post-decrement test stops at 0 without wrapping the
    // unsigned index.
    for (std::size_t k = rows - 1; k-- > 0;) c[k + 1] = rp[k] - cp[k] * c[k + 2];

    sp.a.resize(n - 1);
    sp.b.resize(n - 1);
    sp.c.resize(n - 1);
    sp.d.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        sp.a[i] = values[i];
        // b_i = (y_{i+1} - y_i) / h_i - h_i (2 c_i + c_{i+1}) / 3, the slope that makes the cubic
        // reach y_{i+1} at t = h_i.
        sp.b[i] = ((2.0 * c[i] + c[i + 1]) * h[i]) / (-3.0) + (values[i + 1] - values[i]) / h[i];
        sp.c[i] = c[i];
        // Chosen so that the second-derivative term reaches c_{i+1} at the interval's end.
        sp.d[i] = (c[i + 1] - c[i]) / (3.0 * h[i]);
    }
    return sp;
}

double natural_cubic_spline_eval(std::span<const double> knots, const CubicSpline& spline, double s) {
    const std::size_t n = knots.size();
    require(n >= 2 && spline.a.size() == n - 1 && spline.b.size() == n - 1 && spline.c.size() == n - 1 &&
                spline.d.size() == n - 1,
            "natural spline evaluated on knots it was not built on");
    require(!std::isnan(s), "natural spline evaluated at a parameter that is not a number");
    require(!std::isnan(knots[0]), "natural spline knot is not a number");

    // Largest i with knots[i] <= s (0 below the first knot), by bisection.
    std::size_t lo = 0;
    // The bisection keeps knots[lo] <= s < knots[hi], with lo staying 0 when s lies below the
    // first knot.
    std::size_t hi = n;  // knots[hi] > s, with knots[n] taken as +infinity
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // Each probed knot is checked, because a NaN compares false and would steer the search
        // silently.
        require(!std::isnan(knots[mid]), "natural spline knot is not a number");
        if (knots[mid] <= s) lo = mid;
        else hi = mid;
    }
    // For s at or beyond the last knot, lo is n - 1. Clamping it to n - 2 lets the last cubic
    // extrapolate: with n = 4, lo = 3 gives i = 2.
    const std::size_t i = lo < n - 2 ? lo : n - 2;

    const double t = s - knots[i];
    return spline.d[i] * (t * t * t) + (spline.c[i] * (t * t) + (spline.b[i] * t + spline.a[i]));
}

// Fewer than two points, or a repeated point (a zero chord step), make natural_cubic_spline fail
// and give nullopt.
std::optional<CubicSplineCurve> cubic_spline_curve_new(const PointList& points) {
    const std::size_t n = points.size();
    CubicSplineCurve curve;
    curve.s.resize(n);
    std::vector<double> xs(n);
    std::vector<double> ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
        if (i == 0) {
            curve.s[0] = 0.0;
        } else {
            const double dx = xs[i] - xs[i - 1];
            const double dy = ys[i] - ys[i - 1];
            curve.s[i] = curve.s[i - 1] + std::sqrt(dy * dy + dx * dx);
        }
    }
    // Both coordinates share the chord-length knots, so x and y use the same interval for any s.
    auto x = natural_cubic_spline(curve.s, xs);
    if (!x) return std::nullopt;
    auto y = natural_cubic_spline(curve.s, ys);
    if (!y) return std::nullopt;
    curve.points = points;
    curve.x = std::move(*x);
    curve.y = std::move(*y);
    return curve;
}

Point cubic_spline_curve_point(const CubicSplineCurve& curve, double s) {
    return Point{natural_cubic_spline_eval(curve.s, curve.x, s), natural_cubic_spline_eval(curve.s, curve.y, s)};
}

}  // namespace kestrane::core
