#include "dorvo/update.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "bl/closures.hpp"
#include "core/clamp.hpp"
#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "dorvo/forces.hpp"

namespace kestrane::dorvo {

namespace {

using MassSource = NewUeSource;

// Component 2 (the mass change) of a line in a solution column, 0 beyond it.
double mass_change(std::span<const coupling::Vec3> column, std::size_t line) {
    return line < column.size() ? column[line][2] : 0.0;
}

// The DIJ index of a station's node, or none when the node is negative or not below `limit`.
bool dij_index(std::int64_t panel, Eigen::Index limit, std::size_t& index) {
    if (panel < 0 || panel >= static_cast<std::int64_t>(limit)) return false;
    index = static_cast<std::size_t>(panel);
    return true;
}

void add_sources(std::vector<MassSource>& sources, std::span<const bl::BlStation> stations, double sign,
                 std::size_t line_offset, std::span<const coupling::Vec3> first,
                 std::span<const coupling::Vec3> second, Eigen::Index cols) {
    for (std::size_t j = 1; j < stations.size(); ++j) {
        std::size_t col = 0;
        if (!dij_index(stations[j].panel, cols, col)) continue;
        const std::size_t line = j + line_offset;
        sources.push_back(MassSource{col, sign, stations[j].mass + mass_change(first, line),
                                     -mass_change(second, line)});
    }
}

bool le_update_traced(bool upper, std::size_t i) {
    if (upper) return i == 1 || i == 2 || i == 3 || i == 16 || i == 40;
    return i == 1 || i == 2 || i == 3;
}

void trace_new_ue(bool upper, std::size_t i, double ue_inv, double sum, double ue_new, double current) {
    core::trace(std::string("[DEBUG compute_new_ue] ") + (upper ? "upper" : "lower") + " i=" + std::to_string(i) +
                ": uinv=" + core::fmt_f(ue_inv, 6) + ", dui=" + core::fmt_e(sum, 6) +
                ", ue_new=" + core::fmt_f(ue_new, 6) + ", current_u=" + core::fmt_f(current, 6) + "\n");
}

// The sums of R stations over all sources, in source order, each station's
// pair independent of the others': a = (-sign sign_t) row[col_t],
// s += a mass_t, d += a mass_d_op_t.
template <std::size_t R>
void source_sums(const double* const* rows, double sign, std::span<const MassSource> sources, double* s,
                 double* d) {
    double sum[R], sum_d_op[R];
    for (std::size_t q = 0; q < R; ++q) sum[q] = sum_d_op[q] = 0.0;
    for (const MassSource& src : sources) {
        const double sgn = -sign * src.sign;
#pragma GCC unroll 4
        for (std::size_t q = 0; q < R; ++q) {
            const double a = sgn * rows[q][src.col];
            sum[q] += a * src.mass;
            sum_d_op[q] += a * src.mass_d_op;
        }
    }
    for (std::size_t q = 0; q < R; ++q) {
        s[q] = sum[q];
        d[q] = sum_d_op[q];
    }
}

// New edge velocities of one side's stations from all mass sources.
void new_ue_of_side(std::span<const bl::BlStation> stations, double sign, std::span<const double> ue_inv,
                    std::span<const double> base, std::span<const MassSource> sources,
                    const inviscid::DijMatrix& dij, std::vector<double>& ue_new, std::vector<double>& ue_new_d_op) {
    require(ue_inv.size() >= stations.size(), "compute_new_ue: inviscid edge velocities shorter than the stations");
    require(base.size() >= stations.size(), "compute_new_ue: operating base shorter than the stations");
    const bool upper = sign > 0.0;
    // Every entry is written below: station 0, then each station either from
    // its sums or as kept.
    ue_new.resize(stations.size());
    ue_new_d_op.resize(stations.size());
    if (stations.empty()) return;
    ue_new[0] = stations[0].ue;
    ue_new_d_op[0] = 0.0;
    const std::size_t cols = static_cast<std::size_t>(dij.cols());
    auto store = [&](std::size_t i, double sum, double sum_d_op) {
        ue_new[i] = ue_inv[i] + sum;
        ue_new_d_op[i] = base[i] + sum_d_op;
        if (le_update_traced(upper, i) && core::switch_on("KESTRANE_LE_UPDATE_DEBUG"))
            trace_new_ue(upper, i, ue_inv[i], sum, ue_new[i], stations[i].ue);
    };
    // The sums of a station over all sources, in source order; eight stations
    // share each pass over the sources in the lanes of the vector path, four
    // of those left over each pass here, and the last ones one by one.
    std::size_t group[kSourceSumRows];
    const double* rows[kSourceSumRows];
    std::size_t grouped = 0;
    auto run_lanes = [&] {
        double s[kSourceSumRows], d[kSourceSumRows];
        row_kernels().new_ue_sums(rows, sign, sources.data(), sources.size(), s, d);
        for (std::size_t q = 0; q < kSourceSumRows; ++q) store(group[q], s[q], d[q]);
        grouped = 0;
    };
    for (std::size_t i = 1; i < stations.size(); ++i) {
        std::size_t row = 0;
        if (!dij_index(stations[i].panel, dij.rows(), row)) {
            ue_new[i] = stations[i].ue;
            ue_new_d_op[i] = 0.0;
            continue;
        }
        group[grouped] = i;
        rows[grouped] = dij.data() + row * cols;
        if (++grouped == kSourceSumRows) run_lanes();
    }
    std::size_t g = 0;
    if (grouped >= 4) {
        double s[4], d[4];
        source_sums<4>(rows, sign, sources, s, d);
        for (std::size_t q = 0; q < 4; ++q) store(group[q], s[q], d[q]);
        g = 4;
    }
    for (; g < grouped; ++g) {
        double s = 0.0, d = 0.0;
        source_sums<1>(rows + g, sign, sources, &s, &d);
        store(group[g], s, d);
    }
}

void set_panel_values(std::vector<double>& q, std::span<const bl::BlStation> stations,
                      std::span<const double> values, double sign) {
    const std::size_t m = std::min(stations.size(), values.size());
    for (std::size_t i = 1; i < m; ++i) {
        const bl::BlStation& st = stations[i];
        if (st.is_wake || st.panel < 0 || st.panel >= static_cast<std::int64_t>(q.size())) continue;
        q[static_cast<std::size_t>(st.panel)] = sign > 0.0 ? values[i] : -values[i];
    }
}

// Lift of the contour with node speeds q at angle alpha.
double lift(const ViscousState& state, std::span<const double> q, double alpha) {
    return compute_cl_cm(state.x, state.y, q, alpha).cl;
}

// Every station with a Newton line, upper side first: fn(station, line, u, u_d_op)
// with the station's new edge velocity and its change per unit operating
// variable. Stations whose line lies beyond the first column are skipped.
template <class Station, class Fn>
void for_each_line(std::span<Station> upper, std::span<Station> lower, const NewUe& ue, std::size_t nbl_upper,
                   std::size_t lines, Fn&& fn) {
    auto side = [&](std::span<Station> stations, std::size_t offset, const std::vector<double>& ue_new,
                    const std::vector<double>& ue_new_d_op) {
        for (std::size_t i = 1; i < stations.size(); ++i) {
            const std::size_t line = i + offset;
            if (line >= lines) continue;
            Station& st = stations[i];
            const double u = i < ue_new.size() ? ue_new[i] : st.ue;
            const double u_d_op = i < ue_new_d_op.size() ? ue_new_d_op[i] : 0.0;
            fn(st, line, u, u_d_op);
        }
    };
    side(upper, 0, ue.upper, ue.upper_d_op);
    side(lower, nbl_upper - 1, ue.lower, ue.lower_d_op);
}

// Stations 1 .. count - 1 of a side and their records: the stations with a line.
std::span<SideStation> lined_stations(std::vector<SideStation>& stations, std::size_t count) {
    return count > 1 ? std::span(stations).subspan(1, count - 1) : std::span<SideStation>();
}
std::span<const bl::BlStation> lined_records(std::span<const bl::BlStation> records) {
    return records.size() > 1 ? records.subspan(1) : std::span<const bl::BlStation>();
}

// Upper stations beyond nbl_upper take the lower side's wake stations, keeping
// their own x coordinate and node.
void copy_wake_to_upper(ViscousState& state) {
    const std::size_t nw = state.wake_x.size();
    for (std::size_t j = 0; j < nw; ++j) {
        const std::size_t iu = state.nbl_upper + j;
        const std::size_t il = state.iblte_lower + 1 + j;
        if (iu >= state.stations_upper.size() || il >= state.stations_lower.size()) break;
        SideStation copy = state.stations_lower[il];
        copy.x = state.stations_upper[iu].x;
        copy.panel = state.stations_upper[iu].panel;
        copy.is_laminar = false;
        copy.is_turbulent = true;
        copy.is_wake = true;
        state.stations_upper[iu] = copy;
    }
}

void trace_update(const ViscousState& state, const UpdateSummary& u) {
    core::trace("[UPDATE DEBUG] cl_new=" + core::fmt_e(u.cl_new, 6) + " cl_a=" + core::fmt_e(u.cl_a, 6) +
                " cl_ac=" + core::fmt_e(u.cl_ac, 6) + " dac=" + core::fmt_e(u.dac, 6) +
                " rlx=" + core::fmt_e(u.rlx, 6) + "\n");
    auto side = [](const char* name, const std::vector<SideStation>& stations) {
        for (std::size_t i = 0; i < 6 && i < stations.size(); ++i) {
            const SideStation& st = stations[i];
            core::trace(std::string("[UPDATE DEBUG] ") + name + "[" + std::to_string(i) +
                        "] u=" + core::fmt_e(st.ue, 6) + " theta=" + core::fmt_e(st.theta, 6) +
                        " dstar=" + core::fmt_e(st.dstar, 6) + " mass=" + core::fmt_e(st.mass, 6) +
                        " ctau=" + core::fmt_e(st.ctau, 6) + " ampl=" + core::fmt_e(st.ampl, 6) + "\n");
        }
    };
    side("upper", state.stations_upper);
    side("lower", state.stations_lower);
}

// The new edge velocities of the records' stations (ws.ue) from the changed
// mass defects, with the stations' inviscid edge velocities and zero
// operating bases.
void new_edge_velocities(const ViscousState& state, const NewtonSolution& solution, const UpdateRecords& records,
                         UpdateWorkspace& ws) {
    const std::size_t count_upper = records.upper.size();
    const std::size_t count_lower = records.lower.size();
    ws.ue_inv_upper.resize(count_upper);
    ws.ue_inv_lower.resize(count_lower);
    for (std::size_t i = 0; i < count_upper; ++i) ws.ue_inv_upper[i] = state.stations_upper[i].ue_inv;
    for (std::size_t i = 0; i < count_lower; ++i) ws.ue_inv_lower[i] = state.stations_lower[i].ue_inv;
    ws.base_upper.assign(count_upper, 0.0);
    ws.base_lower.assign(count_lower, 0.0);
    compute_new_ue_into(records.upper, records.lower, solution.first, solution.second, state.nbl_upper, state.dij,
                        ws.ue_inv_upper, ws.ue_inv_lower, ws.base_upper, ws.base_lower, ws.sources, ws.ue);
}

// Lift of the new edge velocities, its alpha derivative, its change per unit
// operating variable, and the operating-variable change that lift implies
// (rlx left 0).
UpdateSummary lift_change(const ViscousState& state, const UpdateRecords& records, UpdateWorkspace& ws) {
    const NewUe& ue = ws.ue;
    const std::size_t n = state.x.size();
    panel_velocity_from_stations_into(records.upper, records.lower, ue.upper, ue.lower, n, ws.q_new);
    panel_velocity_from_stations_into(records.upper, records.lower, ue.upper_d_op, ue.lower_d_op, n,
                                      ws.q_new_d_op);
    const std::vector<double>& q_new = ws.q_new;
    const std::vector<double>& q_new_d_op = ws.q_new_d_op;

    UpdateSummary sum;
    sum.cl_new = lift(state, q_new, state.alpha);
    sum.cl_a = (lift(state, q_new, state.alpha + 1e-6) - lift(state, q_new, state.alpha - 1e-6)) / 2e-6;
    const bool has_d_op = std::any_of(q_new_d_op.begin(), q_new_d_op.end(),
                                      [](double v) { return std::fabs(v) > 0.0; });
    if (has_d_op) {
        const std::size_t m = std::min(q_new_d_op.size(), q_new.size());
        std::vector<double>& trial = ws.trial;
        trial.resize(m);
        for (std::size_t k = 0; k < m; ++k) trial[k] = q_new[k] + 1e-6 * q_new_d_op[k];
        sum.cl_ac = (lift(state, trial, state.alpha) - sum.cl_new) / 1e-6;
    } else {
        sum.cl_ac = 0.0;
    }

    sum.dac = std::fabs(1.0 - sum.cl_ac) < 1e-12 ? 0.0 : (sum.cl_new - state.cl) / (1.0 - sum.cl_ac);
    return sum;
}

// fn(station, change) for every station with a Newton line, upper side first:
// its change from its line's triples, dac and its new edge velocity.
template <class Fn>
void for_each_change(const ViscousState& state, const NewtonSolution& solution, const UpdateRecords& records,
                     const NewUe& ue, double dac, Fn&& fn) {
    const std::span<const coupling::Vec3> first = solution.first;
    const std::span<const coupling::Vec3> second = solution.second;
    const coupling::Vec3 zero{0.0, 0.0, 0.0};
    for_each_line(records.upper, records.lower, ue, state.nbl_upper, first.size(),
                  [&](bl::BlStation& st, std::size_t line, double u, double u_d_op) {
                      const coupling::Vec3& col2 = line < second.size() ? second[line] : zero;
                      fn(st, station_change(st, first[line], col2, dac, u, u_d_op));
                  });
}

// One relaxation for all stations: from the operating-variable change, then
// from every station's normalised changes, clamped to [0, 1] and held to the
// cap (a relaxation that is not a number stays).
double update_relaxation(const ViscousState& state, const NewtonSolution& solution, const UpdateRecords& records,
                         const NewUe& ue, double dac, double relaxation_cap) {
    double rlx = starting_relaxation(dac);
    for_each_change(state, solution, records, ue, dac, [&](const bl::BlStation& st, const StationChange& c) {
        rlx = limit_relaxation(rlx, normalised_changes(st, c));
    });
    rlx = core::clamp_ordered(rlx, 0.0, 1.0);
    if (rlx > relaxation_cap) rlx = relaxation_cap;
    return rlx;
}

// The relaxed changes applied to the records' stations.
void apply_update(const ViscousState& state, const NewtonSolution& solution, const UpdateRecords& records,
                  const NewUe& ue, double dac, double rlx, double msq) {
    for_each_change(state, solution, records, ue, dac, [&](bl::BlStation& st, const StationChange& c) {
        apply_station_change(st, c, rlx, msq);
    });
}

// The updated records' secondary values, and the records stored back into
// the state with the wake copies, node speeds and vorticity that follow.
void store_update(ViscousState& state, const UpdateRecords& records, const UpdateConditions& conditions,
                  std::size_t count_upper, std::size_t count_lower) {
    recompute_station_vars(records.upper, conditions.msq, conditions.re, records.memo_upper);
    recompute_station_vars(records.lower, conditions.msq, conditions.re, records.memo_lower);
    // Station 0 has no line: it keeps its own values, not its floored record.
    store_bl_stations(lined_stations(state.stations_upper, count_upper), lined_records(records.upper));
    store_bl_stations(lined_stations(state.stations_lower, count_lower), lined_records(records.lower));
    copy_wake_to_upper(state);
    set_node_speed_from_ue(state);
    set_vorticity_from_node_speed(state);
}

}  // namespace

void compute_new_ue_into(std::span<const bl::BlStation> upper, std::span<const bl::BlStation> lower,
                         std::span<const coupling::Vec3> first, std::span<const coupling::Vec3> second,
                         std::size_t nbl_upper, const inviscid::DijMatrix& dij,
                         std::span<const double> ue_inv_upper, std::span<const double> ue_inv_lower,
                         std::span<const double> base_upper, std::span<const double> base_lower,
                         std::vector<NewUeSource>& sources, NewUe& out) {
    require(nbl_upper >= 1 || lower.size() <= 1, "compute_new_ue: lower lines need an upper stagnation station");
    sources.clear();
    sources.reserve(upper.size() + lower.size());
    add_sources(sources, upper, 1.0, 0, first, second, dij.cols());
    add_sources(sources, lower, -1.0, nbl_upper - 1, first, second, dij.cols());

    new_ue_of_side(upper, 1.0, ue_inv_upper, base_upper, sources, dij, out.upper, out.upper_d_op);
    new_ue_of_side(lower, -1.0, ue_inv_lower, base_lower, sources, dij, out.lower, out.lower_d_op);
}

void panel_velocity_from_stations_into(std::span<const bl::BlStation> upper, std::span<const bl::BlStation> lower,
                                       std::span<const double> upper_values, std::span<const double> lower_values,
                                       std::size_t n, std::vector<double>& q) {
    q.assign(n, 0.0);
    set_panel_values(q, upper, upper_values, 1.0);
    set_panel_values(q, lower, lower_values, -1.0);
    if (n > 0) q[n - 1] = 0.0;
}

void limit_dstar_by_hk(bl::BlStation& station, double msq) {
    const double t = std::fmax(station.theta, 1e-12);
    const bl::HkinResult k = bl::hkin(station.dstar / t, msq);
    if (std::fabs(k.hk_h) > 1e-12) {
        const double hk_min = station.is_wake ? 1.00005 : 1.02;
        station.dstar = station.dstar + t * std::fmax(hk_min - k.hk, 0.0) / k.hk_h;
    }
}

void recompute_station_vars(std::span<bl::BlStation> stations, double msq, double re,
                            std::span<bl::StationVarsMemo> memo) {
    for (std::size_t i = 1; i < stations.size(); ++i) {
        bl::BlStation& st = stations[i];
        const bl::FlowType flow = st.is_wake         ? bl::FlowType::Wake
                                  : st.is_turbulent ? bl::FlowType::Turbulent
                                                    : bl::FlowType::Laminar;
        if (i < memo.size())
            bl::compute_station_vars_memo(st, flow, msq, re, memo[i]);
        else
            bl::compute_station_vars(st, flow, msq, re);
    }
}

double starting_relaxation(double dac) {
    if (std::fabs(dac) <= 1e-12) return 1.0;
    double r = dac > 0.5 ? 0.5 / dac : 1.0;
    if (r * dac < -0.5) r = -0.5 / dac;
    return core::clamp_ordered(r, 0.0, 1.0);
}

StationChange station_change(const bl::BlStation& station, const coupling::Vec3& first,
                             const coupling::Vec3& second, double dac, double u, double u_d_op) {
    StationChange c;
    c.d1 = first[0] - dac * second[0];
    c.d2 = first[1] - dac * second[1];
    c.d3 = first[2] - dac * second[2];
    c.due = u + dac * u_d_op - station.ue;
    c.dd = station.is_wake ? station.dstar + station.dw : station.dstar;
    return c;
}

NormalisedChanges normalised_changes(const bl::BlStation& station, const StationChange& c) {
    NormalisedChanges dn;
    if (station.is_laminar) {
        dn.dn1 = c.d1 / 10.0;
    } else {
        const double ctau = std::fabs(station.ctau) <= 1e-10 ? 0.03 : station.ctau;
        dn.dn1 = c.d1 / ctau;
    }
    dn.dn2 = std::fabs(station.theta) <= 1e-12 ? 0.0 : c.d2 / station.theta;
    dn.dn3 = std::fabs(c.dd) <= 1e-12 ? 0.0 : ((c.d3 - c.due * c.dd) / std::fmax(station.ue, 1e-12)) / c.dd;
    dn.dn4 = 4.0 * std::fabs(c.due);
    return dn;
}

double limit_relaxation(double rlx, const NormalisedChanges& dn) {
    for (const double d : {dn.dn1, dn.dn2, dn.dn3}) {
        if (rlx * d > 1.5)
            rlx = 1.5 / d;
        else if (rlx * d < -0.5)
            rlx = -0.5 / d;
    }
    if (rlx * dn.dn4 > 1.5) rlx = 1.5 / dn.dn4;
    return rlx;
}

void apply_station_change(bl::BlStation& st, const StationChange& c, double rlx, double msq) {
    if (st.is_laminar) {
        st.ampl += rlx * c.d1;
    } else {
        // The bound lets a value that is not a number through.
        const double ctau = st.ctau + rlx * c.d1;
        st.ctau = ctau > 0.25 ? 0.25 : ctau;
    }
    st.theta += rlx * c.d2;
    const double ue_old = st.ue;
    st.ue += rlx * c.due;
    const double d_new = c.dd + rlx * (c.d3 - c.due * c.dd) / ue_old;
    // The Hk floor holds for the displacement thickness without the wake gap,
    // the one the closures see; on airfoil stations dw is 0.
    st.dstar = d_new - st.dw;
    limit_dstar_by_hk(st, msq);
}

UpdateSummary newton_update(ViscousState& state, const NewtonSolution& solution, const UpdateConditions& conditions,
                            const UpdateRecords& records, UpdateWorkspace& ws) {
    const std::size_t count_upper = std::min(state.stations_upper.size(), state.nbl_upper);
    const std::size_t count_lower = std::min(state.stations_lower.size(), state.nbl_lower);
    require(records.upper.size() == count_upper && records.lower.size() == count_lower,
            "newton_update: station records do not match the state's station counts");

    new_edge_velocities(state, solution, records, ws);
    UpdateSummary sum = lift_change(state, records, ws);
    sum.rlx = update_relaxation(state, solution, records, ws.ue, sum.dac, conditions.relaxation_cap);
    apply_update(state, solution, records, ws.ue, sum.dac, sum.rlx, conditions.msq);
    store_update(state, records, conditions, count_upper, count_lower);

    if (core::switch_on("KESTRANE_UPDATE_DEBUG")) trace_update(state, sum);
    return sum;
}

}  // namespace kestrane::dorvo
