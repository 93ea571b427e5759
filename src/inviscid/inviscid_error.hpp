#pragma once
// Failures of the inviscid set-up of the viscous path.
#include <cstdint>
#include <string>
#include <variant>

namespace kestrane::inviscid {

struct TooFewPoints {
    std::uint64_t count;
};
struct InvalidChord {
    double chord;
};
struct DuplicatePoints {
    std::uint64_t index;
};
struct SingularMatrix {};
// The estimated condition of the factored matrix leaves no digit of the
// solution assured (core/lu_conditioning.hpp).
struct IllConditionedMatrix {};

// The failures, in this order.
using InviscidError = std::variant<TooFewPoints, InvalidChord, DuplicatePoints, SingularMatrix, IllConditionedMatrix>;

// Fixed display text of an error, filled in: counts and indices in decimal,
// the chord in the shortest decimal form that reads back to the same double.
std::string inviscid_error_display(const InviscidError& error);

}  // namespace kestrane::inviscid
