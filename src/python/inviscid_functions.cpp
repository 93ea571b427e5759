// analyze_inviscid and analyze_inviscid_batch: coordinates to a body, the
// stand-alone panel solver, and the result dictionary.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/body.hpp"
#include "core/contour_check.hpp"
#include "python/memory_guard.hpp"
#include "python/results.hpp"
#include "python/signatures.hpp"
#include "python/value_checks.hpp"
#include "python/worker_pool.hpp"
#include "solver/inviscid.hpp"
#include "solver/inviscid_scale.hpp"

namespace kestrane::python {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
}

PyObject* analyze_inviscid(const InviscidCall& call) {
    const auto& [coords, alpha_deg] = call;

    if (coords.size() < 6 || coords.size() % 2 != 0) return failure_dict("Invalid coordinates");
    // The size refusal comes before the contour checks, whose cost grows faster than the point count.
    if (auto refusal = memory_refusal(AnalysisKind::Inviscid, coords.size() / 2, 1, 1)) return failure_dict(*refusal);
    auto body = core::analysis_body_new(coords_to_points(coords));
    if (!body) return failure_dict("Geometry error: " + core::geometry_error_fmt(body.error()));
    if (auto scale = solver::check_inviscid_scale(*body); !scale) {
        return failure_dict("Geometry error: " + solver::scale_error_display(scale.error()));
    }

    // solve_inviscid's two steps, with the angle checked where a batch checks it: after the system.
    // The set-up runs the signal handlers between its blocks; one that raises ends the call.
    SignalStop stop;
    auto base = solver::prepare_inviscid(*body, pool_row_runner(stop.request()));
    if (!base) return failure_dict("Solver error: " + solver::solver_error_display(base.error()));
    if (auto refusal = angle_refusal(alpha_deg)) return failure_dict(*refusal);
    const solver::InviscidOperatingPoint op{alpha_deg * kDegToRad, 1.0};
    const solver::InviscidSolution solution = solver::solve_inviscid_at(*base, op);

    DictBuilder d;
    d.set("cl", py_float(solution.cl))
        .set("cm", py_float(solution.cm))
        .set("cp", float_list(solution.cp))
        .set("cp_x", float_list(core::panel_mid_x_list(*body)));
    return finish_success(d).release();
}

namespace {

// The outcome of one angle of the batch, made on a worker thread.
struct BatchInviscidRecord {
    double cl = 0.0;
    double cm = 0.0;
    std::vector<double> cp;
    std::vector<double> cp_x;
    bool success = false;
    std::optional<std::string> error;
};

BatchInviscidRecord solve_inviscid_alpha(const solver::InviscidBase& base, const std::vector<double>& cp_x,
                                         double alpha_deg) {
    BatchInviscidRecord rec;
    if (auto refusal = angle_refusal(alpha_deg)) {
        rec.error = std::move(*refusal);
        return rec;
    }
    solver::InviscidSolution solution = solver::solve_inviscid_at(base, {alpha_deg * kDegToRad, 1.0});
    rec.cl = solution.cl;
    rec.cm = solution.cm;
    rec.cp = std::move(solution.cp);
    rec.cp_x = cp_x;
    rec.success = true;
    return rec;
}

// The record of every angle of a batch whose shared solve failed.
BatchInviscidRecord failure_record(const solver::SolverError& error) {
    BatchInviscidRecord rec;
    rec.error = "Solver error: " + solver::solver_error_display(error);
    return rec;
}

PyObject* inviscid_record_to_dict(const BatchInviscidRecord& rec) {
    DictBuilder d;
    d.set("cl", py_float(rec.cl))
        .set("cm", py_float(rec.cm))
        .set("cp", float_list(rec.cp))
        .set("cp_x", float_list(rec.cp_x))
        .set("success", py_bool(rec.success));
    d.set("error", py_optional_str(rec.error));
    return d.release();
}

// One two-key failure dictionary per angle.
PyObject* failure_dicts(std::size_t count, const std::string& error) {
    PyRef list = made(PyList_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made(failure_dict(error)).release());
    }
    return list.release();
}

}  // namespace

PyObject* analyze_inviscid_batch(const InviscidBatchCall& call) {
    const auto& [coords, alphas] = call;

    if (coords.size() < 6 || coords.size() % 2 != 0) return failure_dicts(alphas.size(), "Invalid coordinates");
    // The angles share one factored system; each holds only its own solution and
    // its result. Refused before the contour checks, whose cost grows faster than the point count.
    const std::size_t concurrent = std::min(alphas.size(), pool_concurrency());
    if (auto refusal = memory_refusal(AnalysisKind::Inviscid, coords.size() / 2, concurrent, alphas.size())) {
        return failure_dicts(alphas.size(), *refusal);
    }
    auto body = core::analysis_body_new(coords_to_points(coords));
    if (!body) return failure_dicts(alphas.size(), "Geometry error: " + core::geometry_error_fmt(body.error()));
    if (auto scale = solver::check_inviscid_scale(*body); !scale) {
        return failure_dicts(alphas.size(), "Geometry error: " + solver::scale_error_display(scale.error()));
    }
    const std::vector<double> cp_x = core::panel_mid_x_list(*body);

    std::vector<BatchInviscidRecord> records(alphas.size());
    // The system and its unit solutions depend on no angle: built once, on the
    // pool (without the lock, interruptible between its blocks), and a failure is every angle's.
    std::optional<std::expected<solver::InviscidBase, solver::SolverError>> base;
    if (!alphas.empty() && !parallel_map_without_gil(1, [&](std::size_t, CancelFlag& cancel) {
            base = solver::prepare_inviscid(*body, pool_row_runner(cancel_request(cancel)));
        }))
        return nullptr;
    if (base && !*base) {
        std::fill(records.begin(), records.end(), failure_record(base->error()));
    } else if (base) {
        const solver::InviscidBase& shared = **base;
        // An interrupted call skips the angles not yet begun; a running solve has no passes to stop between.
        const bool finished = parallel_map_without_gil(alphas.size(), [&](std::size_t i, CancelFlag&) {
            records[i] = solve_inviscid_alpha(shared, cp_x, alphas[i]);
        });
        if (!finished) return nullptr;
    }

    PyRef list = made(PyList_New(static_cast<Py_ssize_t>(records.size())));
    for (std::size_t i = 0; i < records.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made(inviscid_record_to_dict(records[i])).release());
    }
    return list.release();
}

}  // namespace kestrane::python
