#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Dense>

#include "core/body.hpp"
#include "core/runtime/row_runner.hpp"

namespace kestrane::solver {

// Angle of attack (radians) and free-stream speed of one inviscid solve.
struct InviscidOperatingPoint {
    double alpha = 0.0;
    double speed = 1.0;
};

struct InviscidSolution {
    std::vector<double> gamma;                   // node vortex strength (surface speed) at alpha
    std::vector<double> cp;                      // node pressure coefficient
    std::vector<std::uint64_t> body_node_counts;  // always one entry, N
    double cl = 0.0;
    double cm = 0.0;                              // about (0.25 c, 0)
    double psi0 = 0.0;                            // stream-function value of the contour
};

struct InsufficientPanels {};
struct InfluenceMatrixSingular {};
// The estimated condition of the factored matrix leaves no digit of the
// solution assured (core/lu_conditioning.hpp).
struct InfluenceMatrixIllConditioned {};
using SolverError = std::variant<InsufficientPanels, InfluenceMatrixSingular, InfluenceMatrixIllConditioned>;

std::string solver_error_display(const SolverError& error);

// What the solutions at every angle share: the N nodes of the loop, the
// solutions of the unit free streams at 0 and 90 degrees (N node vorticities,
// then the stream-function constant) from one factorisation, the chord, and
// whether the last node repeats the first.
struct InviscidBase {
    std::vector<double> x, y;
    std::vector<double> unit_0, unit_90;
    double chord = 0.0;
    bool closed = false;
};

// The buffers of prepare_inviscid, kept by the calling thread from call to
// call (core/runtime/workspace.hpp): the (N+1) x (N+1) system matrix, which the
// factorisation overwrites with its factors, and the two right-hand sides.
struct InviscidWorkspace {
    Eigen::MatrixXd a;
    Eigen::MatrixXd rhs;
};

// Bytes of the workspace's matrices.
inline std::size_t workspace_bytes(const InviscidWorkspace& workspace) {
    return static_cast<std::size_t>(workspace.a.size() + workspace.rhs.size()) * sizeof(double);
}

// Linear-vorticity stream-function panel solution on the body's nodes with a
// source/vortex trailing-edge panel and a Kutta row; the 0 and 90 degree unit
// solutions from one LU factorisation are combined at op.alpha. A contour
// whose last point repeats the first (within 1e-10 in x and y) on a sharp edge
// (core::trailing_edge_form) keeps that point as a node (zero-length closing panel);
// its row is zero velocity along the edge bisector just inside the edge, and
// the result lists the n - 1 distinct points (gamma, cp, body_node_counts). A
// contour whose last panel is a base up to the repeated point is solved as the
// open contour without that point, with the same results. An open contour
// whose gap is below 1e-4 chord has the closed edge's bisector row blended
// into its two edge nodes' rows in proportion to the gap, so that the flow
// runs continuously from the closed edge's to the blunt edge's.
// Fails with InsufficientPanels for two panels or fewer, with
// InfluenceMatrixSingular when a diagonal element of U is exactly 0, and with
// InfluenceMatrixIllConditioned when the factors' condition estimate lies
// below core::kMinReciprocalCondition.
// Pure: safe to run concurrently on the same body. `rows` runs the rows of
// the influence matrix; every runner gives the same bits.
std::expected<InviscidSolution, SolverError> solve_inviscid(const core::Body& body,
                                                             const InviscidOperatingPoint& op,
                                                             const core::RowRunner& rows = {});

// The angle-independent part of solve_inviscid; fails as it does. Pure.
std::expected<InviscidBase, SolverError> prepare_inviscid(const core::Body& body, const core::RowRunner& rows = {});

// solve_inviscid at op from its prepared part: the unit solutions combined at
// op.alpha, the pressures and their integrals. solve_inviscid(body, op) is
// solve_inviscid_at(prepare_inviscid(body), op). Reads `base` only; any number
// may run at once over one base.
InviscidSolution solve_inviscid_at(const InviscidBase& base, const InviscidOperatingPoint& op);

}  // namespace kestrane::solver
