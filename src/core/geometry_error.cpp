#include "core/geometry_error.hpp"


namespace kestrane::core {

std::string geometry_error_fmt(const GeometryError& error) {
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
    };
    return std::visit(Visitor{}, error);
}

}  // namespace kestrane::core
