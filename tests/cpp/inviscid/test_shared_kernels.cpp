// Kernel evaluations shared between the steps of the viscous set-up (one
// evaluation for several directions, precomputed frames, the system's source
// right-hand sides, the wake trace's kernels reused by the speeds and DIJ) must
// give exactly the bits of the separate evaluations they replace.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/runtime/fault.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/influence.hpp"
#include "support/fresh_workspace.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;
using namespace kestrane::inviscid;
using kestrane::testing::closed_naca_nodes;
using kestrane::testing::naca_nodes;

namespace {

::testing::AssertionResult same_bits(std::span<const double> a, std::span<const double> b) {
    // Sizes are compared first so that indexing b[i] stays within range.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // memcmp compares bit patterns. Unlike ==, it tells -0.0 from 0.0 and does not make NaN
        // unequal to itself, which is what exact sharing of kernels requires.
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
            return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

template <class M>
::testing::AssertionResult same_matrix_bits(const M& a, const M& b) {
    // Once the shapes match, both matrices are compared as flat storage of a.size() entries. Both
    // have the same type M, so their storage orders agree.
    if (a.rows() != b.rows() || a.cols() != b.cols()) return ::testing::AssertionFailure() << "shapes differ";
    return same_bits(std::span<const double>(a.data(), static_cast<std::size_t>(a.size())),
                     std::span<const double>(b.data(), static_cast<std::size_t>(b.size())));
}

// A node list paired with a label for SCOPED_TRACE.
struct Section {
    const char* name;
    core::PointList nodes;
};

std::vector<Section> sections() {
    // The labels name a blunt section, a sharp closed one and a sharp one opened by a small gap,
    // so each trailing-edge kind is run.
    return {{"blunt NACA 2412", naca_nodes(2412, 60)},
            {"sharp closed 12 %", closed_naca_nodes(0.12, 50)},
            {"sharp 12 % open by 6e-5", kestrane::testing::opened_by(closed_naca_nodes(0.12, 50), 6e-5)}};
}

}  // namespace

// For each point, psilin runs once per direction: x, y and the point's normal. The two-direction
// psilin_velocities_into must reproduce the x and y parts bit for bit. The three-direction variant
// must also reproduce the normal parts.
TEST(SharedKernels, VelocityKernelsEqualPsilinAlongEachDirection) {
    for (const Section& sec : sections()) {
        SCOPED_TRACE(sec.name);
        const PanelGeometry g = kestrane::testing::geometry_of(sec.nodes);
        const AirfoilPanelFrames frames = airfoil_panel_frames(g);
        const std::size_t n = g.n;
        struct Point {
            std::size_t field_index;
            double x, y, nx, ny;
        };
        // Field indices of n and above mark off-body points. Index 7 evaluates at node 7 itself.
        const std::vector<Point> points{
            {n, g.te_x + 1e-4, g.te_y, 0.0, -1.0},            // just behind the edge
            {n + 3, 1.3, 0.02, 0.1, -0.99498743710662},       // wake-like, above the chord line
            {n + 5, 0.4, -0.3, -0.6, 0.8},                    // below the section
            {7, g.x[7], g.y[7], g.nx[7], g.ny[7]},            // a node
            {n + 9, (g.x[4] + g.x[5]) / 2.0, (g.y[4] + g.y[5]) / 2.0, 1.0, 0.0},  // a panel midpoint
        };
        // Both buffers are reused across points, so every call must overwrite its results
        // completely. Stale entries from an earlier point would break the bit comparison.
        PsilinVelocities two, three;
        for (const Point& p : points) {
            SCOPED_TRACE("field index " + std::to_string(p.field_index));
            const PsilinResult along_x = psilin(g, p.field_index, p.x, p.y, 1.0, 0.0);
            const PsilinResult along_y = psilin(g, p.field_index, p.x, p.y, 0.0, 1.0);
            const PsilinResult along_n = psilin(g, p.field_index, p.x, p.y, p.nx, p.ny);
            psilin_velocities_into(g, frames, p.field_index, p.x, p.y, two);
            psilin_velocities_into(g, frames, p.field_index, p.x, p.y, p.nx, p.ny, three);
            for (const PsilinVelocities* v : {&two, &three}) {
                EXPECT_TRUE(same_bits(v->along_x_d_gamma, along_x.vel_d_gamma));
                EXPECT_TRUE(same_bits(v->along_y_d_gamma, along_y.vel_d_gamma));
            }
            EXPECT_TRUE(same_bits(three.vel_d_gamma, along_n.vel_d_gamma));
            EXPECT_TRUE(same_bits(three.vel_d_source, along_n.vel_d_source));
            // The two-direction variant has no normal, so its normal-direction results must be n
            // zeros.
            const std::vector<double> zeros(n, 0.0);
            EXPECT_TRUE(same_bits(two.vel_d_gamma, zeros));
            EXPECT_TRUE(same_bits(two.vel_d_source, zeros));
        }
    }
    const PanelGeometry g = kestrane::testing::geometry_of(naca_nodes(12, 20));
    // Frames of a geometry built from other nodes do not belong to g, so the call is an
    // InternalFault.
    const AirfoilPanelFrames other = airfoil_panel_frames(kestrane::testing::geometry_of(naca_nodes(12, 21)));
    PsilinVelocities v;
    EXPECT_THROW(psilin_velocities_into(g, other, g.n, 1.1, 0.0, v), InternalFault);
}

TEST(SharedKernels, WakeFramesAndStreamVariantEqualTheDirectKernel) {
    const InviscidSystem sys = kestrane::testing::naca_system(2412, 60);
    const PanelGeometry& g = sys.geometry;
    const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.05);
    const std::size_t n = g.n;
    // The section's arrays and the wake's arrays are joined, so index n is the first wake point.
    std::vector<double> x(g.x), y(g.y), ap(g.apanel);
    x.insert(x.end(), w.x.begin(), w.x.end());
    y.insert(y.end(), w.y.begin(), w.y.end());
    ap.insert(ap.end(), w.apanel.begin(), w.apanel.end());
    const WakePanelFrames frames = wake_panel_frames(x, y, n);
    // nw wake points bound nw - 1 panels, one frame each.
    ASSERT_EQ(frames.panels.size(), w.x.size() - 1);

    struct Point {
        std::size_t field_index;
        double x, y, nx, ny;
    };
    // The points are airfoil node 3, wake point 4 at its own index, and two free points 0.01 below
    // and above wake point 6 that share index n + 40.
    const std::vector<Point> points{{3, g.x[3], g.y[3], g.nx[3], g.ny[3]},
                                    {n + 4, w.x[4], w.y[4], w.nx[4], w.ny[4]},
                                    {n + 40, w.x[6], w.y[6] - 0.01, 0.0, 1.0},  // free, below the wake
                                    {n + 40, w.x[6], w.y[6] + 0.01, 0.6, 0.8}};
    WakeSourceInfluence with_frames, stream;
    for (const Point& p : points) {
        SCOPED_TRACE("field index " + std::to_string(p.field_index));
        const WakeSourceInfluence direct = wake_source_influence(x, y, ap, n, p.field_index, p.x, p.y, p.nx, p.ny);
        wake_source_influence_into(x, y, ap, frames, p.field_index, p.x, p.y, p.nx, p.ny, with_frames);
        // The stream variant fills only psi. Its velocity part must be zeros over every point of
        // x.
        wake_source_stream_into(x, y, ap, frames, p.field_index, p.x, p.y, stream);
        EXPECT_TRUE(same_bits(with_frames.psi_d_source, direct.psi_d_source));
        EXPECT_TRUE(same_bits(with_frames.vel_d_source, direct.vel_d_source));
        EXPECT_TRUE(same_bits(stream.psi_d_source, direct.psi_d_source));
        EXPECT_TRUE(same_bits(stream.vel_d_source, std::vector<double>(x.size(), 0.0)));
    }

    // Frames of other arrays, and too few wake points for a panel.
    std::vector<double> shorter(x.begin(), x.end() - 1), shorter_y(y.begin(), y.end() - 1),
        shorter_ap(ap.begin(), ap.end() - 1);
    // Frames were built for the full arrays, so arrays one point shorter are an InternalFault.
    EXPECT_THROW(wake_source_stream_into(shorter, shorter_y, shorter_ap, frames, 0, 0.5, 0.5, stream),
                 InternalFault);
    // x and y of different lengths are an InternalFault.
    EXPECT_THROW(wake_panel_frames(x, shorter_y, n), InternalFault);
    // Starting the wake at the last point leaves one wake point and so no panel. The influence is
    // then zero at every point.
    const WakePanelFrames none = wake_panel_frames(x, y, x.size() - 1);
    EXPECT_TRUE(none.panels.empty());
    wake_source_influence_into(x, y, ap, none, 0, 0.5, 0.5, 0.0, 1.0, with_frames);
    EXPECT_TRUE(same_bits(with_frames.psi_d_source, std::vector<double>(x.size(), 0.0)));
}

TEST(SharedKernels, SystemSourceRightHandSidesGiveTheSameDij) {
    for (const Section& sec : sections()) {
        SCOPED_TRACE(sec.name);
        const InviscidSystem sys = kestrane::testing::system_of(sec.nodes);
        const Eigen::Index n = static_cast<Eigen::Index>(sys.geometry.n);
        // The stored source right-hand sides have n + 1 rows, one per equation, and n columns, one
        // per node source. The last equation's row is zero.
        ASSERT_EQ(sys.source_rhs.rows(), n + 1);
        ASSERT_EQ(sys.source_rhs.cols(), n);
        EXPECT_TRUE(sys.source_rhs.row(n).isZero(0.0));
        InviscidSystem bare = sys;  // as if put together without them
        // With source_rhs emptied, build_dij and build_airfoil_source_influence get no stored
        // right-hand sides from the system. Their results must still match the bits they give with
        // them.
        bare.source_rhs.resize(0, 0);

        const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.07);
        const auto kept = build_dij(sys, {w.x, w.y, w.nx, w.ny, w.apanel});
        const auto fresh = build_dij(bare, {w.x, w.y, w.nx, w.ny, w.apanel});
        ASSERT_TRUE(kept.has_value() && fresh.has_value());
        EXPECT_TRUE(same_matrix_bits(*kept, *fresh));
        const auto airfoil_kept = build_airfoil_source_influence(sys);
        const auto airfoil_fresh = build_airfoil_source_influence(bare);
        ASSERT_TRUE(airfoil_kept.has_value() && airfoil_fresh.has_value());
        EXPECT_TRUE(same_matrix_bits(*airfoil_kept, *airfoil_fresh));
        // DIJ's airfoil-by-airfoil block, its top-left n × n, is the airfoil source influence.
        EXPECT_TRUE(same_matrix_bits(DijMatrix(kept->topLeftCorner(n, n)), *airfoil_kept));

        // A right-hand side laid out in pivot order solves to the same bits.
        Eigen::MatrixXd b = sys.source_rhs.leftCols(7);
        Eigen::MatrixXd permuted(b.rows(), b.cols());
        // Row i goes where lu_pivot_row places it, so that the permuted solve receives the
        // right-hand side already in pivot order.
        for (Eigen::Index i = 0; i < b.rows(); ++i) permuted.row(lu_pivot_row(sys.lu, i)) = b.row(i);
        ASSERT_TRUE(lu_solve_in_place(sys.lu, b));
        ASSERT_TRUE(lu_solve_permuted_in_place(sys.lu, permuted));
        EXPECT_TRUE(same_matrix_bits(b, permuted));
    }
}

TEST(SharedKernels, WakeTraceKernelsServeTheSpeedsAndDij) {
    struct Case {
        const char* name;
        core::PointList nodes;
        double alpha_deg;
        double wake_length;
        std::size_t nw;
    };
    const std::vector<Case> cases{{"blunt NACA 2412", naca_nodes(2412, 60), 4.0, 1.0, 19},
                                  {"sharp closed 12 %", closed_naca_nodes(0.12, 50), -3.0, 1.5, 18},
                                  {"two wake points", naca_nodes(12, 13), 2.0, 0.0, 2},
                                  {"one wake point", naca_nodes(12, 7), 2.0, 0.0, 1},
                                  {"no wake", closed_naca_nodes(0.12, 6), 2.0, 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Default-constructed SolverConfig: every case starts from the same settings.
        const dorvo::SolverConfig config;
        auto start = dorvo::init_viscous_state(c.nodes, c.alpha_deg, config);
        ASSERT_TRUE(start.has_value());
        const InviscidSystem& sys = start->setup.system;
        dorvo::ViscousState separate = start->state;
        // The angle is set before the copy, so both paths start from identical state.
        dorvo::set_alpha(separate, separate.alpha);
        dorvo::ViscousState shared = separate;

        // Separate path: build the wake geometry, then its speeds. The shared path does both in
        // one call and also fills rows with the kernels it traced.
        dorvo::build_streamline_wake(separate, sys.geometry, c.wake_length);
        dorvo::set_wake_speeds(separate, sys);
        WakeRowKernels rows;
        dorvo::build_wake_with_speeds(shared, sys, c.wake_length, rows);
        // The expected counts include two, one and zero wake points, so the shared path is checked
        // at those small sizes too.
        ASSERT_EQ(shared.wake_x.size(), c.nw);

        // Pointers to members let one loop compare all ten wake arrays. The index f in the failure
        // message names the array.
        const std::vector<const std::vector<double> dorvo::ViscousState::*> fields{
            &dorvo::ViscousState::wake_x,    &dorvo::ViscousState::wake_y,     &dorvo::ViscousState::wake_s,
            &dorvo::ViscousState::wake_nx,   &dorvo::ViscousState::wake_ny,    &dorvo::ViscousState::wake_apanel,
            &dorvo::ViscousState::wake_q_0,  &dorvo::ViscousState::wake_q_90,  &dorvo::ViscousState::q_inv_wake,
            &dorvo::ViscousState::q_inv_wake_d_alpha};
        for (std::size_t f = 0; f < fields.size(); ++f)
            EXPECT_TRUE(same_bits(separate.*fields[f], shared.*fields[f])) << "field " << f;

        const auto& s = shared;
        const auto plain = build_dij(sys, {s.wake_x, s.wake_y, s.wake_nx, s.wake_ny, s.wake_apanel});
        const auto traced =
            build_dij(sys, {s.wake_x, s.wake_y, s.wake_nx, s.wake_ny, s.wake_apanel}, rows);
        ASSERT_TRUE(plain.has_value() && traced.has_value());
        // The traced row kernels must give the same DIJ as evaluating the kernels again.
        EXPECT_TRUE(same_matrix_bits(*plain, *traced));
    }
}

TEST(SharedKernels, WakeRowKernelsOfAnotherWakeAreAnInternalFault) {
    const InviscidSystem sys = kestrane::testing::naca_system(12, 20);
    const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.0);
    WakeRowKernels rows;
    rows.n = sys.geometry.n;
    // The rows declare one wake point fewer than w has, so they belong to another wake and are
    // rejected.
    rows.nw = w.x.size() - 1;
    rows.vel_d_source.assign(rows.n * rows.nw, 0.0);
    rows.vel_d_gamma.assign(rows.n * rows.nw, 0.0);
    EXPECT_THROW((void)build_dij(sys, {w.x, w.y, w.nx, w.ny, w.apanel}, rows), InternalFault);
}

TEST(SharedKernels, WakeRowsAreTheDirectVelocitiesPlusTheCouplingSummedInOrder) {
    // Wake row l: the direct source velocities plus, per column j, the sum over
    // m = 0 .. n-1 in this order of vel_d_gamma(l, m) DIJ(m, j), added last.
    // Row and column counts leave remainders of the summation tiles.
    for (const Section& sec : sections()) {
        SCOPED_TRACE(sec.name);
        const InviscidSystem sys = kestrane::testing::system_of(sec.nodes);
        const PanelGeometry& g = sys.geometry;
        const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.03);
        const std::size_t n = g.n, nw = w.x.size(), N = n + nw;
        // N and nw - 1 not multiples of four: the summation tiles run with remainders.
        ASSERT_NE(N % 4, 0u);
        ASSERT_NE((nw - 1) % 4, 0u);
        const auto dij = build_dij(sys, {w.x, w.y, w.nx, w.ny, w.apanel});
        ASSERT_TRUE(dij.has_value());
        std::vector<double> x(g.x), y(g.y), ap(g.apanel);
        x.insert(x.end(), w.x.begin(), w.x.end());
        y.insert(y.end(), w.y.begin(), w.y.end());
        ap.insert(ap.end(), w.apanel.begin(), w.apanel.end());
        // Wake rows start at l = 1. Row n, the first wake point, is checked below against row n -
        // 1.
        for (std::size_t l = 1; l < nw; ++l) {
            const PsilinResult r = psilin(g, n + l, w.x[l], w.y[l], w.nx[l], w.ny[l]);
            const WakeSourceInfluence ws = wake_source_influence(x, y, ap, n, n + l, w.x[l], w.y[l], w.nx[l], w.ny[l]);
            std::vector<double> expected(N), actual(N);
            for (std::size_t j = 0; j < N; ++j) {
                double sum = 0.0;
                // m runs upward from 0, the order the sum must be taken in. Floating-point
                // addition is order dependent, so any other order could change the bits.
                for (std::size_t m = 0; m < n; ++m)
                    sum += r.vel_d_gamma[m] * (*dij)(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(j));
                // Airfoil columns take psilin's direct source velocity. Wake columns take the wake
                // source kernel's.
                const double direct = j < n ? r.vel_d_source[j] : ws.vel_d_source[j];
                expected[j] = direct + sum;
                actual[j] = (*dij)(static_cast<Eigen::Index>(n + l), static_cast<Eigen::Index>(j));
            }
            EXPECT_TRUE(same_bits(actual, expected)) << "wake row " << l;
        }
        // The first wake point's DIJ row must equal the last airfoil node's row.
        EXPECT_TRUE(same_matrix_bits(DijMatrix(dij->row(static_cast<Eigen::Index>(n))),
                                     DijMatrix(dij->row(static_cast<Eigen::Index>(n - 1)))));
    }
}

namespace {

// The copy loses one node, shifting the node count by one to reach another remainder modulo four.
core::PointList without_node(core::PointList nodes, std::size_t i) {
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    return nodes;
}

// DIJ's airfoil rows the plain way: one solve of the (n+1) x N right-hand side
// of the sources of all N points, in equation order, with the system's factors.
Eigen::MatrixXd airfoil_rows_in_one_solve(const InviscidSystem& sys, const kestrane::testing::WakeArrays& w) {
    const PanelGeometry& g = sys.geometry;
    const std::size_t n = g.n, nw = w.x.size(), N = n + nw;
    const auto at = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
    std::vector<double> x(g.x), y(g.y), ap(g.apanel);
    x.insert(x.end(), w.x.begin(), w.x.end());
    y.insert(y.end(), w.y.begin(), w.y.end());
    ap.insert(ap.end(), w.apanel.begin(), w.apanel.end());
    const WakePanelFrames frames = wake_panel_frames(x, y, n);
    // One row per equation (n node rows plus one extra) and one column per source, over all N
    // points.
    Eigen::MatrixXd rhs(at(n) + 1, at(N));
    rhs.leftCols(at(n)) = sys.source_rhs;
    WakeSourceInfluence buffer;
    for (std::size_t i = 0; i < n; ++i) {
        // Each node row gets minus the stream-function derivative of each wake source, evaluated
        // at that node with the node's own index.
        wake_source_stream_into(x, y, ap, frames, i, g.x[i], g.y[i], buffer);
        for (std::size_t k = 0; k < nw; ++k) rhs(at(i), at(n + k)) = -buffer.psi_d_source[n + k];
    }
    // With a bisector point, row 0 becomes the mean of rows 0 and n - 1 for the wake columns. Row
    // n - 1 is then replaced by minus the wake sources' velocity at the bisector point, taken with
    // field index N. The mean reads row n - 1 before it is overwritten, so these two steps cannot
    // be swapped.
    if (const auto bp = te_bisector_point(g)) {
        for (std::size_t k = 0; k < nw; ++k)
            rhs(0, at(n + k)) = (rhs(0, at(n + k)) + rhs(at(n - 1), at(n + k))) / 2.0;
        wake_source_influence_into(x, y, ap, frames, N, bp->x, bp->y, bp->nx, bp->ny, buffer);
        for (std::size_t k = 0; k < nw; ++k) rhs(at(n - 1), at(n + k)) = -buffer.vel_d_source[n + k];
    }
    // The extra equation's row is zero in the wake columns, as it is in the stored airfoil
    // columns.
    for (std::size_t k = 0; k < nw; ++k) rhs(at(n), at(n + k)) = 0.0;
    // A failed solve throws, and the test using this result then fails.
    if (!lu_solve_in_place(sys.lu, rhs)) throw std::runtime_error("singular system");
    // The solution's last row, the extra unknown, is dropped, leaving the n airfoil rows of DIJ.
    return rhs.topRows(at(n));
}

WakeRowKernels wake_row_kernels(const PanelGeometry& g, const kestrane::testing::WakeArrays& w) {
    const std::size_t n = g.n, nw = w.x.size();
    // Flat n × nw arrays, with wake row l starting at l × n. Row 0 stays zero.
    WakeRowKernels rows{n, nw, std::vector<double>(nw * n, 0.0), std::vector<double>(nw * n, 0.0)};
    for (std::size_t l = 1; l < nw; ++l) {
        // Each wake point l is evaluated at its own index n + l, along its normal.
        const PsilinResult r = psilin(g, n + l, w.x[l], w.y[l], w.nx[l], w.ny[l]);
        std::copy(r.vel_d_source.begin(), r.vel_d_source.end(), rows.vel_d_source.begin() + l * n);
        std::copy(r.vel_d_gamma.begin(), r.vel_d_gamma.end(), rows.vel_d_gamma.begin() + l * n);
    }
    return rows;
}

}  // namespace

TEST(SharedKernels, DijOverTheSharedAirfoilPartIsTheOneSolveOfAllSources) {
    // The triangular solves handle a right-hand side's columns in groups; the
    // shared airfoil part and each wake's solve must give every column the bits
    // it has in one solve of all columns. Node counts of every remainder modulo
    // four, below and above the size where the solves block their rows (about
    // 150), sharp and blunt edges.
    const std::vector<Section> cases{
        {"blunt 2412, 61 nodes", naca_nodes(2412, 31)},
        {"blunt 2412, 60 nodes", without_node(naca_nodes(2412, 31), 12)},
        {"sharp 12 %, 63 nodes", closed_naca_nodes(0.12, 32)},
        {"sharp 12 %, 62 nodes", without_node(closed_naca_nodes(0.12, 32), 40)},
        {"blunt 2412, 245 nodes", naca_nodes(2412)},
        {"blunt 4412, 247 nodes", naca_nodes(4412, 124)},
        {"sharp 12 %, 244 nodes", without_node(closed_naca_nodes(0.12, 123), 60)},
        {"blunt 2412, 246 nodes", without_node(naca_nodes(2412, 124), 200)},
        {"blunt 2412, 401 nodes", naca_nodes(2412, 201)},
    };
    for (const Section& c : cases) {
        SCOPED_TRACE(c.name);
        const InviscidSystem sys = kestrane::testing::system_of(c.nodes);
        const std::size_t n = sys.geometry.n;
        // Two wakes per section, from the two values passed to streamline_wake.
        for (const double alpha : {0.0, 0.09}) {
            const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, alpha);
            const Eigen::MatrixXd expected = airfoil_rows_in_one_solve(sys, w);

            const auto plain = build_dij(sys, {w.x, w.y, w.nx, w.ny, w.apanel});
            ASSERT_TRUE(plain.has_value());
            // DIJ's airfoil rows must equal the one-solve reference in every bit.
            EXPECT_TRUE(same_matrix_bits(Eigen::MatrixXd(plain->topRows(static_cast<Eigen::Index>(n))), expected));

            // Over a shared part, from a system that no longer keeps its source right-hand sides.
            const auto shared = build_shared_airfoil_influence(sys);
            ASSERT_TRUE(shared.has_value());
            InviscidSystem bare = sys;
            bare.source_rhs.resize(0, 0);
            const auto over =
                build_dij(bare, *shared, {w.x, w.y, w.nx, w.ny, w.apanel},
                          wake_row_kernels(sys.geometry, w));
            ASSERT_TRUE(over.has_value());
            EXPECT_TRUE(same_matrix_bits(*over, *plain));
        }
    }
}

TEST(SharedKernels, SharedAirfoilPartOfAnotherSystemIsAnInternalFault) {
    const InviscidSystem sys = kestrane::testing::naca_system(12, 20);
    const InviscidSystem other = kestrane::testing::naca_system(12, 21);
    const kestrane::testing::WakeArrays w = kestrane::testing::streamline_wake(sys, 0.0);
    // The shared part comes from a 21-node system, while sys has 20 nodes, so combining them is an
    // InternalFault.
    const auto shared = build_shared_airfoil_influence(other);
    ASSERT_TRUE(shared.has_value());
    EXPECT_THROW((void)build_dij(sys, *shared, {w.x, w.y, w.nx, w.ny, w.apanel}, wake_row_kernels(sys.geometry, w)),
                 InternalFault);
}
