// The vorticity stream-function kernel at the nodes against its integral,
// taken numerically: a panel from a to b carries vorticity that runs linearly
// from gamma_a to gamma_b, and vorticity gamma on a length ds at r' adds
// gamma ds ln|r - r'| / (2 pi) to the stream function at r. On contours with
// a concave corner some nodes lie on the outer side of a panel, within the
// strip the panel's normals at its two ends bound; the integral is smooth
// there like anywhere off the panel, and so must the kernel be.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/flap.hpp"
#include "inviscid/influence.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;

namespace {

// Stream function at (px, py) per unit vorticity at each node of the
// ordinary panels 0 .. n-2 (the trailing-edge panel left out), by five-point
// Gauss quadrature on eight pieces of every panel. Exact to rounding for
// panels well away from the point.
std::vector<double> quadrature_stream(const PanelGeometry& g, double px, double py) {
    static constexpr std::array<double, 5> t{-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                             0.9061798459386640};
    static constexpr std::array<double, 5> w{0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                             0.4786286704993665, 0.2369268850561891};
    const std::size_t n = g.n;
    std::vector<double> psi(n, 0.0);
    for (std::size_t a = 0; a + 1 < n; ++a) {
        const std::size_t b = a + 1;
        const double len = std::hypot(g.x[b] - g.x[a], g.y[b] - g.y[a]);
        const int pieces = 8;
        for (int k = 0; k < pieces; ++k) {
            for (std::size_t q = 0; q < t.size(); ++q) {
                const double u = (k + 0.5 + 0.5 * t[q]) / pieces;
                const double rx = px - (g.x[a] + u * (g.x[b] - g.x[a]));
                const double ry = py - (g.y[a] + u * (g.y[b] - g.y[a]));
                const double kernel = 0.5 * std::log(rx * rx + ry * ry) / (2.0 * std::numbers::pi);
                const double weight = w[q] * 0.5 * len / pieces;
                psi[a] += weight * (1.0 - u) * kernel;
                psi[b] += weight * u * kernel;
            }
        }
    }
    return psi;
}

core::PointList notched(core::PointList pts, std::size_t index, double depth) {
    pts[index].y -= depth;
    return pts;
}

core::PointList flapped(double hinge, double degrees) {
    auto pts = core::deflect_flap_geometry(kestrane::testing::naca_nodes(12), hinge, 0.5, degrees);
    if (!pts) throw std::runtime_error("flap failed");
    return *pts;
}

struct Contour {
    std::string name;
    core::PointList nodes;
};

}  // namespace

TEST(VortexKernel, NodeStreamFunctionIsTheIntegralOfItsVorticity) {
    // Ordinary sections and contours with concave corners: a point of the
    // upper surface moved into the section (a notch), and large flaps whose
    // surfaces face each other across the cove.
    const std::vector<Contour> contours = {
        {"naca 2412", kestrane::testing::naca_nodes(2412)},
        {"notch 0.005", notched(kestrane::testing::naca_nodes(2412), 60, 0.005)},
        {"notch 0.02", notched(kestrane::testing::naca_nodes(2412), 60, 0.02)},
        {"notch 0.03", notched(kestrane::testing::naca_nodes(2412), 60, 0.03)},
        {"flap 95", flapped(0.7, 95.0)},
        {"flap 110", flapped(0.7, 110.0)},
    };
    for (const Contour& c : contours) {
        const PanelGeometry g = kestrane::testing::geometry_of(c.nodes);
        const std::size_t n = g.n;
        for (std::size_t i = 0; i < n; ++i) {
            const PsilinResult r = psilin_stream(g, i, g.x[i], g.y[i], false);
            const std::vector<double> ref = quadrature_stream(g, g.x[i], g.y[i]);
            // Entries 0 and n-1 also hold the trailing-edge panel, and the
            // panels that end on node i have a logarithmic end point that the
            // quadrature does not resolve: compare the others.
            for (std::size_t j = 1; j + 1 < n; ++j) {
                if (j + 1 >= i && j <= i + 1) continue;
                ASSERT_NEAR(r.psi_d_gamma[j], ref[j], 1e-9) << c.name << ": node " << i << ", entry " << j;
            }
        }
    }
}

namespace {

// Lift of the node vorticities at alpha, by the trapezoid rule over the loop
// of the nodes (the trailing-edge gap included).
double lift_at(const InviscidSystem& sys, double alpha) {
    const PanelGeometry& g = sys.geometry;
    const std::size_t n = g.n;
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    double cl = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t a = k - 1, b = k % n;
        const double ga = ca * sys.gamma_0[a] + sa * sys.gamma_90[a];
        const double gb = ca * sys.gamma_0[b] + sa * sys.gamma_90[b];
        const double dx = g.x[b] - g.x[a], dy = g.y[b] - g.y[a];
        cl += (dx * ca + dy * sa) * ((1.0 - ga * ga) + (1.0 - gb * gb)) / 2.0;
    }
    return cl;
}

}  // namespace

TEST(VortexKernel, ANotchChangesTheViscousPathsInviscidLiftLittle) {
    // The viscous path's system on NACA 2412 with point 60 of the upper
    // surface (points about 0.011 apart there) moved into the section.
    const double alpha = 2.0 * 0.017453292519943295;
    const double clean = lift_at(kestrane::testing::naca_system(2412), alpha);
    ASSERT_NEAR(clean, 0.5, 0.05);
    for (const double depth : {0.005, 0.01, 0.02, 0.03}) {
        const InviscidSystem sys = kestrane::testing::system_of(notched(kestrane::testing::naca_nodes(2412), 60, depth));
        EXPECT_NEAR(lift_at(sys, alpha), clean, 0.03) << depth;
    }
}
