#pragma once
// Test contours: symmetric and cambered four-digit sections with cosine spacing,
// running from the upper trailing edge over the leading edge to the lower one.
#include <cmath>
#include <complex>
#include <cstddef>

#include "core/point.hpp"

namespace kestrane::test {

// 2 n - 1 points; thickness t and camber m at p (chord fractions); open
// trailing edge with the usual last thickness coefficient a4.
inline core::PointList four_digit_section(double t, double m, double p, std::size_t n, double a4 = -0.1015) {
    auto thickness = [t, a4](double x) {
        return 5.0 * t *
               (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x + a4 * x * x * x * x);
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

// The same section with the thickness polynomial that closes the trailing
// edge (last coefficient -0.1036): 2 n - 1 points, the first at (1, 0) and the
// last a copy of it, as a closed coordinate file gives them.
inline core::PointList closed_four_digit_section(double t, double m, double p, std::size_t n) {
    core::PointList pts = four_digit_section(t, m, p, n, -0.1036);
    pts.front() = {1.0, 0.0};
    pts.back() = pts.front();
    return pts;
}

// A Karman-Trefftz section: the circle of centre (-mx, my) through zeta = 1
// mapped by z = k ((zeta + 1)^k + (zeta - 1)^k) / ((zeta + 1)^k - (zeta - 1)^k),
// trailing-edge angle (2 - k) pi (k = 2: Joukowski, a cusp). n + 1 points at
// equal circle angles from the trailing edge (k, 0) over the upper side; the
// last is a copy of the first. The map keeps the far field (z ~ zeta), so the
// exact lift per unit dynamic pressure is lift_factor sin(alpha + beta).
struct ConformalSection {
    core::PointList points;
    double lift_factor = 0.0;  // 8 pi radius
    double beta = 0.0;         // zero-lift angle, -alpha
};

inline ConformalSection karman_trefftz_section(double k, double mx, double my, std::size_t n) {
    const std::complex<double> centre(-mx, my);
    const double radius = std::abs(1.0 - centre);
    ConformalSection c;
    c.beta = std::asin(my / radius);
    c.lift_factor = 8.0 * M_PI * radius;
    c.points.push_back({k, 0.0});
    for (std::size_t j = 1; j < n; ++j) {
        const double th = 2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n) - c.beta;
        const std::complex<double> zeta = centre + radius * std::complex<double>(std::cos(th), std::sin(th));
        const std::complex<double> a = std::pow(zeta + 1.0, k);
        const std::complex<double> b = std::pow(zeta - 1.0, k);
        const std::complex<double> z = k * (a + b) / (a - b);
        c.points.push_back({z.real(), z.imag()});
    }
    c.points.push_back(c.points.front());
    return c;
}

}  // namespace kestrane::test
