/*
 * Fits node slopes for a cubic Hermite spline through (s, v) by solving one tridiagonal system. It
 * then evaluates the value, slope and second derivative on the interval that spline_find_interval
 * picks. All three evaluations go through cubic_at, so they agree on the interval, including
 * extrapolation past either end knot.
 */
#include "inviscid/panel_spline.hpp"

#include "core/runtime/fault.hpp"

namespace kestrane::inviscid {

std::vector<double> spline_derivatives(std::span<const double> s, std::span<const double> v) {
    const std::size_t n = s.size();
    require(v.size() >= n, "spline_derivatives: fewer values than knots");
    if (n < 2) return std::vector<double>(n, 0.0);
    if (n == 2) {
        const double slope = (v[1] - v[0]) / (s[1] - s[0]);
        return {slope, slope};
    }

    std::vector<double> sub(n), diag(n), super(n), rhs(n);
    diag[0] = 1.0;
    super[0] = 1.0;
    rhs[0] = 2.0 * (v[1] - v[0]) / (s[1] - s[0]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = s[i] - s[i - 1];
        const double h1 = s[i + 1] - s[i];
        sub[i] = h1;
        diag[i] = 2.0 * (h0 + h1);
        super[i] = h0;
        rhs[i] = 3.0 * ((v[i] - v[i - 1]) * h1 / h0 + (v[i + 1] - v[i]) * h0 / h1);
    }
    sub[n - 1] = 1.0;
    diag[n - 1] = 1.0;
    rhs[n - 1] = 2.0 * (v[n - 1] - v[n - 2]) / (s[n - 1] - s[n - 2]);

    // Forward elimination, then back substitution; the system is diagonally
    // dominant for increasing knots, so no pivoting.
    for (std::size_t j = 1; j < n; ++j) {
        // Eliminates sub[j] against the already reduced row above; super is never changed, so only
        // diag and rhs carry the elimination forward.
        const double m = sub[j] / diag[j - 1];
        diag[j] -= m * super[j - 1];
        rhs[j] -= m * rhs[j - 1];
    }
    std::vector<double> d(n);
    d[n - 1] = rhs[n - 1] / diag[n - 1];
    for (std::size_t k = n - 1; k-- > 0;) d[k] = (rhs[k] - super[k] * d[k + 1]) / diag[k];
    return d;
}

std::size_t spline_find_interval(double t, std::span<const double> s) {
    const std::size_t n = s.size();
    require(n >= 2, "spline_find_interval: fewer than 2 knots");
    if (t <= s[0]) return 1;
    if (t >= s[n - 1] || n < 3) return n - 1;
    // Keeps s[lo] <= t < s[hi]. For example, s = {0, 1, 2, 3} and t = 1.5: mid 1 sets lo = 1, mid
    // 2 sets hi = 2, giving interval 2. A t on interior knot 1 also returns 2, the interval above
    // it.
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (s[mid] > t)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

namespace {

// The interval quantities shared by the three evaluations.
struct Cubic {
    double u, h, v0, v1, c1, c2;
};

Cubic cubic_at(double t, std::span<const double> s, std::span<const double> v,
               std::span<const double> vp) {
    const std::size_t i = spline_find_interval(t, s);
    const double h = s[i] - s[i - 1];
    // u is 0 at s[i-1] and 1 at s[i], and falls outside [0, 1] when t lies past an end knot.
    const double u = (t - s[i - 1]) / h;
    // c1 and c2 measure how far the node slopes depart from the chord: when vp[i-1] = vp[i] =
    // (v[i] - v[i-1])/h, both are 0 and the cubic is the straight line.
    const double c1 = h * vp[i - 1] - v[i] + v[i - 1];
    const double c2 = h * vp[i] - v[i] + v[i - 1];
    return {u, h, v[i - 1], v[i], c1, c2};
}

void check_sizes(std::span<const double> s, std::span<const double> v, std::span<const double> vp) {
    require(!s.empty(), "spline evaluation: no knots");
    require(v.size() >= s.size() && vp.size() >= s.size(),
            "spline evaluation: fewer values or derivatives than knots");
}

}  // namespace

double spline_eval(double t, std::span<const double> s, std::span<const double> v,
                   std::span<const double> vp) {
    check_sizes(s, v, vp);
    if (s.size() < 2) return v[0];
    const Cubic c = cubic_at(t, s, v, vp);
    const double u = c.u;
    // Since u - u*u vanishes at both ends, u = 0 gives v0 and u = 1 gives v1.
    return u * c.v1 + (1.0 - u) * c.v0 + (u - u * u) * ((1.0 - u) * c.c1 - u * c.c2);
}

double spline_deriv(double t, std::span<const double> s, std::span<const double> v,
                    std::span<const double> vp) {
    check_sizes(s, v, vp);
    if (s.size() < 2) return 0.0;
    const Cubic c = cubic_at(t, s, v, vp);
    const double u = c.u;
    // At u = 0 this reduces to (v1 - v0 + c1)/h = vp[i-1], and at u = 1 to (v1 - v0 + c2)/h =
    // vp[i].
    return (c.v1 - c.v0 + (1.0 - 4.0 * u + 3.0 * (u * u)) * c.c1 + u * (3.0 * u - 2.0) * c.c2) / c.h;
}

double spline_deriv2(double t, std::span<const double> s, std::span<const double> v,
                     std::span<const double> vp) {
    check_sizes(s, v, vp);
    if (s.size() < 2) return 0.0;
    const Cubic c = cubic_at(t, s, v, vp);
    const double u = c.u;
    return ((6.0 * u - 4.0) * c.c1 + (6.0 * u - 2.0) * c.c2) / (c.h * c.h);
}

}  // namespace kestrane::inviscid
