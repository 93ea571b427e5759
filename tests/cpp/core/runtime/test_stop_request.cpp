// Long set-up work asks the caller's stop request between its blocks: the LU
// factorisation between its panels (with the factors of Eigen's own
// PartialPivLU, bit for bit), the matrix fill between blocks of rows, the
// source-influence solves between blocks of right-hand sides, the contour
// functions between blocks of points, the passes between blocks of their
// elimination. A request that asks ends the work with
// core::Interrupted at that poll; one that never asks changes no bit.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/naca.hpp"
#include "core/repanel.hpp"
#include "core/runtime/row_runner.hpp"
#include "core/runtime/stoppable_lu.hpp"
#include "core/spline.hpp"
#include "dorvo/oper.hpp"
#include "inviscid/dij.hpp"
#include "inviscid/system.hpp"
#include "solver/inviscid.hpp"
#include "support/inviscid_fixture.hpp"
#include "support/thread_row_runner.hpp"

namespace kestrane {
namespace {

// A stop request that counts its polls and asks to stop at poll `stop_at`
// (never when 0).
struct CountingStop {
    std::size_t polls = 0;
    std::size_t stop_at = 0;
    core::StopRequest request() {
        return {[](void* self) {
                    auto& me = *static_cast<CountingStop*>(self);
                    ++me.polls;
                    return me.stop_at != 0 && me.polls >= me.stop_at;
                },
                this};
    }
};

bool same_bits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

template <class A, class B>
bool same_matrix(const A& a, const B& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    for (Eigen::Index j = 0; j < a.cols(); ++j)
        for (Eigen::Index i = 0; i < a.rows(); ++i)
            if (std::memcmp(&a.coeffRef(i, j), &b.coeffRef(i, j), sizeof(double)) != 0) return false;
    return true;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum class Kind { Uniform, Graded, PanelLike, ZeroColumn };

// Matrices of several characters: uniform entries; rows of very different
// scales (many interchanges); a dominant diagonal with a log-like far field
// (as a panel system); a singular one (a zero column, a zero pivot).
Eigen::MatrixXd matrix_of(Kind kind, Eigen::Index n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
        for (Eigen::Index i = 0; i < n; ++i) m(i, j) = u(rng);
    switch (kind) {
        case Kind::Uniform:
            break;
        case Kind::Graded:
            for (Eigen::Index i = 0; i < n; ++i) m.row(i) *= std::pow(10.0, static_cast<double>((i * 7) % 13) - 6.0);
            break;
        case Kind::PanelLike:
            for (Eigen::Index j = 0; j < n; ++j)
                for (Eigen::Index i = 0; i < n; ++i)
                    m(i, j) = std::log(1.0 + std::abs(static_cast<double>(i - j))) + 0.01 * m(i, j) + (i == j ? 3.0 : 0.0);
            break;
        case Kind::ZeroColumn:
            if (n > 1) m.col(n / 2).setZero();
            break;
    }
    return m;
}

// Every observable of the factors of `m` by the stoppable LU equals Eigen's
// PartialPivLU's (by copy and in place): the factors, the interchanges, the
// determinant, the condition estimate, a solve.
void expect_same_factors(const Eigen::MatrixXd& m, const char* what) {
    SCOPED_TRACE(::testing::Message() << what << " n=" << m.rows());
    const Eigen::PartialPivLU<Eigen::MatrixXd> eigen(m);
    Eigen::MatrixXd in_place_storage = m;
    const Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> in_place(in_place_storage);
    CountingStop never;
    const core::StoppableLu ours = core::stoppable_lu(m, never.request());
    ASSERT_TRUE(same_matrix(ours.matrixLU(), eigen.matrixLU()));
    ASSERT_TRUE(same_matrix(ours.matrixLU(), in_place.matrixLU()));
    ASSERT_EQ(ours.permutationP().indices(), eigen.permutationP().indices());
    EXPECT_TRUE(same_double(ours.determinant(), eigen.determinant()));
    EXPECT_TRUE(same_double(ours.rcond(), eigen.rcond()));
    EXPECT_TRUE(same_double(ours.rcond(), in_place.rcond()));
    const Eigen::MatrixXd rhs = matrix_of(Kind::Uniform, m.rows(), 7).leftCols(std::min<Eigen::Index>(m.rows(), 3));
    const Eigen::MatrixXd x_ours = ours.solve(rhs), x_eigen = eigen.solve(rhs), x_in_place = in_place.solve(rhs);
    EXPECT_TRUE(same_matrix(x_ours, x_eigen));
    EXPECT_TRUE(same_matrix(x_ours, x_in_place));
}

TEST(StoppableLu, FactorsAreEigensBitForBitAtEverySmallSize) {
    // Every size up to 200 (below, at and past the unblocked bound 16 and the
    // first steps of the block size) in every kind, then every seventh up to
    // 600 in one kind each, in turn.
    const Kind kinds[] = {Kind::Uniform, Kind::Graded, Kind::PanelLike, Kind::ZeroColumn};
    for (Eigen::Index n = 0; n <= 600; n += (n < 200 ? 1 : 7)) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (n > 200 && static_cast<Eigen::Index>(k) != (n / 7) % 4) continue;
            expect_same_factors(matrix_of(kinds[k], n, static_cast<unsigned>(n) * 31u + static_cast<unsigned>(k)),
                                "small");
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(StoppableLu, FactorsAreEigensBitForBitAtPanelSystemSizes) {
    struct Case {
        Kind kind;
        Eigen::Index n;
    };
    // the largest block (256) from 2048 on, with a short last panel, and the
    // first panels' updates in pieces of columns (sizes of 3000 and 4003
    // agree too, but take a minute here)
    for (const Case c : {Case{Kind::Graded, 2061}, Case{Kind::PanelLike, 2300}})
        expect_same_factors(matrix_of(c.kind, c.n, static_cast<unsigned>(c.n)), "large");
}

TEST(StoppableLu, AsksBetweenPanelsAndStopsAtTheFirstYes) {
    struct Case {
        Eigen::Index n;
        std::size_t least_polls;  // one per panel (Eigen's block size: n / 8 rounded down to 16, within [8, 256])
        bool exact;               // true: no update large enough to go in pieces
    };
    for (const Case c : {Case{10, 1, true}, Case{17, 3, true}, Case{600, 10, true}, Case{1000, 9, true},
                         Case{2100, 9 + 2, false}}) {
        SCOPED_TRACE(c.n);
        const Eigen::MatrixXd m = matrix_of(Kind::Uniform, c.n, 3);
        CountingStop never;
        (void)core::stoppable_lu(m, never.request());
        if (c.exact) {
            EXPECT_EQ(never.polls, c.least_polls);
        }
        // the first panels of 2100 rows update 1844 columns in pieces, with polls between them
        EXPECT_GE(never.polls, c.least_polls);
        for (std::size_t at : {std::size_t{1}, (never.polls + 1) / 2, never.polls}) {
            CountingStop stop{0, at};
            EXPECT_THROW((void)core::stoppable_lu(m, stop.request()), core::Interrupted);
            EXPECT_EQ(stop.polls, at);
        }
    }
}

// The factors of an n-node section's system and its airfoil source
// influence, through `runner`.
struct SetupBits {
    Eigen::MatrixXd factors, block;
    std::vector<double> gamma_0;
};

SetupBits setup_bits(const core::PointList& nodes, const core::RowRunner& runner) {
    auto sys = inviscid::build_inviscid_system(testing::geometry_of(nodes), runner);
    EXPECT_TRUE(sys.has_value());
    SetupBits b;
    if (!sys) return b;
    b.factors = sys->lu.matrixLU();
    b.gamma_0 = sys->gamma_0;
    Eigen::MatrixXd source = sys->source_rhs;
    auto airfoil = inviscid::build_shared_airfoil_influence_in_place(*sys, source, runner);
    EXPECT_TRUE(airfoil.has_value());
    if (airfoil) b.block = airfoil->block;
    return b;
}

TEST(StopRequest, ASetUpThatIsNotStoppedKeepsEveryBit) {
    // closed and open edges; the open one with a gap small enough to blend its edge rows
    struct Case {
        const char* name;
        core::PointList nodes;
    };
    const Case cases[] = {{"naca 2412, 801 nodes", testing::naca_nodes(2412, 401)},
                          {"closed 0012, 599 nodes", testing::closed_naca_nodes(0.12, 300)},
                          {"blended edge", testing::opened_by(testing::closed_naca_nodes(0.12, 250), 1e-5)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SetupBits plain = setup_bits(c.nodes, {});
        testing::ThreadRowRunner threads;
        const SetupBits split = setup_bits(c.nodes, threads.runner());
        CountingStop never;
        core::RowRunner polled = threads.runner();
        polled.stop = never.request();
        const SetupBits asked = setup_bits(c.nodes, polled);
        EXPECT_GE(never.polls, 3u);  // the fill, the factorisation, the solves
        for (const SetupBits* b : {&split, &asked}) {
            EXPECT_TRUE(same_matrix(b->factors, plain.factors));
            EXPECT_TRUE(same_matrix(b->block, plain.block));
            EXPECT_TRUE(same_bits(b->gamma_0.data(), plain.gamma_0.data(), plain.gamma_0.size()));
        }
    }
}

TEST(StopRequest, ASourceInfluenceSolvePollsBetweenBlocksOfColumns) {
    // 2001 nodes: a solve of 960 of the right-hand sides of 2002 rows goes in blocks
    const auto nodes = testing::naca_nodes(12, 1001);
    auto sys = inviscid::build_inviscid_system(testing::geometry_of(nodes));
    ASSERT_TRUE(sys.has_value());
    const Eigen::MatrixXd source = sys->source_rhs.leftCols(960);
    testing::ThreadRowRunner threads;
    Eigen::MatrixXd whole = source;
    ASSERT_TRUE(inviscid::lu_solve_in_place(sys->lu, whole, threads.runner()));
    CountingStop never;
    core::RowRunner polled = threads.runner();
    polled.stop = never.request();
    Eigen::MatrixXd blocks = source;
    ASSERT_TRUE(inviscid::lu_solve_in_place(sys->lu, blocks, polled));
    EXPECT_TRUE(same_matrix(blocks, whole));
    EXPECT_GE(never.polls, 2u);
    CountingStop stop{0, 2};
    polled.stop = stop.request();
    Eigen::MatrixXd stopped = source;
    EXPECT_THROW((void)inviscid::lu_solve_in_place(sys->lu, stopped, polled), core::Interrupted);
    EXPECT_EQ(stop.polls, 2u);
}

// Each kind of long work, with a stop request.
using Work = std::function<void(const core::StopRequest&)>;

void run_viscous_setup(const core::StopRequest& stop) {
    dorvo::SolverConfig config;
    config.rows.stop = stop;
    (void)dorvo::viscous_setup_of(testing::naca_body(2412, 400), config);
}

// A set-up built without the request, then passes of one operating point
// with it: the point's own source influence (the wake's columns and its
// vorticity coupling) and the elimination of every pass ask it.
void run_viscous_passes(const core::StopRequest& stop) {
    static const auto setup = [] {
        auto built = dorvo::viscous_setup_of(testing::naca_body(2412, 700), dorvo::SolverConfig{});
        EXPECT_TRUE(built.has_value());
        return std::move(*built);
    }();
    dorvo::SolverConfig config;
    config.max_iterations = 2;
    config.rows.stop = stop;
    (void)dorvo::solve_operating_point(setup, 4.0, config);
}

void run_inviscid(const core::StopRequest& stop) {
    core::RowRunner rows;
    rows.stop = stop;
    (void)solver::prepare_inviscid(testing::naca_body(4412, 400), rows);
}

void run_repanel(const core::StopRequest& stop) {
    const auto curve = core::cubic_spline_curve_new(core::naca4_points(2412, 123));
    ASSERT_TRUE(curve.has_value());
    (void)core::curvature_panel_distribution(*curve, 200000, core::RepanelParams{}, stop);
}

void run_naca(const core::StopRequest& stop) { (void)core::naca4_points(2412, 1 << 20, stop); }

TEST(StopRequest, EveryLongWorkStopsAtTheFirstPollThatAsks) {
    struct Case {
        const char* name;
        Work work;
        std::size_t least_polls;
    };
    const Case cases[] = {{"viscous set-up", run_viscous_setup, 3},
                          {"stand-alone inviscid set-up", run_inviscid, 2},
                          {"passes of an operating point", run_viscous_passes, 40},
                          {"repaneling", run_repanel, 20},
                          {"NACA points", run_naca, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingStop never;
        c.work(never.request());
        EXPECT_GE(never.polls, c.least_polls);
        for (std::size_t at : {std::size_t{1}, (never.polls + 1) / 2, never.polls}) {
            CountingStop stop{0, at};
            EXPECT_THROW(c.work(stop.request()), core::Interrupted);
            EXPECT_EQ(stop.polls, at);
        }
    }
}

TEST(StopRequest, ContourFunctionsThatAreNotStoppedKeepEveryBit) {
    CountingStop never;
    const auto naca = core::naca4_points(2412, 70000);
    const auto naca_asked = core::naca4_points(2412, 70000, never.request());
    ASSERT_EQ(naca.size(), naca_asked.size());
    EXPECT_TRUE(same_bits(&naca[0].x, &naca_asked[0].x, 2 * naca.size()));
    const auto curve = core::cubic_spline_curve_new(core::naca4_points(2412, 123));
    ASSERT_TRUE(curve.has_value());
    const auto plain = core::curvature_panel_distribution(*curve, 40000, core::RepanelParams{});
    const auto asked = core::curvature_panel_distribution(*curve, 40000, core::RepanelParams{}, never.request());
    ASSERT_EQ(plain.size(), asked.size());
    EXPECT_TRUE(same_bits(&plain[0].x, &asked[0].x, 2 * plain.size()));
}

}  // namespace
}  // namespace kestrane
