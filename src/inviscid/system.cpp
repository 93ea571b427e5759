#include "inviscid/system.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/runtime/dense_blocking.hpp"
#include "core/runtime/fault.hpp"
#include "core/lu_conditioning.hpp"
#include "core/runtime/row_runner.hpp"
#include "core/runtime/stoppable_lu.hpp"
#include "inviscid/influence.hpp"

namespace kestrane::inviscid {

bool lu_has_zero_pivot(const SystemLu& lu) {
    const auto diagonal = lu.matrixLU().diagonal();
    for (Eigen::Index i = 0; i < diagonal.size(); ++i) {
        if (diagonal[i] == 0.0) return true;
    }
    return false;
}

namespace {

// Groups of eight node rows that one piece of the matrix fill takes at least.
constexpr std::size_t kRowGroupGrain = 2;

template <class Rhs>
void solve_both_triangles(const SystemLu& lu, Rhs&& rhs) {
    lu.matrixLU().triangularView<Eigen::UnitLower>().solveInPlace(rhs);
    lu.matrixLU().triangularView<Eigen::Upper>().solveInPlace(rhs);
}

// The triangular solves of a multi-column right-hand side work through its
// columns in groups of kSolveGroup from the first (the last columns that fill
// no group apart), with cache blocks along the rows (kc, mc) that Eigen
// derives from the solve's sizes. A column's operations depend only on its
// group and on those blocks, never on the other columns' values: a solve of
// the columns c0 .. c0 + w - 1 alone, with c0 a multiple of the group width
// and the last columns kept together, gives their bits in the whole solve
// when it takes the same cache blocks.
constexpr Eigen::Index kSolveGroup = Eigen::internal::gebp_traits<double, double>::nr;
// Columns per group of a split solve (a multiple of kSolveGroup), and the
// least number of columns worth splitting.
constexpr Eigen::Index kColumnGroup = 4 * kSolveGroup;
constexpr Eigen::Index kSplitColumns = 4 * kColumnGroup;
// Pieces a split solve runs in (at most about): each packs the factors into
// Eigen's blocking buffers of its own, and two keep a single analysis's peak
// at or below that of the unsplit solve with the set-up held through the
// passes (measured from 400 to 1000 points; four pieces pass it by up to 8 %).
constexpr std::size_t kSolvePieces = 2;

// The cache blocks of a triangular solve of `cols` columns of `size` rows,
// as Eigen's solve derives them.
std::pair<Eigen::Index, Eigen::Index> solve_blocks(Eigen::Index size, Eigen::Index cols) {
    using Blocking = Eigen::internal::gemm_blocking_space<Eigen::ColMajor, double, double, Eigen::Dynamic,
                                                          Eigen::Dynamic, Eigen::Dynamic, 4>;
    const Blocking blocking(size, cols, size, 1, false);
    return {blocking.kc(), blocking.mc()};
}

// Whether every piece of whole column groups (the last group taking the
// columns past the last full one) has the cache blocks of the whole solve.
bool pieces_keep_blocks(Eigen::Index size, Eigen::Index cols, Eigen::Index groups) {
    const auto whole = solve_blocks(size, cols);
    for (Eigen::Index g = 1; g < groups; ++g) {
        if (solve_blocks(size, g * kColumnGroup) != whole) return false;         // pieces before the last
        if (solve_blocks(size, cols - g * kColumnGroup) != whole) return false;  // pieces with the last
    }
    return true;
}

// Both triangular solves for every column of rhs: in pieces of whole column
// groups through `runner` when the pieces keep the whole solve's bits (see
// above), else as one solve.
void solve_triangles(const SystemLu& lu, Eigen::Ref<Eigen::MatrixXd> rhs, const core::RowRunner& runner) {
    const Eigen::Index size = rhs.rows();
    const Eigen::Index cols = rhs.cols();
    const Eigen::Index groups = cols / kColumnGroup;
    if (runner.run == nullptr || cols < kSplitColumns || !pieces_keep_blocks(size, cols, groups)) {
        solve_both_triangles(lu, rhs);
        return;
    }
    const std::size_t grain = (static_cast<std::size_t>(groups) + kSolvePieces - 1) / kSolvePieces;
    // With a stop request the groups go in blocks between its polls, each
    // block in kSolvePieces pieces; every split keeps the cache blocks
    // (checked above for every piece width), so every column keeps its bits.
    const std::size_t group_work = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) *
                                   static_cast<std::size_t>(kColumnGroup);
    const std::size_t block =
        kSolvePieces * core::rows_between_polls(group_work, core::kMultiplyAddsBetweenPolls);
    const std::size_t block_grain = runner.stop.requested == nullptr ? grain : block / kSolvePieces;
    core::run_rows_polling(runner, static_cast<std::size_t>(groups), block_grain, block, [&](std::size_t g0, std::size_t g1) {
        const Eigen::Index c0 = static_cast<Eigen::Index>(g0) * kColumnGroup;
        const Eigen::Index c1 =
            g1 == static_cast<std::size_t>(groups) ? cols : static_cast<Eigen::Index>(g1) * kColumnGroup;
        solve_both_triangles(lu, rhs.middleCols(c0, c1 - c0));
    });
}

}  // namespace

bool lu_solve_in_place(const SystemLu& lu, Eigen::Ref<Eigen::MatrixXd> rhs, const core::RowRunner& runner) {
    require(rhs.rows() == lu.matrixLU().rows(), "LU solve: right-hand side has the wrong row count");
    if (lu_has_zero_pivot(lu)) return false;
    core::hold_dense_blocking();
    if (runner.stop.requested == nullptr) {
        rhs = lu.permutationP() * rhs;
    } else {
        // Moved in blocks of columns (only moved: the same values), with the stop asked between them.
        const Eigen::Index cols = rhs.cols();
        const auto block = static_cast<Eigen::Index>(
            core::rows_between_polls(static_cast<std::size_t>(rhs.rows()), core::kKernelTermsBetweenPolls));
        for (Eigen::Index c0 = 0; c0 < cols; c0 += block) {
            core::poll_stop(runner.stop);
            auto piece = rhs.middleCols(c0, std::min(block, cols - c0));
            piece = lu.permutationP() * piece;
        }
    }
    solve_triangles(lu, rhs, runner);
    return true;
}

bool lu_solve_permuted_in_place(const SystemLu& lu, Eigen::Ref<Eigen::MatrixXd> rhs,
                                const core::RowRunner& runner) {
    require(rhs.rows() == lu.matrixLU().rows(), "LU solve: right-hand side has the wrong row count");
    if (lu_has_zero_pivot(lu)) return false;
    core::hold_dense_blocking();
    solve_triangles(lu, rhs, runner);
    return true;
}

namespace {

// Weights of the last row of an edge opened by less than kEdgeBlendGap
// chord, w = te_blend in (0, 1). The open edge's two node rows r0 and r1 hold
// the same equations as their mean (row 0 of the closed edge's system) and
// their difference d = r1 - r0; the closed edge's system has the bisector row
// v in place of d. Row n-1 becomes (1 - w) v + (w / kappa) d, with kappa =
// d . z and z the solution of the closed edge's system (matrix m) for the
// unit vector of row n-1. The solutions of all systems that differ in row n-1
// alone lie on one line, and kappa places this one on it in proportion to w:
// every solution (the unit free streams', every source column's) is (1 - w)
// times the closed edge's plus w times the open edge's, so the flow moves from
// the one to the other in proportion to the gap. The closed edge's rows alone
// (1, 0) when m has a zero pivot or kappa is 0 or not a number.
struct EdgeRowWeights {
    double keep = 1.0;
    double difference = 0.0;
};

EdgeRowWeights edge_row_weights(const Eigen::Ref<const Eigen::MatrixXd>& m, const Eigen::RowVectorXd& d, double w,
                                const core::StopRequest& stop) {
    core::hold_dense_blocking();
    const SystemLu lu = core::stoppable_lu(m, stop);
    if (lu_has_zero_pivot(lu)) return {};
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(m.rows());
    unit[m.rows() - 2] = 1.0;
    const double kappa = d.dot(lu.solve(unit));
    if (!std::isfinite(kappa) || kappa == 0.0) return {};
    return {1.0 - w, w / kappa};
}

void check_geometry(const PanelGeometry& g) {
    const std::size_t n = g.n;
    require(n >= 2 && g.x.size() == n && g.y.size() == n,
            "build_inviscid_system: geometry arrays do not match its node count");
}

// The system of build_inviscid_system with the matrix M ((n+1) x (n+1)) and
// the unit-source right-hand sides source_rhs ((n+1) x n) in the caller's
// storage; every entry of both is written. The system keeps no source_rhs.
std::expected<InviscidSystem, InviscidError> build_system(PanelGeometry geometry, Eigen::Ref<Eigen::MatrixXd> M,
                                                          Eigen::Ref<Eigen::MatrixXd> source_rhs,
                                                          const core::RowRunner& runner) {
    const PanelGeometry& g = geometry;
    const std::size_t n = g.n;
    const Eigen::Index rows = static_cast<Eigen::Index>(n) + 1;
    const Eigen::Index last = static_cast<Eigen::Index>(n) - 1;
    // Columns 0 and 1: the right-hand sides of 0 and 90 degrees.
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(rows, 2);

    // The unit-source right-hand sides come from the same kernel evaluations
    // as M (every node sees the same panel angles and logarithms for
    // vorticity and sources).

    // Stream function of the vorticity plus that of the free stream
    // (y cos alpha - x sin alpha) equals psi0 at every node.
    // The rows of a few nodes are evaluated before they are stored, so that
    // the column-major matrices are written a cache line at a time.
    // The groups of rows are independent: `runner` may run them at once, each
    // piece in buffers of its own.
    const AirfoilPanelFrames frames = airfoil_panel_frames(g);
    constexpr std::size_t kRows = 8;
    const std::size_t groups = (n + kRows - 1) / kRows;
    // Asked to stop between blocks of row groups (each group of rows takes n columns of kernels).
    const std::size_t fill_block = core::rows_between_polls(kRows * n, core::kKernelTermsBetweenPolls, kRowGroupGrain);
    core::run_rows_polling(runner, groups, kRowGroupGrain, fill_block, [&](std::size_t group_begin, std::size_t group_end) {
        std::array<PsilinResult, kRows> row;
        for (std::size_t i0 = group_begin * kRows; i0 < std::min(n, group_end * kRows); i0 += kRows) {
            const std::size_t count = std::min(kRows, n - i0);
            for (std::size_t q = 0; q < count; ++q) {
                const std::size_t i = i0 + q;
                psilin_stream_into(g, frames, i, g.x[i], g.y[i], true, row[q]);
            }
            for (std::size_t j = 0; j < n; ++j) {
                const auto c = static_cast<Eigen::Index>(j);
                for (std::size_t q = 0; q < count; ++q) {
                    const auto r = static_cast<Eigen::Index>(i0 + q);
                    M(r, c) = row[q].psi_d_gamma[j];
                    source_rhs(r, c) = -row[q].psi_d_source[j];
                }
            }
            for (std::size_t q = 0; q < count; ++q) {
                const std::size_t i = i0 + q;
                const auto r = static_cast<Eigen::Index>(i);
                M(r, rows - 1) = -1.0;
                rhs(r, 0) = -g.y[i];
                rhs(r, 1) = g.x[i];
            }
        }
    });

    // Sharp trailing edge: no velocity along the bisector at the control point,
    // in place of node n-1's row. Node 0's row takes the mean of the two edge
    // nodes' rows, so that an edge that is sharp but still open is treated
    // alike from both sides; for a closed edge the two rows are the same.
    // An open edge's last row then blends back into the difference of the two
    // nodes' rows (edge_row_weights).
    const auto bisector = te_bisector_point(g);
    Eigen::RowVectorXd d_m, d_rhs, d_source;
    if (bisector && g.te_blend > 0.0) {
        d_m = M.row(last) - M.row(0);
        d_rhs = rhs.row(last) - rhs.row(0);
        d_source = source_rhs.row(last) - source_rhs.row(0);
    }
    if (bisector) {
        M.row(0) = (M.row(0) + M.row(last)) / 2.0;
        rhs.row(0) = (rhs.row(0) + rhs.row(last)) / 2.0;
        source_rhs.row(0) = (source_rhs.row(0) + source_rhs.row(last)) / 2.0;
        PsilinResult at;
        psilin_into(g, frames, n, bisector->x, bisector->y, bisector->nx, bisector->ny, at);
        for (std::size_t j = 0; j < n; ++j) {
            M(last, static_cast<Eigen::Index>(j)) = at.vel_d_gamma[j];
            source_rhs(last, static_cast<Eigen::Index>(j)) = -at.vel_d_source[j];
        }
        M(last, rows - 1) = 0.0;
        rhs(last, 0) = -bisector->ny;
        rhs(last, 1) = bisector->nx;
    }
    source_rhs.row(rows - 1).setZero();

    // Kutta row.
    M.row(rows - 1).setZero();
    M(rows - 1, 0) = 1.0;
    M(rows - 1, last) = 1.0;
    rhs.row(rows - 1).setZero();

    EdgeRowWeights edge;
    if (bisector && g.te_blend > 0.0) {
        edge = edge_row_weights(M, d_m, g.te_blend, runner.stop);
        M.row(last) = edge.keep * M.row(last) + edge.difference * d_m;
        rhs.row(last) = edge.keep * rhs.row(last) + edge.difference * d_rhs;
        source_rhs.row(last) = edge.keep * source_rhs.row(last) + edge.difference * d_source;
    }

    core::hold_dense_blocking();
    SystemLu lu = core::stoppable_lu(M, runner.stop);
    if (!lu_solve_in_place(lu, rhs)) return std::unexpected(SingularMatrix{});
    // Refused, once per factorisation, when the factors assure no digit of
    // the solutions; every later solve with them (the source influence) is
    // then never attempted.
    if (core::lu_too_ill_conditioned(lu)) return std::unexpected(IllConditionedMatrix{});

    InviscidSystem system;
    system.gamma_0.resize(n);
    system.gamma_90.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        system.gamma_0[i] = rhs(static_cast<Eigen::Index>(i), 0);
        system.gamma_90[i] = rhs(static_cast<Eigen::Index>(i), 1);
    }
    system.geometry = std::move(geometry);
    system.lu = std::move(lu);
    system.edge_keep = edge.keep;
    system.edge_difference = edge.difference;
    return system;
}

}  // namespace

std::expected<InviscidSystem, InviscidError> build_inviscid_system(PanelGeometry geometry,
                                                                  const core::RowRunner& runner) {
    check_geometry(geometry);
    const Eigen::Index rows = static_cast<Eigen::Index>(geometry.n) + 1;
    Eigen::MatrixXd M(rows, rows);
    Eigen::MatrixXd source_rhs(rows, rows - 1);
    auto system = build_system(std::move(geometry), M, source_rhs, runner);
    if (system) system->source_rhs = std::move(source_rhs);
    return system;
}

std::expected<InviscidSystem, InviscidError> build_inviscid_system_with_scratch(PanelGeometry geometry,
                                                                                std::vector<double>& scratch,
                                                                                const core::RowRunner& runner) {
    check_geometry(geometry);
    const auto rows = static_cast<Eigen::Index>(geometry.n) + 1;
    const auto m_size = static_cast<std::size_t>(rows * rows);
    const auto s_size = static_cast<std::size_t>(rows * (rows - 1));
    if (scratch.size() < m_size + s_size) {
        // Given back before it grows, so that the old and the new storage are never held at once.
        if (scratch.capacity() < m_size + s_size) scratch = std::vector<double>();
        scratch.resize(m_size + s_size);
    }
    const Eigen::Map<Eigen::MatrixXd> source_rhs(scratch.data(), rows, rows - 1);
    const Eigen::Map<Eigen::MatrixXd> M(scratch.data() + s_size, rows, rows);
    return build_system(std::move(geometry), M, source_rhs, runner);
}

}  // namespace kestrane::inviscid
