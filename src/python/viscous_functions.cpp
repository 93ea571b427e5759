// The viscous analyses: analyze_faithful, analyze_faithful_batch and get_bl_distribution.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/body.hpp"
#include "core/contour_check.hpp"
#include "core/runtime/diag.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/kept_setup.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"
#include "python/memory_guard.hpp"
#include "python/results.hpp"
#include "python/signatures.hpp"
#include "python/value_checks.hpp"
#include "python/worker_pool.hpp"

namespace kestrane::python {

namespace {

// The settings the arguments filled (their table is in signatures.hpp), with those no argument sets.
dorvo::SolverConfig make_config(const ViscousCall& v) {
    dorvo::SolverConfig config = v.config;
    config.tolerance = 1e-4;
    config.wake_length = 1.0;
    // The one switch that changes results, read from the call's snapshot.
    config.move_stagnation = !core::switch_on("KESTRANE_DISABLE_STMOVE");
    // Row loops run on the pool, for single calls and for every angle of a batch.
    config.rows = pool_row_runner();
    return config;
}

bool invalid_count(const std::vector<double>& coords) { return coords.size() < 6 || coords.size() % 2 != 0; }

// The keys from cl to cd_pressure, shared by the single and the batch dictionaries.
DictBuilder& set_force_fields(DictBuilder& d, const dorvo::ViscousResult& r) {
    return d.set("cl", py_float(r.cl))
        .set("cd", py_float(r.cd))
        .set("cm", py_float(r.cm))
        .set("converged", py_bool(r.converged))
        .set("iterations", py_int(r.iterations))
        .set("residual", py_float(r.residual))
        .set("x_tr_upper", py_float(r.x_tr_upper))
        .set("x_tr_lower", py_float(r.x_tr_lower))
        .set("cd_friction", py_float(r.cd_friction))
        .set("cd_pressure", py_float(r.cd_pressure));
}

PyObject* result_dict(const dorvo::ViscousResult& r) {
    DictBuilder d;
    set_force_fields(d, r).set("alpha_deg", py_float(r.alpha_deg)).set("reynolds_eff", py_float(r.reynolds_eff));
    return finish_success(d).release();
}

// A list of one field of the first `count` stations of a side.
template <typename Field>
PyRef station_list(const std::vector<dorvo::SideStation>& stations, std::size_t count, Field field) {
    std::vector<double> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(stations[i].*field);
    return float_list(values);
}

// Stations 0 .. min(size - 1, iblte) of a side: stagnation point to trailing edge.
std::size_t selected_count(const std::vector<dorvo::SideStation>& stations, std::size_t iblte) {
    if (stations.empty()) return 0;
    return std::min(stations.size() - 1, iblte) + 1;
}

// The outcome of one angle of the viscous batch, made on a worker thread.
struct BatchViscousRecord {
    dorvo::ViscousResult values;
    bool success = false;
    std::optional<std::string> error;
};

// Zeros, no convergence, transition at 1.0 and the configured Reynolds number.
BatchViscousRecord failure_record(double alpha_deg, double reynolds, std::string error) {
    BatchViscousRecord rec;
    rec.values = dorvo::ViscousResult{};
    rec.values.alpha_deg = alpha_deg;
    rec.values.x_tr_upper = 1.0;
    rec.values.x_tr_lower = 1.0;
    rec.values.reynolds_eff = reynolds;
    rec.error = std::move(error);
    return rec;
}

// The stop check of a batch task: the call's cancel flag.
bool batch_cancelled(void* flag) { return static_cast<CancelFlag*>(flag)->load(); }

BatchViscousRecord solve_viscous_alpha(const dorvo::ViscousSetup& setup, const dorvo::SolverConfig& config,
                                       double alpha_deg, CancelFlag& cancel) {
    if (auto refusal = angle_refusal(alpha_deg)) return failure_record(alpha_deg, config.reynolds, std::move(*refusal));
    // The operating point's own set-up (its wake's source influence) stops at the cancel flag too.
    dorvo::SolverConfig stopping = config;
    stopping.rows.stop = cancel_request(cancel);
    auto result =
        dorvo::solve_operating_point(setup, alpha_deg, stopping, dorvo::StopCheck{&batch_cancelled, &cancel});
    if (!result) return failure_record(alpha_deg, config.reynolds, dorvo::viscous_error_display(result.error()));
    return BatchViscousRecord{*result, true, std::nullopt};
}

PyObject* faithful_record_to_dict(const BatchViscousRecord& r) {
    DictBuilder d;
    d.set("alpha_deg", py_float(r.values.alpha_deg));
    set_force_fields(d, r.values).set("reynolds_eff", py_float(r.values.reynolds_eff)).set("success", py_bool(r.success));
    d.set("error", py_optional_str(r.error));
    return d.release();
}

PyObject* record_list(const std::vector<BatchViscousRecord>& records) {
    PyRef list = made(PyList_New(static_cast<Py_ssize_t>(records.size())));
    for (std::size_t i = 0; i < records.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made(faithful_record_to_dict(records[i])).release());
    }
    return list.release();
}

// One fourteen-key failure dictionary per angle, none of them solved.
PyObject* faithful_error_records(const std::vector<double>& alphas, double reynolds, const std::string& error) {
    std::vector<BatchViscousRecord> records;
    records.reserve(alphas.size());
    for (double a : alphas) records.push_back(failure_record(a, reynolds, error));
    return record_list(records);
}


}  // namespace

PyObject* analyze_faithful(const ViscousCall& v) {
    if (invalid_count(v.coords)) return failure_dict("Invalid coordinates: need at least 3 points (6 values)");
    // The size refusal comes before the contour checks, whose cost grows faster than the point count.
    if (auto refusal = single_viscous_memory_refusal(v.coords.size() / 2)) return failure_dict(*refusal);
    auto body = core::analysis_body_new(coords_to_points(v.coords));
    if (!body) return failure_dict("Geometry error: " + core::geometry_error_fmt(body.error()));
    // The set-up and the passes run the signal handlers (between blocks of the
    // set-up, before every pass); one that raises ends the call.
    SignalStop stop;
    dorvo::SolverConfig config = make_config(v);
    config.rows.stop = stop.request();
    // solve_faithful's steps, with the angle checked where a batch checks it: after the set-up,
    // which may be the one this thread kept from its previous call on the same nodes.
    auto setup = dorvo::single_call_setup(dorvo::panel_nodes(*body), config);
    if (!setup) return failure_dict(dorvo::viscous_error_display(setup.error()));
    if (auto refusal = angle_refusal(v.alpha_deg)) return failure_dict(*refusal);
    dorvo::ViscousState state = dorvo::start_operating_point(setup->setup(), v.alpha_deg);
    auto result = dorvo::viscal_single_call(state, std::move(*setup), config,
                                            dorvo::StopCheck{&SignalStop::requested, &stop});
    if (stop.raised()) return nullptr;
    if (!result) return failure_dict(dorvo::viscous_error_display(result.error()));
    return result_dict(*result);
}

PyObject* get_bl_distribution(const ViscousCall& v) {
    if (invalid_count(v.coords)) return failure_dict("Invalid coordinates");
    if (auto refusal = single_viscous_memory_refusal(v.coords.size() / 2)) return failure_dict(*refusal);
    auto body = core::analysis_body_new(coords_to_points(v.coords));
    if (!body) return failure_dict("Geometry error: " + core::geometry_error_fmt(body.error()));
    SignalStop stop;
    dorvo::SolverConfig config = make_config(v);
    config.rows.stop = stop.request();

    auto setup = dorvo::single_call_setup(dorvo::panel_nodes(*body), config);
    if (!setup) return failure_dict(dorvo::viscous_error_display(setup.error()));
    if (auto refusal = angle_refusal(v.alpha_deg)) return failure_dict(*refusal);
    dorvo::ViscousState state = dorvo::start_operating_point(setup->setup(), v.alpha_deg);
    auto result = dorvo::viscal_single_call(state, std::move(*setup), config,
                                            dorvo::StopCheck{&SignalStop::requested, &stop});
    if (stop.raised()) return nullptr;
    if (!result) return failure_dict(dorvo::viscous_error_display(result.error()));

    using S = dorvo::SideStation;
    const std::size_t nu = selected_count(state.stations_upper, state.iblte_upper);
    const std::size_t nl = selected_count(state.stations_lower, state.iblte_lower);
    const auto& up = state.stations_upper;
    const auto& lo = state.stations_lower;
    DictBuilder d;
    d.set("x_upper", station_list(up, nu, &S::x))
        .set("x_lower", station_list(lo, nl, &S::x))
        .set("theta_upper", station_list(up, nu, &S::theta))
        .set("theta_lower", station_list(lo, nl, &S::theta))
        .set("delta_star_upper", station_list(up, nu, &S::dstar))
        .set("delta_star_lower", station_list(lo, nl, &S::dstar))
        .set("h_upper", station_list(up, nu, &S::h))
        .set("h_lower", station_list(lo, nl, &S::h))
        .set("cf_upper", station_list(up, nu, &S::cf))
        .set("cf_lower", station_list(lo, nl, &S::cf))
        .set("ue_upper", station_list(up, nu, &S::ue))
        .set("ue_lower", station_list(lo, nl, &S::ue))
        .set("x_tr_upper", py_float(result->x_tr_upper))
        .set("x_tr_lower", py_float(result->x_tr_lower))
        .set("converged", py_bool(result->converged))
        .set("iterations", py_int(result->iterations))
        .set("residual", py_float(result->residual));
    return finish_success(d).release();
}

PyObject* analyze_faithful_batch(const ViscousCall& v) {
    if (invalid_count(v.coords)) return faithful_error_records(v.alphas, v.config.reynolds, "Invalid coordinates");
    // The angles share one set-up; those solved at once each hold their own
    // matrices. Refused before the contour checks, whose cost grows faster than the point count.
    const std::size_t concurrent = std::min(v.alphas.size(), pool_concurrency());
    if (auto refusal = memory_refusal(AnalysisKind::Viscous, v.coords.size() / 2, concurrent, v.alphas.size())) {
        return faithful_error_records(v.alphas, v.config.reynolds, *refusal);
    }
    auto body = core::analysis_body_new(coords_to_points(v.coords));
    if (!body) {
        return faithful_error_records(v.alphas, v.config.reynolds,
                                      "Geometry error: " + core::geometry_error_fmt(body.error()));
    }
    if (v.alphas.empty()) return record_list({});
    const dorvo::SolverConfig config = make_config(v);
    // The set-up depends on no angle, so it is built once, on the pool like the
    // angles (without the lock, interruptible between its blocks); one that fails fails every angle alike.
    std::optional<std::expected<dorvo::ViscousSetup, dorvo::ViscousError>> setup;
    if (!parallel_map_without_gil(1, [&](std::size_t, CancelFlag& cancel) {
            dorvo::SolverConfig stopping = config;
            stopping.rows.stop = cancel_request(cancel);
            setup = dorvo::viscous_setup_of(*body, stopping);
        }))
        return nullptr;
    if (!*setup) return faithful_error_records(v.alphas, v.config.reynolds, dorvo::viscous_error_display(setup->error()));
    const dorvo::ViscousSetup& shared = **setup;
    std::vector<BatchViscousRecord> records(v.alphas.size());
    const bool finished = parallel_map_without_gil(v.alphas.size(), [&](std::size_t i, CancelFlag& cancel) {
        records[i] = solve_viscous_alpha(shared, config, v.alphas[i], cancel);
    });
    if (!finished) return nullptr;
    return record_list(records);
}

}  // namespace kestrane::python
