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
// The contour encloses a negative or no signed area.
struct ClockwiseContour {};
// An end of the contour lies well short of the point farthest from the
// leading edge.
struct EndsOffTrailingEdge {
    std::uint64_t end;           // index of that end, the first or the last point
    std::uint64_t farthest;      // index of the point farthest from the leading edge
    std::uint64_t leading_edge;  // index of the point farthest from the middle of the two ends
};
// The point of smallest x lies next to the ends of the contour.
struct EndsAtLeadingEdge {
    std::uint64_t leading_edge;  // index of the first point of smallest x
};
// Two segments of the loop that share no point meet; each is named by the
// index of its start point (the closing segment starts at the last point).
struct CrossingSegments {
    std::uint64_t first;
    std::uint64_t second;
};
// The panels before and after an inner point run back over each other.
struct FoldedBack {
    std::uint64_t point;
};

// A point with a coordinate that is not a finite number (NaN or an infinity).
struct NonFiniteCoordinate {
    std::uint64_t point;
    double x;
    double y;
};

// The failures of the geometry layer, each carrying the values its text shows.
using GeometryError = std::variant<InsufficientPoints, DegeneratePanel, SplineInterpolation, ClockwiseContour,
                                   EndsOffTrailingEdge, EndsAtLeadingEdge, CrossingSegments, FoldedBack,
                                   NonFiniteCoordinate>;

// The fixed display text of a geometry error, filled in.
std::string geometry_error_fmt(const GeometryError& error);

}  // namespace kestrane::core
