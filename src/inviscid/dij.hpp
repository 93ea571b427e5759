#pragma once
// Source-influence matrix DIJ of airfoil and wake: DIJ(i, j) is the change of
// the velocity variable at point i per unit source strength at point j.
// Points are numbered airfoil nodes first (node order), then the wake points
// from the trailing edge downstream. The velocity variable is the node
// vorticity on an airfoil row and, on a wake row, the directional derivative of
// psi along the wake point's normal (the velocity along (wake_ny, -wake_nx)).
//
// Layout: row-major. Every reader of DIJ in the viscous iteration (the edge
// velocity of a station from all mass defects, the mass-coupling rows of the
// Newton system, the update of the edge velocities) runs along one row, over
// the source points, for a fixed receiving point; rows are contiguous.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "core/runtime/row_runner.hpp"
#include "inviscid/system.hpp"

namespace kestrane::inviscid {

using DijMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A generation for the values just written into a DIJ matrix, so that a copy
// made from other values, in the same storage or not, is never taken for one
// of these: larger than every number an earlier call returned, on any thread,
// and never 0.
std::uint64_t next_dij_generation();

// The five point arrays of a wake, from the trailing edge downstream: position, unit
// normal and panel angle of each point (the faults name them wake_x, wake_y, wake_nx,
// wake_ny and wake_apanel).
struct WakePoints {
    std::span<const double> x, y, nx, ny, apanel;
};

// The n x n airfoil block: column j is the vorticity response (psi0 dropped)
// of the factored system to a unit source at node j; for a sharp trailing edge
// row n-1 of the right-hand sides is the negated bisector velocity.
// Fails with SingularMatrix when a diagonal element of U is 0.
std::expected<DijMatrix, InviscidError> build_airfoil_source_influence(const InviscidSystem& system);

// The airfoil kernels of DIJ's wake rows: psilin's vel_d_source and
// vel_d_gamma at wake point l (field index n + l) along its normal, in row l of
// two nw x n row-major arrays. Row 0 is not read (the first wake row is the
// trailing-edge row).
struct WakeRowKernels {
    std::size_t n = 0;
    std::size_t nw = 0;
    std::vector<double> vel_d_source;
    std::vector<double> vel_d_gamma;
};

// The (n + nw) x (n + nw) matrix for the wake given by the five point arrays
// (equal lengths nw; nw = 0 gives the airfoil block), with the wake rows'
// airfoil kernels already evaluated (by the caller that traced the wake
// through the same points). All source columns are solved as one
// multi-column solve with the stored factors; for a sharp trailing edge row
// n-1 of a wake column is the negated velocity along the bisector that the
// wake source induces at the control point, as for the airfoil sources. The
// first wake row equals the trailing-edge row n-1. Throws InternalFault
// "wake_x and wake_<name> must have the same length" on unequal lengths
// (checked in the order y, nx, ny, apanel), and when the kernels' sizes do
// not match the system and the wake (after the length checks); fails with
// SingularMatrix when a diagonal element of U is 0.
std::expected<DijMatrix, InviscidError> build_dij(const InviscidSystem& system, const WakePoints& wake,
                                                  const WakeRowKernels& wake_rows);

// What the source-influence matrices of many wakes of one contour share: the
// airfoil block, and the right-hand sides of the airfoil's last n mod g source
// columns (g the column group width of the triangular solves), which each
// wake's solve repeats so that they come out in the groups of the whole
// solve.
struct AirfoilSourceInfluence {
    DijMatrix block;           // build_airfoil_source_influence
    Eigen::MatrixXd tail_rhs;  // (n+1) x (n mod g), in equation order
};

// The shared part for build_dij over it. Fails with SingularMatrix when a
// diagonal element of U is 0.
std::expected<AirfoilSourceInfluence, InviscidError> build_shared_airfoil_influence(const InviscidSystem& system);

// The same from the system's unit-source right-hand sides ((n+1) x n, as
// build_inviscid_system_with_scratch leaves them), which the solve
// overwrites. Throws InternalFault when they are not of an n-node system.
// `runner` may solve groups of their columns at once; every runner gives the
// same bits.
std::expected<AirfoilSourceInfluence, InviscidError> build_shared_airfoil_influence_in_place(
    const InviscidSystem& system, Eigen::Ref<Eigen::MatrixXd> source_rhs, const core::RowRunner& runner = {});

// build_dij over the shared part that build_shared_airfoil_influence made of
// the same system: the same matrix, bit for bit. The triangular solves treat
// the columns of a right-hand side in groups from the first, and a column's
// bits depend only on whether it falls in a full group; the wake's columns,
// with the last airfoil columns, are solved here in the groups they have in a
// solve of all N columns at once. Does not read system.source_rhs. Throws
// InternalFault when the lengths differ (see above), when the shared part is
// not of an n-node system or the kernels do not match; fails with
// SingularMatrix when a diagonal element of U is 0.
std::expected<DijMatrix, InviscidError> build_dij(const InviscidSystem& system,
                                                  const AirfoilSourceInfluence& airfoil, const WakePoints& wake,
                                                  const WakeRowKernels& wake_rows);

// That build_dij into `dij`, which keeps its storage when it already is
// (n + nw) x (n + nw); fails as build_dij does, leaving dij unspecified.
// `runner` runs the row loops of the wake's parts; every runner gives the
// same bits.
std::expected<void, InviscidError> build_dij_into(const InviscidSystem& system,
                                                  const AirfoilSourceInfluence& airfoil, const WakePoints& wake,
                                                  const WakeRowKernels& wake_rows, DijMatrix& dij,
                                                  const core::RowRunner& runner = {});

}  // namespace kestrane::inviscid
