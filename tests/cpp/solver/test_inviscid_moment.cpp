// Lift and pitching moment of the stand-alone solver against the exact
// potential flow about a cambered Joukowski section, and the moment against a
// separate integration of the solver's own pressures.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "solver/inviscid.hpp"

using namespace kestrane;

namespace {

using cplx = std::complex<double>;

// Joukowski map z = zeta + 1/zeta of the circle through zeta = 1 with centre
// (-0.08, 0.05). Nodes at equal steps of the circle angle from the trailing
// edge (node 0) over the upper side; the contour is left open, its last node
// one step short of the edge. Scaled, turned and moved so that the leading
// edge (the contour point farthest from the trailing edge) is (0, 0) and the
// trailing edge (1, 0).
core::PointList joukowski_nodes(int n) {
    const cplx centre(-0.08, 0.05);
    const double radius = std::abs(1.0 - centre);
    const double te_angle = std::arg(1.0 - centre);
    auto z = [&](double th) {
        const cplx zeta = centre + radius * cplx(std::cos(th), std::sin(th));
        return zeta + 1.0 / zeta;
    };
    const cplx z_te = z(te_angle);
    auto dist = [&](double th) { return std::abs(z(th) - z_te); };
    // Farthest point: the best of fine samples, then golden-section refinement.
    double best = te_angle + std::numbers::pi;
    for (int k = 0; k <= 20000; ++k) {
        const double th = te_angle + 2.0 * std::numbers::pi * k / 20000.0;
        if (dist(th) > dist(best)) best = th;
    }
    double lo = best - 1e-3, hi = best + 1e-3;
    const double gr = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int it = 0; it < 200; ++it) {
        const double a = hi - gr * (hi - lo), b = lo + gr * (hi - lo);
        if (dist(a) > dist(b)) hi = b; else lo = a;
    }
    const cplx z_le = z(0.5 * (lo + hi));
    core::PointList pts;
    for (int k = 0; k < n; ++k) {
        const cplx w = (z(te_angle + 2.0 * std::numbers::pi * k / n) - z_le) / (z_te - z_le);
        pts.push_back({w.real(), w.imag()});
    }
    return pts;
}

core::Body body_of(const core::PointList& pts) {
    auto body = core::body_new(pts);
    EXPECT_TRUE(body.has_value());
    return *body;
}

// -1/c times the integral over the closed loop of the nodes of cp (r - r_ref) . dr,
// with cp linear along each straight panel and r_ref = (0.25 c, 0), by
// two-point Gauss quadrature per panel (exact for the quadratic integrand).
double moment_of(const core::PointList& nodes, const std::vector<double>& cp, double chord) {
    const double g = 0.5 / std::sqrt(3.0);
    double sum = 0.0;
    const std::size_t n = nodes.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t a = k, b = (k + 1) % n;
        const double dx = nodes[b].x - nodes[a].x, dy = nodes[b].y - nodes[a].y;
        for (double u : {0.5 - g, 0.5 + g}) {
            const double c = cp[a] + u * (cp[b] - cp[a]);
            const double rx = nodes[a].x + u * dx - 0.25 * chord, ry = nodes[a].y + u * dy;
            sum += 0.5 * c * (rx * dx + ry * dy);
        }
    }
    return -sum / chord;
}

}  // namespace

TEST(InviscidMoment, JoukowskiSectionAgainstTheExactFlow) {
    // Exact values of the section above (circle theorem with the Kutta
    // condition, pressure integrated over the exact contour, moment about
    // (0.25, 0), positive nose up; checked against Blasius' theorem).
    struct Case {
        double alpha_deg, cl, cm;
    };
    const Case cases[] = {{0.0, 0.309007591105586, -0.072741636247110},
                          {4.0, 0.779019332288229, -0.074289553200453},
                          {8.0, 1.245235769590713, -0.075890977459265}};
    const core::PointList nodes = joukowski_nodes(240);
    const core::Body body = body_of(nodes);
    for (const Case& c : cases) {
        auto sol = solver::solve_inviscid(body, {c.alpha_deg * std::numbers::pi / 180.0, 1.0});
        ASSERT_TRUE(sol.has_value());
        ASSERT_EQ(sol->cp.size(), nodes.size());
        EXPECT_NEAR(sol->cl, c.cl, 3e-4 * c.cl) << "alpha " << c.alpha_deg;
        EXPECT_NEAR(sol->cm, c.cm, 1e-4) << "alpha " << c.alpha_deg;
    }
}

TEST(InviscidMoment, MomentIsTheIntegralOfTheLinearPressure) {
    struct Case {
        const char* name;
        core::PointList nodes;
        double alpha_deg;
    };
    const Case cases[] = {{"Joukowski", joukowski_nodes(120), 6.0},
                          {"NACA 2412", core::naca4_points(2412, 61), 4.0},
                          {"NACA 4415 at -5 deg", core::naca4_points(4415, 40), -5.0}};
    for (const Case& c : cases) {
        const core::Body body = body_of(c.nodes);
        auto sol = solver::solve_inviscid(body, {c.alpha_deg * std::numbers::pi / 180.0, 1.0});
        ASSERT_TRUE(sol.has_value());
        ASSERT_EQ(sol->cp.size(), c.nodes.size()) << c.name;
        EXPECT_NEAR(sol->cm, moment_of(c.nodes, sol->cp, core::body_chord(body)), 1e-13) << c.name;
    }
}
