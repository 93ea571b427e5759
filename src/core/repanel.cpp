#include "core/repanel.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/clamp.hpp"
#include "core/dorvo_spline.hpp"
#include "core/runtime/fault.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/stop_request.hpp"

namespace kestrane::core {

namespace {

constexpr std::size_t kNodeArrays = 8;  // z, W, W', sub, diag, super, rhs, dz

// Points between two polls of the stop request in the loops over nodes
// (a spline evaluation each): a few milliseconds.
constexpr std::size_t kPollMask = (std::size_t{1} << 15) - 1;

// Asks `stop` at every (kPollMask + 1)-th index.
inline void poll_at(const StopRequest& stop, std::size_t i) {
    if ((i & kPollMask) == 0) poll_stop(stop);
}

// A tridiagonal system held by its four diagonals; rows and sizes are the caller's.
struct Tridiagonal {
    std::vector<double> sub;
    std::vector<double> diag;
    std::vector<double> super;
    std::vector<double> rhs;

    explicit Tridiagonal(std::size_t n) : sub(n, 0.0), diag(n, 0.0), super(n, 0.0), rhs(n, 0.0) {}

    void set_row(std::size_t i, double a, double b, double c, double r) {
        sub[i] = a;
        diag[i] = b;
        super[i] = c;
        rhs[i] = r;
    }
};

// Forward elimination without pivoting, stopped at the first eliminated diagonal of
// magnitude below 1e-14; returns the index of that row (the size when none).
std::size_t eliminate(Tridiagonal& sys) {
    const std::size_t n = sys.diag.size();
    if (n == 0) return 0;
    if (std::fabs(sys.diag[0]) < 1e-14) return 0;
    for (std::size_t j = 1; j < n; ++j) {
        const double f = sys.sub[j] / sys.diag[j - 1];
        sys.diag[j] = sys.diag[j] - sys.super[j - 1] * f;
        sys.rhs[j] = sys.rhs[j] - f * sys.rhs[j - 1];
        if (std::fabs(sys.diag[j]) < 1e-14) return j;
    }
    return n;
}

// Back substitution after `eliminate`; rows from `stop` on get 0.
void back_substitute_into(const Tridiagonal& sys, std::size_t stop, std::vector<double>& out) {
    const std::size_t n = sys.diag.size();
    for (std::size_t k = n; k-- > 0;) {
        if (k >= stop) out[k] = 0.0;
        else if (k + 1 == n) out[k] = sys.rhs[k] / sys.diag[k];
        else out[k] = (sys.rhs[k] - sys.super[k] * out[k + 1]) / sys.diag[k];
    }
}

// The contour-tool spline of the curve's points over the same knots.
DorvoCurve reference_curve(const CubicSplineCurve& curve) {
    DorvoCurve dc;
    dc.s = curve.s;
    dc.x.reserve(curve.points.size());
    dc.y.reserve(curve.points.size());
    for (const Point& p : curve.points) {
        dc.x.push_back(p.x);
        dc.y.push_back(p.y);
    }
    dc.xs = dorvo_spline_derivatives(dc.s, dc.x);
    dc.ys = dorvo_spline_derivatives(dc.s, dc.y);
    return dc;
}

// Arc length of the leading edge: the contour point whose tangent is perpendicular to
// the line from the trailing-edge middle, from a scan for the first knot where the
// contour turns back towards it and a damped Newton refinement.
double leading_edge_arc(const DorvoCurve& c) {
    const std::size_t n = c.s.size();
    if (n < 5) return c.s[n / 2];

    const double xm = (c.x[0] + c.x[n - 1]) / 2.0;
    const double ym = (c.y[0] + c.y[n - 1]) / 2.0;
    std::size_t i = n / 2;
    for (std::size_t k = 2; k + 3 <= n; ++k) {
        if ((c.x[k] - xm) * (c.x[k + 1] - c.x[k]) + (c.y[k] - ym) * (c.y[k + 1] - c.y[k]) < 0.0) {
            i = k;
            break;
        }
    }
    double s_le = c.s[i];
    if (std::fabs(c.s[i] - c.s[i - 1]) < 1e-12) return s_le;  // a doubled, sharp leading edge

    const double tol = 1e-5 * (c.s[n - 1] - c.s[0]);
    for (int it = 0; it < 50; ++it) {
        const double X = dorvo_spline_eval_slices(c.s, c.x, c.xs, s_le);
        const double Y = dorvo_spline_eval_slices(c.s, c.y, c.ys, s_le);
        const double X1 = dorvo_spline_d1_slices(c.s, c.x, c.xs, s_le);
        const double Y1 = dorvo_spline_d1_slices(c.s, c.y, c.ys, s_le);
        const double X2 = dorvo_spline_d2_slices(c.s, c.x, c.xs, s_le);
        const double Y2 = dorvo_spline_d2_slices(c.s, c.y, c.ys, s_le);
        const double cx = X - xm;
        const double cy = Y - ym;
        const double f = cx * X1 + cy * Y1;
        const double fp = X1 * X1 + Y1 * Y1 + cx * X2 + cy * Y2;
        if (std::fabs(fp) < 1e-20) break;
        const double limit = 0.02 * std::fabs(cx + cy);
        const double step = clamp_nan_to_low(-f / fp, -limit, limit);
        s_le = s_le + step;
        if (std::fabs(step) < tol) break;
    }
    return s_le;
}

struct EdgeCurvature {
    double k_le;   // scaled curvature at the leading edge
    double k_avg;  // scaled curvature averaged over seven points around it
};

EdgeCurvature edge_curvature(const DorvoCurve& c, double s_le, double half) {
    EdgeCurvature e;
    e.k_le = std::fabs(dorvo_spline_curvature(c, s_le)) * half;
    const double spread = std::fmax(e.k_le, 20.0);
    double sum = 0.0;
    for (int j = -3; j <= 3; ++j) {
        const double u = s_le + ((static_cast<double>(j) / 3.0) * half) / spread;
        sum += std::fabs(dorvo_spline_curvature(c, u)) * half;
    }
    e.k_avg = sum / 7.0;
    return e;
}

// Interior smoothing row over the spacings a (left) and b (right) with mean m.
void set_smoothing_row(Tridiagonal& sys, std::size_t i, double a, double b, double m, double mu) {
    sys.sub[i] = -mu / (a * m);
    sys.diag[i] = mu * (1.0 / a + 1.0 / b) / m + 1.0;
    sys.super[i] = -mu / (b * m);
}

// Implicit smoothing of the weights with the leading-edge curvature held at s_le;
// `w` is left as it stands when the system is singular.
void smooth_weights(const std::vector<double>& s, double s_le, double k_le, double mu, std::vector<double>& w) {
    const std::size_t n = s.size();
    Tridiagonal sys(n);
    sys.set_row(0, 0.0, 1.0, 0.0, w[0]);
    sys.set_row(n - 1, 0.0, 1.0, 0.0, w[n - 1]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        sys.rhs[i] = w[i];
        const double a = s[i] - s[i - 1];
        const double b = s[i + 1] - s[i];
        const double m = (s[i + 1] - s[i - 1]) / 2.0;
        if (std::fabs(a) < 1e-12 || std::fabs(b) < 1e-12) {
            sys.diag[i] = 1.0;  // a corner keeps its weight
        } else {
            set_smoothing_row(sys, i, a, b, m, mu);
        }
    }

    // Hold the leading-edge weight: on a knot directly, between knots through the two rows around it.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (std::fabs(s[i] - s_le) < 1e-10) {
            sys.set_row(i, 0.0, 1.0, 0.0, k_le);
            continue;
        }
        if (s[i - 1] < s_le && s_le < s[i]) {
            if (i > 1 && std::fabs(s_le - s[i - 1]) > 1e-12 && std::fabs(s[i - 1] - s[i - 2]) > 1e-12) {
                const double a = s[i - 1] - s[i - 2];
                const double b = s_le - s[i - 1];
                const double m = (s_le - s[i - 2]) / 2.0;
                set_smoothing_row(sys, i - 1, a, b, m, mu);
                sys.super[i - 1] = 0.0;
                sys.rhs[i - 1] += k_le * mu / (b * m);
            }
            if (i + 1 < n && std::fabs(s[i] - s_le) > 1e-12 && std::fabs(s[i + 1] - s[i]) > 1e-12) {
                const double a = s[i] - s_le;
                const double b = s[i + 1] - s[i];
                const double m = (s[i + 1] - s_le) / 2.0;
                set_smoothing_row(sys, i, a, b, m, mu);
                sys.sub[i] = 0.0;
                sys.rhs[i] += k_le * mu / (a * m);
            }
            break;
        }
    }

    const std::size_t stop = eliminate(sys);
    if (stop < n) return;
    back_substitute_into(sys, n, w);
}

// Normalised curvature weights at the knots (steps: curvature, edge values, smoothing, scaling).
std::vector<double> curvature_weights(const DorvoCurve& c, std::uint64_t n_panels, const RepanelParams& params,
                                      const StopRequest& stop) {
    const std::size_t n = c.s.size();
    const double half = c.s[n - 1] / 2.0;
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        poll_at(stop, i);
        w[i] = std::fabs(dorvo_spline_curvature(c, c.s[i])) * half;
    }

    const double s_le = leading_edge_arc(c);
    const EdgeCurvature e = edge_curvature(c, s_le, half);
    const double k_te = std::fmax(e.k_avg, 10.0) * params.te_le_ratio;
    w[0] = k_te;
    w[n - 1] = k_te;

    if (n >= 3) {
        const double lambda = std::fmax(1.0 / std::fmax(e.k_avg, 20.0), 0.25 / (0.5 * static_cast<double>(n_panels)));
        const double mu = (lambda * half) * (lambda * half);
        smooth_weights(c.s, s_le, e.k_le, mu, w);
    }

    double w_max = 0.0;
    for (double v : w) w_max = std::fmax(w_max, std::fabs(v));
    w_max = std::fmax(w_max, 1e-10);
    for (double& v : w) v = v / w_max;
    return w;
}

// Node positions z_0 .. z_{m-1} on [0, total] by the spacing Newton iteration.
std::vector<double> node_positions(const DorvoSpline& W, double total, std::size_t m, const RepanelParams& params,
                                   const StopRequest& stop) {
    const double r = 2.0 * (params.te_spacing_ratio - 1.0) + 1.0;
    const double h = total / (2.0 * r + static_cast<double>(m - 3));
    // The arrays of many nodes take a while to clear: the stop is asked between them.
    std::vector<double> z(m);
    z[0] = 0.0;
    for (std::size_t i = 1; i + 1 < m; ++i) z[i] = (static_cast<double>(i - 1) + r) * h;
    z[m - 1] = total;

    const double c = 6.0 * params.curv_param;
    const bool end_ratio = std::fabs(r - 1.0) > 1e-10;
    poll_stop(stop);
    std::vector<double> wv(m);
    poll_stop(stop);
    std::vector<double> wd(m);
    poll_stop(stop);
    std::vector<double> dz(m);
    Tridiagonal sys(0);
    for (std::vector<double>* diagonal : {&sys.sub, &sys.diag, &sys.super, &sys.rhs}) {
        poll_stop(stop);
        diagonal->assign(m, 0.0);
    }

    for (int iter = 0; iter < 20; ++iter) {
        for (std::size_t i = 0; i < m; ++i) {
            poll_at(stop, i);
            wv[i] = dorvo_spline_eval(W, z[i]);
            wd[i] = dorvo_spline_d1(W, z[i]);
        }
        // q, and its derivatives by the two end positions, of the interval from z_j to z_{j+1}
        struct IntervalWeight {
            double q, e, g;
        };
        auto interval = [&](std::size_t j) {
            IntervalWeight iw{std::sqrt(wv[j] * wv[j] + wv[j + 1] * wv[j + 1]), 0.0, 0.0};
            if (iw.q > 1e-12) {
                iw.e = wv[j] * wd[j] / iw.q;
                iw.g = wv[j + 1] * wd[j + 1] / iw.q;
            }
            return iw;
        };

        sys.set_row(0, 0.0, 1.0, 0.0, 0.0);
        IntervalWeight left = interval(0);
        for (std::size_t i = 1; i + 1 < m; ++i) {
            const IntervalWeight right = interval(i);
            const double a = z[i] - z[i - 1];
            const double b = z[i] - z[i + 1];
            const double F = c * left.q + 1.0;
            const double G = c * right.q + 1.0;
            sys.set_row(i, c * a * left.e - F, F + G + c * (left.g * a + right.e * b), c * b * right.g - G,
                        -(F * a + G * b));
            left = right;
        }
        sys.set_row(m - 1, 0.0, 1.0, 0.0, 0.0);
        if (end_ratio) {
            sys.set_row(1, -1.0, 1.0 + r, -r, -((z[1] - z[0]) + r * (z[1] - z[2])));
            sys.set_row(m - 2, -r, 1.0 + r, -1.0, -((z[m - 2] - z[m - 1]) + r * (z[m - 2] - z[m - 3])));
        }

        poll_stop(stop);
        const std::size_t singular_row = eliminate(sys);
        poll_stop(stop);
        back_substitute_into(sys, singular_row, dz);
        poll_stop(stop);

        // Under-relaxation keeps every spacing between 0.2 and 4 times its old value.
        double omega = 1.0;
        double dmax = 0.0;
        for (std::size_t i = 1; i < m; ++i) {
            const double a = z[i] - z[i - 1];
            if (std::fabs(a) > 1e-12) {
                const double rho = 1.0 + omega * (dz[i] - dz[i - 1]) / a;
                if (rho > 4.0) omega = 3.0 * a / (dz[i] - dz[i - 1]);
                else if (rho < 0.2) omega = -0.8 * a / (dz[i] - dz[i - 1]);
            }
            dmax = std::fmax(dmax, std::fabs(dz[i - 1]));
        }
        for (std::size_t i = 1; i + 1 < m; ++i) z[i] = z[i] + omega * dz[i];
        if (dmax < 0.001) break;
    }
    return z;
}

}  // namespace

bool repanel_fits_in(std::size_t budget, std::uint64_t n_panels, std::size_t extra_per_point) {
    if (n_panels < 3) return fits_in(budget, 0, 2, sizeof(Point) + extra_per_point);
    std::size_t m = 0;
    if (n_panels > std::numeric_limits<std::size_t>::max() ||
        __builtin_mul_overflow(static_cast<std::size_t>(n_panels), std::size_t{5}, &m))
        return false;
    m -= 4;
    std::size_t nodes = 0;
    if (__builtin_mul_overflow(m, kNodeArrays * sizeof(double), &nodes)) return false;
    // The node arrays are freed before the caller makes its objects of the result.
    return fits_in(budget, nodes, static_cast<std::size_t>(n_panels), sizeof(Point)) &&
           fits_in(budget, 0, static_cast<std::size_t>(n_panels), sizeof(Point) + extra_per_point);
}

PointList curvature_panel_distribution(const CubicSplineCurve& curve, std::uint64_t n_panels,
                                       const RepanelParams& params, const StopRequest& stop) {
    const std::size_t n = curve.s.size();
    require(n >= 2 && curve.points.size() == n, "repaneling needs a curve of at least two points");
    const double total = curve.s[n - 1];
    if (n_panels < 3) return {cubic_spline_curve_point(curve, 0.0), cubic_spline_curve_point(curve, total)};

    std::size_t m = 0;
    require(n_panels <= std::numeric_limits<std::size_t>::max() &&
                !__builtin_mul_overflow(static_cast<std::size_t>(n_panels), std::size_t{5}, &m),
            "repaneling: n_panels too large (5 n_panels - 4 overflows)");
    m -= 4;
    // Touching arrays that exceed the memory available would end the process instead of
    // failing an allocation.
    require(repanel_fits_in(memory_budget(), n_panels, 0), "repaneling: n_panels too large for the memory available");

    const DorvoCurve ref = reference_curve(curve);
    const std::vector<double> w = curvature_weights(ref, n_panels, params, stop);
    const std::optional<DorvoSpline> W = dorvo_spline_new(ref.s, w);
    require(W.has_value(), "repaneling: no weight spline");

    const std::vector<double> z = node_positions(*W, total, m, params, stop);
    PointList out;
    out.reserve(static_cast<std::size_t>(n_panels));
    for (std::size_t j = 0; j < static_cast<std::size_t>(n_panels); ++j) {
        poll_at(stop, j);
        out.push_back(cubic_spline_curve_point(curve, z[5 * j]));
    }
    return out;
}

}  // namespace kestrane::core
