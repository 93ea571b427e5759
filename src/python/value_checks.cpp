/*
 * Range checks on already converted float arguments, each giving a refusal message, or nullopt
 * when the value is accepted.
 */
#include "python/value_checks.hpp"

#include <cmath>

#include "core/runtime/diag.hpp"

namespace kestrane::python {

std::optional<std::string> angle_refusal(double alpha_deg) {
    // fabs of NaN compares false and an infinity exceeds the limit, so both are refused, as the
    // message's "finite" says.
    if (std::fabs(alpha_deg) <= kMaxAngleDeg) return std::nullopt;
    return "alpha_deg must be a finite number of at most 1e6 degrees in magnitude, not " + core::fmt_debug(alpha_deg);
}

std::optional<std::string> repanel_parameter_refusal(const char* name, double value) {
    if (std::fabs(value) <= kMaxRepanelParameter) return std::nullopt;
    return std::string(name) + " must be a finite number of at most 1e6 in magnitude, not " + core::fmt_debug(value);
}

std::optional<std::string> spacing_ratio_refusal(double value) {
    // The magnitude check runs first, so NaN gets that message rather than the one about being
    // positive.
    if (auto refusal = repanel_parameter_refusal("te_spacing_ratio", value)) return refusal;
    if (value > 0.0) return std::nullopt;
    return "te_spacing_ratio must be positive, not " + core::fmt_debug(value);
}

}  // namespace kestrane::python
