#pragma once
// Refusals of argument values that convert but that no computation can use:
// angles and contour parameters that are not finite numbers or so large that
// their arithmetic overflows. Each refusal text names the argument and its value.
#include <optional>
#include <string>

namespace kestrane::python {

// Largest angle of attack, in degrees, that the analyses take: far beyond a
// turn, and small enough that the angle is resolved to better than 1e-9
// degrees (an angle of 1e300 degrees has no fraction of a turn left).
inline constexpr double kMaxAngleDeg = 1.0e6;

// Nothing when |alpha_deg| <= kMaxAngleDeg (NaN fails); otherwise
// "alpha_deg must be a finite number of at most 1e6 degrees in magnitude, not {}".
std::optional<std::string> angle_refusal(double alpha_deg);

// Largest magnitude of a repaneling parameter (curv_param, te_le_ratio,
// te_spacing_ratio): their products with the contour's weights and lengths
// stay far from overflow.
inline constexpr double kMaxRepanelParameter = 1.0e6;

// Nothing when |value| <= kMaxRepanelParameter (NaN fails); otherwise
// "{name} must be a finite number of at most 1e6 in magnitude, not {}".
std::optional<std::string> repanel_parameter_refusal(const char* name, double value);

// te_spacing_ratio, a ratio of spacings, must moreover be positive: at or
// below 0 the first and last nodes run backwards, and at some negative values
// the initial node spacing divides by zero. "te_spacing_ratio must be positive,
// not {}" when it is not.
std::optional<std::string> spacing_ratio_refusal(double value);

}  // namespace kestrane::python
