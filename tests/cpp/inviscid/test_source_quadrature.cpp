// The source kernels against the velocity of their source distribution,
// integrated numerically: a panel's source density is linear on each of its
// two halves, with the node values (mu_b - mu_m)/|b - m| at node a,
// (mu_b - mu_a)/|b - a| at the midpoint and (mu_p - mu_a)/|p - a| at node b
// (m = a - 1 and p = b + 1, or the panel's own ends at the ends of the chain).
// A unit source density on a length ds at r' moves the fluid at r with the
// velocity ds (r - r') / (2 pi |r - r'|^2).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "inviscid/influence.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;

namespace {

struct Chain {
    std::vector<double> x, y;
    std::size_t first, last;  // node range carrying the source panels
};

// Velocity along (ex, ey) at (px, py) of a unit mass at each node of the
// arrays (one entry per node; zero outside the chain), by five-point Gauss
// quadrature on four pieces of every half panel.
std::vector<double> quadrature_velocity(const Chain& c, double px, double py, double ex, double ey) {
    static constexpr std::array<double, 5> t{-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                             0.9061798459386640};
    static constexpr std::array<double, 5> w{0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                             0.4786286704993665, 0.2369268850561891};
    // I0, I1: integrals of (1 - u) K and u K over a segment, u from 0 to 1.
    auto segment = [&](double x1, double y1, double x2, double y2, double& i0, double& i1) {
        i0 = i1 = 0.0;
        const double len = std::hypot(x2 - x1, y2 - y1);
        const int pieces = 4;
        for (int k = 0; k < pieces; ++k) {
            for (std::size_t g = 0; g < t.size(); ++g) {
                const double u = (k + 0.5 + 0.5 * t[g]) / pieces;
                const double sx = x1 + u * (x2 - x1), sy = y1 + u * (y2 - y1);
                const double rx = px - sx, ry = py - sy;
                const double kernel = (rx * ex + ry * ey) / (2.0 * std::numbers::pi * (rx * rx + ry * ry));
                const double weight = w[g] * 0.5 * len / pieces;
                i0 += weight * (1.0 - u) * kernel;
                i1 += weight * u * kernel;
            }
        }
    };
    auto dist = [&](std::size_t i, std::size_t j) { return std::hypot(c.x[j] - c.x[i], c.y[j] - c.y[i]); };
    std::vector<double> v(c.x.size(), 0.0);
    for (std::size_t a = c.first; a < c.last; ++a) {
        const std::size_t b = a + 1;
        const std::size_t m = a == c.first ? a : a - 1;
        const std::size_t p = b == c.last ? b : b + 1;
        const double d_o = 1.0 / dist(a, b), dm = 1.0 / dist(m, b), dp = 1.0 / dist(a, p);
        const double xm = 0.5 * (c.x[a] + c.x[b]), ym = 0.5 * (c.y[a] + c.y[b]);
        double i0 = 0.0, i1 = 0.0;
        // First half: density (mu_b - mu_m) dm at node a, (mu_b - mu_a) d_o at the midpoint.
        segment(c.x[a], c.y[a], xm, ym, i0, i1);
        v[b] += i0 * dm + i1 * d_o;
        v[m] -= i0 * dm;
        v[a] -= i1 * d_o;
        // Second half: (mu_b - mu_a) d_o at the midpoint, (mu_p - mu_a) dp at node b.
        segment(xm, ym, c.x[b], c.y[b], i0, i1);
        v[b] += i0 * d_o;
        v[a] -= i0 * d_o + i1 * dp;
        v[p] += i1 * dp;
    }
    return v;
}

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::fmax(m, std::fabs(e));
    return m;
}

struct Probe {
    double x, y, nx, ny;  // point and measuring direction: velocity along (ny, -nx)
};

}  // namespace

TEST(SourceKernels, VelocitiesAreThoseOfTheHalfPanelDistribution) {
    // Cosine spacing: neighbouring panels differ in length near both edges, so
    // each of the three node weights of a half panel is seen.
    const InviscidSystem sys = kestrane::testing::naca_system(2412, 60);
    const PanelGeometry& g = sys.geometry;
    const std::size_t n = g.n;
    const Probe probes[] = {
        {0.3, 0.2, 0.6, 0.8},        // above the section
        {0.55, -0.12, 1.0, 0.0},     // below it
        {-0.08, 0.03, 0.0, 1.0},     // ahead of the nose
        {0.4, 0.03, -0.8, 0.6},      // inside the section
        {1.15, 0.04, 0.28, -0.96},   // behind the trailing edge
    };
    const Chain airfoil{g.x, g.y, 0, n - 1};
    for (const Probe& p : probes) {
        const PsilinResult r = psilin(g, n + 5, p.x, p.y, p.nx, p.ny);
        const std::vector<double> ref = quadrature_velocity(airfoil, p.x, p.y, p.ny, -p.nx);
        const double scale = max_abs(ref);
        ASSERT_GT(scale, 1e-2);
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_NEAR(r.vel_d_source[j], ref[j], 1e-10 * scale) << "(" << p.x << ", " << p.y << ") node " << j;
    }

    // The wake kernel on the streamline wake behind the section.
    const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.05);
    std::vector<double> x(g.x), y(g.y), ap(g.apanel);
    x.insert(x.end(), w.x.begin(), w.x.end());
    y.insert(y.end(), w.y.begin(), w.y.end());
    ap.insert(ap.end(), w.apanel.begin(), w.apanel.end());
    const Chain wake{x, y, n, x.size() - 1};
    const Probe wake_probes[] = {
        {1.2, 0.05, 0.0, 1.0},    // above the first wake panels
        {1.6, -0.06, 0.6, 0.8},   // below the wake
        {0.7, 0.1, 1.0, 0.0},     // over the section
        {2.3, 0.0, 0.0, 1.0},     // beyond the wake's end
    };
    for (const Probe& p : wake_probes) {
        const WakeSourceInfluence r = wake_source_influence(x, y, ap, n, x.size() + 3, p.x, p.y, p.nx, p.ny);
        const std::vector<double> ref = quadrature_velocity(wake, p.x, p.y, p.ny, -p.nx);
        const double scale = max_abs(ref);
        ASSERT_GT(scale, 1e-3);
        for (std::size_t j = 0; j < x.size(); ++j)
            EXPECT_NEAR(r.vel_d_source[j], ref[j], 1e-10 * scale) << "(" << p.x << ", " << p.y << ") point " << j;
    }
}

TEST(SourceKernels, FluxThroughACircleIsTheTotalSource) {
    // Gauss's theorem: the outward flux through any circle around the section
    // is the total source, the sum over the half panels of their length times
    // the mean of their end densities. Independent of the quadrature above;
    // the trapezoid rule on the circle converges spectrally.
    const PanelGeometry g = kestrane::testing::geometry_of(kestrane::testing::naca_nodes(4415, 40));
    const std::size_t n = g.n;
    auto dist = [&](std::size_t i, std::size_t j) { return std::hypot(g.x[j] - g.x[i], g.y[j] - g.y[i]); };
    // Total source of a unit mass at each node.
    std::vector<double> total(n, 0.0);
    for (std::size_t a = 0; a + 1 < n; ++a) {
        const std::size_t b = a + 1, m = a == 0 ? a : a - 1, p = b == n - 1 ? b : b + 1;
        const double half = 0.5 * dist(a, b);
        const double d_o = 1.0 / dist(a, b), dm = 1.0 / dist(m, b), dp = 1.0 / dist(a, p);
        // first half: (s_a + s_mid)/2, second half: (s_mid + s_b)/2
        total[b] += 0.5 * half * (dm + d_o) + 0.5 * half * d_o;
        total[m] -= 0.5 * half * dm;
        total[a] -= 0.5 * half * d_o + 0.5 * half * (d_o + dp);
        total[p] += 0.5 * half * dp;
    }
    const double radius = 1.5;
    const int count = 400;
    std::vector<double> flux(n, 0.0);
    for (int k = 0; k < count; ++k) {
        const double phi = 2.0 * std::numbers::pi * k / count;
        const double c = std::cos(phi), s = std::sin(phi);
        // Measuring direction (-s, c): the velocity along (c, s), outward.
        const PsilinResult r = psilin(g, n + 1, 0.5 + radius * c, radius * s, -s, c);
        for (std::size_t j = 0; j < n; ++j) flux[j] += r.vel_d_source[j] * radius * 2.0 * std::numbers::pi / count;
    }
    const double scale = max_abs(total);
    ASSERT_GT(scale, 0.1);
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(flux[j], total[j], 1e-10 * scale) << "node " << j;
}
