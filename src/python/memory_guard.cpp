#include "python/memory_guard.hpp"

#include "dorvo/wake_panel.hpp"

#include <cmath>
#include <cstdio>

namespace kestrane::python {

namespace {

// What the estimate adds on top of the matrices it counts.
constexpr double kPeakMargin = 1.25;
// The small vectors of a solve: panel geometry, stations, per-line blocks.
constexpr double kBytesPerPoint = 4096.0;
// Below any matrix size that matters: the solver's records of a small contour.
constexpr double kFixedBytes = 8.0 * 1024 * 1024;
// The point count a refusal names must still fit at the next call, when the
// process may hold a little more (its results, the allocator's free lists):
// it is the largest that fits in this share of the budget.
constexpr double kNamedCountShare = 0.9;

constexpr double kDouble = sizeof(double);

// A result's dictionary (keys shared with the interpreter's interned names) and
// its record, beyond the values they hold.
constexpr double kResultFixedBytes = 2048.0;
// The values of a viscous result: fourteen, each a Python object.
constexpr double kViscousResultValues = 14.0;

double megabytes(double bytes) { return std::floor(bytes / (1024.0 * 1024.0)); }

}  // namespace

namespace {

// The doubles of the matrices that the angles share, and of those of one angle.
double shared_doubles(std::size_t points) {
    const double n = static_cast<double>(points);
    return 2.0 * ((n + 1.0) * (n + 1.0));
}

double angle_doubles(AnalysisKind kind, std::size_t points) {
    if (kind != AnalysisKind::Viscous) return 0.0;
    const double m = static_cast<double>(points) + static_cast<double>(dorvo::wake_point_count(1.0, points));
    return 4.0 * m * m;
}

}  // namespace

double analysis_shared_bytes(AnalysisKind, std::size_t points) {
    return kPeakMargin * kDouble * shared_doubles(points);
}

double analysis_angle_bytes(AnalysisKind kind, std::size_t points) {
    return kPeakMargin * kDouble * angle_doubles(kind, points) + kBytesPerPoint * static_cast<double>(points) +
           kFixedBytes;
}

double analysis_peak_bytes(AnalysisKind kind, std::size_t points) {
    return kPeakMargin * kDouble * (shared_doubles(points) + angle_doubles(kind, points)) +
           kBytesPerPoint * static_cast<double>(points) + kFixedBytes;
}

double analysis_result_bytes(AnalysisKind kind, std::size_t points, std::size_t float_bytes) {
    const double value = static_cast<double>(float_bytes);
    if (kind == AnalysisKind::Viscous) return kViscousResultValues * value + kResultFixedBytes;
    return 2.0 * static_cast<double>(points) * (kDouble + value) + kResultFixedBytes;
}

namespace {

// One analysis, the per-angle part of every further angle solved at once, and
// the results of every angle.
double batch_bytes(AnalysisKind kind, std::size_t points, std::size_t concurrent, std::size_t angles,
                   std::size_t float_bytes) {
    return analysis_peak_bytes(kind, points) +
           static_cast<double>(concurrent - 1) * analysis_angle_bytes(kind, points) +
           static_cast<double>(angles) * analysis_result_bytes(kind, points, float_bytes);
}

}  // namespace

std::optional<std::string> memory_refusal(AnalysisKind kind, std::size_t points, std::size_t concurrent,
                                          std::size_t angles, std::size_t budget, std::size_t float_bytes) {
    if (concurrent == 0) return std::nullopt;
    const double available = static_cast<double>(budget);
    const auto fits = [&](std::size_t n) { return batch_bytes(kind, n, concurrent, angles, float_bytes) <= available; };
    if (fits(points)) return std::nullopt;

    // The largest point count that fits in the named share: the need grows with the count.
    const auto fits_named = [&](std::size_t n) {
        return batch_bytes(kind, n, concurrent, angles, float_bytes) <= kNamedCountShare * available;
    };
    std::size_t lo = 0, hi = points;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (fits_named(mid) ? lo : hi) = mid;
    }
    const double need = batch_bytes(kind, points, concurrent, angles, float_bytes);
    char text[320];
    if (concurrent == 1 && angles <= 1) {
        std::snprintf(text, sizeof text,
                      "Not enough memory: an analysis of %zu points needs about %.0f MB, %.0f MB are available; "
                      "at most %zu points fit",
                      points, megabytes(need), megabytes(available), lo);
    } else if (angles <= concurrent) {
        std::snprintf(text, sizeof text,
                      "Not enough memory: %zu analyses of %zu points at once need about %.0f MB, %.0f MB are "
                      "available; at most %zu points fit",
                      concurrent, points, megabytes(need), megabytes(available), lo);
    } else {
        std::snprintf(text, sizeof text,
                      "Not enough memory: %zu analyses of %zu points at once, with the results of %zu angles, "
                      "need about %.0f MB, %.0f MB are available; at most %zu points fit",
                      concurrent, points, angles, megabytes(need), megabytes(available), lo);
    }
    return std::string(text);
}

}  // namespace kestrane::python
