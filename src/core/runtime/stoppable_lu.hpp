#pragma once
// The LU factorisation with partial pivoting of a dense square matrix, as
// Eigen's PartialPivLU computes it, with a caller's stop request asked between
// its panels. Eigen's blocked algorithm is driven here step by step with the
// same internals and the same block size (for each panel of columns: the
// panel's own LU, the row interchanges, the triangular solve of the panel's
// rows to its right and the update of the trailing matrix, in pieces of
// columns between polls where the pieces keep the product's cache blocks),
// so the factors,
// the interchanges and every bit of later solves are those of
// Eigen::PartialPivLU<Eigen::MatrixXd> on the same matrix.
#include <Eigen/Dense>

#include "core/runtime/stop_request.hpp"

namespace kestrane::core {

class StoppableLu : public Eigen::PartialPivLU<Eigen::MatrixXd> {
public:
    StoppableLu() = default;
    // Factors `matrix` (square), which the factors take over: its storage
    // holds them, and `matrix` is left empty. Asks `stop` before every panel
    // and throws Interrupted when it asks (the factors are then unspecified).
    // Restores the fixed dense blocking first.
    StoppableLu(Eigen::MatrixXd&& matrix, const StopRequest& stop);
    // Gives the storage of the factors back (for reuse), leaving this empty.
    Eigen::MatrixXd release_storage();
};

// StoppableLu of a copy of `matrix`.
StoppableLu stoppable_lu(const Eigen::Ref<const Eigen::MatrixXd>& matrix, const StopRequest& stop);

}  // namespace kestrane::core
