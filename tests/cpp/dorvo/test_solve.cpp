#include "dorvo/solve.hpp"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "core/runtime/vector_path.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/setbl.hpp"
#include "support/fresh_workspace.hpp"
#include "support/scoped_env.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

using coupling::NewtonSystem;
using coupling::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Layout {
    std::size_t nbl_upper, iblte_upper, nbl_lower, iblte_lower;
};

NewtonSystem sized_system(const Layout& l) {
    NewtonSystem sys = coupling::make_newton_system(l.nbl_upper + l.nbl_lower - 2);
    sys.nbl_upper = l.nbl_upper;
    sys.iblte_upper = l.iblte_upper;
    sys.nbl_lower = l.nbl_lower;
    sys.iblte_lower = l.iblte_lower;
    return sys;
}

std::size_t wake_line(const NewtonSystem& s) { return s.nbl_upper + s.iblte_lower; }

bool first_of_side(const NewtonSystem& s, std::size_t iv) { return iv == 1 || iv == s.nbl_upper; }

// A random block system shaped like an assembled one: dominant 3x3 diagonal
// blocks and own-mass pivots, moderate VB blocks (zero on each side's first
// line), and mass couplings that are large below the diagonal and small on
// and above it. With this split no coupling that the elimination meets below
// the diagonal comes near its skip threshold, so the elimination is exact.
NewtonSystem random_system(const Layout& l, std::uint32_t seed, double xi_te_sum = 1.0e12) {
    NewtonSystem sys = sized_system(l);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto mag = [&](double lo, double hi) { return lo + (hi - lo) * 0.5 * (u(gen) + 1.0); };
    auto sgn = [&] { return u(gen) < 0.0 ? -1.0 : 1.0; };
    const std::size_t N = sys.line_count;
    for (std::size_t iv = 1; iv <= N; ++iv) {
        auto& a = sys.VA[iv];
        a[0] = {mag(2.0, 3.0) * sgn(), 0.3 * u(gen), 0.0};
        a[1] = {0.3 * u(gen), mag(2.0, 3.0) * sgn(), 0.0};
        a[2] = {0.3 * u(gen), 0.3 * u(gen), 0.0};
        if (!first_of_side(sys, iv)) {
            for (auto& row : sys.VB[iv]) row = {0.3 * u(gen), 0.3 * u(gen), 0.0};
        }
        for (std::size_t L = 1; L <= N; ++L) {
            for (std::size_t k = 0; k < 3; ++k) {
                double v;
                if (L < iv) v = sgn() * mag(0.5, 1.0);
                else if (L == iv) v = k == 2 ? sgn() * mag(2.0, 3.0) : 0.3 * u(gen);
                else v = 0.01 * u(gen);
                sys.VM.at(iv, L, k) = v;
            }
        }
        sys.VDEL.residual[iv] = {u(gen), u(gen), u(gen)};
        sys.VDEL.operating[iv] = {u(gen), u(gen), u(gen)};
    }
    for (auto& row : sys.te_block) row = {0.5 * u(gen), 0.5 * u(gen)};
    sys.xi_te_sum = xi_te_sum;
    return sys;
}

// The same block system as one dense matrix, solved with partial pivoting.
struct DenseSolution {
    Eigen::VectorXd first, second;
};

DenseSolution dense_solve(const NewtonSystem& s) {
    const std::size_t N = s.line_count;
    const Eigen::Index m = static_cast<Eigen::Index>(3 * N);
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(m, m);
    Eigen::VectorXd r(m), o(m);
    const std::size_t w = wake_line(s);
    auto col = [](std::size_t line, std::size_t c) { return static_cast<Eigen::Index>(3 * (line - 1) + c); };
    for (std::size_t iv = 1; iv <= N; ++iv) {
        for (std::size_t k = 0; k < 3; ++k) {
            const Eigen::Index row = col(iv, k);
            for (std::size_t c = 0; c < 2; ++c) {
                J(row, col(iv, c)) += s.VA[iv][k][c];
                if (iv >= 2) J(row, col(iv - 1, c)) += s.VB[iv][k][c];
                if (iv == w && s.iblte_upper >= 1) J(row, col(s.iblte_upper, c)) += s.te_block[k][c];
            }
            for (std::size_t L = 1; L <= N; ++L) J(row, col(L, 2)) += s.VM.at(iv, L, k);
            r(row) = s.VDEL.residual[iv][k];
            o(row) = s.VDEL.operating[iv][k];
        }
    }
    const Eigen::PartialPivLU<Eigen::MatrixXd> lu(J);
    return {lu.solve(r), lu.solve(o)};
}

double max_diff(const std::vector<Vec3>& x, const Eigen::VectorXd& ref, double& scale) {
    double d = 0.0;
    scale = 0.0;
    for (std::size_t iv = 1; iv < x.size(); ++iv) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double e = ref(static_cast<Eigen::Index>(3 * (iv - 1) + k));
            d = std::fmax(d, std::fabs(x[iv][k] - e));
            scale = std::fmax(scale, std::fabs(e));
        }
    }
    return d;
}

void expect_matches_dense(const NewtonSystem& sys, const NewtonSolution& sol, const char* label) {
    const DenseSolution ref = dense_solve(sys);
    ASSERT_EQ(sol.first.size(), sys.line_count + 1) << label;
    ASSERT_EQ(sol.second.size(), sys.line_count + 1) << label;
    double scale = 0.0;
    const double d1 = max_diff(sol.first, ref.first, scale);
    EXPECT_LE(d1, 1e-11 * scale) << label << " (first column)";
    const double d2 = max_diff(sol.second, ref.second, scale);
    EXPECT_LE(d2, 1e-11 * scale) << label << " (second column)";
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sol.first[0][k], 0.0) << label;
        EXPECT_EQ(sol.second[0][k], 0.0) << label;
    }
}

bool same_solution(const NewtonSolution& a, const NewtonSolution& b) {
    if (a.first.size() != b.first.size() || a.second.size() != b.second.size()) return false;
    for (std::size_t i = 0; i < a.first.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(a.first[i][k] == b.first[i][k]) || !(a.second[i][k] == b.second[i][k])) return false;
        }
    }
    return true;
}


// The step trace's lines of the line-by-line sweep, written by the reference.
constexpr std::size_t kTraceRows[] = {7, 24, 25, 26, 98, 99, 159, 160};

bool traced_line(std::size_t iv) {
    return (iv >= 20 && iv <= 26) || (iv >= 94 && iv <= 100) || (iv >= 156 && iv <= 160);
}

std::string e_vec(const double* v) {
    return "[" + core::fmt_e(v[0], 8) + ", " + core::fmt_e(v[1], 8) + ", " + core::fmt_e(v[2], 8) + "]";
}

std::string rows_text(const std::vector<Vec3>& R, std::size_t N, const char* tag) {
    std::string out;
    for (std::size_t row : kTraceRows) {
        if (row <= N) out += std::string(tag) + " row=" + std::to_string(row) + " vals=" + e_vec(R[row].data()) + "\n";
    }
    return out;
}

// The elimination written out step by step in plain scalar loops over
// M[iv][L][k], each line finished on every later row before the next, as the
// reference for the blocked, vectorised sweep. Counts the mass couplings it
// leaves out at their thresholds; with `trace` it also writes the lines of
// the step trace where the sweep writes them.
NewtonSolution reference_blsolv(const NewtonSystem& s, std::size_t& skipped, std::string* trace = nullptr) {
    const std::size_t N = s.line_count;
    NewtonSolution out{s.VDEL.residual, s.VDEL.operating};
    out.first[0] = out.second[0] = Vec3{0.0, 0.0, 0.0};
    skipped = 0;
    if (N < 2) return out;
    std::vector<coupling::Block3> A = s.VA;
    coupling::MassCoupling M = s.VM;
    std::vector<Vec3>& R = out.first;
    std::vector<Vec3>& S = out.second;
    auto recip = [](double x) { return std::fabs(x) < 1e-25 ? 0.0 : 1.0 / x; };
    const double thr = 0.02 / std::fmax(s.xi_te_sum, 1.0);
    const std::size_t w = s.nbl_upper + s.iblte_lower;
    for (std::size_t iv = 1; iv <= N; ++iv) {
        double p = recip(A[iv][0][0]);
        A[iv][0][1] *= p;
        for (std::size_t L = iv; L <= N; ++L) M.at(iv, L, 0) *= p;
        R[iv][0] *= p;
        S[iv][0] *= p;
        for (std::size_t k = 1; k <= 2; ++k) {
            const double t = A[iv][k][0];
            A[iv][k][1] -= t * A[iv][0][1];
            for (std::size_t L = iv; L <= N; ++L) M.at(iv, L, k) -= t * M.at(iv, L, 0);
            R[iv][k] -= t * R[iv][0];
            S[iv][k] -= t * S[iv][0];
        }
        p = recip(A[iv][1][1]);
        for (std::size_t L = iv; L <= N; ++L) M.at(iv, L, 1) *= p;
        R[iv][1] *= p;
        S[iv][1] *= p;
        double t = A[iv][2][1];
        for (std::size_t L = iv; L <= N; ++L) M.at(iv, L, 2) -= t * M.at(iv, L, 1);
        R[iv][2] -= t * R[iv][1];
        S[iv][2] -= t * S[iv][1];
        p = recip(M.at(iv, iv, 2));
        for (std::size_t L = iv + 1; L <= N; ++L) M.at(iv, L, 2) *= p;
        R[iv][2] *= p;
        S[iv][2] *= p;
        const double t0 = M.at(iv, iv, 0), t1 = M.at(iv, iv, 1);
        for (std::size_t L = iv + 1; L <= N; ++L) {
            M.at(iv, L, 0) -= t0 * M.at(iv, L, 2);
            M.at(iv, L, 1) -= t1 * M.at(iv, L, 2);
        }
        R[iv][0] -= t0 * R[iv][2];
        R[iv][1] -= t1 * R[iv][2];
        S[iv][0] -= t0 * S[iv][2];
        S[iv][1] -= t1 * S[iv][2];
        t = A[iv][0][1];
        for (std::size_t L = iv + 1; L <= N; ++L) M.at(iv, L, 0) -= t * M.at(iv, L, 1);
        R[iv][0] -= t * R[iv][1];
        S[iv][0] -= t * S[iv][1];
        if (iv == N) break;
        for (std::size_t k = 0; k < 3; ++k) {
            const double b0 = s.VB[iv + 1][k][0], b1 = s.VB[iv + 1][k][1], b2 = M.at(iv + 1, iv, k);
            for (std::size_t L = iv + 1; L <= N; ++L)
                M.at(iv + 1, L, k) -= b0 * M.at(iv, L, 0) + b1 * M.at(iv, L, 1) + b2 * M.at(iv, L, 2);
            R[iv + 1][k] -= b0 * R[iv][0] + b1 * R[iv][1] + b2 * R[iv][2];
            S[iv + 1][k] -= b0 * S[iv][0] + b1 * S[iv][1] + b2 * S[iv][2];
        }
        if (iv == s.iblte_upper && w <= N) {
            for (std::size_t k = 0; k < 3; ++k) {
                const double z0 = s.te_block[k][0], z1 = s.te_block[k][1];
                for (std::size_t L = iv + 1; L <= N; ++L) M.at(w, L, k) -= z0 * M.at(iv, L, 0) + z1 * M.at(iv, L, 1);
                R[w][k] -= z0 * R[iv][0] + z1 * R[iv][1];
                S[w][k] -= z0 * S[iv][0] + z1 * S[iv][1];
            }
        }
        if (iv + 1 < N) {
            for (std::size_t kv = iv + 2; kv <= N; ++kv) {
                for (std::size_t k = 0; k < 3; ++k) {
                    const double c = M.at(kv, iv, k);
                    if (!(std::fabs(c) > (k == 0 ? 0.01 : thr))) {
                        ++skipped;
                        continue;
                    }
                    for (std::size_t L = iv + 1; L <= N; ++L) M.at(kv, L, k) -= c * M.at(iv, L, 2);
                    R[kv][k] -= c * R[iv][2];
                    S[kv][k] -= c * S[iv][2];
                }
            }
        }
        if (trace && iv + 1 < N && traced_line(iv))
            *trace += "[KEST BLSOLV STEP] iv=" + std::to_string(iv) + "\n" + rows_text(R, N, "[KEST BLSOLV ROW]");
    }
    for (std::size_t iv = N; iv >= 2; --iv) {
        if (trace && iv > 26) {
            const double c3[3] = {M.at(26, iv, 0), M.at(26, iv, 1), M.at(26, iv, 2)};
            *trace += "[KEST BLSOLV BACK MASS] iv=" + std::to_string(iv) + " coef=" + core::fmt_e(c3[2], 8) +
                      " mass=" + core::fmt_e(R[iv][2], 8) + " contrib=" + core::fmt_e(-(c3[2] * R[iv][2]), 8) +
                      "\n[KEST BLSOLV BACK COEF26] iv=" + std::to_string(iv) + " vals=" + e_vec(c3) + "\n";
        } else if (trace && iv == 26) {
            for (std::size_t row : {std::size_t{24}, std::size_t{25}}) {
                const double c3[3] = {M.at(row, 26, 0), M.at(row, 26, 1), M.at(row, 26, 2)};
                *trace += "[KEST BLSOLV BACK COEF] row=" + std::to_string(row) + " col=26 vals=" + e_vec(c3) +
                          " mass=" + core::fmt_e(R[26][2], 8) + "\n";
            }
        }
        const double r = R[iv][2], q = S[iv][2];
        for (std::size_t kv = iv - 1; kv >= 1; --kv) {
            for (std::size_t k = 0; k < 3; ++k) {
                R[kv][k] -= M.at(kv, iv, k) * r;
                S[kv][k] -= M.at(kv, iv, k) * q;
            }
        }
        if (trace && traced_line(iv))
            *trace += "[KEST BLSOLV BACK] iv=" + std::to_string(iv) + "\n" + rows_text(R, N, "[KEST BLSOLV BACK ROW]");
    }
    return out;
}

// Equal to the bit, where a NaN matches any NaN (which of two NaN operands
// an operation passes on is not fixed).
bool same_bits(const NewtonSolution& a, const NewtonSolution& b) {
    if (a.first.size() != b.first.size() || a.second.size() != b.second.size()) return false;
    auto same = [](const std::vector<Vec3>& x, const std::vector<Vec3>& y) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                if (std::isnan(x[i][k]) && std::isnan(y[i][k])) continue;
                if (std::memcmp(&x[i][k], &y[i][k], sizeof(double)) != 0) return false;
            }
        }
        return true;
    };
    return same(a.first, b.first) && same(a.second, b.second);
}

TEST(Blsolv, AgreesWithDenseSolveOfTheSameBlockSystem) {
    struct Case {
        const char* name;
        Layout layout;
        std::uint32_t seed;
    };
    const Case cases[] = {
        // upper TE line 4, first wake line 10 of 12
        {"airfoil and wake", {5, 4, 9, 5}, 1},
        {"airfoil and wake, other seed", {5, 4, 9, 5}, 7},
        {"longer sides", {9, 8, 14, 9}, 3},
        // first wake line 7 > line_count 6: no wake line, te_block unused
        {"no wake line", {4, 3, 4, 3}, 5},
        {"two lines", {2, 1, 2, 1}, 11},
    };
    for (const Case& c : cases) {
        const NewtonSystem sys = random_system(c.layout, c.seed);
        expect_matches_dense(sys, blsolv(sys), c.name);
    }
}

// Runs check() once on each vector path this build and processor have (the
// row elimination is compiled per path), naming the path on failure.
template <class Check>
void on_every_vector_path(Check&& check) {
    const core::VectorPath before = core::active_vector_path();
    for (core::VectorPath path : core::available_vector_paths()) {
        ASSERT_TRUE(core::select_vector_path(path));
        SCOPED_TRACE(core::vector_path_name(path));
        check();
    }
    core::select_vector_path(before);
}

// On assembled systems of NACA sections many small couplings are left out, so
// the result differs from an exact solve; the sweep must give, bit for bit,
// what the elimination's steps give one scalar operation at a time.
TEST(Blsolv, AssembledSystemsMatchTheScalarStepsBitForBit) {
    for (const auto& c : {kestrane::testing::ViscousCase{2412, 2.0}, kestrane::testing::ViscousCase{12, 4.0}}) {
        const auto& f = kestrane::testing::naca_viscous(c.designation, c.alpha_deg);
        ViscousState state = f.state();
        NewtonSystem sys = setbl(state, f.config.reynolds, f.config.ncrit, f.config.mach, 1, 1.0, 1.0);
        // A non-zero operating column, so that the second right-hand side is exercised too.
        for (std::size_t iv = 1; iv <= sys.line_count; ++iv) sys.VDEL.operating[iv] = sys.VDEL.residual[iv];
        sys.VDEL.operating[1][0] += 1.0;
        std::size_t skipped = 0;
        const NewtonSolution want = reference_blsolv(sys, skipped);
        EXPECT_GT(skipped, 0u) << c.designation;
        on_every_vector_path([&] { EXPECT_TRUE(same_bits(blsolv(sys), want)) << c.designation; });
    }
    const NewtonSystem rnd = random_system({9, 8, 14, 9}, 3, 1.5);
    std::size_t skipped = 0;
    const NewtonSolution want = reference_blsolv(rnd, skipped);
    on_every_vector_path([&] { EXPECT_TRUE(same_bits(blsolv(rnd), want)); });
}

// A random system whose couplings below the diagonal lie around the skip
// thresholds, so that the sweep keeps and leaves out couplings all through,
// with a few entries that are not finite.
NewtonSystem threshold_system(const Layout& l, std::uint32_t seed, bool non_finite) {
    NewtonSystem sys = random_system(l, seed, 1.5);
    std::mt19937 gen(seed + 1000);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t N = sys.line_count;
    for (std::size_t iv = 1; iv <= N; ++iv) {
        for (std::size_t L = 1; L < iv; ++L) {
            for (std::size_t k = 0; k < 3; ++k) sys.VM.at(iv, L, k) = 0.03 * u(gen);
        }
    }
    if (non_finite) {
        sys.VM.at(N / 2, N / 3, 1) = kNaN;
        sys.VM.at(N - 1, 2, 0) = std::numeric_limits<double>::infinity();
        sys.VM.at(3, N - 2, 2) = kNaN;
        sys.VDEL.operating[N / 4][1] = -std::numeric_limits<double>::infinity();
    }
    return sys;
}

// The blocked sweep against the line-by-line steps on systems long enough for
// many blocks: the trailing-edge block on a line just after the upper
// trailing edge, on a line far from it, at the last line and beyond it; on
// every vector path.
TEST(Blsolv, LongSystemsMatchTheScalarStepsBitForBit) {
    struct Case {
        const char* name;
        Layout layout;
        bool non_finite;
    };
    const Case cases[] = {
        {"first wake line far from the upper trailing edge", {70, 69, 120, 80}, false},
        {"first wake line right after the upper trailing edge", {64, 63, 90, 0}, false},
        {"first wake line is the last line", {33, 32, 40, 39}, false},
        {"no first wake line", {40, 39, 40, 39}, false},
        {"entries that are not finite", {70, 69, 120, 80}, true},
    };
    for (const Case& c : cases) {
        const NewtonSystem sys = threshold_system(c.layout, 71, c.non_finite);
        std::size_t skipped = 0;
        const NewtonSolution want = reference_blsolv(sys, skipped);
        EXPECT_GT(skipped, 0u) << c.name;
        on_every_vector_path([&] { EXPECT_TRUE(same_bits(blsolv(sys), want)) << c.name; });
    }
}

// The step trace prints working right-hand sides part-way through both
// sweeps; they must be those of the line-by-line sweep.
TEST(Blsolv, StepTraceShowsTheLineByLineValues) {
    const kestrane::test::AllSwitchesOff switches_off;  // no other switch may add lines to the captured traces
    const NewtonSystem sys = threshold_system({90, 89, 110, 80}, 81, false);   // 198 lines
    std::string want;
    std::size_t skipped = 0;
    const NewtonSolution ref = reference_blsolv(sys, skipped, &want);
    ::testing::internal::CaptureStderr();
    const NewtonSolution got = [&] {
        const kestrane::test::ScopedEnv traced("KESTRANE_BLSOLV_STEP_DEBUG", "");
        return blsolv(sys);
    }();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(same_bits(got, ref));
    EXPECT_NE(want.find("[KEST BLSOLV STEP] iv=160\n"), std::string::npos);
    EXPECT_NE(want.find("[KEST BLSOLV BACK] iv=20\n"), std::string::npos);
    EXPECT_EQ(err, want);
}

TEST(Blsolv, TeBlockIsEliminatedOnlyWhenTheFirstWakeLineExists) {
    // With a wake line the te_block coupling changes the solution (and the
    // dense comparison above holds with it); without one it is never read.
    NewtonSystem with_wake = random_system({5, 4, 9, 5}, 21);
    NewtonSystem no_te = with_wake;
    no_te.te_block = {};
    EXPECT_FALSE(same_solution(blsolv(with_wake), blsolv(no_te)));

    NewtonSystem no_wake = random_system({4, 3, 4, 3}, 22);  // line_count 6, first wake line 7
    ASSERT_GT(wake_line(no_wake), no_wake.line_count);
    NewtonSystem no_wake_zero = no_wake;
    no_wake_zero.te_block = {};
    EXPECT_TRUE(same_solution(blsolv(no_wake), blsolv(no_wake_zero)));
}

// A coupling of line 3 to the mass of line 1 with value c in component k is
// used exactly when |c| exceeds its threshold. Line 3 is untouched before line
// 1 is eliminated, so the original value is the one tested.
TEST(Blsolv, SmallMassCouplingsAreSkippedAtTheirThresholds) {
    struct Case {
        const char* name;
        std::size_t component;
        double c;
        double xi_te_sum;
        bool used;
    };
    const Case cases[] = {
        {"component 0 at 0.01", 0, 0.01, 1.0e12, false},
        {"component 0 just above 0.01", 0, 0.0100001, 1.0e12, true},
        {"component 0 negative above", 0, -0.02, 1.0e12, true},
        {"component 1 at 0.02/xi_te_sum", 1, 0.01, 2.0, false},
        {"component 1 above 0.02/xi_te_sum", 1, 0.011, 2.0, true},
        {"component 2, xi_te_sum below 1 gives 0.02", 2, 0.02, 0.5, false},
        {"component 2, 0.015 under 0.02", 2, -0.015, 0.5, false},
        {"component 2 above 0.02", 2, 0.021, 0.5, true},
        {"component 1, NaN xi_te_sum gives 0.02", 1, 0.015, kNaN, false},
        {"component 1, NaN xi_te_sum, above 0.02", 1, 0.025, kNaN, true},
        {"NaN coupling", 1, kNaN, 1.0e12, false},
    };
    for (const Case& c : cases) {
        NewtonSystem base = random_system({3, 2, 4, 2}, 31, c.xi_te_sum);
        base.te_block = {};
        base.VM.at(3, 1, c.component) = 0.0;
        NewtonSystem sys = base;
        sys.VM.at(3, 1, c.component) = c.c;
        const NewtonSolution got = blsolv(sys);
        if (c.used) {
            expect_matches_dense(sys, got, c.name);
            EXPECT_FALSE(same_solution(got, blsolv(base))) << c.name;
        } else {
            EXPECT_TRUE(same_solution(got, blsolv(base))) << c.name;
        }
    }
}

TEST(Blsolv, FewerThanTwoLinesGiveZeroSolution) {
    for (std::size_t lines : {std::size_t{0}, std::size_t{1}}) {
        NewtonSystem sys = sized_system({1 + lines, lines, 1, 0});
        ASSERT_EQ(sys.line_count, lines);
        if (lines == 1) {
            sys.VA[1] = {Vec3{2.0, 0.0, 0.0}, Vec3{0.0, 2.0, 0.0}, Vec3{0.0, 0.0, 0.0}};
            sys.VM.at(1, 1, 2) = 1.0;
            sys.VDEL.residual[1] = {1.0, 2.0, 2.0};
            sys.VDEL.operating[1] = {1.0, 1.0, 1.0};
        }
        const NewtonSolution sol = blsolv(sys);
        ASSERT_EQ(sol.first.size(), lines + 1);
        ASSERT_EQ(sol.second.size(), lines + 1);
        for (std::size_t i = 0; i <= lines; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(sol.first[i][k], 0.0);
                EXPECT_EQ(sol.second[i][k], 0.0);
            }
        }
        const double rms = newton_residual_rms(sys);
        if (lines == 0) EXPECT_TRUE(std::isnan(rms));
        else EXPECT_DOUBLE_EQ(rms, 3.0 / std::sqrt(3.0));  // sqrt((1 + 4 + 4)/3)
    }
}

TEST(Blsolv, ZeroPivotsScaleTheirRowByZeroAndTheSweepGoesOn) {
    NewtonSystem sys = random_system({5, 4, 9, 5}, 41);
    sys.VA[3] = {};             // singular diagonal block: pivots 0 in rows 0 and 1
    sys.VM.at(6, 6, 2) = 0.0;   // own-mass pivot 0
    sys.VA[8][0][0] = 1e-26;    // below the pivot limit
    const NewtonSolution sol = blsolv(sys);
    for (std::size_t iv = 1; iv <= sys.line_count; ++iv) {
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(sol.first[iv][k])) << iv << " " << k;
            EXPECT_TRUE(std::isfinite(sol.second[iv][k])) << iv << " " << k;
        }
    }
    // A zero right-hand side still gives exactly zero: no 0 * inf anywhere.
    NewtonSystem zero_rhs = sys;
    zero_rhs.VDEL.residual.assign(zero_rhs.VDEL.residual.size(), Vec3{0.0, 0.0, 0.0});
    const NewtonSolution z = blsolv(zero_rhs);
    for (std::size_t iv = 1; iv <= sys.line_count; ++iv) {
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(z.first[iv][k], 0.0);
    }
}

TEST(Blsolv, LeavesTheSystemUnchangedAndRepeats) {
    const NewtonSystem sys = random_system({5, 4, 9, 5}, 51, 1.5);
    const NewtonSystem copy = sys;
    const NewtonSolution a = blsolv(sys);
    EXPECT_EQ(sys.VM.values, copy.VM.values);
    for (std::size_t iv = 0; iv <= sys.line_count; ++iv) {
        EXPECT_EQ(sys.VA[iv], copy.VA[iv]);
        EXPECT_EQ(sys.VB[iv], copy.VB[iv]);
        EXPECT_EQ(sys.VDEL.residual[iv], copy.VDEL.residual[iv]);
        EXPECT_EQ(sys.VDEL.operating[iv], copy.VDEL.operating[iv]);
    }
    EXPECT_TRUE(same_solution(a, blsolv(sys)));

    // The reusable workspace gives the same columns, also after a larger system.
    BlsolvWorkspace ws;
    NewtonSolution b;
    blsolv_into(random_system({9, 8, 14, 9}, 52), ws, b);
    blsolv_into(sys, ws, b);
    EXPECT_TRUE(same_solution(a, b));
}

// The driver's elimination on the system's own mass coupling: the same
// solution to the bit, and nothing but VM changed.
TEST(Blsolv, InPlaceEliminationGivesTheSameSolution) {
    const auto& f = kestrane::testing::naca_viscous(2412, 2.0);
    ViscousState state = f.state();
    const NewtonSystem assembled = setbl(state, f.config.reynolds, f.config.ncrit, f.config.mach, 1, 1.0, 1.0);
    for (const NewtonSystem& sys : {assembled, threshold_system({70, 69, 120, 80}, 91, true),
                                    random_system({2, 1, 2, 1}, 92), sized_system({2, 1, 1, 0})}) {
        const NewtonSolution want = blsolv(sys);
        NewtonSystem work = sys;
        BlsolvWorkspace ws;
        NewtonSolution got;
        blsolv_in_place(work, ws, got);
        EXPECT_TRUE(same_bits(got, want)) << sys.line_count;
        for (std::size_t iv = 0; iv <= sys.line_count; ++iv) {
            EXPECT_EQ(work.VA[iv], sys.VA[iv]);
            EXPECT_EQ(work.VB[iv], sys.VB[iv]);
            EXPECT_EQ(work.VDEL.residual[iv], sys.VDEL.residual[iv]);
            EXPECT_EQ(work.VDEL.operating[iv], sys.VDEL.operating[iv]);
        }
    }
    NewtonSystem short_vm = random_system({5, 4, 9, 5}, 93);
    short_vm.VM.values.pop_back();
    BlsolvWorkspace ws;
    NewtonSolution out;
    EXPECT_THROW(blsolv_in_place(short_vm, ws, out), InternalFault);
}

TEST(Blsolv, ArraysShorterThanTheLineCountAreAnInternalFault) {
    NewtonSystem sys = random_system({5, 4, 9, 5}, 61);
    NewtonSystem short_va = sys;
    short_va.VA.pop_back();
    EXPECT_THROW(blsolv(short_va), InternalFault);
    NewtonSystem short_rhs = sys;
    short_rhs.VDEL.operating.pop_back();
    EXPECT_THROW(blsolv(short_rhs), InternalFault);
    NewtonSystem short_vm = sys;
    short_vm.VM.values.resize(short_vm.VM.values.size() - 1);
    EXPECT_THROW(blsolv(short_vm), InternalFault);
    // Also with a single line, where nothing is eliminated: an empty residual
    // column measures 0 and must not pass as a solved system.
    NewtonSystem one = sized_system({2, 1, 1, 0});
    one.VDEL.residual.clear();
    EXPECT_EQ(newton_residual_rms(one), 0.0);
    EXPECT_THROW(blsolv(one), InternalFault);
}

TEST(ResidualMeasure, RootMeanSquareOverThreeTimesTheLineCount) {
    NewtonSystem sys = sized_system({3, 2, 3, 2});  // 4 lines
    sys.VDEL.residual[0] = {100.0, 100.0, 100.0};   // entry 0 belongs to no line
    sys.VDEL.residual[1] = {1.0, 0.0, 0.0};
    sys.VDEL.residual[2] = {0.0, 2.0, 0.0};
    sys.VDEL.residual[3] = {0.0, 0.0, 3.0};
    sys.VDEL.residual[4] = {1.0, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(newton_residual_rms(sys), std::sqrt(17.0 / 12.0));

    // A column holding fewer lines still divides by 3 line_count.
    sys.VDEL.residual.resize(3);
    EXPECT_DOUBLE_EQ(newton_residual_rms(sys), std::sqrt(5.0 / 12.0));
    sys.VDEL.residual.clear();
    EXPECT_EQ(newton_residual_rms(sys), 0.0);

    NewtonSystem nan_sys = sized_system({3, 2, 3, 2});
    nan_sys.VDEL.residual[2][1] = kNaN;
    EXPECT_TRUE(std::isnan(newton_residual_rms(nan_sys)));
}

}  // namespace
}  // namespace kestrane::dorvo
