#pragma once
// Residual measure and block elimination of the global Newton system.
#include <cstddef>
#include <vector>

#include "core/runtime/row_runner.hpp"
#include "coupling/global_newton.hpp"

namespace kestrane::dorvo {

// The two solution columns of one elimination, line_count + 1 entries each
// (entry 0 is zero). Per line the changes of (ctau or ampl, theta, mass):
// `first` solves the residual column, `second` the operating column (the
// changes per unit operating variable).
struct NewtonSolution {
    std::vector<coupling::Vec3> first;
    std::vector<coupling::Vec3> second;
};

// Working copies of one elimination (VA, VM) and its scratch columns, kept
// between calls so that an iteration loop sizes them once.
struct BlsolvWorkspace {
    std::vector<coupling::Block3> A;
    std::vector<double> M;   // same layout as coupling::MassCoupling::values
    std::vector<double> mass_r, mass_s;   // final mass changes of the back substitution
};

// Root-mean-square of the assembled residuals:
// sqrt(sum over lines 1 .. n of the three squared residuals / (3 line_count))
// with n = min(length of the residual column - 1, line_count). The divisor is
// 3 line_count even when the column holds fewer lines; line_count 0 gives NaN.
double newton_residual_rms(const coupling::NewtonSystem& system);

// Solves the block system: 3x3 diagonal blocks VA, the sub-diagonal blocks VB
// coupling each line to the previous one, te_block coupling the first wake
// line (nbl_upper + iblte_lower) to the upper trailing-edge line, and the
// dense mass columns VM. Pivots below 1e-25 in magnitude give a reciprocal of
// 0. Couplings of a later line to an eliminated line's mass that are small
// (component 0: |c| <= 0.01, components 1, 2: |c| <= 0.02/max(xi_te_sum, 1);
// NaN) are left out. line_count below 2 gives all-zero columns. The system is
// not changed. Throws InternalFault when an array is shorter than
// line_count + 1. This is blsolv, into caller-owned storage: `workspace` and
// `solution` are resized as needed and keep their storage between calls. `rows` runs the passes over
// the rows below each block of pivot lines; every runner gives the same bits.
void blsolv_into(const coupling::NewtonSystem& system, BlsolvWorkspace& workspace, NewtonSolution& solution,
                 const core::RowRunner& rows = {});

// blsolv_into that eliminates the system's own mass coupling instead of a
// copy of it: the same solution, with the system's VM values left
// unspecified. For a caller that reads no VM after the elimination (the
// operating-point driver); the rest of the system is not changed.
void blsolv_in_place(coupling::NewtonSystem& system, BlsolvWorkspace& workspace, NewtonSolution& solution,
                     const core::RowRunner& rows = {});

}  // namespace kestrane::dorvo
