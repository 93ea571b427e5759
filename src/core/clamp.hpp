#pragma once
// Clamps and replacements with fixed NaN rules, shared by the geometry's
// Newton searches and the viscous iteration.
#include <cmath>

#include "core/runtime/fault.hpp"

namespace kestrane::core {

// fmin(fmax(v, lo), hi): a value that is not a number becomes the lower bound.
inline double clamp_nan_to_low(double v, double lo, double hi) {
    return std::fmin(std::fmax(v, lo), hi);
}

// v limited to [lo, hi]; a value that is not a number stays one.
// Bounds that are not numbers, or lo > hi, are an internal fault (there is no order to clamp into).
inline double clamp_ordered(double v, double lo, double hi) {
    require(!std::isnan(lo) && !std::isnan(hi) && lo <= hi, "clamp bounds are not an ordered pair of numbers");
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// v when it is finite; 0 for NaN and both infinities.
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace kestrane::core
