#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace kestrane::core {

struct InsufficientPoints {
    std::uint64_t required;
    std::uint64_t provided;
};
struct DegeneratePanel {
    std::uint64_t index;
};
struct SplineInterpolation {
    std::string message;
};

// The failures of the geometry layer, each carrying the values its text shows.
using GeometryError = std::variant<InsufficientPoints, DegeneratePanel, SplineInterpolation>;

// The fixed display text of a geometry error, filled in.
std::string geometry_error_fmt(const GeometryError& error);

}  // namespace kestrane::core
