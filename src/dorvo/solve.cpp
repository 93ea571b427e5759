#include "dorvo/solve.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <Eigen/Core>

#include "core/diag.hpp"
#include "core/fault.hpp"

namespace kestrane::dorvo {

using coupling::Block3;
using coupling::NewtonSystem;
using coupling::Vec3;

namespace {

double recip(double x) { return std::fabs(x) < 1e-25 ? 0.0 : 1.0 / x; }

// Row segments of the working mass coupling, for the vectorised row
// operations of the sweep (each element is formed exactly as the scalar
// expression would form it).
using Segment = Eigen::Map<Eigen::VectorXd>;
using ConstSegment = Eigen::Map<const Eigen::VectorXd>;

// y[0 .. len) -= c x[0 .. len)
void sub_scaled(double* y, const double* x, double c, std::size_t len) {
    const auto n = static_cast<Eigen::Index>(len);
    Segment(y, n) -= c * ConstSegment(x, n);
}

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

void blsolv_into(const NewtonSystem& system, BlsolvWorkspace& workspace, NewtonSolution& solution) {
    const std::size_t N = system.line_count;
    const std::size_t n = N + 1;
    const Vec3 zero3{0.0, 0.0, 0.0};
    // Checked also when there is nothing to eliminate: a short residual column
    // would otherwise let the residual measure of the same system pass.
    require(system.VA.size() >= n && system.VB.size() >= n, "Newton system VA/VB shorter than line_count + 1");
    require(system.VM.size == n && system.VM.values.size() >= 3 * n * n,
            "Newton system VM not sized for line_count");
    require(system.VDEL.residual.size() >= n && system.VDEL.operating.size() >= n,
            "Newton system VDEL shorter than line_count + 1");
    if (N < 2) {
        solution.first.assign(n, zero3);
        solution.second.assign(n, zero3);
        trace_solution(solution, N);
        return;
    }

    // Working copies; the right-hand sides become the solution in place.
    std::vector<Block3>& A = workspace.A;
    std::vector<double>& M = workspace.M;
    A.assign(system.VA.begin(), system.VA.begin() + static_cast<std::ptrdiff_t>(n));
    M.assign(system.VM.values.begin(), system.VM.values.begin() + static_cast<std::ptrdiff_t>(3 * n * n));
    std::vector<Vec3>& R = solution.first;
    std::vector<Vec3>& S = solution.second;
    R.assign(system.VDEL.residual.begin(), system.VDEL.residual.begin() + static_cast<std::ptrdiff_t>(n));
    S.assign(system.VDEL.operating.begin(), system.VDEL.operating.begin() + static_cast<std::ptrdiff_t>(n));
    R[0] = zero3;
    S[0] = zero3;

    auto mrow = [&](std::size_t iv, std::size_t k) { return M.data() + (iv * 3 + k) * n; };
    const double thr = 0.02 / std::fmax(system.xi_te_sum, 1.0);
    const std::size_t w = system.nbl_upper + system.iblte_lower;

    // Forward sweep.
    for (std::size_t iv = 1; iv <= N; ++iv) {
        Block3& a = A[iv];
        double* m0 = mrow(iv, 0);
        double* m1 = mrow(iv, 1);
        double* m2 = mrow(iv, 2);
        Vec3& r = R[iv];
        Vec3& s = S[iv];

        // Normalise the first row.
        double p = recip(a[0][0]);
        a[0][1] *= p;
        for (std::size_t L = iv; L <= N; ++L) m0[L] *= p;
        r[0] *= p;
        s[0] *= p;

        // Clear column 0 below it.
        for (std::size_t k = 1; k <= 2; ++k) {
            const double t = a[k][0];
            a[k][1] -= t * a[0][1];
            double* mk = mrow(iv, k);
            for (std::size_t L = iv; L <= N; ++L) mk[L] -= t * m0[L];
            r[k] -= t * r[0];
            s[k] -= t * s[0];
        }

        // Normalise the second row and clear column 1 below it.
        p = recip(a[1][1]);
        for (std::size_t L = iv; L <= N; ++L) m1[L] *= p;
        r[1] *= p;
        s[1] *= p;
        {
            const double t = a[2][1];
            for (std::size_t L = iv; L <= N; ++L) m2[L] -= t * m1[L];
            r[2] -= t * r[1];
            s[2] -= t * s[1];
        }

        // Third row: its pivot is the line's own mass coupling.
        p = recip(m2[iv]);
        for (std::size_t L = iv + 1; L <= N; ++L) m2[L] *= p;
        r[2] *= p;
        s[2] *= p;

        // Clear the own-mass column above it, then column 1 above it.
        {
            const double t0 = m0[iv];
            const double t1 = m1[iv];
            for (std::size_t L = iv + 1; L <= N; ++L) {
                m0[L] -= t0 * m2[L];
                m1[L] -= t1 * m2[L];
            }
            r[0] -= t0 * r[2];
            r[1] -= t1 * r[2];
            s[0] -= t0 * s[2];
            s[1] -= t1 * s[2];
        }
        {
            const double t = a[0][1];
            for (std::size_t L = iv + 1; L <= N; ++L) m0[L] -= t * m1[L];
            r[0] -= t * r[1];
            s[0] -= t * s[1];
        }

        if (iv == N) break;

        // The next line's upstream block and its coupling to this line's mass.
        {
            const Block3& vb = system.VB[iv + 1];
            Vec3& rn = R[iv + 1];
            Vec3& sn = S[iv + 1];
            for (std::size_t k = 0; k < 3; ++k) {
                const double b0 = vb[k][0];
                const double b1 = vb[k][1];
                double* mk = mrow(iv + 1, k);
                const double b2 = mk[iv];
                {
                    const auto len = static_cast<Eigen::Index>(N - iv);
                    Segment(mk + iv + 1, len) -= b0 * ConstSegment(m0 + iv + 1, len) +
                                                 b1 * ConstSegment(m1 + iv + 1, len) +
                                                 b2 * ConstSegment(m2 + iv + 1, len);
                }
                rn[k] -= b0 * r[0] + b1 * r[1] + b2 * r[2];
                sn[k] -= b0 * s[0] + b1 * s[1] + b2 * s[2];
            }
        }

        // The first wake line's dependence on the upper trailing-edge line.
        if (iv == system.iblte_upper && w <= N) {
            for (std::size_t k = 0; k < 3; ++k) {
                const double z0 = system.te_block[k][0];
                const double z1 = system.te_block[k][1];
                double* mk = mrow(w, k);
                for (std::size_t L = iv + 1; L <= N; ++L) mk[L] -= z0 * m0[L] + z1 * m1[L];
                R[w][k] -= z0 * r[0] + z1 * r[1];
                S[w][k] -= z0 * s[0] + z1 * s[1];
            }
        }

        // Later lines' couplings to this line's mass; small ones are left out.
        if (iv + 1 < N) {
            for (std::size_t kv = iv + 2; kv <= N; ++kv) {
                for (std::size_t k = 0; k < 3; ++k) {
                    double* mk = mrow(kv, k);
                    const double c = mk[iv];
                    const double limit = k == 0 ? 0.01 : thr;
                    if (!(std::fabs(c) > limit)) continue;
                    sub_scaled(mk + iv + 1, m2 + iv + 1, c, N - iv);
                    R[kv][k] -= c * r[2];
                    S[kv][k] -= c * s[2];
                }
            }
        }

        if (iv + 1 < N && traced_step(iv) && core::switch_on("KESTRANE_BLSOLV_STEP_DEBUG")) {
            core::trace("[KEST BLSOLV STEP] iv=" + std::to_string(iv) + "\n" +
                        trace_rows(R, N, "[KEST BLSOLV ROW]"));
        }
    }

    // Back substitution of the mass changes.
    for (std::size_t iv = N; iv >= 2; --iv) {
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
                    out += "[KEST BLSOLV BACK COEF] row=" + std::to_string(row) + " col=26 vals=" + e_vec(c3, 8) +
                           " mass=" + core::fmt_e(R[26][2], 8) + "\n";
                }
            }
            core::trace(out);
        }

        const double rm = R[iv][2];
        const double sm = S[iv][2];
        for (std::size_t kv = iv - 1; kv >= 1; --kv) {
            for (std::size_t k = 0; k < 3; ++k) {
                const double c = mrow(kv, k)[iv];
                R[kv][k] -= c * rm;
                S[kv][k] -= c * sm;
            }
        }

        if (traced_step(iv) && core::switch_on("KESTRANE_BLSOLV_STEP_DEBUG")) {
            core::trace("[KEST BLSOLV BACK] iv=" + std::to_string(iv) + "\n" +
                        trace_rows(R, N, "[KEST BLSOLV BACK ROW]"));
        }
    }

    if (core::switch_on("KESTRANE_FINAL_DELTA_DEBUG")) {
        std::string out;
        for (std::size_t iv = std::min<std::size_t>(N, 156); iv <= N; ++iv) {
            out += "[KEST FINAL DELTA] iv=" + std::to_string(iv) + " vals=" + e_vec(R[iv].data(), 12) + "\n";
        }
        core::trace(out);
    }
    trace_solution(solution, N);
}

NewtonSolution blsolv(const NewtonSystem& system) {
    BlsolvWorkspace workspace;
    NewtonSolution solution;
    blsolv_into(system, workspace, solution);
    return solution;
}

}  // namespace kestrane::dorvo
