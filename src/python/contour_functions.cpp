// repanel_dorvo and deflect_flap: contour reshaping on point lists. Neither raises
// for a contour it cannot use (too few values, coordinates that are not finite
// numbers): it returns an empty list. repanel_dorvo raises ValueError for a
// parameter it cannot use and an n_panels whose points would not fit in memory,
// deflect_flap for a deflection that would damage the contour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/flap.hpp"
#include "core/runtime/memory.hpp"
#include "core/repanel.hpp"
#include "core/spline.hpp"
#include "python/results.hpp"
#include "python/signatures.hpp"
#include "python/value_checks.hpp"
#include "python/worker_pool.hpp"

namespace kestrane::python {

namespace {

PyObject* empty_point_list() { return points_to_tuples({}).release(); }

// A contour with a coordinate that is not a finite number is unusable: no
// spline, order or hinge can be had from it.
bool all_finite(const std::vector<double>& coords) {
    return std::all_of(coords.begin(), coords.end(), [](double v) { return std::isfinite(v); });
}

PyObject* value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
}

}  // namespace

PyObject* repanel_dorvo(const RepanelCall& call) {
    const auto& [coords, n_panels, params] = call;

    if (coords.size() < 6 || coords.size() % 2 != 0 || !all_finite(coords)) return empty_point_list();
    const auto curve = core::cubic_spline_curve_new(coords_to_points(coords));
    if (!curve) return empty_point_list();  // two consecutive points closer than 1e-14
    for (const auto& [name, value] :
         {std::pair{"curv_param", params.curv_param}, std::pair{"te_le_ratio", params.te_le_ratio}}) {
        if (auto refusal = repanel_parameter_refusal(name, value)) return value_error(*refusal);
    }
    if (auto refusal = spacing_ratio_refusal(params.te_spacing_ratio)) return value_error(*refusal);
    // The result's Python objects count too.
    if (!core::repanel_fits_in(core::memory_budget(), n_panels, python_point_bytes()))
        return value_error("n_panels is too large for the memory available");
    // The loops over the nodes run the signal handlers between their blocks; one that raises ends the call.
    SignalStop stop;
    return points_to_tuples(core::curvature_panel_distribution(*curve, n_panels, params, stop.request())).release();
}

PyObject* deflect_flap(const FlapCall& call) {
    const auto& [coords, hinge_x_frac, deflection_deg, hinge_y_frac] = call;

    if (coords.size() < 8 || coords.size() % 2 != 0 || !all_finite(coords)) return empty_point_list();
    // the geometry takes the vertical hinge fraction before the deflection
    const auto flapped =
        core::deflect_flap_geometry(coords_to_points(coords), hinge_x_frac, hinge_y_frac, deflection_deg);
    if (!flapped) {
        // a deflection that would damage the contour is refused, not returned
        PyErr_SetString(PyExc_ValueError, core::flap_error_fmt(flapped.error()).c_str());
        return nullptr;
    }
    return points_to_tuples(*flapped).release();
}

}  // namespace kestrane::python
