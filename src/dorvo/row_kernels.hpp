#pragma once
// The element-wise row loops of the Newton elimination and of the mass-coupling
// assembly, compiled once for each vector path (core/runtime/vector_path.hpp).
// row_kernels() hands out the loops of the active path. Every path forms each
// element with the same operations in the same order as the scalar
// expression written here, so every path gives the same bits.
//
// This header is included by the code of every path: what it defines inline
// is always inlined, so no out-of-line copy compiled for one instruction set
// is shared with code of another.
#include <cstddef>

#include "core/runtime/vector_path.hpp"

namespace kestrane::dorvo {

// One retained coupling of a row to an eliminated line's mass: the row loses
// c times that line's normalised third row.
struct MassTerm {
    double c;
    const double* pivot;   // third row of the eliminated line, indexed by column
};

// The factors of a line's pivot: the first row's reciprocal pivot p0, the
// multipliers t1, t2 that clear its column below it, the second row's p1 and
// t21, the third row's p2, and t0, t1m, t01 that clear the columns above.
template <class T>
struct PivotSteps {
    T p0, t1, t2, p1, t21, p2, t0, t1m, t01;
};

// The pivot's steps on one column (x0, x1, x2) of the line's three rows, in
// their order; with T a lane type on several columns at once.
template <class T>
[[gnu::always_inline]] inline void apply_pivot_steps(const PivotSteps<T>& f, T& x0, T& x1, T& x2) {
    x0 = x0 * f.p0;
    x1 = x1 - f.t1 * x0;
    x2 = x2 - f.t2 * x0;
    x1 = x1 * f.p1;
    x2 = x2 - f.t21 * x1;
    x2 = x2 * f.p2;
    x0 = x0 - f.t0 * x2;
    x1 = x1 - f.t1m * x2;
    x0 = x0 - f.t01 * x1;
}

// The rows that one line's three mass-coupling rows combine, and their
// coefficients per equation k.
struct MassRowInputs {
    const double* d1;
    const double* u2;
    const double* d2;
    const double* u1;
    const double* xle;
    double c1d[3], c2u[3], c2d[3], c1u[3], cx[3];
};

// A station of either side as a mass source of compute_new_ue: its DIJ
// column, side sign, mass plus its Newton change, and the negated change per
// unit operating variable.
struct NewUeSource {
    std::size_t col = 0;
    double sign = 0.0;
    double mass = 0.0;
    double mass_d_op = 0.0;
};

// The DIJ rows that one pass of the source sums takes.
inline constexpr std::size_t kSourceSumRows = 8;

// The most lines that one row elimination takes (the forward sweep's block).
inline constexpr std::size_t kEliminationBlock = 32;

// One row r of the forward sweep brought up to date with the eliminations of
// lines j0 .. j1 - 1 (j1 <= r, j1 - j0 <= kEliminationBlock), in line order:
// line j = r - 1's block VB on row r, the trailing-edge block when r is the
// first wake line and j the upper trailing-edge line, and each coupling of
// row r's equation k to line j's mass, y_k[j], that is not small
// (|y_k[j]| > limit[k]; NaN is small): the equation loses y_k[j] times line
// j's third row. Each entry gets the same operations in the same order as in
// a sweep that finishes each line on every later row before the next.
struct RowElimination {
    double* y[3];             // row r's three mass-coupling rows, columns 0 .. end - 1
    const double* mass;       // row k of line j: mass + (3 j + k) stride (lines below j1 are final)
    std::size_t stride;
    double* rhs_r;            // right-hand sides, three per line: row r's are updated, those of lines below j1 read
    double* rhs_s;
    double vb[3][3];          // row r's block on line r - 1's variables, [equation][variable]
    double te[3][2];          // the trailing-edge block, [equation][variable]
    double limit[3];
    std::size_t r, j0, j1, end;
    std::size_t wake_line, te_line;   // the first wake line and the upper trailing-edge line
};

struct RowKernels {
    // The elimination of one row (RowElimination).
    void (*eliminate_row)(const RowElimination& e);
    // y[L] = ((y[L] - c_0 p_0[L]) - c_1 p_1[L]) - ... for L in [lo, end): the
    // terms in their order, one rounding per product and per difference, as
    // applying them one after the other over the whole range.
    void (*apply_terms)(double* y, std::size_t lo, std::size_t end, const MassTerm* terms, std::size_t count);
    // apply_terms over a few columns (the elimination's chunks of at most four).
    void (*apply_terms_short)(double* y, std::size_t lo, std::size_t end, const MassTerm* terms,
                              std::size_t count);
    // y[L] = y[L] - ((b0 p0[L] + b1 p1[L]) + b2 p2[L]) for L in [lo, end).
    void (*sub_combination3)(double* y, const double* p0, const double* p1, const double* p2, double b0,
                             double b1, double b2, std::size_t lo, std::size_t end);
    // y[L] = y[L] - (z0 p0[L] + z1 p1[L]) for L in [lo, end).
    void (*sub_combination2)(double* y, const double* p0, const double* p1, double z0, double z1,
                             std::size_t lo, std::size_t end);
    // apply_pivot_steps(f, m0[L], m1[L], m2[L]) for L in [lo, end).
    void (*pivot_columns)(const PivotSteps<double>& f, double* m0, double* m1, double* m2, std::size_t lo,
                          std::size_t end);
    // out[L] = c in[L] for L in [lo, end).
    void (*scale_into)(double* out, const double* in, double c, std::size_t lo, std::size_t end);
    // vm[k][L] = (((c1d d1[L] + c2u u2[L]) + c2d d2[L]) + c1u u1[L]) + cx xle[L],
    // with the coefficients of equation k, for k = 0, 1, 2 and L in [lo, end).
    void (*mass_rows)(const MassRowInputs& in, double* const* vm, std::size_t lo, std::size_t end);
    // For each of the kSourceSumRows rows q, over the sources t in their order
    // from 0: a = (-side_sign sign_t) rows[q][col_t], s[q] += a mass_t,
    // d[q] += a mass_d_op_t.
    void (*new_ue_sums)(const double* const* rows, double side_sign, const NewUeSource* sources,
                        std::size_t count, double* s, double* d);
    // u[L] = c[L] g[L] for L in [lo, end).
    void (*product_into)(double* u, const double* c, const double* g, std::size_t lo, std::size_t end);
    // u[L] = c[L] g[L], then d[L] = k u[L], for L in [lo, end).
    void (*product_and_scale)(double* u, double* d, const double* c, const double* g, double k, std::size_t lo,
                              std::size_t end);
};

// The loops of the active vector path.
const RowKernels& row_kernels();

// The loops of `path`; InternalFault when `path` is not available.
const RowKernels& row_kernels(core::VectorPath path);

}  // namespace kestrane::dorvo
