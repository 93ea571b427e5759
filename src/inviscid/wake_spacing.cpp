/*
 * Builds wake station distances by estimating the stretching ratio, refining it with Newton steps
 * and summing the steps it produces.
 */
#include "inviscid/wake_spacing.hpp"

#include <cmath>

#include "core/runtime/fault.hpp"

namespace kestrane::inviscid {

std::vector<double> geometric_spacing(double first_step, double total_length, std::size_t count) {
    require(count >= 1, "geometric_spacing: count must be at least 1");
    if (count == 1) return {0.0};

    // b is the length measured in first steps; e.g. first 1, total 7 and count 4 give b = 7, and
    // the quadratic below then yields r = 2 exactly, since 1 + 2 + 4 = 7.
    const double b = total_length / std::fmax(first_step, 1e-12);
    const double c = static_cast<double>(count - 1);
    double r = 1.0;
    // With three stations, 1 + r = b is linear, so r = b - 1 exactly.
    if (count == 3) {
        r = 1.0 - (c - b) / (c * (c - 1.0) / 2.0);
    } else if (count >= 4) {
        const double e = c * (c - 1.0) / 2.0;
        const double d = c * (c - 1.0) * (c - 2.0) / 6.0;
        r = 1.0 + (std::sqrt(std::fmax(e * e - 4.0 * d * (c - b), 0.0)) - e) / (2.0 * d);
    }

    // A ratio of 1 (count 2, or b equal to c) keeps equal steps and skips Newton, whose S would
    // divide by zero.
    if (std::fabs(r - 1.0) > 1e-12) {
        // Newton on S^(1/c) - b^(1/c), S = (r^c - 1)/(r - 1), the sum of the c ratios' powers.
        const double exp_c = static_cast<double>(count - 1);
        const double exp_c1 = static_cast<double>(count - 2);
        const double target = std::pow(b, 1.0 / c);
        for (int iter = 0; iter < 100; ++iter) {
            const double P = std::pow(r, exp_c);
            const double S = (P - 1.0) / (r - 1.0);
            const double E = std::pow(S, 1.0 / c);
            const double step = -(E - target) / ((1.0 / c) * E * (c * std::pow(r, exp_c1) - S) / (P - 1.0));
            r += step;
            if (std::fabs(step) < 1e-5) break;
        }
    }

    std::vector<double> s(count);
    s[0] = 0.0;
    double h = first_step;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        s[i + 1] = s[i] + h;
        h = r * h;
    }
    return s;
}

}  // namespace kestrane::inviscid
