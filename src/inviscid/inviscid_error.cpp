/*
 * Turns an inviscid failure into its display text: std::visit sends the variant to one Visitor
 * overload per alternative, and the chord goes through shortest_decimal so that its text reads
 * back to the same double.
 */
#include "inviscid/inviscid_error.hpp"

#include <charconv>

namespace kestrane::inviscid {

namespace {

std::string shortest_decimal(double value) {
    char buffer[64];
    // Without a format or precision, std::to_chars writes the shortest round-trip form; 64
    // characters hold any double written this way, so result.ptr marks the written end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string inviscid_error_display(const InviscidError& error) {
    struct Visitor {
        std::string operator()(const TooFewPoints& e) const {
            return "Insufficient points: need at least 10, got " + std::to_string(e.count);
        }
        std::string operator()(const InvalidChord& e) const {
            return "Invalid chord length: " + shortest_decimal(e.chord);
        }
        std::string operator()(const DuplicatePoints& e) const {
            return "Duplicate points at index " + std::to_string(e.index);
        }
        std::string operator()(const SingularMatrix&) const {
            return "Singular influence matrix - check geometry";
        }
        std::string operator()(const IllConditionedMatrix&) const {
            return "Ill-conditioned influence matrix - check geometry";
        }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace kestrane::inviscid
