#include "inviscid/dij.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <vector>

#include "core/runtime/fault.hpp"
#include "core/runtime/row_runner.hpp"
#include "inviscid/influence.hpp"

namespace kestrane::inviscid {

std::uint64_t next_dij_generation() {
    // The one counter of the process: numbers only, read by no computation.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

using Eigen::Index;

inline Index idx(std::size_t i) { return static_cast<Index>(i); }

// Airfoil nodes that one piece of the wake-source right-hand sides takes at least.
constexpr std::size_t kNodeGrain = 32;

// Columns 0 .. n-1 of the right-hand sides: the negated stream function of a
// unit source at node j seen from every node, for a sharp trailing edge the
// mean of the two edge nodes' rows in row 0 and the bisector row in row n-1
// (blended with the two rows' difference as the system's matrix row is),
// and a zero Kutta row.
void fill_airfoil_source_rhs(const InviscidSystem& system, const AirfoilPanelFrames& frames,
                             Eigen::MatrixXd& rhs) {
    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    PsilinResult buffer;
    for (std::size_t i = 0; i < n; ++i) {
        psilin_stream_into(g, frames, i, g.x[i], g.y[i], true, buffer);
        for (std::size_t j = 0; j < n; ++j) rhs(idx(i), idx(j)) = -buffer.psi_d_source[j];
    }
    if (const auto bisector = te_bisector_point(g)) {
        const Eigen::RowVectorXd d = rhs.row(idx(n - 1)) - rhs.row(0);
        rhs.row(0) = (rhs.row(0) + rhs.row(idx(n - 1))) / 2.0;
        psilin_into(g, frames, n, bisector->x, bisector->y, bisector->nx, bisector->ny, buffer);
        for (std::size_t j = 0; j < n; ++j) rhs(idx(n - 1), idx(j)) = -buffer.vel_d_source[j];
        if (system.edge_difference != 0.0)
            rhs.row(idx(n - 1)) = system.edge_keep * rhs.row(idx(n - 1)) + system.edge_difference * d;
    }
    for (std::size_t j = 0; j < n; ++j) rhs(idx(n), idx(j)) = 0.0;
}

// The airfoil source right-hand sides: those the system keeps, or evaluated
// into scratch for a system that has none.
const Eigen::MatrixXd& airfoil_source_rhs(const InviscidSystem& system, const AirfoilPanelFrames& frames,
                                          Eigen::MatrixXd& scratch) {
    const Index n = idx(system.geometry.n);
    if (system.source_rhs.rows() == n + 1 && system.source_rhs.cols() == n) return system.source_rhs;
    scratch = Eigen::MatrixXd::Zero(n + 1, n);
    fill_airfoil_source_rhs(system, frames, scratch);
    return scratch;
}

void check_same_length(std::span<const double> wake_x, std::span<const double> other,
                       const char* message) {
    require(other.size() == wake_x.size(), message);
}

void check_wake_lengths(const WakePoints& wake) {
    check_same_length(wake.x, wake.y, "wake_x and wake_y must have the same length");
    check_same_length(wake.x, wake.nx, "wake_x and wake_nx must have the same length");
    check_same_length(wake.x, wake.ny, "wake_x and wake_ny must have the same length");
    check_same_length(wake.x, wake.apanel, "wake_x and wake_apanel must have the same length");
}

void check_wake_row_kernels(const WakeRowKernels& wake_rows, std::size_t n, std::size_t nw) {
    require(wake_rows.n == n && wake_rows.nw == nw && wake_rows.vel_d_source.size() == nw * n &&
                wake_rows.vel_d_gamma.size() == nw * n,
            "wake row kernels do not match the system and the wake");
}

// dst = src for a row-major destination and a column-major source, in tiles
// so that both sides are read and written along cache lines.
template <class Src, class Dst>
void copy_to_row_major(const Src& src, Dst dst) {
    constexpr Index kTile = 16;
    const Index rows = src.rows();
    const Index cols = src.cols();
    for (Index i0 = 0; i0 < rows; i0 += kTile) {
        const Index i1 = std::min(rows, i0 + kTile);
        for (Index j0 = 0; j0 < cols; j0 += kTile) {
            const Index j1 = std::min(cols, j0 + kTile);
            for (Index i = i0; i < i1; ++i)
                for (Index j = j0; j < j1; ++j) dst(i, j) = src(i, j);
        }
    }
}

// Multiply-adds of the vorticity coupling between two asks of the stop
// request (some tens of milliseconds), and the groups of four wake rows a
// piece of it takes at least.
constexpr std::size_t kVorticityWorkBetweenPolls = core::kMultiplyAddsBetweenPolls / 16;
constexpr std::size_t kVorticityGroupGrain = 2;

// Adds to wake rows 1 .. nw-1 of dij, for every column j, the sum over the
// airfoil rows m = 0, 1, .. n-1 (in this order, from 0) of V(l, m) dij(m, j),
// V row-major nw x n. Tiles of four wake rows by four columns keep their sums
// in registers over the whole m loop; each sum is still the one chain in m.
void add_vorticity_coupling(DijMatrix& dij, const std::vector<double>& V, std::size_t n, std::size_t nw,
                            const core::RowRunner& runner) {
    using Tile = Eigen::Array<double, 4, 1>;
    const std::size_t N = n + nw;
    double* d = dij.data();
    const auto row_sums = [&](std::size_t l, std::size_t j0, std::size_t j1) {
        const double* v = V.data() + l * n;
        for (std::size_t j = j0; j < j1; ++j) {
            double sum = 0.0;
            for (std::size_t m = 0; m < n; ++m) sum += v[m] * d[m * N + j];
            d[(n + l) * N + j] += sum;
        }
    };
    // Each group of four rows writes only its own rows and reads only airfoil
    // rows: `runner` may take groups at once, and the stop is asked between
    // blocks of groups.
    const std::size_t groups = nw > 0 ? (nw - 1) / 4 : 0;
    const std::size_t block = core::rows_between_polls(4 * n * N, kVorticityWorkBetweenPolls);
    core::run_rows_polling(runner, groups, kVorticityGroupGrain, block, [&](std::size_t g0, std::size_t g1) {
        for (std::size_t g = g0; g < g1; ++g) {
            const std::size_t l = 1 + 4 * g;
            const double* v0 = V.data() + l * n;
            const double* v1 = v0 + n;
            const double* v2 = v1 + n;
            const double* v3 = v2 + n;
            std::size_t j = 0;
            for (; j + 4 <= N; j += 4) {
                Tile s0 = Tile::Zero(), s1 = Tile::Zero(), s2 = Tile::Zero(), s3 = Tile::Zero();
                for (std::size_t m = 0; m < n; ++m) {
                    const Tile r = Eigen::Map<const Tile>(d + m * N + j);
                    s0 += v0[m] * r;
                    s1 += v1[m] * r;
                    s2 += v2[m] * r;
                    s3 += v3[m] * r;
                }
                Eigen::Map<Tile>(d + (n + l) * N + j) += s0;
                Eigen::Map<Tile>(d + (n + l + 1) * N + j) += s1;
                Eigen::Map<Tile>(d + (n + l + 2) * N + j) += s2;
                Eigen::Map<Tile>(d + (n + l + 3) * N + j) += s3;
            }
            for (std::size_t q = 0; q < 4; ++q) row_sums(l + q, j, N);
        }
    });
    for (std::size_t l = 1 + 4 * groups; l < nw; ++l) {
        const double* v = V.data() + l * n;
        std::size_t j = 0;
        for (; j + 4 <= N; j += 4) {
            Tile s = Tile::Zero();
            for (std::size_t m = 0; m < n; ++m) s += v[m] * Eigen::Map<const Tile>(d + m * N + j);
            Eigen::Map<Tile>(d + (n + l) * N + j) += s;
        }
        row_sums(l, j, N);
    }
}

// The triangular solves of a multi-column right-hand side treat the columns
// in groups of this many from the first, and the last columns that fill no
// group apart: a column's bits depend on whether it falls in a full group,
// never on the values of the other columns.
constexpr std::size_t kSolveGroup = static_cast<std::size_t>(Eigen::internal::gebp_traits<double, double>::nr);

// The first source column that a wake's solve takes over: the start of the
// group that holds the last airfoil columns.
std::size_t first_wake_solve_column(std::size_t n) { return n - n % kSolveGroup; }

// The airfoil points followed by the wake's, as the wake-source kernels take
// them, with the frames of the wake panels.
struct CombinedPoints {
    std::vector<double> x, y, apanel;
    WakePanelFrames wake_frames;
};

CombinedPoints combined_points(const PanelGeometry& g, const WakePoints& wake) {
    CombinedPoints pts;
    pts.x = g.x;
    pts.y = g.y;
    pts.apanel = g.apanel;
    pts.x.insert(pts.x.end(), wake.x.begin(), wake.x.end());
    pts.y.insert(pts.y.end(), wake.y.begin(), wake.y.end());
    pts.apanel.insert(pts.apanel.end(), wake.apanel.begin(), wake.apanel.end());
    pts.wake_frames = wake_panel_frames(pts.x, pts.y, g.n);
    return pts;
}

// The columns of the right-hand side that a wake's solve takes, each
// equation's row at its place in pivot order (which the solve would
// otherwise move it to): first the airfoil's last columns from the shared
// part, then per wake point from column wake_col on the wake's stream
// function at every node (the bisector and Kutta rows are set apart). Each
// node writes its own row: `runner` may take them at once.
void fill_wake_columns(const PanelGeometry& g, const AirfoilSourceInfluence& airfoil, const CombinedPoints& pts,
                       std::span<const Index> pivot_row, std::size_t wake_col, std::size_t nw,
                       Eigen::MatrixXd& rhs, const core::RowRunner& runner) {
    const std::size_t n = g.n;
    for (std::size_t c = 0; c < wake_col; ++c) {
        const double* from = airfoil.tail_rhs.col(idx(c)).data();
        double* to = rhs.col(idx(c)).data();
        for (std::size_t i = 0; i <= n; ++i) to[pivot_row[i]] = from[i];
    }
    // Asked to stop between blocks of node rows (each row n + nw kernel terms).
    const std::size_t block = core::rows_between_polls(pts.x.size(), core::kKernelTermsBetweenPolls, kNodeGrain);
    core::run_rows_polling(runner, n, kNodeGrain, block, [&](std::size_t begin, std::size_t end) {
        WakeSourceInfluence node_buffer;
        for (std::size_t l = begin; l < end; ++l) {
            wake_source_stream_into(pts.x, pts.y, pts.apanel, pts.wake_frames, l, g.x[l], g.y[l], node_buffer);
            for (std::size_t k = 0; k < nw; ++k)
                rhs(pivot_row[l], idx(wake_col + k)) = -node_buffer.psi_d_source[n + k];
        }
    });
}

// The trailing-edge rows of the wake columns for a sharp edge, as the system
// has them: row 0 the mean of the two edge nodes' rows, row n-1 the bisector
// row blended with the difference of the two edge nodes' rows for an open
// edge. The bisector condition holds the total velocity along the bisector
// at zero, so it sees the wake's sources as it sees the airfoil's: the first
// wake panel starts just behind the edge. The control point is no node of
// the combined arrays (index n + nw). Nothing for a blunt edge.
void set_bisector_rows(const InviscidSystem& system, const CombinedPoints& pts, std::span<const Index> pivot_row,
                       std::size_t wake_col, std::size_t nw, Eigen::MatrixXd& rhs) {
    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    const auto bisector = te_bisector_point(g);
    if (!bisector) return;
    const bool blended = system.edge_difference != 0.0;
    std::vector<double> d(blended ? nw : 0);
    for (std::size_t k = 0; k < d.size(); ++k) {
        const Index c = idx(wake_col + k);
        d[k] = rhs(pivot_row[n - 1], c) - rhs(pivot_row[0], c);
    }
    for (std::size_t k = 0; k < nw; ++k) {
        const Index c = idx(wake_col + k);
        rhs(pivot_row[0], c) = (rhs(pivot_row[0], c) + rhs(pivot_row[n - 1], c)) / 2.0;
    }
    WakeSourceInfluence buffer;
    wake_source_influence_into(pts.x, pts.y, pts.apanel, pts.wake_frames, n + nw, bisector->x, bisector->y,
                               bisector->nx, bisector->ny, buffer);
    for (std::size_t k = 0; k < nw; ++k) rhs(pivot_row[n - 1], idx(wake_col + k)) = -buffer.vel_d_source[n + k];
    for (std::size_t k = 0; k < d.size(); ++k) {
        const Index c = idx(wake_col + k);
        rhs(pivot_row[n - 1], c) = system.edge_keep * rhs(pivot_row[n - 1], c) + system.edge_difference * d[k];
    }
}

// Wake rows 1 .. nw-1 of DIJ before their vorticity coupling: the direct
// source velocities, of the airfoil sources from wake_rows.vel_d_source and
// of the wake sources at each wake point along its normal.
void set_wake_source_rows(DijMatrix& dij, const WakePoints& wake, const WakeRowKernels& wake_rows,
                          const CombinedPoints& pts, std::size_t n) {
    const std::size_t nw = wake.x.size();
    WakeSourceInfluence buffer;
    for (std::size_t l = 1; l < nw; ++l) {
        const Index r = idx(n + l);
        const double* vel_source = wake_rows.vel_d_source.data() + l * n;
        for (std::size_t j = 0; j < n; ++j) dij(r, idx(j)) = vel_source[j];
        wake_source_influence_into(pts.x, pts.y, pts.apanel, pts.wake_frames, n + l, wake.x[l], wake.y[l],
                                   wake.nx[l], wake.ny[l], buffer);
        for (std::size_t k = 0; k < nw; ++k) dij(r, idx(n + k)) = buffer.vel_d_source[n + k];
    }
}

std::expected<void, InviscidError> assemble_dij_into(const InviscidSystem& system,
                                                     const AirfoilSourceInfluence& airfoil, const WakePoints& wake,
                                                     const WakeRowKernels& wake_rows, DijMatrix& dij,
                                                     const core::RowRunner& runner) {
    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    const std::size_t nw = wake.x.size();
    const std::size_t N = n + nw;
    // A zero pivot fails the solve whatever the right-hand sides are.
    if (lu_has_zero_pivot(system.lu)) return std::unexpected(SingularMatrix{});
    const CombinedPoints pts = combined_points(g, wake);

    // DIJ's airfoil rows are the solutions for the sources of all N points,
    // the columns of one (n+1) x N right-hand side. The airfoil block holds
    // columns 0 .. n-1 solved by themselves; those in its full groups are
    // those of the whole solve. The columns from `first` on (the last
    // airfoil columns, which fill no group there, and the wake's) are solved
    // here, in the groups they have in the whole solve, with a zero Kutta row
    // for the wake's sources.
    const std::size_t first = first_wake_solve_column(n);
    const std::size_t wake_col = n - first;  // column of wake point 0 in rhs
    Eigen::MatrixXd rhs(idx(n) + 1, idx(N - first));
    std::vector<Index> pivot_row(n + 1);
    for (std::size_t i = 0; i <= n; ++i) pivot_row[i] = lu_pivot_row(system.lu, idx(i));
    fill_wake_columns(g, airfoil, pts, pivot_row, wake_col, nw, rhs, runner);
    set_bisector_rows(system, pts, pivot_row, wake_col, nw, rhs);
    for (std::size_t k = 0; k < nw; ++k) rhs(pivot_row[n], idx(wake_col + k)) = 0.0;
    core::poll_stop(runner.stop);
    if (!lu_solve_permuted_in_place(system.lu, rhs, runner)) return std::unexpected(SingularMatrix{});
    core::poll_stop(runner.stop);

    // Every entry is written below: the airfoil rows here (the airfoil
    // block's full groups, then the columns solved here), wake rows
    // 1 .. nw-1 in full, and wake row 0 as a copy of the trailing-edge row.
    // A matrix of that size already keeps its storage.
    dij.resize(idx(N), idx(N));
    dij.topLeftCorner(idx(n), idx(first)) = airfoil.block.leftCols(idx(first));
    copy_to_row_major(rhs.topRows(idx(n)), dij.topRightCorner(idx(n), idx(N - first)));
    set_wake_source_rows(dij, wake, wake_rows, pts, n);

    // Vorticity coupling: each wake row gains sum over m (increasing) of
    // V(l, m) DIJ(m, j), over the finished airfoil rows.
    core::poll_stop(runner.stop);
    add_vorticity_coupling(dij, wake_rows.vel_d_gamma, n, nw, runner);

    // The first wake point sits on the trailing edge: it takes the trailing-edge row.
    dij.row(idx(n)) = dij.row(idx(n - 1));
    return {};
}

std::expected<DijMatrix, InviscidError> assemble_dij(const InviscidSystem& system,
                                                     const AirfoilSourceInfluence& airfoil, const WakePoints& wake,
                                                     const WakeRowKernels& wake_rows) {
    DijMatrix dij;
    if (auto built = assemble_dij_into(system, airfoil, wake, wake_rows, dij, {}); !built)
        return std::unexpected(built.error());
    return dij;
}

}  // namespace

std::expected<AirfoilSourceInfluence, InviscidError> build_shared_airfoil_influence(const InviscidSystem& system) {
    const PanelGeometry& g = system.geometry;
    const std::size_t n = g.n;
    Eigen::MatrixXd scratch;
    const AirfoilPanelFrames frames = airfoil_panel_frames(g);
    const Eigen::MatrixXd& source = airfoil_source_rhs(system, frames, scratch);
    Eigen::MatrixXd rhs = source;
    if (!lu_solve_in_place(system.lu, rhs)) return std::unexpected(SingularMatrix{});
    AirfoilSourceInfluence airfoil;
    airfoil.block = rhs.topRows(idx(n));
    airfoil.tail_rhs = source.rightCols(idx(n - first_wake_solve_column(n)));
    return airfoil;
}

std::expected<AirfoilSourceInfluence, InviscidError> build_shared_airfoil_influence_in_place(
    const InviscidSystem& system, Eigen::Ref<Eigen::MatrixXd> source_rhs, const core::RowRunner& runner) {
    const std::size_t n = system.geometry.n;
    require(source_rhs.rows() == idx(n) + 1 && source_rhs.cols() == idx(n),
            "unit-source right-hand sides do not match the system");
    AirfoilSourceInfluence airfoil;
    airfoil.tail_rhs = source_rhs.rightCols(idx(n - first_wake_solve_column(n)));
    if (!lu_solve_in_place(system.lu, source_rhs, runner)) return std::unexpected(SingularMatrix{});
    airfoil.block = source_rhs.topRows(idx(n));
    return airfoil;
}

std::expected<DijMatrix, InviscidError> build_airfoil_source_influence(const InviscidSystem& system) {
    auto airfoil = build_shared_airfoil_influence(system);
    if (!airfoil) return std::unexpected(airfoil.error());
    return std::move(airfoil->block);
}

std::expected<DijMatrix, InviscidError> build_dij(const InviscidSystem& system, const WakePoints& wake,
                                                  const WakeRowKernels& wake_rows) {
    check_wake_lengths(wake);
    if (wake.x.empty()) return build_airfoil_source_influence(system);
    check_wake_row_kernels(wake_rows, system.geometry.n, wake.x.size());
    auto airfoil = build_shared_airfoil_influence(system);
    if (!airfoil) return std::unexpected(airfoil.error());
    return assemble_dij(system, *airfoil, wake, wake_rows);
}

std::expected<void, InviscidError> build_dij_into(const InviscidSystem& system,
                                                  const AirfoilSourceInfluence& airfoil, const WakePoints& wake,
                                                  const WakeRowKernels& wake_rows, DijMatrix& dij,
                                                  const core::RowRunner& runner) {
    check_wake_lengths(wake);
    const std::size_t n = system.geometry.n;
    require(airfoil.block.rows() == idx(n) && airfoil.block.cols() == idx(n) &&
                airfoil.tail_rhs.rows() == idx(n) + 1 &&
                airfoil.tail_rhs.cols() == idx(n - first_wake_solve_column(n)),
            "airfoil source influence does not match the system");
    const std::size_t nw = wake.x.size();
    if (nw == 0) {
        if (lu_has_zero_pivot(system.lu)) return std::unexpected(SingularMatrix{});
        dij = airfoil.block;
        return {};
    }
    check_wake_row_kernels(wake_rows, n, nw);
    return assemble_dij_into(system, airfoil, wake, wake_rows, dij, runner);
}

std::expected<DijMatrix, InviscidError> build_dij(const InviscidSystem& system,
                                                  const AirfoilSourceInfluence& airfoil, const WakePoints& wake,
                                                  const WakeRowKernels& wake_rows) {
    DijMatrix dij;
    if (auto built = build_dij_into(system, airfoil, wake, wake_rows, dij); !built)
        return std::unexpected(built.error());
    return dij;
}

}  // namespace kestrane::inviscid
