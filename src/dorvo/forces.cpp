/*
 * Turns a state into forces and the result record. force_step integrates lift and moment from the
 * surface vorticity. It converts each side's active stations into OutputStations through a
 * reusable workspace and sums both sides' friction drag. The total drag comes from Squire-Young at
 * the last lower wake station, or from a trailing-edge estimate when that fails, and the pressure
 * drag is the remainder. result_step packs the stored forces with the effective Reynolds number
 * and each side's transition chord fraction.
 */
#include "dorvo/forces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/clamp.hpp"
#include "core/runtime/fault.hpp"
#include "solver/viscous/forces.hpp"

namespace kestrane::dorvo {

namespace {

// Last station of a list that is (or is not) a wake station.
const OutputStation* last_station(std::span<const OutputStation> stations, bool wake) {
    // Counting down makes the first match the last such station; i-- > 0 stops after index 0
    // without wrapping.
    for (std::size_t i = stations.size(); i-- > 0;)
        if (stations[i].is_wake == wake) return &stations[i];
    return nullptr;
}

double trailing_edge_fallback(std::span<const OutputStation> upper, std::span<const OutputStation> lower) {
    const OutputStation* u = last_station(upper, false);
    const OutputStation* l = last_station(lower, false);
    double c = 0.0;
    if (u && l) {
        // The mean of the two edge speeds, floored at 0.05, divided by 0.99. For example, ue 1.0
        // and 0.98 sum to 1.98, giving s = 0.99 / 0.99 = 1 and c = the summed thetas.
        const double s = std::fmax(std::fabs(u->ue) + std::fabs(l->ue), 0.1) * 0.5 / 0.99;
        c = s * s * (u->theta + l->theta);
    } else if (l) {
        // With only one side present, its theta alone is used.
        c = l->theta;
    } else if (u) {
        c = u->theta;
    } else {
        return 0.0;
    }
    // A non-positive, NaN or infinite estimate gives 0, which total_drag floors at 1e-6.
    if (c > 0.0 && std::isfinite(c)) return 2.0 * 0.9701039829839554 * c;
    return 0.0;
}

// Squire-Young drag at the last wake station, when it can be formed and is
// positive and finite.
std::optional<double> squire_young(std::span<const OutputStation> lower) {
    const OutputStation* w = last_station(lower, true);
    if (!w) return std::nullopt;
    // The shape factor puts the wake gap back into dstar (dw floored at 0). It is 0 when theta is
    // too small to divide by.
    const double h = w->theta > 1e-12 ? (w->dstar + std::fmax(w->dw, 0.0)) / w->theta : 0.0;
    const double ue = std::fabs(w->ue);
    // The negated test makes a NaN theta, ue or h reject too.
    if (!(std::isfinite(w->theta) && std::isfinite(ue) && w->theta > 0.0 && std::isfinite(h)))
        return std::nullopt;
    // For example, theta 0.002, ue 0.9 and h 1.0 give an exponent of 3, so r = 2 * 0.002 * 0.729 =
    // 0.002916.
    const double r = 2.0 * w->theta * std::pow(ue, (h + 5.0) / 2.0);
    if (r > 0.0 && std::isfinite(r)) return r;
    return std::nullopt;
}

}  // namespace

LiftMoment compute_cl_cm(std::span<const double> x, std::span<const double> y, std::span<const double> q,
                         double alpha) {
    // x sets the node count; y and q must reach it, and longer entries are ignored.
    require(y.size() >= x.size(), "compute_cl_cm: y is shorter than x");
    require(q.size() >= x.size(), "compute_cl_cm: q is shorter than x");
    LiftMoment r;
    const std::size_t n = x.size();
    // Fewer than two nodes form no segment, so lift and moment are 0.
    if (n < 2) return r;
    const double ca = std::cos(alpha);
    const double sa = std::sin(alpha);
    // Cp = 1 - q^2 at each node, integrated segment by segment with the pressure linear along each
    // one.
    double cp_j = 1.0 - q[0] * q[0];
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double cp_k = 1.0 - q[j + 1] * q[j + 1];
        const double dx = x[j + 1] - x[j];
        const double dy = y[j + 1] - y[j];
        // The segment is rotated into free-stream axes: DX along the stream, DY across it.
        const double DX = dx * ca + dy * sa;
        const double DY = dy * ca - dx * sa;
        const double AG = (cp_j + cp_k) / 2.0;
        const double DG = cp_k - cp_j;
        // The moment is taken about x = 0.25.
        const double xm = (x[j] + x[j + 1]) / 2.0 - 0.25;
        const double ym = (y[j] + y[j + 1]) / 2.0;
        const double AX = xm * ca + ym * sa;
        const double AY = ym * ca - xm * sa;
        r.cl += DX * AG;
        // The DG / 12 terms add the moment of the linear pressure variation across the segment.
        r.cm -= DX * (AG * AX + DG * DX / 12.0) + DY * (AG * AY + DG * DY / 12.0);
        cp_j = cp_k;
    }
    return r;
}

double side_friction_drag(std::span<const OutputStation> stations) {
    return solver::side_friction_drag(stations);
}

double total_drag(std::span<const OutputStation> upper, std::span<const OutputStation> lower) {
    const double cc = trailing_edge_fallback(upper, lower);
    // Squire-Young wins whenever it exists. The trailing-edge estimate, floored at 1e-6, is used
    // only otherwise.
    if (const auto sy = squire_young(lower)) return *sy;
    return std::fmax(cc, 1e-6);
}

double effective_reynolds(const SolverConfig& config, double cl) {
    const double a = std::fabs(cl);
    // For example, Re 1e6 at cl 0.25 gives 2e6 with code 1 and 4e6 with code 2; |cl| below 1e-6
    // keeps 1e6.
    if (config.re_type == 0 || a < 1e-6) return config.reynolds;
    if (config.re_type == 1) return config.reynolds / std::sqrt(a);
    return config.reynolds / a;
}

double transition_xc(const ViscousState& state, int side) {
    // Side 0 is the upper side; any other value is the lower side.
    const bool upper = side == 0;
    const std::vector<SideStation>& st = upper ? state.stations_upper : state.stations_lower;
    const std::size_t iblte = upper ? state.iblte_upper : state.iblte_lower;
    const std::size_t itran = upper ? state.itran_upper : state.itran_lower;
    const double xt = upper ? state.xi_transition_upper : state.xi_transition_lower;
    const bool te_forcing = upper ? state.te_forcing_upper : state.te_forcing_lower;

    // A transition xi that is not a number is not <= 0: it finds no station
    // and ends at station r's point.
    if (xt <= 0.0 || st.size() < 2 || state.x.empty()) return 1.0;
    // r caps the search at the trailing-edge station and at the last station.
    const std::size_t r = std::min(st.size() - 1, iblte);

    // No real transition: none was found (itran beyond the first wake
    // station), or the one found is the forcing at the trailing-edge station
    // that stands for free transition (whatever stagnation-point move has
    // shifted the stations' xi since the march). Transitions in the last two
    // surface intervals are real otherwise.
    if (itran > iblte + 1 || te_forcing) return 1.0;

    double px = 0.0, py = 0.0;
    if (st[0].xi >= xt) {
        px = st[0].x;
        py = st[0].y;
    } else {
        std::size_t found = 0;
        for (std::size_t i = 1; i <= r; ++i) {
            if (st[i].xi >= xt) {
                found = i;
                break;
            }
        }
        if (found == 0) {
            px = st[r].x;
            py = st[r].y;
        } else {
            const SideStation& a = st[found - 1];
            const SideStation& b = st[found];
            const double dxi = b.xi - a.xi;
            // Coincident xi would divide by about zero, so b's point is taken.
            if (std::fabs(dxi) <= 1e-12) {
                px = b.x;
                py = b.y;
            } else {
                // For example, a.xi 0.2, b.xi 0.3 and xt 0.25 give t = 0.5, the midpoint of a and
                // b.
                const double t = (xt - a.xi) / dxi;
                px = a.x + t * (b.x - a.x);
                py = a.y + t * (b.y - a.y);
            }
        }
    }
    if (!std::isfinite(px) || !std::isfinite(py)) return 1.0;

    const double cx = state.te_x - state.le_x;
    const double cy = state.te_y - state.le_y;
    const double g = cx * cx + cy * cy;
    if (!(g > 1e-12) || !std::isfinite(g)) return 1.0;
    // The projection onto the leading-to-trailing-edge line as a fraction of its length. For
    // example, le (0,0), te (1,0) and p (0.4, 0.05) give 0.4.
    const double f = ((px - state.le_x) * cx + (py - state.le_y) * cy) / g;
    return core::clamp_ordered(f, 0.0, 1.0);
}

void force_step(ViscousState& state, double msq, double reynolds) {
    ForceWorkspace workspace;
    // This overload builds a fresh workspace on each call.
    force_step(state, msq, reynolds, workspace);
}

void force_step(ViscousState& state, double msq, double reynolds, ForceWorkspace& ws) {
    // Lift comes from gamma, the viscous signed surface speed, not from q_inv.
    const LiftMoment lm = compute_cl_cm(state.x, state.y, state.gamma, state.alpha);

    const std::size_t cu = active_station_count(state.stations_upper, state.nbl_upper);
    // cl is the lower side's station count here, not a lift coefficient.
    const std::size_t cl = active_station_count(state.stations_lower, state.nbl_lower);
    build_bl_stations_into(state.stations_upper, cu, state.iblte_upper, state.itran_upper, msq, reynolds,
                           ws.bl_upper);
    build_bl_stations_into(state.stations_lower, cl, state.iblte_lower, state.itran_lower, msq, reynolds,
                           ws.bl_lower);
    to_output_stations_into(ws.bl_upper, ws.upper);
    to_output_stations_into(ws.bl_lower, ws.lower);
    const std::vector<OutputStation>& upper = ws.upper;
    const std::vector<OutputStation>& lower = ws.lower;

    const double cd_friction = side_friction_drag(upper) + side_friction_drag(lower);
    const double cd = total_drag(upper, lower);

    state.cl = lm.cl;
    state.cm = lm.cm;
    state.cd = cd;
    state.cd_friction = cd_friction;
    state.cd_pressure = cd - cd_friction;
}

ViscousResult result_step(const ViscousState& state, const SolverConfig& config) {
    ViscousResult r;
    // Uses the stored cl, which is the inviscid lift when no force step has run.
    r.reynolds_eff = effective_reynolds(config, state.cl);
    r.alpha_deg = state.alpha * 57.29577951308232;
    r.cl = state.cl;
    r.cd = state.cd;
    r.cm = state.cm;
    r.cd_friction = state.cd_friction;
    r.cd_pressure = state.cd_pressure;
    r.iterations = state.iterations;
    r.residual = state.residual;
    r.converged = state.converged;
    r.x_tr_upper = transition_xc(state, 0);
    r.x_tr_lower = transition_xc(state, 1);
    return r;
}

}  // namespace kestrane::dorvo
