#pragma once
// Test contours: symmetric and cambered four-digit sections with cosine spacing,
// running from the upper trailing edge over the leading edge to the lower one.
#include <cmath>
#include <cstddef>

#include "core/point.hpp"

namespace kestrane::test {

// 2 n - 1 points; thickness t and camber m at p (chord fractions); open trailing edge.
inline core::PointList four_digit_section(double t, double m, double p, std::size_t n) {
    auto thickness = [t](double x) {
        return 5.0 * t *
               (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x - 0.1015 * x * x * x * x);
    };
    auto camber = [m, p](double x) {
        if (m == 0.0) return 0.0;
        return x < p ? m / (p * p) * (2 * p * x - x * x) : m / ((1 - p) * (1 - p)) * ((1 - 2 * p) + 2 * p * x - x * x);
    };
    core::PointList pts;
    for (std::size_t i = 0; i < n; ++i) {  // upper: trailing edge to leading edge
        const double x = 0.5 * (1.0 + std::cos(M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
        pts.push_back({x, camber(x) + thickness(x)});
    }
    for (std::size_t i = n - 1; i-- > 0;) {  // lower: leading edge to trailing edge
        const double x = pts[i].x;
        pts.push_back({x, camber(x) - thickness(x)});
    }
    return pts;
}

}  // namespace kestrane::test
