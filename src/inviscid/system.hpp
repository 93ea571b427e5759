#pragma once
// The stream-function panel system of the viscous path: unknowns are the n
// node vorticities and the contour's stream-function constant psi0; rows are
// the stream-function equations of the nodes (for a sharp trailing edge the
// last one replaced by the bisector-velocity equation and the first one by the
// mean of the two edge nodes' equations; for an edge opened by less than
// kEdgeBlendGap chord the last row blends the bisector row into the two
// nodes' difference, see edge_row_weights) and the Kutta row
// gamma[0] + gamma[n-1] = 0. Factored once; the factors serve every later
// solve with this matrix.
#include <expected>
#include <vector>

#include <Eigen/Dense>

#include "core/runtime/row_runner.hpp"
#include "inviscid/geometry.hpp"
#include "inviscid/inviscid_error.hpp"

namespace kestrane::inviscid {

// LU factors with partial pivoting (in each column the row of largest
// magnitude, the first on ties) of the (n+1) x (n+1) influence matrix.
using SystemLu = Eigen::PartialPivLU<Eigen::MatrixXd>;

struct InviscidSystem {
    std::vector<double> gamma_0;   // node vorticities of the unit free stream at 0 degrees
    std::vector<double> gamma_90;  // node vorticities of the unit free stream at 90 degrees
    PanelGeometry geometry;        // the geometry the matrix was built from
    SystemLu lu;                   // factors of the influence matrix
    // Right-hand sides of unit sources at the nodes for the source-influence
    // matrix, (n+1) x n: column j the negated stream function of a unit source
    // at node j seen from every node (for a sharp trailing edge the mean of
    // the two edge nodes' values in row 0 and the negated bisector velocity in
    // row n-1), a zero Kutta row. Filled from the same kernel
    // evaluations as the matrix (the source terms come with the vorticity
    // terms at the nodes). Empty for a system put together otherwise; the
    // matrix build then evaluates them itself.
    Eigen::MatrixXd source_rhs;
    // Row n-1 of the matrix and of every right-hand side, for an edge with a
    // bisector row: edge_keep times the bisector row plus edge_difference
    // times (row n-1 - row 0) of the nodes' stream-function rows. 1 and 0
    // (the bisector row alone) for a closed edge.
    double edge_keep = 1.0;
    double edge_difference = 0.0;
};

// True when a diagonal element of U is exactly 0 (either sign); a NaN
// diagonal element does not count. Exactly then a solve has no solution.
bool lu_has_zero_pivot(const SystemLu& lu);

// Solves M X = rhs in place for every column of rhs (rows: n+1) with the
// stored factors. Returns false, leaving rhs unspecified, when a diagonal
// element of U is 0. Throws InternalFault when rhs has the wrong row count.
// `runner` may take groups of columns at once where that keeps every bit.
bool lu_solve_in_place(const SystemLu& lu, Eigen::Ref<Eigen::MatrixXd> rhs, const core::RowRunner& runner = {});

// lu_solve_in_place for a right-hand side whose rows already stand in pivot
// order: row i of the equations in row lu_pivot_row(lu, i), as the row
// permutation of the solve would put it (the same bits as lu_solve_in_place
// on the unpermuted rows).
bool lu_solve_permuted_in_place(const SystemLu& lu, Eigen::Ref<Eigen::MatrixXd> rhs,
                                const core::RowRunner& runner = {});

// The row in which the permuted right-hand side of a solve holds equation i.
inline Eigen::Index lu_pivot_row(const SystemLu& lu, Eigen::Index i) {
    return lu.permutationP().indices().coeff(i);
}

// Fills, factors and solves the system for the unit free streams (cos, sin) =
// (1, 0) and (0, 1); takes over the geometry. Fails with SingularMatrix when
// a diagonal element of U is exactly 0, and with IllConditionedMatrix when
// the factors' condition estimate lies below core::kMinReciprocalCondition. `runner` runs the node rows of the
// matrix; every runner gives the same bits.
std::expected<InviscidSystem, InviscidError> build_inviscid_system(PanelGeometry geometry,
                                                                  const core::RowRunner& runner = {});

// build_inviscid_system with the matrix and the unit-source right-hand sides
// in `scratch` (grown to 2 (n+1)^2 - (n+1) doubles when shorter; its contents
// before are unspecified): the system keeps no source_rhs, and the (n+1) x n
// right-hand sides stand column-major at the start of scratch. The same
// system, bit for bit.
std::expected<InviscidSystem, InviscidError> build_inviscid_system_with_scratch(PanelGeometry geometry,
                                                                                std::vector<double>& scratch,
                                                                                const core::RowRunner& runner = {});

}  // namespace kestrane::inviscid
