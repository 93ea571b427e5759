#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/runtime/fault.hpp"
#include "inviscid/influence.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;
using kestrane::testing::closed_naca_nodes;
using kestrane::testing::geometry_of;
using kestrane::testing::naca_nodes;

namespace {

struct FieldPoint {
    double x, y, nx, ny;
};

double max_abs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::fmax(m, std::fabs(e));
    return m;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
    return m;
}

// Fourth-order central difference of f along the direction of p, step h.
template <class F>
std::vector<double> directional_difference(const F& f, const FieldPoint& p, double h) {
    const std::vector<double> p2 = f(p.x + 2 * h * p.nx, p.y + 2 * h * p.ny);
    const std::vector<double> p1 = f(p.x + h * p.nx, p.y + h * p.ny);
    const std::vector<double> m1 = f(p.x - h * p.nx, p.y - h * p.ny);
    const std::vector<double> m2 = f(p.x - 2 * h * p.nx, p.y - 2 * h * p.ny);
    std::vector<double> d(p1.size());
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = (-p2[i] + 8.0 * p1[i] - 8.0 * m1[i] + m2[i]) / (12.0 * h);
    return d;
}

// Airfoil kernels: velocity sensitivities against differences of the
// stream-function sensitivities along the measuring direction; h well below
// the point's distance from the panels.
void expect_airfoil_velocities_match(const PanelGeometry& g, const FieldPoint& p, double h) {
    const std::size_t free_index = g.n + 7;
    const PsilinResult r = psilin(g, free_index, p.x, p.y, p.nx, p.ny);
    const auto fd_gamma = directional_difference(
        [&](double x, double y) { return psilin_stream(g, free_index, x, y, false).psi_d_gamma; }, p, h);
    const auto fd_source = directional_difference(
        [&](double x, double y) { return psilin_stream(g, free_index, x, y, true).psi_d_source; }, p, h);
    EXPECT_LT(max_diff(fd_gamma, r.vel_d_gamma), 1e-6 * std::fmax(1.0, max_abs(r.vel_d_gamma)))
        << "(" << p.x << ", " << p.y << ")";
    EXPECT_LT(max_diff(fd_source, r.vel_d_source), 1e-6 * std::fmax(1.0, max_abs(r.vel_d_source)))
        << "(" << p.x << ", " << p.y << ")";
    EXPECT_GT(max_abs(r.vel_d_gamma), 1e-3);
}

// The NACA 2412 nodes followed by a streamline wake, as combined arrays.
struct Combined {
    std::size_t n;
    std::vector<double> x, y, apanel;
};

Combined naca_with_wake() {
    const InviscidSystem sys = kestrane::testing::naca_system(2412, 60);
    const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.05);
    Combined c{sys.geometry.n, sys.geometry.x, sys.geometry.y, sys.geometry.apanel};
    c.x.insert(c.x.end(), w.x.begin(), w.x.end());
    c.y.insert(c.y.end(), w.y.begin(), w.y.end());
    c.apanel.insert(c.apanel.end(), w.apanel.begin(), w.apanel.end());
    return c;
}

}  // namespace

TEST(InfluenceKernels, AirfoilVelocitiesAreStreamFunctionDerivatives) {
    const PanelGeometry blunt = geometry_of(naca_nodes(2412));
    const std::size_t k = 40;
    // The source sensitivities carry rounding noise of about 1e-11 (large
    // cancelling terms on the short trailing-edge panels), so the step is as
    // large as the distance to the panels allows.
    struct Case {
        FieldPoint p;
        double h;
    };
    const Case cases[] = {
        {{0.3, 0.2, 0.6, 0.8}, 1e-3},     // above the section
        {{0.4, -0.1, 1.0, 0.0}, 1e-3},    // below it
        {{0.5, 0.02, 0.0, 1.0}, 3e-4},    // inside it
        {{1.2, -0.01, 0.6, -0.8}, 2e-5},  // in the wake region, near the lines the branch cuts take
        {{1.002, 0.0, 0.0, 1.0}, 2e-5},   // just behind the blunt edge, across the gap
        {{blunt.x[k] - 1e-3 * blunt.nx[k], blunt.y[k] - 1e-3 * blunt.ny[k], -blunt.ny[k], blunt.nx[k]}, 2e-5},
    };
    for (const Case& c : cases) expect_airfoil_velocities_match(blunt, c.p, c.h);

    // Sharp edge: at the bisector control point and behind the closed edge.
    const PanelGeometry sharp = geometry_of(closed_naca_nodes(0.12, 60));
    ASSERT_TRUE(sharp.sharp_te);
    const auto bp = te_bisector_point(sharp);
    ASSERT_TRUE(bp.has_value());
    // The control point lies about 4e-5 from the wedge's faces.
    expect_airfoil_velocities_match(sharp, {bp->x, bp->y, bp->nx, bp->ny}, 2e-7);
    expect_airfoil_velocities_match(sharp, {1.05, 0.003, 0.8, 0.6}, 1e-4);
}

TEST(InfluenceKernels, WakeVelocitiesAreStreamFunctionDerivatives) {
    const Combined c = naca_with_wake();
    const std::size_t N = c.x.size();
    const std::size_t free_index = N + 2;
    const FieldPoint points[] = {
        {0.5, 0.05, 0.0, 1.0},                   // over the section
        {1.3, 0.03, 0.6, 0.8},                   // above the wake
        {1.6, -0.04, 1.0, 0.0},                  // below the wake
        {c.x[N - 1] + 0.2, c.y[N - 1], 0.0, 1.0},  // beyond its end
    };
    for (const FieldPoint& p : points) {
        const WakeSourceInfluence r =
            wake_source_influence(c.x, c.y, c.apanel, c.n, free_index, p.x, p.y, p.nx, p.ny);
        const auto fd = directional_difference(
            [&](double x, double y) {
                return wake_source_influence(c.x, c.y, c.apanel, c.n, free_index, x, y, p.nx, p.ny).psi_d_source;
            },
            p, 1e-4);
        EXPECT_LT(max_diff(fd, r.vel_d_source), 1e-7 * std::fmax(1.0, max_abs(r.vel_d_source)))
            << "(" << p.x << ", " << p.y << ")";
        for (std::size_t j = 0; j < c.n; ++j) {
            EXPECT_EQ(r.psi_d_source[j], 0.0);
            EXPECT_EQ(r.vel_d_source[j], 0.0);
        }
    }
}

TEST(InfluenceKernels, NodeValuesAreTheLimitFromInside) {
    // On the contour the kernels drop the end terms of the field node; the
    // stream function there is the limit of free points approaching from
    // inside the section (the side the source sheet's jump is not on).
    const PanelGeometry g = geometry_of(naca_nodes(2412, 40));
    const std::size_t n = g.n;
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{39}, n - 2, n - 1}) {
        const PsilinResult at = psilin_stream(g, i, g.x[i], g.y[i], true);
        const double eps = 1e-10;
        const PsilinResult near =
            psilin_stream(g, n + 1, g.x[i] - eps * g.nx[i], g.y[i] - eps * g.ny[i], true);
        EXPECT_LT(max_diff(at.psi_d_gamma, near.psi_d_gamma), 1e-9) << i;
        EXPECT_LT(max_diff(at.psi_d_source, near.psi_d_source), 1e-7) << i;
        // Velocities at a node are finite.
        const PsilinResult v = psilin(g, i, g.x[i], g.y[i], g.nx[i], g.ny[i]);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_TRUE(std::isfinite(v.vel_d_gamma[j]) && std::isfinite(v.vel_d_source[j])) << i << " " << j;
        }
    }
}

TEST(InfluenceKernels, UniformMassHasNoInfluence) {
    // Each half panel spreads its source over three nodes with weights that sum
    // to zero: a uniform nodal value carries no source at all.
    const PanelGeometry g = geometry_of(naca_nodes(2412, 60));
    const Combined c = naca_with_wake();
    const FieldPoint points[] = {{0.3, 0.2, 0.6, 0.8}, {0.5, 0.02, 0.0, 1.0}, {1.2, -0.01, 0.6, -0.8},
                                 {g.x[30], g.y[30], g.nx[30], g.ny[30]}};
    for (const FieldPoint& p : points) {
        const PsilinResult r = psilin(g, g.n + 3, p.x, p.y, p.nx, p.ny);
        double psi = 0.0, vel = 0.0;
        for (std::size_t j = 0; j < g.n; ++j) {
            psi += r.psi_d_source[j];
            vel += r.vel_d_source[j];
        }
        EXPECT_NEAR(psi, 0.0, 1e-13 * max_abs(r.psi_d_source) * g.n);
        EXPECT_NEAR(vel, 0.0, 1e-13 * max_abs(r.vel_d_source) * g.n);

        const WakeSourceInfluence w = wake_source_influence(c.x, c.y, c.apanel, c.n, c.x.size() + 1,
                                                            p.x, p.y, p.nx, p.ny);
        double wpsi = 0.0, wvel = 0.0;
        for (std::size_t j = 0; j < c.x.size(); ++j) {
            wpsi += w.psi_d_source[j];
            wvel += w.vel_d_source[j];
        }
        EXPECT_NEAR(wpsi, 0.0, 1e-13 * max_abs(w.psi_d_source) * c.x.size());
        EXPECT_NEAR(wvel, 0.0, 1e-13 * max_abs(w.vel_d_source) * c.x.size());
    }
}

TEST(InfluenceKernels, PanelAngleShiftsOnlyTheStreamFunctionByAConstant) {
    PanelGeometry g = geometry_of(naca_nodes(2412, 40));
    const FieldPoint p1{0.3, 0.2, 0.6, 0.8};
    const FieldPoint p2{0.7, -0.3, 0.0, 1.0};
    const PsilinResult a1 = psilin(g, g.n + 1, p1.x, p1.y, p1.nx, p1.ny);
    const PsilinResult a2 = psilin(g, g.n + 1, p2.x, p2.y, p2.nx, p2.ny);
    g.apanel[17] += 0.7;
    const PsilinResult b1 = psilin(g, g.n + 1, p1.x, p1.y, p1.nx, p1.ny);
    const PsilinResult b2 = psilin(g, g.n + 1, p2.x, p2.y, p2.nx, p2.ny);
    EXPECT_LT(max_diff(a1.vel_d_source, b1.vel_d_source), 1e-12);
    EXPECT_LT(max_diff(a2.vel_d_source, b2.vel_d_source), 1e-12);
    EXPECT_EQ(a1.psi_d_gamma, b1.psi_d_gamma);
    double changed = 0.0;
    for (std::size_t j = 0; j < g.n; ++j) {
        const double d1 = b1.psi_d_source[j] - a1.psi_d_source[j];
        const double d2 = b2.psi_d_source[j] - a2.psi_d_source[j];
        EXPECT_NEAR(d1, d2, 1e-12) << j;  // the same shift for every field point
        changed = std::fmax(changed, std::fabs(d1));
    }
    EXPECT_GT(changed, 1e-4);
}

TEST(InfluenceKernels, AirfoilAndWakeSourceKernelsAgreeOnTheSameChain) {
    // The wake kernel run over the airfoil nodes as its chain sees the same
    // source panels as the airfoil kernel (no trailing-edge panel carries
    // sources). Velocities agree everywhere; stream functions agree where both
    // use the unreflected angles, at the nodes themselves.
    const PanelGeometry g = geometry_of(naca_nodes(2412, 60));
    const std::size_t n = g.n;
    for (std::size_t i : {std::size_t{0}, std::size_t{20}, std::size_t{59}, n - 1}) {
        const PsilinResult a = psilin(g, i, g.x[i], g.y[i], g.nx[i], g.ny[i]);
        const WakeSourceInfluence w = wake_source_influence(g.x, g.y, g.apanel, 0, i, g.x[i], g.y[i], g.nx[i], g.ny[i]);
        EXPECT_LT(max_diff(a.psi_d_source, w.psi_d_source), 1e-12 * max_abs(a.psi_d_source)) << i;
        EXPECT_LT(max_diff(a.vel_d_source, w.vel_d_source), 1e-12 * max_abs(a.vel_d_source)) << i;
    }
    for (const FieldPoint& p : {FieldPoint{0.3, 0.2, 0.6, 0.8}, FieldPoint{0.5, 0.01, 0.0, 1.0},
                                FieldPoint{1.3, -0.02, 1.0, 0.0}}) {
        const PsilinResult a = psilin(g, n + 4, p.x, p.y, p.nx, p.ny);
        const WakeSourceInfluence w = wake_source_influence(g.x, g.y, g.apanel, 0, n + 4, p.x, p.y, p.nx, p.ny);
        // Below a panel line the two kernels reach the same angle through
        // offsets 2 pi apart, which costs a few digits of rounding.
        EXPECT_LT(max_diff(a.vel_d_source, w.vel_d_source), 1e-10 * std::fmax(1.0, max_abs(a.vel_d_source)));
    }
}

TEST(InfluenceKernels, StreamVariantMatchesFullKernel) {
    const PanelGeometry g = geometry_of(naca_nodes(2412, 40));
    for (std::size_t fi : {std::size_t{5}, g.n + 2}) {
        const PsilinResult full = psilin(g, fi, g.x[5], g.y[5] + (fi == 5 ? 0.0 : 0.1), 0.0, 1.0);
        const PsilinResult with = psilin_stream(g, fi, g.x[5], g.y[5] + (fi == 5 ? 0.0 : 0.1), true);
        const PsilinResult without = psilin_stream(g, fi, g.x[5], g.y[5] + (fi == 5 ? 0.0 : 0.1), false);
        EXPECT_EQ(with.psi_d_gamma, full.psi_d_gamma);
        EXPECT_EQ(with.psi_d_source, full.psi_d_source);
        EXPECT_EQ(without.psi_d_gamma, full.psi_d_gamma);
        const std::vector<double> zeros(g.n, 0.0);
        EXPECT_EQ(without.psi_d_source, zeros);
        EXPECT_EQ(without.vel_d_source, zeros);
        EXPECT_EQ(without.vel_d_gamma, zeros);
        EXPECT_EQ(with.vel_d_source, zeros);
        EXPECT_EQ(with.vel_d_gamma, zeros);
    }
}

TEST(InfluenceKernels, TrailingEdgePanelTouchesOnlyTheEdgeNodes) {
    // The panel's sheets are weighted by the gap's normal and streamwise parts:
    // with both set to 0 the same geometry has no trailing-edge panel terms.
    const auto without_panel = [](PanelGeometry g) {
        g.te_gap_normal = 0.0;
        g.te_gap_stream = 0.0;
        return g;
    };
    PanelGeometry g = geometry_of(naca_nodes(2412, 40));
    const std::size_t n = g.n;
    const PsilinResult blunt = psilin(g, n + 1, 1.1, 0.02, 0.0, 1.0);
    const PsilinResult none = psilin(without_panel(g), n + 1, 1.1, 0.02, 0.0, 1.0);
    for (std::size_t j = 1; j + 1 < n; ++j) {
        EXPECT_EQ(blunt.psi_d_gamma[j], none.psi_d_gamma[j]);
        EXPECT_EQ(blunt.vel_d_gamma[j], none.vel_d_gamma[j]);
    }
    EXPECT_EQ(blunt.psi_d_source, none.psi_d_source);
    const double t0 = blunt.psi_d_gamma[0] - none.psi_d_gamma[0];
    const double t1 = blunt.psi_d_gamma[n - 1] - none.psi_d_gamma[n - 1];
    EXPECT_GT(std::fabs(t0), 1e-6);
    EXPECT_NEAR(t0, -t1, 1e-15);

    // An edge flagged sharp keeps the panel of its open gap: the kernels do not
    // read the flag.
    g.sharp_te = true;
    const PsilinResult sharp = psilin(g, n + 1, 1.1, 0.02, 0.0, 1.0);
    EXPECT_EQ(sharp.psi_d_gamma, blunt.psi_d_gamma);
    EXPECT_EQ(sharp.vel_d_gamma, blunt.vel_d_gamma);

    // Like an ordinary panel, one shorter than 1e-12 is skipped.
    PanelGeometry tiny = geometry_of(naca_nodes(2412, 40));
    tiny.y[n - 1] = tiny.y[0] - 0.9e-12;
    tiny.x[n - 1] = tiny.x[0];
    tiny.te_gap_normal = tiny.te_gap = 0.9e-12;
    tiny.sharp_te = true;
    const PsilinResult r = psilin(tiny, n + 1, 1.1, 0.02, 0.0, 1.0);
    EXPECT_EQ(r.psi_d_gamma, psilin(without_panel(tiny), n + 1, 1.1, 0.02, 0.0, 1.0).psi_d_gamma);
}

TEST(InfluenceKernels, MidpointsAndShortWakes) {
    const PanelGeometry g = geometry_of(naca_nodes(2412, 40));
    // At an airfoil panel's midpoint the midpoint logarithm is guarded.
    const double mx = (g.x[10] + g.x[11]) / 2.0, my = (g.y[10] + g.y[11]) / 2.0;
    const PsilinResult a = psilin(g, g.n + 1, mx, my, g.nx[10], g.ny[10]);
    for (double v : a.psi_d_source) ASSERT_TRUE(std::isfinite(v));

    // In the wake kernel it is not: the point's own panel gives -inf there.
    const std::vector<double> x{0.0, 1.0, 2.0, 3.0}, y{0.0, 0.0, 0.0, 0.0}, ap{0.0, 0.0, 0.0, 0.0};
    const WakeSourceInfluence w = wake_source_influence(x, y, ap, 0, 9, 1.5, 0.0, 0.0, 1.0);
    EXPECT_FALSE(std::all_of(w.psi_d_source.begin(), w.psi_d_source.end(), [](double v) { return std::isfinite(v); }));

    // A wake of one point has no panel.
    const std::vector<double> x1{0.0, 1.0, 2.0}, y1{0.0, 0.1, 0.0}, ap1{0.0, 0.0, 0.0};
    const WakeSourceInfluence one = wake_source_influence(x1, y1, ap1, 2, 0, 0.5, 0.5, 0.0, 1.0);
    EXPECT_EQ(one.psi_d_source, std::vector<double>(3, 0.0));
    EXPECT_EQ(one.vel_d_source, std::vector<double>(3, 0.0));
    EXPECT_THROW(wake_source_influence(x1, y, ap1, 2, 0, 0.5, 0.5, 0.0, 1.0), kestrane::InternalFault);
}
