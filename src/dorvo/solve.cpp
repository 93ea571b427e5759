#include "dorvo/solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "core/runtime/row_runner.hpp"
#include "dorvo/row_kernels.hpp"

namespace kestrane::dorvo {

using core::run_rows;
using coupling::Block3;
using coupling::NewtonSystem;
using coupling::Vec3;

namespace {

double recip(double x) { return std::fabs(x) < 1e-25 ? 0.0 : 1.0 / x; }

// Pivot lines per block of the forward sweep (see ForwardSweep).
constexpr std::size_t kBlock = kEliminationBlock;
static_assert(sizeof(Vec3) == 3 * sizeof(double), "right-hand sides are read as three doubles per line");
// Rows past a block that one piece of the trailing pass takes at least.
constexpr std::size_t kTrailingGrain = 8;
// Multiply-adds of the trailing passes between two asks of the stop request:
// some tens of milliseconds at the sweep's speed.
constexpr std::size_t kWorkBetweenPolls = core::kMultiplyAddsBetweenPolls / 16;

// Lines whose working values the elimination trace shows.
constexpr std::size_t kTraceRows[] = {7, 24, 25, 26, 98, 99, 159, 160};

bool traced_step(std::size_t iv) {
    return (iv >= 20 && iv <= 26) || (iv >= 94 && iv <= 100) || (iv >= 156 && iv <= 160);
}

std::string e_vec(const double* v, int digits) {
    return "[" + core::fmt_e(v[0], digits) + ", " + core::fmt_e(v[1], digits) + ", " + core::fmt_e(v[2], digits) + "]";
}

std::string debug_vec(const Vec3& v) {
    return "[" + core::fmt_debug(v[0]) + ", " + core::fmt_debug(v[1]) + ", " + core::fmt_debug(v[2]) + "]";
}

std::string trace_rows(const std::vector<Vec3>& r, std::size_t line_count, const char* tag) {
    std::string out;
    for (std::size_t row : kTraceRows) {
        if (row > line_count) continue;
        out += std::string(tag) + " row=" + std::to_string(row) + " vals=" + e_vec(r[row].data(), 8) + "\n";
    }
    return out;
}

void trace_solution(const NewtonSolution& solution, std::size_t line_count) {
    if (!core::switch_on("KESTRANE_SOLVE_DEBUG")) return;
    std::string out;
    const std::size_t last = std::min<std::size_t>(line_count, 5);
    for (std::size_t iv = 1; iv <= last; ++iv) {
        out += "[SOLVE DEBUG] iv=" + std::to_string(iv) + " state=" + debug_vec(solution.first[iv]) +
               " operating=" + debug_vec(solution.second[iv]) + "\n";
    }
    if (!out.empty()) core::trace(out);
}

// The forward sweep works through the pivot lines in blocks. Eliminating line
// j from a later row r subtracts multiples of line j's rows from row r's
// columns beyond j; the sweep applies them row by row ("left-looking"):
// before line r is pivoted, and for the rows past a block at the block's end,
// all eliminations of the block's lines are applied to the row in the order of
// the lines. A coupling to be tested is a column of the block, and the
// block's columns of a row are brought up to date before each is tested, so
// every test sees the value it would see line by line. The retained couplings are
// gathered and applied to the columns past the block in one pass. Every entry
// thus receives the same operations in the same order as in a sweep that
// finishes each line on every later row before the next, and the results are
// the same to the bit; the pass over the trailing columns just reads and
// writes each row once per block instead of once per retained coupling.
// When the step trace is on, blocks end at the lines it shows, so the working
// right-hand sides it prints are those of the line-by-line sweep; otherwise
// every block is kBlock lines long (the fewer the blocks, the fewer the
// passes over the rows below them).
class ForwardSweep {
public:
    // M: the working mass couplings; `source`, when given, the couplings to
    // copy into M row by row as the sweep first reaches each row.
    // `rows` runs the pass over the rows past each block: each row reads only
    // the block's finished pivot lines and writes only itself.
    ForwardSweep(const NewtonSystem& system, std::vector<Block3>& A, double* M, const double* source,
                 std::vector<Vec3>& R, std::vector<Vec3>& S, const core::RowRunner& rows)
        : sys_(system), A_(A), M_(M), source_(source), R_(R), S_(S), rows_(rows), N_(system.line_count),
          n_(system.line_count + 1),
          thr_(0.02 / std::fmax(system.xi_te_sum, 1.0)), w_(system.nbl_upper + system.iblte_lower),
          k_(row_kernels()) {}

    void run() {
        const bool traced = core::switch_on("KESTRANE_BLSOLV_STEP_DEBUG");
        std::size_t b0 = 1;
        while (b0 <= N_) {
            std::size_t b1 = std::min(b0 + kBlock, N_ + 1);
            for (std::size_t iv = b0; traced && iv < b1; ++iv) {
                if (traced_step(iv)) {
                    b1 = iv + 1;
                    break;
                }
            }
            const bool first_block = b0 == 1 && source_ != nullptr;
            for (std::size_t iv = b0; iv < b1; ++iv) {
                if (first_block) copy_row(iv);
                eliminate_into(iv, b0, iv);
                pivot(iv);
            }
            if (b1 <= N_) {
                // A system of thousands of lines takes seconds to eliminate: the
                // stop request is asked between blocks once enough work has gone by.
                work_since_poll_ += (N_ + 1 - b1) * (b1 - b0) * 9 * n_;
                if (work_since_poll_ >= kWorkBetweenPolls) {
                    work_since_poll_ = 0;
                    core::poll_stop(rows_.stop);
                }
                run_rows(rows_, N_ + 1 - b1, kTrailingGrain, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t r = b1 + begin; r < b1 + end; ++r) {
                        if (first_block) copy_row(r);
                        eliminate_into(r, b0, b1);
                    }
                });
                const std::size_t iv = b1 - 1;
                if (traced && iv + 1 < N_ && traced_step(iv)) {
                    core::trace("[KEST BLSOLV STEP] iv=" + std::to_string(iv) + "\n" +
                                trace_rows(R_, N_, "[KEST BLSOLV ROW]"));
                }
            }
            b0 = b1;
        }
    }

private:
    double* mrow(std::size_t iv, std::size_t k) { return M_ + (iv * 3 + k) * n_; }

    // The working copy of a line's mass couplings, taken when the line is first reached.
    void copy_row(std::size_t r) {
        std::memcpy(mrow(r, 0), source_ + r * 3 * n_, 3 * n_ * sizeof(double));
    }

    // Applies to row r the eliminations of lines j0 .. j1 - 1 (j1 <= r), in
    // line order (RowElimination).
    void eliminate_into(std::size_t r, std::size_t j0, std::size_t j1) {
        RowElimination e;
        for (std::size_t k = 0; k < 3; ++k) {
            e.y[k] = mrow(r, k);
            for (std::size_t i = 0; i < 3; ++i) e.vb[k][i] = sys_.VB[r][k][i];
            for (std::size_t i = 0; i < 2; ++i) e.te[k][i] = sys_.te_block[k][i];
            e.limit[k] = k == 0 ? 0.01 : thr_;
        }
        e.mass = M_;
        e.stride = n_;
        e.rhs_r = R_[0].data();
        e.rhs_s = S_[0].data();
        e.r = r;
        e.j0 = j0;
        e.j1 = j1;
        e.end = N_ + 1;
        e.wake_line = w_;
        e.te_line = sys_.iblte_upper;
        k_.eliminate_row(e);
    }

    // Normalises line iv's rows on its own variables and its own mass. The
    // steps run column by column: the pivots and multipliers come from column
    // iv, and every later column then takes the steps in their order.
    void pivot(std::size_t iv) {
        Block3& a = A_[iv];
        double* m0 = mrow(iv, 0);
        double* m1 = mrow(iv, 1);
        double* m2 = mrow(iv, 2);
        Vec3& r = R_[iv];
        Vec3& s = S_[iv];

        // First row, and column 0 cleared below it.
        const double p0 = recip(a[0][0]);
        a[0][1] *= p0;
        const double t1 = a[1][0];
        a[1][1] -= t1 * a[0][1];
        const double t2 = a[2][0];
        a[2][1] -= t2 * a[0][1];
        // Second row, and column 1 cleared below it.
        const double p1 = recip(a[1][1]);
        const double t21 = a[2][1];
        // Column 1 cleared above the second row.
        const double t01 = a[0][1];

        m0[iv] *= p0;
        m1[iv] -= t1 * m0[iv];
        m2[iv] -= t2 * m0[iv];
        m1[iv] *= p1;
        m2[iv] -= t21 * m1[iv];
        // Third row: its pivot is the line's own mass coupling; then the
        // own-mass column is cleared above it.
        const double p2 = recip(m2[iv]);
        const double t0 = m0[iv];
        const double t1m = m1[iv];

        const PivotSteps<double> f{p0, t1, t2, p1, t21, p2, t0, t1m, t01};
        apply_pivot_steps(f, r[0], r[1], r[2]);
        apply_pivot_steps(f, s[0], s[1], s[2]);

        k_.pivot_columns(f, m0, m1, m2, iv + 1, N_ + 1);
    }

    const NewtonSystem& sys_;
    std::vector<Block3>& A_;
    double* const M_;
    const double* const source_;
    std::vector<Vec3>& R_;
    std::vector<Vec3>& S_;
    const core::RowRunner& rows_;
    const std::size_t N_;
    const std::size_t n_;
    const double thr_;
    const std::size_t w_;
    const RowKernels& k_;
    std::size_t work_since_poll_ = 0;  // multiply-adds of the trailing passes since the last ask
};

// The mass couplings of lines hi down to lo that the step trace shows.
void trace_back_group(const double* M, std::size_t n, const std::vector<Vec3>& R, std::size_t hi, std::size_t lo) {
    auto mrow = [&](std::size_t iv, std::size_t k) { return M + (iv * 3 + k) * n; };
    for (std::size_t iv = hi; iv >= lo; --iv) {
        if (iv >= 26 && core::switch_on("KESTRANE_BLSOLV_STEP_DEBUG")) {
            std::string out;
            if (iv > 26) {
                const double coef = mrow(26, 2)[iv];
                const double mass = R[iv][2];
                const double c3[3] = {mrow(26, 0)[iv], mrow(26, 1)[iv], mrow(26, 2)[iv]};
                out += "[KEST BLSOLV BACK MASS] iv=" + std::to_string(iv) + " coef=" + core::fmt_e(coef, 8) +
                       " mass=" + core::fmt_e(mass, 8) + " contrib=" + core::fmt_e(-(coef * mass), 8) + "\n";
                out += "[KEST BLSOLV BACK COEF26] iv=" + std::to_string(iv) + " vals=" + e_vec(c3, 8) + "\n";
            } else {
                for (std::size_t row : {std::size_t{24}, std::size_t{25}}) {
                    const double c3[3] = {mrow(row, 0)[26], mrow(row, 1)[26], mrow(row, 2)[26]};
                    out += "[KEST BLSOLV BACK COEF] row=" + std::to_string(row) + " col=26 vals=" +
                           e_vec(c3, 8) + " mass=" + core::fmt_e(R[26][2], 8) + "\n";
                }
            }
            core::trace(out);
        }
        if (iv == lo) break;
    }
}

// The back substitution of the mass changes, one line after the other from
// the last: line iv's mass change is subtracted, times each earlier row's
// coupling to it, from that row. Lines between two traced steps are done
// together, row by row, each row taking the lines in the same descending
// order, so each entry sees the same operations in the same order.
void back_substitute(const NewtonSystem& system, const double* M, std::vector<Vec3>& R, std::vector<Vec3>& S,
                     std::vector<double>& mass_r, std::vector<double>& mass_s) {
    const std::size_t N = system.line_count;
    const std::size_t n = N + 1;
    auto mrow = [&](std::size_t iv, std::size_t k) { return M + (iv * 3 + k) * n; };
    mass_r.resize(n);
    mass_s.resize(n);
    std::size_t hi = N;
    while (hi >= 2) {
        std::size_t lo = hi;
        while (lo > 2 && !traced_step(lo)) --lo;
        // Lines hi down to lo; a traced line ends the group.
        for (std::size_t kv = hi; kv >= 1; --kv) {
            const std::size_t first = std::max(lo, kv + 1);   // lowest line subtracted from row kv
            if (first <= hi) {
                const double* c0 = mrow(kv, 0);
                const double* c1 = mrow(kv, 1);
                const double* c2 = mrow(kv, 2);
                double r0 = R[kv][0], r1 = R[kv][1], r2 = R[kv][2];
                double s0 = S[kv][0], s1 = S[kv][1], s2 = S[kv][2];
                for (std::size_t iv = hi; iv >= first; --iv) {
                    const double rm = mass_r[iv];
                    const double sm = mass_s[iv];
                    r0 -= c0[iv] * rm;
                    s0 -= c0[iv] * sm;
                    r1 -= c1[iv] * rm;
                    s1 -= c1[iv] * sm;
                    r2 -= c2[iv] * rm;
                    s2 -= c2[iv] * sm;
                }
                R[kv] = {r0, r1, r2};
                S[kv] = {s0, s1, s2};
            }
            // Row kv's mass change is final once every later line is subtracted.
            mass_r[kv] = R[kv][2];
            mass_s[kv] = S[kv][2];
        }

        trace_back_group(M, n, R, hi, lo);
        if (traced_step(lo) && core::switch_on("KESTRANE_BLSOLV_STEP_DEBUG")) {
            core::trace("[KEST BLSOLV BACK] iv=" + std::to_string(lo) + "\n" +
                        trace_rows(R, N, "[KEST BLSOLV BACK ROW]"));
        }
        hi = lo - 1;
    }
}

}  // namespace

double newton_residual_rms(const NewtonSystem& system) {
    const std::vector<Vec3>& res = system.VDEL.residual;
    const std::size_t n = res.empty() ? 0 : std::min(res.size() - 1, system.line_count);
    double sum = 0.0;
    for (std::size_t iv = 1; iv <= n; ++iv) {
        for (int k = 0; k < 3; ++k) sum += res[iv][k] * res[iv][k];
    }
    return std::sqrt(sum / (3.0 * static_cast<double>(system.line_count)));
}

namespace {

// Checked also when there is nothing to eliminate: a short residual column
// would otherwise let the residual measure of the same system pass.
void check_sized(const NewtonSystem& system) {
    const std::size_t n = system.line_count + 1;
    require(system.VA.size() >= n && system.VB.size() >= n, "Newton system VA/VB shorter than line_count + 1");
    require(system.VM.size == n && system.VM.values.size() >= 3 * n * n,
            "Newton system VM not sized for line_count");
    require(system.VDEL.residual.size() >= n && system.VDEL.operating.size() >= n,
            "Newton system VDEL shorter than line_count + 1");
}

// The elimination with `mass` as the working mass couplings: a separate copy
// filled from the system's as the sweep goes (blsolv_into), or the system's
// own (blsolv_in_place).
void eliminate(const NewtonSystem& system, BlsolvWorkspace& workspace, NewtonSolution& solution, double* mass,
               bool copy_mass, const core::RowRunner& rows) {
    const std::size_t N = system.line_count;
    const std::size_t n = N + 1;
    const Vec3 zero3{0.0, 0.0, 0.0};
    if (N < 2) {
        solution.first.assign(n, zero3);
        solution.second.assign(n, zero3);
        trace_solution(solution, N);
        return;
    }

    // Working copies; the right-hand sides become the solution in place.
    std::vector<Block3>& A = workspace.A;
    A.assign(system.VA.begin(), system.VA.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<Vec3>& R = solution.first;
    std::vector<Vec3>& S = solution.second;
    R.assign(system.VDEL.residual.begin(), system.VDEL.residual.begin() + static_cast<std::ptrdiff_t>(n));
    S.assign(system.VDEL.operating.begin(), system.VDEL.operating.begin() + static_cast<std::ptrdiff_t>(n));
    R[0] = zero3;
    S[0] = zero3;

    ForwardSweep(system, A, mass, copy_mass ? system.VM.values.data() : nullptr, R, S, rows).run();
    back_substitute(system, mass, R, S, workspace.mass_r, workspace.mass_s);

    if (core::switch_on("KESTRANE_FINAL_DELTA_DEBUG")) {
        std::string out;
        for (std::size_t iv = std::min<std::size_t>(N, 156); iv <= N; ++iv) {
            out += "[KEST FINAL DELTA] iv=" + std::to_string(iv) + " vals=" + e_vec(R[iv].data(), 12) + "\n";
        }
        core::trace(out);
    }
    trace_solution(solution, N);
}

}  // namespace

void blsolv_into(const NewtonSystem& system, BlsolvWorkspace& workspace, NewtonSolution& solution,
                 const core::RowRunner& rows) {
    check_sized(system);
    const std::size_t n = system.line_count + 1;
    if (system.line_count >= 2) workspace.M.resize(3 * n * n);
    eliminate(system, workspace, solution, workspace.M.data(), true, rows);
}

void blsolv_in_place(NewtonSystem& system, BlsolvWorkspace& workspace, NewtonSolution& solution,
                     const core::RowRunner& rows) {
    check_sized(system);
    eliminate(system, workspace, solution, system.VM.values.data(), false, rows);
}

}  // namespace kestrane::dorvo
