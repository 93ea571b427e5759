// Every vector path's row loops against the scalar expressions they stand
// for, bit for bit, over every split of a range into lane groups and tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/vector_path.hpp"
#include "dorvo/row_kernels.hpp"

using kestrane::core::VectorPath;
using kestrane::dorvo::MassRowInputs;
using kestrane::dorvo::MassTerm;
using kestrane::dorvo::PivotSteps;
using kestrane::dorvo::RowKernels;

namespace {

// Every test buffer has this length; with starts up to 6 and lengths up to 140, no range reaches
// past index 146.
constexpr std::size_t kLength = 200;   // every buffer; ranges stay inside it

// Values of widely spread magnitudes and both signs, with a few zeros of both
// signs, an infinity, a subnormal and a NaN among them.
std::vector<double> values(std::uint32_t seed) {
    // A fixed seed makes each call's values repeatable; different seeds give the inputs different
    // values.
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::vector<double> v(kLength);
    for (double& x : v) x = std::ldexp(mantissa(gen), exponent(gen));
    // The special values' positions depend on the seed, so they fall at different indices in
    // different vectors; for seed 6, for example, they sit at 6, 46, 96, 126 and 151.
    v[seed % 17] = -0.0;
    v[40 + seed % 13] = 0.0;
    v[90 + seed % 11] = std::numeric_limits<double>::infinity();
    v[120 + seed % 7] = std::numeric_limits<double>::denorm_min() * 3;
    v[150 + seed % 5] = std::numeric_limits<double>::quiet_NaN();
    return v;
}

// Compares raw bytes, so -0.0 differs from 0.0 and two NaNs match only when their bits match.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The same bits, except that any two NaNs count as equal: where two NaNs meet
// in a sum, which one's sign and payload the result keeps depends on the
// operand order the compiler picks for the commutative add.
bool same_bits_or_nan(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

// Ranges [lo, end): starts on and off lane boundaries, every length up to past
// the widest register block of 64 columns and its rests, and long ranges.
std::vector<std::pair<std::size_t, std::size_t>> ranges() {
    // Four starts times 141 lengths (0 to 140), plus one range to the end of the buffer per start:
    // 568 ranges in all, empty ones included.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t lo : {0u, 1u, 3u, 6u}) {
        for (std::size_t len = 0; len <= 140; ++len) out.emplace_back(lo, lo + len);
        out.emplace_back(lo, kLength);
    }
    return out;
}

// Each vector comes from its own seed, so the kernels never read two copies of the same data.
struct Inputs {
    std::vector<double> y = values(1), p0 = values(2), p1 = values(3), p2 = values(4), p3 = values(5);
    std::vector<std::vector<double>> pivots;
    std::vector<double> c = values(6);
    // Thirty-two pivot rows, seeds 10 to 41, enough for the largest term count the tests use.
    Inputs() {
        for (std::uint32_t i = 0; i < 32; ++i) pivots.push_back(values(10 + i));
    }
};

// Term t takes c[t + 1] + 0.25 and pivot row t, so count must not be above 32.
std::vector<MassTerm> terms_of(const Inputs& in, std::size_t count) {
    std::vector<MassTerm> terms;
    // Coefficients without the specials, so that every product of a term is finite where its row is.
    for (std::size_t t = 0; t < count; ++t) terms.push_back(MassTerm{in.c[t + 1] + 0.25, in.pivots[t].data()});
    return terms;
}

// Names the path and the range in failure messages.
std::string where(VectorPath p, std::size_t lo, std::size_t end) {
    return std::string(kestrane::core::vector_path_name(p)) + " [" + std::to_string(lo) + ", " +
           std::to_string(end) + ")";
}

TEST(RowKernels, ApplyTermsIsTheTermsInOrderOnEveryPath) {
    const Inputs in;
    for (VectorPath path : kestrane::core::available_vector_paths()) {
        const RowKernels& k = kestrane::dorvo::row_kernels(path);
        // Counts of none, one, a few and all terms.
        for (std::size_t count : {0u, 1u, 7u, 32u}) {
            const std::vector<MassTerm> terms = terms_of(in, count);
            for (auto [lo, end] : ranges()) {
                std::vector<double> expected = in.y;
                // The scalar reference takes the terms in order, one subtraction per term, so any
                // reordering or fused step on a path shows in the bits.
                for (std::size_t L = lo; L < end; ++L) {
                    double x = expected[L];
                    for (const MassTerm& t : terms) x = x - t.c * t.pivot[L];
                    expected[L] = x;
                }
                std::vector<double> y = in.y;
                k.apply_terms(y.data(), lo, end, terms.data(), count);
                ASSERT_TRUE(same_bits(y, expected)) << where(path, lo, end) << " terms " << count;
                // The short variant is checked only on ranges of four columns or fewer.
                if (end - lo <= 4) {
                    y = in.y;
                    k.apply_terms_short(y.data(), lo, end, terms.data(), count);
                    ASSERT_TRUE(same_bits(y, expected)) << "short " << where(path, lo, end) << " terms " << count;
                }
            }
        }
    }
}

TEST(RowKernels, CombinationsPivotAndMassRowsAreTheScalarExpressionsOnEveryPath) {
    const Inputs in;
    const std::vector<double>& p0 = in.p0;
    const std::vector<double>& p1 = in.p1;
    const std::vector<double>& p2 = in.p2;
    // Coefficients of very different sizes, so a change in the order of adding the products shows
    // in the last bits.
    const double b0 = 0.75, b1 = -1.5e-3, b2 = 3.25e2;
    // Nine fixed step factors, used by name in the reference elimination below.
    const PivotSteps<double> f{1.0 / 3.0, 0.7, -0.2, 1.0 / 7.0, 0.11, -1.0 / 9.0, 0.3, -0.45, 0.05};
    // The first five pointers feed mass_rows as d1, d2, u1, u2 and xle; the coefficient arrays
    // start empty and are filled in the loop below.
    MassRowInputs rows{p0.data(), p1.data(), p2.data(), in.p3.data(), in.y.data(), {}, {}, {}, {}, {}};
    for (int k = 0; k < 3; ++k) {
        rows.c1d[k] = 0.5 + k;
        rows.c2u[k] = -1.0 / (3.0 + k);
        rows.c2d[k] = 1e-3 * (k + 1);
        rows.c1u[k] = 7.0 / (k + 2);
        rows.cx[k] = -0.1 * (k + 1);
    }
    for (VectorPath path : kestrane::core::available_vector_paths()) {
        const RowKernels& k = kestrane::dorvo::row_kernels(path);
        for (auto [lo, end] : ranges()) {
            const std::string at = where(path, lo, end);

            std::vector<double> expected = in.y, y = in.y;
            for (std::size_t L = lo; L < end; ++L)
                expected[L] = expected[L] - ((b0 * p0[L] + b1 * p1[L]) + b2 * p2[L]);
            k.sub_combination3(y.data(), p0.data(), p1.data(), p2.data(), b0, b1, b2, lo, end);
            ASSERT_TRUE(same_bits(y, expected)) << "sub_combination3 " << at;

            expected = in.y;
            y = in.y;
            for (std::size_t L = lo; L < end; ++L) expected[L] = expected[L] - (b0 * p0[L] + b1 * p1[L]);
            k.sub_combination2(y.data(), p0.data(), p1.data(), b0, b1, lo, end);
            ASSERT_TRUE(same_bits(y, expected)) << "sub_combination2 " << at;

            expected = in.y;
            y = in.y;
            // scale_into only writes y, and it does not read y's old values.
            for (std::size_t L = lo; L < end; ++L) expected[L] = b2 * p0[L];
            k.scale_into(y.data(), p0.data(), b2, lo, end);
            ASSERT_TRUE(same_bits(y, expected)) << "scale_into " << at;

            // Products with +-1 and zero coefficients and a NaN: the edge-velocity rows.
            std::vector<double> c = p1;
            // Coefficients repeat 0, -1, 1, and one entry (index 100 here) gets b1, so both the
            // exact-sign products and an ordinary product are covered.
            for (std::size_t L = 0; L < c.size(); ++L) c[L] = L % 3 == 0 ? 0.0 : (L % 3 == 1 ? -1.0 : 1.0);
            c[c.size() / 2] = b1;
            std::vector<double> g = p0;
            // A NaN at index 66 goes through the product and the scaling, so a path has to keep
            // the NaN a multiplication gives.
            g[g.size() / 3] = std::numeric_limits<double>::quiet_NaN();
            std::vector<double> u = in.y, d = in.c, expected_d = in.c;
            expected = in.y;
            for (std::size_t L = lo; L < end; ++L) {
                expected[L] = c[L] * g[L];
                // The scaled column is b2 times the rounded product, not one three-way product, so
                // it has to match that rounding.
                expected_d[L] = b2 * expected[L];
            }
            k.product_and_scale(u.data(), d.data(), c.data(), g.data(), b2, lo, end);
            ASSERT_TRUE(same_bits(u, expected) && same_bits(d, expected_d)) << "product_and_scale " << at;
            u = in.y;
            // product_into has to give the same bits as the first output of product_and_scale.
            k.product_into(u.data(), c.data(), g.data(), lo, end);
            ASSERT_TRUE(same_bits(u, expected)) << "product_into " << at;

            std::vector<double> e0 = p0, e1 = p1, e2 = p2;
            // Forward elimination on three columns, then back substitution, in exactly this order
            // of steps for each column.
            for (std::size_t L = lo; L < end; ++L) {
                double x0 = e0[L], x1 = e1[L], x2 = e2[L];
                x0 = x0 * f.p0;
                x1 = x1 - f.t1 * x0;
                x2 = x2 - f.t2 * x0;
                x1 = x1 * f.p1;
                x2 = x2 - f.t21 * x1;
                x2 = x2 * f.p2;
                x0 = x0 - f.t0 * x2;
                x1 = x1 - f.t1m * x2;
                x0 = x0 - f.t01 * x1;
                e0[L] = x0;
                e1[L] = x1;
                e2[L] = x2;
            }
            std::vector<double> m0 = p0, m1 = p1, m2 = p2;
            k.pivot_columns(f, m0.data(), m1.data(), m2.data(), lo, end);
            ASSERT_TRUE(same_bits(m0, e0) && same_bits(m1, e1) && same_bits(m2, e2)) << "pivot_columns " << at;

            // Rows outside the range start as copies of in.c, so a write outside the range also
            // shows.
            std::vector<std::vector<double>> expected_vm(3, in.c), vm_rows(3, in.c);
            for (int q = 0; q < 3; ++q) {
                for (std::size_t L = lo; L < end; ++L) {
                    // The five products are added from left to right, in the order the scalar
                    // expression gives.
                    expected_vm[q][L] = rows.c1d[q] * rows.d1[L] + rows.c2u[q] * rows.u2[L] +
                                        rows.c2d[q] * rows.d2[L] + rows.c1u[q] * rows.u1[L] +
                                        rows.cx[q] * rows.xle[L];
                }
            }
            double* vm[3] = {vm_rows[0].data(), vm_rows[1].data(), vm_rows[2].data()};
            k.mass_rows(rows, vm, lo, end);
            for (int q = 0; q < 3; ++q) ASSERT_TRUE(same_bits(vm_rows[q], expected_vm[q])) << "mass_rows " << q << " " << at;
        }
    }
}

TEST(RowKernels, SourceSumsAreEachRowsScalarSumInSourceOrderOnEveryPath) {
    using kestrane::dorvo::kSourceSumRows;
    using kestrane::dorvo::NewUeSource;
    // Rows of finite values of spread magnitudes (a sum in another order shows
    // in its last bits), and the same rows with the special values.
    for (bool special : {false, true}) {
        std::vector<std::vector<double>> row_values;
        for (std::size_t q = 0; q < kSourceSumRows; ++q) {
            // One row per source-sum row, each from its own seed (20 and up).
            row_values.push_back(values(static_cast<std::uint32_t>(20 + q)));
            if (!special) {
                for (double& v : row_values.back()) {
                    // Infinities and NaNs are replaced by 0.25, so in this pass the values are
                    // finite but spread widely in size.
                    if (!std::isfinite(v)) v = 0.25;
                }
            }
        }
        const double* rows[kSourceSumRows];
        for (std::size_t q = 0; q < kSourceSumRows; ++q) rows[q] = row_values[q].data();
        const std::vector<double> mass = values(30), mass_d_op = values(31);
        std::vector<NewUeSource> nsrc;
        for (std::size_t t = 0; t < 150; ++t) {
            // Multiplying by 37 modulo 200 scatters the columns; 150 sources take 150 different
            // columns.
            const std::size_t col = (t * 37) % kLength;
            const double sign = t % 3 == 0 ? -1.0 : 1.0;
            // Without the specials, the masses range in size from 2^-20 to 2^19.
            const double m = special ? mass[t] : std::ldexp(0.5 + 0.001 * t, static_cast<int>(t % 40) - 20);
            nsrc.push_back({col, sign, m, special ? mass_d_op[t] : -0.75 * m});
        }
        for (VectorPath path : kestrane::core::available_vector_paths()) {
            const RowKernels& k = kestrane::dorvo::row_kernels(path);
            // No sources, one, part of the list and the whole list.
            for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{37}, nsrc.size()}) {
                for (double side : {1.0, -1.0, 0.3}) {   // 0.3: the products in their order show
                    std::vector<double> want_s(kSourceSumRows), want_d(kSourceSumRows);
                    for (std::size_t q = 0; q < kSourceSumRows; ++q) {
                        double sum = 0.0, sum_d = 0.0;
                        for (std::size_t t = 0; t < count; ++t) {
                            // The factor a is built as -side, times the sign, times the row value,
                            // and then multiplied by each mass; the sums add the sources in list
                            // order.
                            const double a = -side * nsrc[t].sign * rows[q][nsrc[t].col];
                            sum += a * nsrc[t].mass;
                            sum_d += a * nsrc[t].mass_d_op;
                        }
                        want_s[q] = sum;
                        want_d[q] = sum_d;
                    }
                    std::vector<double> s(kSourceSumRows), d(kSourceSumRows);
                    k.new_ue_sums(rows, side, nsrc.data(), count, s.data(), d.data());
                    const std::string at = where(path, 0, count) + (special ? " special" : "");
                    // NaNs are compared only as NaNs, because with the specials a sum can meet two
                    // NaNs.
                    EXPECT_TRUE(same_bits_or_nan(s, want_s) && same_bits_or_nan(d, want_d)) << "new_ue_sums " << at;
                }
            }
        }
    }
}

TEST(RowKernels, EachPathHasItsOwnLoopsAndTheActiveOnesAreTheSelectedPaths) {
    // The active path is saved so the tests that follow run with the same selection.
    const VectorPath before = kestrane::core::active_vector_path();
    const auto paths = kestrane::core::available_vector_paths();
    for (VectorPath path : paths) {
        ASSERT_TRUE(kestrane::core::select_vector_path(path));
        // Once a path is selected, the kernels with no argument must be the very object returned
        // for that path.
        EXPECT_EQ(&kestrane::dorvo::row_kernels(), &kestrane::dorvo::row_kernels(path));
        for (VectorPath other : paths) {
            if (other != path) {
                // Different paths must point to different apply_terms functions.
                EXPECT_NE(kestrane::dorvo::row_kernels(path).apply_terms,
                          kestrane::dorvo::row_kernels(other).apply_terms);
            }
        }
    }
    // Restores the path that was active before the test.
    kestrane::core::select_vector_path(before);
}

}  // namespace
