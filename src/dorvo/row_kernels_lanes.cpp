// The row loops of row_kernels.hpp for one vector path. This file is compiled
// once per path, with KESTRANE_LANE_WIDTH (2, 4 or 8 doubles), the instruction
// set of that width and KESTRANE_LANE_NAMESPACE (the path's namespace) set by
// the build. It includes nothing that could emit an out-of-line function
// shared with code of another path: every function here has internal linkage
// or lives in the path's namespace, and the included helpers are always inlined.
#include <cmath>
#include <cstring>

#include "core/runtime/lanes.hpp"
#include "dorvo/row_kernels.hpp"

#ifndef KESTRANE_LANE_WIDTH
#error "KESTRANE_LANE_WIDTH and KESTRANE_LANE_NAMESPACE are set by the build"
#endif

namespace kestrane::dorvo::KESTRANE_LANE_NAMESPACE {

namespace {

using core::for_lane_groups;
using core::LanesOf;
using core::load_lanes;
using core::splat_lanes;
using core::store_lanes;

constexpr std::size_t kWidth = KESTRANE_LANE_WIDTH;

// Registers of kWidth lanes that hold a row's columns while the terms are applied.
// Eight fill half the registers of the baseline and AVX2 paths; sixteen on the
// AVX-512 path measured no faster, the loop being bound by its loads.
constexpr std::size_t kRegisters = 8;

// apply_terms on the U R columns from L on, held in R registers of U lanes.
template <std::size_t U, std::size_t R>
[[gnu::always_inline]] inline void apply_terms_block(double* y, std::size_t L, const MassTerm* terms,
                                                     std::size_t count) {
    using T = LanesOf<U>;
    double* z = y + L;
    T x[R];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) x[r] = load_lanes<U>(z + U * r);
    for (std::size_t t = 0; t < count; ++t) {
        const T c = splat_lanes<U>(terms[t].c);
        const double* q = terms[t].pivot + L;
#pragma GCC unroll 16
        for (std::size_t r = 0; r < R; ++r) x[r] = x[r] - c * load_lanes<U>(q + U * r);
    }
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) store_lanes<U>(z + U * r, x[r]);
}

// The columns from L on that are fewer than U R: at most one block each of R,
// R/2, .., 1 registers of U lanes, then of narrower lanes, then the last column.
template <std::size_t U, std::size_t R>
[[gnu::always_inline]] inline void apply_terms_rest(double* y, std::size_t& L, std::size_t end,
                                                    const MassTerm* terms, std::size_t count) {
    if constexpr (R >= 1) {
        if (L + U * R <= end) {
            apply_terms_block<U, R>(y, L, terms, count);
            L += U * R;
        }
        apply_terms_rest<U, R / 2>(y, L, end, terms, count);
    } else if constexpr (U > 1) {
        apply_terms_rest<U / 2, 1>(y, L, end, terms, count);
    }
}

void apply_terms(double* y, std::size_t lo, std::size_t end, const MassTerm* terms, std::size_t count) {
    if (count == 0) return;
    std::size_t L = lo;
    for (; L + kWidth * kRegisters <= end; L += kWidth * kRegisters)
        apply_terms_block<kWidth, kRegisters>(y, L, terms, count);
    apply_terms_rest<kWidth, kRegisters / 2>(y, L, end, terms, count);
}

void apply_terms_short(double* y, std::size_t lo, std::size_t end, const MassTerm* terms, std::size_t count) {
    if (count == 0) return;
    constexpr std::size_t U = kWidth < 4 ? kWidth : 4;
    std::size_t L = lo;
    apply_terms_rest<U, 4 / U>(y, L, end, terms, count);
    apply_terms_rest<1, 1>(y, L, end, terms, count);
}

void sub_combination3(double* y, const double* p0, const double* p1, const double* p2, double b0, double b1,
                      double b2, std::size_t lo, std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        const LanesOf<U> v = load_lanes<U>(y + L) - (splat_lanes<U>(b0) * load_lanes<U>(p0 + L) +
                                                      splat_lanes<U>(b1) * load_lanes<U>(p1 + L) +
                                                      splat_lanes<U>(b2) * load_lanes<U>(p2 + L));
        store_lanes<U>(y + L, v);
    });
}

void sub_combination2(double* y, const double* p0, const double* p1, double z0, double z1, std::size_t lo,
                      std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        const LanesOf<U> v = load_lanes<U>(y + L) - (splat_lanes<U>(z0) * load_lanes<U>(p0 + L) +
                                                      splat_lanes<U>(z1) * load_lanes<U>(p1 + L));
        store_lanes<U>(y + L, v);
    });
}

void pivot_columns(const PivotSteps<double>& f, double* m0, double* m1, double* m2, std::size_t lo,
                   std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        const PivotSteps<LanesOf<U>> v{splat_lanes<U>(f.p0),  splat_lanes<U>(f.t1), splat_lanes<U>(f.t2),
                                       splat_lanes<U>(f.p1),  splat_lanes<U>(f.t21), splat_lanes<U>(f.p2),
                                       splat_lanes<U>(f.t0),  splat_lanes<U>(f.t1m), splat_lanes<U>(f.t01)};
        LanesOf<U> x0 = load_lanes<U>(m0 + L), x1 = load_lanes<U>(m1 + L), x2 = load_lanes<U>(m2 + L);
        apply_pivot_steps(v, x0, x1, x2);
        store_lanes<U>(m0 + L, x0);
        store_lanes<U>(m1 + L, x1);
        store_lanes<U>(m2 + L, x2);
    });
}

void scale_into(double* out, const double* in, double c, std::size_t lo, std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        store_lanes<U>(out + L, splat_lanes<U>(c) * load_lanes<U>(in + L));
    });
}

// The values rows[q][c] of U rows in the lanes.
template <std::size_t U>
[[gnu::always_inline]] inline LanesOf<U> gather_lanes(const double* const* rows, std::size_t c) {
    if constexpr (U == 1) {
        return rows[0][c];
    } else {
        LanesOf<U> x;
#pragma GCC unroll 8
        for (std::size_t q = 0; q < U; ++q) x[q] = rows[q][c];
        return x;
    }
}

// Lanes of the source sums: the rows' sums side by side, R registers of U lanes.
constexpr std::size_t kSumLanes = kWidth < kSourceSumRows ? kWidth : kSourceSumRows;
constexpr std::size_t kSumRegisters = kSourceSumRows / kSumLanes;

void new_ue_sums(const double* const* rows, double side_sign, const NewUeSource* sources, std::size_t count,
                 double* s, double* d) {
    using T = LanesOf<kSumLanes>;
    T sum[kSumRegisters], sum_d[kSumRegisters];
    for (std::size_t r = 0; r < kSumRegisters; ++r) sum[r] = sum_d[r] = splat_lanes<kSumLanes>(0.0);
    for (std::size_t t = 0; t < count; ++t) {
        const NewUeSource& src = sources[t];
        const T sgn = splat_lanes<kSumLanes>(-side_sign * src.sign);
        const T mass = splat_lanes<kSumLanes>(src.mass);
        const T mass_d_op = splat_lanes<kSumLanes>(src.mass_d_op);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < kSumRegisters; ++r) {
            const T a = sgn * gather_lanes<kSumLanes>(rows + kSumLanes * r, src.col);
            sum[r] = sum[r] + a * mass;
            sum_d[r] = sum_d[r] + a * mass_d_op;
        }
    }
    for (std::size_t r = 0; r < kSumRegisters; ++r) {
        store_lanes<kSumLanes>(s + kSumLanes * r, sum[r]);
        store_lanes<kSumLanes>(d + kSumLanes * r, sum_d[r]);
    }
}

void product_into(double* u, const double* c, const double* g, std::size_t lo, std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        store_lanes<U>(u + L, load_lanes<U>(c + L) * load_lanes<U>(g + L));
    });
}

void product_and_scale(double* u, double* d, const double* c, const double* g, double k, std::size_t lo,
                       std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        const LanesOf<U> x = load_lanes<U>(c + L) * load_lanes<U>(g + L);
        store_lanes<U>(u + L, x);
        store_lanes<U>(d + L, splat_lanes<U>(k) * x);
    });
}

void mass_rows(const MassRowInputs& in, double* const* vm, std::size_t lo, std::size_t end) {
    for_lane_groups<kWidth>(lo, end, [&]<std::size_t U>(std::size_t L) {
        const LanesOf<U> d1 = load_lanes<U>(in.d1 + L), u2 = load_lanes<U>(in.u2 + L);
        const LanesOf<U> d2 = load_lanes<U>(in.d2 + L), u1 = load_lanes<U>(in.u1 + L);
        const LanesOf<U> xle = load_lanes<U>(in.xle + L);
        for (int k = 0; k < 3; ++k) {
            store_lanes<U>(vm[k] + L, splat_lanes<U>(in.c1d[k]) * d1 + splat_lanes<U>(in.c2u[k]) * u2 +
                                          splat_lanes<U>(in.c2d[k]) * d2 + splat_lanes<U>(in.c1u[k]) * u1 +
                                          splat_lanes<U>(in.cx[k]) * xle);
        }
    });
}

// ---- The elimination of one row ----
// Each coupling to a line of the block, j0 .. j1 - 1, is tested on its
// current value and, when retained, applied at once to the block's later
// columns. The columns from j1 on take the retained
// couplings in one pass at the end, and before the block of line r - 1 or the
// trailing-edge block (which cover them too); the right-hand sides take them
// at the same points. The three equations are independent and go through the
// lines side by side.

// One equation of the row in elimination.
struct Equation {
    double* y;
    double limit;
    double rr, ss;            // the row's right-hand sides
    std::size_t count;        // couplings retained and not yet applied past the block
    MassTerm terms[kEliminationBlock];
    std::size_t line[kEliminationBlock];   // each term's line
};

// The retained couplings on the right-hand sides and on the columns from j1
// on, in their order.
[[gnu::always_inline]] inline void settle(const RowElimination& e, Equation& q) {
    for (std::size_t t = 0; t < q.count; ++t) {
        q.rr -= q.terms[t].c * e.rhs_r[3 * q.line[t] + 2];
        q.ss -= q.terms[t].c * e.rhs_s[3 * q.line[t] + 2];
    }
    apply_terms(q.y, e.j1, e.end, q.terms, q.count);
    q.count = 0;
}

// Line j's block on row r (j = r - 1) or the trailing-edge block (j the upper
// trailing-edge line): the couplings retained so far go first.
[[gnu::noinline]] void block_step(const RowElimination& e, Equation* eq, std::size_t j) {
    const double* p0 = e.mass + (3 * j) * e.stride;
    const double* p1 = p0 + e.stride;
    const double* p2 = p1 + e.stride;
    const double* rj = e.rhs_r + 3 * j;
    const double* sj = e.rhs_s + 3 * j;
    for (std::size_t k = 0; k < 3; ++k) {
        Equation& q = eq[k];
        settle(e, q);
        if (j + 1 == e.r) {
            const double b0 = e.vb[k][0];
            const double b1 = e.vb[k][1];
            const double b2 = q.y[j];
            sub_combination3(q.y, p0, p1, p2, b0, b1, b2, j + 1, e.end);
            q.rr -= b0 * rj[0] + b1 * rj[1] + b2 * rj[2];
            q.ss -= b0 * sj[0] + b1 * sj[1] + b2 * sj[2];
        }
        if (e.r == e.wake_line && j == e.te_line) {
            const double z0 = e.te[k][0];
            const double z1 = e.te[k][1];
            sub_combination2(q.y, p0, p1, z0, z1, j + 1, e.end);
            q.rr -= z0 * rj[0] + z1 * rj[1];
            q.ss -= z0 * sj[0] + z1 * sj[1];
        }
    }
}

// settle for the three equations at the end: the columns from j1 on are
// taken a register block at a time, the equations one after the other, so
// the pivot rows the equations share are read from the nearest cache.
[[gnu::always_inline]] inline void settle3(const RowElimination& e, Equation* eq) {
    std::size_t L = e.j1;
    for (; L + kWidth * kRegisters <= e.end; L += kWidth * kRegisters) {
#pragma GCC unroll 3
        for (std::size_t k = 0; k < 3; ++k) {
            if (eq[k].count != 0) apply_terms_block<kWidth, kRegisters>(eq[k].y, L, eq[k].terms, eq[k].count);
        }
    }
    for (std::size_t k = 0; k < 3; ++k) {
        Equation& q = eq[k];
        for (std::size_t t = 0; t < q.count; ++t) {
            q.rr -= q.terms[t].c * e.rhs_r[3 * q.line[t] + 2];
            q.ss -= q.terms[t].c * e.rhs_s[3 * q.line[t] + 2];
        }
        if (q.count != 0) {
            std::size_t rest = L;
            apply_terms_rest<kWidth, kRegisters / 2>(q.y, rest, e.end, q.terms, q.count);
        }
        q.count = 0;
    }
}

void eliminate_row(const RowElimination& e) {
    Equation eq[3];
    for (std::size_t k = 0; k < 3; ++k) {
        Equation& q = eq[k];
        q.y = e.y[k];
        q.limit = e.limit[k];
        q.rr = e.rhs_r[3 * e.r + k];
        q.ss = e.rhs_s[3 * e.r + k];
        q.count = 0;
    }
    // The lines whose blocks row r takes; no line is -1.
    const std::size_t j_vb = e.r - 1;
    const std::size_t j_te = e.r == e.wake_line ? e.te_line : static_cast<std::size_t>(-1);
    for (std::size_t j = e.j0; j < e.j1; ++j) {
        if (j == j_vb || j == j_te) [[unlikely]]
            block_step(e, eq, j);
        if (e.r < j + 2) continue;
        const double* p2 = e.mass + (3 * j + 2) * e.stride;
#pragma GCC unroll 3
        for (std::size_t k = 0; k < 3; ++k) {
            Equation& q = eq[k];
            double* y = q.y;
            const double c = y[j];
            if (!(std::fabs(c) > q.limit)) continue;   // small couplings are left out
            for_lane_groups<kWidth>(j + 1, e.j1, [&]<std::size_t U>(std::size_t L) {
                store_lanes<U>(y + L, load_lanes<U>(y + L) - splat_lanes<U>(c) * load_lanes<U>(p2 + L));
            });
            q.terms[q.count] = MassTerm{c, p2};
            q.line[q.count] = j;
            ++q.count;
        }
    }
    settle3(e, eq);
    for (std::size_t k = 0; k < 3; ++k) {
        const Equation& q = eq[k];
        e.rhs_r[3 * e.r + k] = q.rr;
        e.rhs_s[3 * e.r + k] = q.ss;
    }
}

}  // namespace

extern const RowKernels kRowKernels;
const RowKernels kRowKernels{eliminate_row, apply_terms, apply_terms_short, sub_combination3, sub_combination2,
                             pivot_columns, scale_into,       mass_rows,        new_ue_sums,      product_into,
                             product_and_scale};

}  // namespace kestrane::dorvo::KESTRANE_LANE_NAMESPACE
