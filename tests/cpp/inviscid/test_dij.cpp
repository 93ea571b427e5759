#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/fault.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/influence.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;
using kestrane::testing::WakeArrays;

namespace {

struct DijCase {
    InviscidSystem sys;
    WakeArrays wake;
    DijMatrix dij;
};

DijCase dij_case(const core::PointList& nodes, double alpha) {
    DijCase s{kestrane::testing::system_of(nodes), {}, {}};
    s.wake = kestrane::testing::streamline_wake(s.sys, alpha);
    auto dij = build_dij(s.sys, {s.wake.x, s.wake.y, s.wake.nx, s.wake.ny, s.wake.apanel});
    if (!dij) throw std::runtime_error("build_dij failed");
    s.dij = std::move(*dij);
    return s;
}

// Edge-speed variables of the flow at alpha with airfoil sources sa (one per
// node) and wake sources sw (one per wake point), from a fresh solve of the
// inviscid system with those sources on the right-hand side. The matrix is
// rebuilt from the stored factors and solved with full pivoting, so nothing of
// the matrix's own solve path is reused. Returns n node vorticities followed by
// the velocities along the wake points' normals (point 0 excluded: its row is
// the trailing-edge row by definition).
std::vector<double> resolved_speeds(const DijCase& s, double alpha, const std::vector<double>& sa,
                                    const std::vector<double>& sw) {
    const PanelGeometry& g = s.sys.geometry;
    const std::size_t n = g.n, nw = s.wake.x.size();
    std::vector<double> x_all(g.x), y_all(g.y), ap_all(g.apanel);
    x_all.insert(x_all.end(), s.wake.x.begin(), s.wake.x.end());
    y_all.insert(y_all.end(), s.wake.y.begin(), s.wake.y.end());
    ap_all.insert(ap_all.end(), s.wake.apanel.begin(), s.wake.apanel.end());
    const double ca = std::cos(alpha), sn = std::sin(alpha);

    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n) + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const PsilinResult r = psilin_stream(g, i, g.x[i], g.y[i], true);
        const WakeSourceInfluence w = wake_source_influence(x_all, y_all, ap_all, n, i, g.x[i], g.y[i], g.nx[i], g.ny[i]);
        double b = -g.y[i] * ca + g.x[i] * sn;
        for (std::size_t j = 0; j < n; ++j) b -= r.psi_d_source[j] * sa[j];
        for (std::size_t k = 0; k < nw; ++k) b -= w.psi_d_source[n + k] * sw[k];
        rhs[static_cast<Eigen::Index>(i)] = b;
    }
    if (const auto bp = te_bisector_point(g)) {
        // Node 0's equation is the mean of the two edge nodes' equations, and
        // the bisector condition, which sees the airfoil and the wake sources,
        // takes node n-1's place; an open edge blends it with the difference
        // of the two nodes' equations as the system's matrix row is blended.
        const double difference = rhs[static_cast<Eigen::Index>(n) - 1] - rhs[0];
        rhs[0] = (rhs[0] + rhs[static_cast<Eigen::Index>(n) - 1]) / 2.0;
        const PsilinResult r = psilin(g, n, bp->x, bp->y, bp->nx, bp->ny);
        const WakeSourceInfluence w = wake_source_influence(x_all, y_all, ap_all, n, n + nw, bp->x, bp->y, bp->nx, bp->ny);
        double b = -bp->ny * ca + bp->nx * sn;
        for (std::size_t j = 0; j < n; ++j) b -= r.vel_d_source[j] * sa[j];
        for (std::size_t k = 0; k < nw; ++k) b -= w.vel_d_source[n + k] * sw[k];
        rhs[static_cast<Eigen::Index>(n) - 1] = s.sys.edge_keep * b + s.sys.edge_difference * difference;
    }
    const Eigen::MatrixXd m = s.sys.lu.reconstructedMatrix();
    const Eigen::VectorXd u = Eigen::FullPivLU<Eigen::MatrixXd>(m).solve(rhs);

    std::vector<double> speeds(u.data(), u.data() + n);
    std::vector<double> gamma(speeds);
    for (std::size_t l = 1; l < nw; ++l) {
        const double px = s.wake.x[l], py = s.wake.y[l], nx = s.wake.nx[l], ny = s.wake.ny[l];
        const PsilinResult r = psilin(g, n + l, px, py, nx, ny);
        const WakeSourceInfluence w = wake_source_influence(x_all, y_all, ap_all, n, n + l, px, py, nx, ny);
        double v = ca * ny - sn * nx;
        for (std::size_t j = 0; j < n; ++j) v += r.vel_d_gamma[j] * gamma[j] + r.vel_d_source[j] * sa[j];
        for (std::size_t k = 0; k < nw; ++k) v += w.vel_d_source[n + k] * sw[k];
        speeds.push_back(v);
    }
    return speeds;
}

void expect_dij_predicts_resolve(const DijCase& s, double alpha) {
    const std::size_t n = s.sys.geometry.n, nw = s.wake.x.size();
    const double eps = 1e-3;
    std::vector<double> sa(n), sw(nw), zero_a(n, 0.0), zero_w(nw, 0.0);
    for (std::size_t j = 0; j < n; ++j) sa[j] = eps * (0.5 + std::sin(0.05 * static_cast<double>(j)));
    for (std::size_t k = 0; k < nw; ++k) sw[k] = eps * (1.0 + 0.1 * static_cast<double>(k));
    const std::vector<double> base = resolved_speeds(s, alpha, zero_a, zero_w);
    const std::vector<double> with = resolved_speeds(s, alpha, sa, sw);

    Eigen::VectorXd sigma(static_cast<Eigen::Index>(n + nw));
    for (std::size_t j = 0; j < n; ++j) sigma[static_cast<Eigen::Index>(j)] = sa[j];
    for (std::size_t k = 0; k < nw; ++k) sigma[static_cast<Eigen::Index>(n + k)] = sw[k];
    const Eigen::VectorXd predicted = s.dij * sigma;

    double scale = 0.0;
    for (Eigen::Index i = 0; i < predicted.size(); ++i) scale = std::fmax(scale, std::fabs(predicted[i]));
    ASSERT_GT(scale, 1e-4);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(with[i] - base[i], predicted[static_cast<Eigen::Index>(i)], 1e-8 * scale) << "node " << i;
    for (std::size_t l = 1; l < nw; ++l)
        EXPECT_NEAR(with[n + l - 1] - base[n + l - 1], predicted[static_cast<Eigen::Index>(n + l)], 1e-8 * scale)
            << "wake point " << l;
}

}  // namespace

TEST(SourceInfluence, SizeOrderingAndAirfoilBlock) {
    const DijCase s = dij_case(kestrane::testing::naca_nodes(2412), 0.05);
    const std::size_t n = s.sys.geometry.n, nw = s.wake.x.size();
    ASSERT_EQ(n, 245u);
    ASSERT_EQ(nw, 30u);  // n / 12 + 10 for a wake of one chord
    EXPECT_EQ(s.dij.rows(), static_cast<Eigen::Index>(n + nw));
    EXPECT_EQ(s.dij.cols(), static_cast<Eigen::Index>(n + nw));

    // Without a wake the matrix is the airfoil block, which also heads the full matrix.
    const std::vector<double> none;
    auto bare = build_dij(s.sys, {none, none, none, none, none});
    auto block = build_airfoil_source_influence(s.sys);
    ASSERT_TRUE(bare.has_value() && block.has_value());
    EXPECT_EQ(bare->rows(), static_cast<Eigen::Index>(n));
    EXPECT_EQ(*bare, *block);
    const double scale = block->cwiseAbs().maxCoeff();
    EXPECT_LT((s.dij.topLeftCorner(n, n) - *block).cwiseAbs().maxCoeff(), 1e-12 * scale);

    // The first wake row is the trailing-edge row, bit for bit.
    for (std::size_t j = 0; j < n + nw; ++j) EXPECT_EQ(s.dij(n, j), s.dij(n - 1, j)) << j;
}

TEST(SourceInfluence, PredictsTheResolvedEdgeSpeeds) {
    // Blunt trailing edge (default NACA 2412 and its streamline wake).
    expect_dij_predicts_resolve(dij_case(kestrane::testing::naca_nodes(2412), 0.05), 0.05);
    // Sharp trailing edge: the bisector row holds for airfoil and wake sources.
    const core::PointList sharp = kestrane::testing::closed_naca_nodes(0.12, 80);
    expect_dij_predicts_resolve(dij_case(sharp, 0.1), 0.1);
    // A sharp edge that is still open (6e-5 chord, below the sharp threshold):
    // the edge nodes' mean equation and the trailing-edge panel come in.
    const DijCase open_case = dij_case(kestrane::testing::opened_by(sharp, 6e-5), 0.1);
    ASSERT_TRUE(open_case.sys.geometry.sharp_te);
    ASSERT_GT(open_case.sys.geometry.te_gap, 5e-5);
    ASSERT_NE(open_case.sys.edge_difference, 0.0);  // the edge rows blend
    expect_dij_predicts_resolve(open_case, 0.1);
}

TEST(SourceInfluence, SharpEdgeBisectorStaysAtRestUnderWakeSources) {
    // The vorticity change that a wake column predicts must cancel, at the
    // control point inside a sharp edge, the velocity along the bisector that
    // the wake source induces there. That velocity is taken here by central
    // differences of the wake's stream function across the bisector, not from
    // the velocity kernel.
    const DijCase s = dij_case(kestrane::testing::closed_naca_nodes(0.21, 100), 0.1);
    const PanelGeometry& g = s.sys.geometry;
    const std::size_t n = g.n, nw = s.wake.x.size();
    const auto bp = te_bisector_point(g);
    ASSERT_TRUE(bp.has_value());
    std::vector<double> x_all(g.x), y_all(g.y), ap_all(g.apanel);
    x_all.insert(x_all.end(), s.wake.x.begin(), s.wake.x.end());
    y_all.insert(y_all.end(), s.wake.y.begin(), s.wake.y.end());
    ap_all.insert(ap_all.end(), s.wake.apanel.begin(), s.wake.apanel.end());
    const double h = 1e-7;
    auto wake_psi = [&](double sign) {
        return wake_source_influence(x_all, y_all, ap_all, n, n + nw, bp->x + sign * h * bp->nx,
                                     bp->y + sign * h * bp->ny, bp->nx, bp->ny).psi_d_source;
    };
    const std::vector<double> plus = wake_psi(1.0), minus = wake_psi(-1.0);
    const PsilinResult at = psilin(g, n, bp->x, bp->y, bp->nx, bp->ny);
    double largest = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {  // the wake panels nearest the edge matter most
        const double induced = (plus[n + k] - minus[n + k]) / (2.0 * h);
        double from_vorticity = 0.0;
        for (std::size_t m = 0; m < n; ++m) from_vorticity += at.vel_d_gamma[m] * s.dij(m, n + k);
        largest = std::fmax(largest, std::fabs(induced));
        EXPECT_NEAR(from_vorticity + induced, 0.0, 1e-5 * std::fabs(induced) + 1e-6) << "wake source " << k;
    }
    EXPECT_GT(largest, 0.1);  // the nearest wake sources do reach the control point
}

TEST(SourceInfluence, UniformMassChangesNoSpeed) {
    // Each block's rows sum to zero: a constant mass defect is no source.
    const DijCase s = dij_case(kestrane::testing::naca_nodes(2412), 0.05);
    const std::size_t n = s.sys.geometry.n, nw = s.wake.x.size();
    const double scale = s.dij.cwiseAbs().maxCoeff();
    for (std::size_t i = 0; i < n + nw; ++i) {
        EXPECT_NEAR(s.dij.row(i).head(n).sum(), 0.0, 1e-10 * scale) << i;
        EXPECT_NEAR(s.dij.row(i).tail(nw).sum(), 0.0, 1e-10 * scale) << i;
    }
}

TEST(SourceInfluence, WakePanelAngleConventionDoesNotMatter) {
    const DijCase s = dij_case(kestrane::testing::naca_nodes(2412, 60), 0.05);
    std::vector<double> turned(s.wake.apanel);
    for (double& a : turned) a -= 1.5707963267948966;  // the airfoil convention atan2(dx, -dy)
    turned[3] += 2.0;
    auto other = build_dij(s.sys, {s.wake.x, s.wake.y, s.wake.nx, s.wake.ny, turned});
    ASSERT_TRUE(other.has_value());
    const double scale = s.dij.cwiseAbs().maxCoeff();
    EXPECT_LT((*other - s.dij).cwiseAbs().maxCoeff(), 1e-10 * scale);
}

TEST(SourceInfluence, UnequalWakeArraysAreAnInternalFault) {
    const InviscidSystem sys = kestrane::testing::naca_system(12, 20);
    const std::vector<double> three{1.1, 1.2, 1.3}, two{1.0, 1.0};
    struct Case {
        int shorter;
        std::string message;
    };
    const Case cases[] = {{1, "wake_x and wake_y must have the same length"},
                          {2, "wake_x and wake_nx must have the same length"},
                          {3, "wake_x and wake_ny must have the same length"},
                          {4, "wake_x and wake_apanel must have the same length"}};
    for (const Case& c : cases) {
        std::vector<const std::vector<double>*> args{&three, &three, &three, &three, &three};
        for (int k = c.shorter; k < 5; ++k) args[static_cast<std::size_t>(k)] = &two;  // later ones short too
        try {
            (void)build_dij(sys, {*args[0], *args[1], *args[2], *args[3], *args[4]});
            ADD_FAILURE() << "no fault for " << c.message;
        } catch (const kestrane::InternalFault& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(SourceInfluence, SingularFactorsFail) {
    InviscidSystem sys = kestrane::testing::naca_system(12, 20);
    const Eigen::Index rows = sys.lu.matrixLU().rows();
    Eigen::MatrixXd m = sys.lu.reconstructedMatrix();
    m.row(rows - 1).setZero();  // no Kutta row
    sys.lu = SystemLu(m);
    ASSERT_TRUE(lu_has_zero_pivot(sys.lu));
    const auto w = kestrane::testing::streamline_wake(kestrane::testing::naca_system(12, 20), 0.0);
    auto full = build_dij(sys, {w.x, w.y, w.nx, w.ny, w.apanel});
    ASSERT_FALSE(full.has_value());
    EXPECT_TRUE(std::holds_alternative<SingularMatrix>(full.error()));
    EXPECT_FALSE(build_airfoil_source_influence(sys).has_value());
}
