// analyze_inviscid and analyze_inviscid_batch: coordinates to a body, the
// stand-alone panel solver, and the result dictionary.
#include <string>
#include <vector>

#include "core/body.hpp"
#include "python/results.hpp"
#include "python/signatures.hpp"
#include "solver/inviscid.hpp"

namespace kestrane::python {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
}

PyObject* analyze_inviscid(const BoundArgs& args) {
    std::vector<double> coords;
    double alpha_deg = 0.0;
    if (!convert_float_seq(args[0], "coords", coords)) return nullptr;
    if (!convert_float(args[1], "alpha_deg", alpha_deg)) return nullptr;

    if (coords.size() < 6 || coords.size() % 2 != 0) return failure_dict("Invalid coordinates");
    auto body = core::body_new(coords_to_points(coords));
    if (!body) return failure_dict("Geometry error: " + core::geometry_error_fmt(body.error()));

    const solver::InviscidOperatingPoint op{alpha_deg * kDegToRad, 1.0};
    auto solution = solver::solve_inviscid(*body, op);
    if (!solution) return failure_dict("Solver error: " + solver::solver_error_display(solution.error()));

    DictBuilder d;
    d.set("cl", py_float(solution->cl))
        .set("cm", py_float(solution->cm))
        .set("cp", float_list(solution->cp))
        .set("cp_x", float_list(core::panel_mid_x_list(*body)));
    return finish_success(d).release();
}

PyObject* analyze_inviscid_batch(const BoundArgs&) { return not_yet_available("analyze_inviscid_batch"); }

}  // namespace kestrane::python
