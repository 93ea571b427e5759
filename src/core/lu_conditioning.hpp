#pragma once
// Whether a factored panel system can be trusted: the reciprocal of its
// condition number in the 1-norm, estimated from the LU factors (Hager's
// method with Higham's refinements, as Eigen's rcond() runs it: a few solves
// with the factors and their transpose, O(n^2) each), against a fixed floor.
#include <limits>

namespace kestrane::core {

// Below this reciprocal condition number the bound on the solution's relative
// error, about the rounding unit divided by it, exceeds 1: not one digit of
// the solution is assured. The panel systems of the 850 contours of a public
// coordinate collection, as read and repaneled to 160 points, lie at 9e-9 and
// above; a 4000-point repaneling at 5e-10. Contours nearer the floor are those
// whose two sides come within about 1e-11 chord of each other.
inline constexpr double kMinReciprocalCondition = std::numeric_limits<double>::epsilon();

// True when the estimate lies below kMinReciprocalCondition. An estimate that
// is not a number (from coordinates that are not numbers) is not refused
// here; the solution then holds non-numbers. Check for an exactly zero pivot
// first: the estimate of a singular factor is 0. Lu is an Eigen PartialPivLU.
template <class Lu>
bool lu_too_ill_conditioned(const Lu& lu) {
    return lu.rcond() < kMinReciprocalCondition;
}

}  // namespace kestrane::core
