/*
 * Turns each GeometryError alternative into its display text by visiting the variant with one
 * overload per alternative. Indices are printed in decimal with std::to_string and coordinates
 * through fmt_debug. The five contour-shape failures (clockwise, ends off or at the edge,
 * crossing, folded) end with the shared kExpectedOrder sentence, three of them followed by a
 * closing qualifier.
 */
#include "core/geometry_error.hpp"

#include "core/runtime/diag.hpp"


namespace kestrane::core {

namespace {
// What every contour failure expects instead.
constexpr const char* kExpectedOrder =
    "points must run from the upper trailing edge over the leading edge to the lower trailing edge";
}  // namespace

std::string geometry_error_fmt(const GeometryError& error) {
    // std::visit needs a call for every alternative, so a GeometryError alternative added without
    // its overload here fails to compile.
    struct Visitor {
        std::string operator()(const InsufficientPoints& e) const {
            return "Insufficient points: required " + std::to_string(e.required) + ", provided " +
                   std::to_string(e.provided);
        }
        std::string operator()(const DegeneratePanel& e) const {
            return "Degenerate panel at index " + std::to_string(e.index) + " (zero length)";
        }
        std::string operator()(const SplineInterpolation& e) const {
            return "Spline interpolation failed: " + e.message;
        }
        std::string operator()(const ClockwiseContour&) const {
            // The literal is made a std::string first because a literal plus the const char*
            // kExpectedOrder would not concatenate.
            return std::string("Contour runs clockwise or encloses no area: ") + kExpectedOrder +
                   ", counter-clockwise";
        }
        std::string operator()(const EndsOffTrailingEdge& e) const {
            // With end 0, farthest 3 and leading_edge 40 this reads: point 0 lies well short of
            // point 3, the farthest from the leading edge (point 40); the order sentence follows.
            return "Contour does not start and end at its trailing edge: point " + std::to_string(e.end) +
                   " lies well short of point " + std::to_string(e.farthest) +
                   ", the farthest from the leading edge (point " + std::to_string(e.leading_edge) + "); " +
                   kExpectedOrder;
        }
        std::string operator()(const EndsAtLeadingEdge& e) const {
            return "Contour starts and ends at its leading edge: point " + std::to_string(e.leading_edge) +
                   ", of smallest x, lies next to its first and last points; " + kExpectedOrder;
        }
        std::string operator()(const CrossingSegments& e) const {
            return "Contour crosses or overlaps itself: the segments from point " + std::to_string(e.first) +
                   " and from point " + std::to_string(e.second) + " meet; " + kExpectedOrder +
                   " without crossing itself";
        }
        std::string operator()(const FoldedBack& e) const {
            return "Contour folds back on itself at point " + std::to_string(e.point) +
                   ": the panels before and after it run back over each other; " + kExpectedOrder +
                   " without turning back";
        }
        std::string operator()(const NonFiniteCoordinate& e) const {
            return "Coordinates must be finite numbers: point " + std::to_string(e.point) + " is (" + fmt_debug(e.x) +
                   ", " + fmt_debug(e.y) + ")";
        }
    };
    return std::visit(Visitor{}, error);
}

}  // namespace kestrane::core
