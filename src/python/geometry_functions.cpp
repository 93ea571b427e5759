// generate_naca4 and parse_dat_file: contours without an analysis.
#include <cstring>
#include <optional>
#include <string>

#include "core/runtime/memory.hpp"
#include "core/naca.hpp"
#include "python/dat_reader.hpp"
#include "python/results.hpp"
#include "python/signatures.hpp"
#include "python/worker_pool.hpp"

namespace kestrane::python {

namespace {
constexpr std::uint64_t kDefaultPointsPerSide = 123;
// Beyond this the result list alone would take gigabytes; refuse it up front.
constexpr std::uint64_t kMaxPointsPerSide = std::uint64_t{1} << 24;
}  // namespace

PyObject* generate_naca4(const NacaCall& call) {
    const auto& [designation, n] = call;
    const std::uint64_t per_side = n.value_or(kDefaultPointsPerSide);
    if (per_side == 0) {
        PyErr_SetString(PyExc_ValueError, "n_points_per_side must be at least 1");
        return nullptr;
    }
    if (per_side > kMaxPointsPerSide) {
        PyErr_Format(PyExc_ValueError, "n_points_per_side is too large (at most %llu)",
                     static_cast<unsigned long long>(kMaxPointsPerSide));
        return nullptr;
    }
    // Refused before anything is allocated when the stations, the points and
    // then the points with their Python objects would not fit in the memory available.
    const std::size_t budget = core::memory_budget();
    const std::size_t points_made = 2 * static_cast<std::size_t>(per_side) - 1;
    if (core::naca4_peak_bytes(per_side) > budget ||
        !core::fits_in(budget, points_made * sizeof(core::Point), points_made, python_point_bytes())) {
        PyErr_SetString(PyExc_ValueError, "n_points_per_side is too large for the memory available");
        return nullptr;
    }
    // The loops run the signal handlers between their blocks; one that raises ends the call.
    SignalStop stop;
    const core::PointList points =
        core::naca4_points(designation, per_side, stop.request());
    return points_to_tuples(points).release();
}

PyObject* parse_dat_file(const DatCall& call) {
    PyObject* path_obj = call.path;
    // The file-system encoding of the path, as the interpreter's own file calls use.
    PyRef encoded(PyUnicode_EncodeFSDefault(path_obj));
    if (!encoded) return nullptr;
    const char* raw = PyBytes_AS_STRING(encoded.get());
    const auto len = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()));
    if (std::strlen(raw) != len) {
        PyErr_SetString(PyExc_OSError, "path contains an embedded null character");
        return nullptr;
    }
    const DatReadLimits limits{core::memory_budget(), sizeof(core::Point) + python_point_bytes(),
                               [] { return PyErr_CheckSignals() == 0; }};
    auto points = read_dat_file(std::string(raw, len), limits);
    if (!points) {
        if (!points.error().interrupted) PyErr_SetString(PyExc_OSError, points.error().text.c_str());
        return nullptr;
    }
    return points_to_tuples(*points).release();
}

}  // namespace kestrane::python
