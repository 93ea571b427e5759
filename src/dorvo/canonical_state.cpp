/*
 * Converts between the solver's side stations and the boundary-layer stations, and back into side
 * stations and output records. On the way it clamps inputs to floors, splits and restores the wake
 * gap in dstar, and assigns the flow type from iblte and itran. It also checks the run
 * configuration, formats viscous errors, and trims trailing blank stations. The remaining
 * functions rebuild per-node speeds, vorticity and mass defects from the stored stations, starting
 * at station 1 because station 0 is the stagnation station.
 */
#include "dorvo/canonical_state.hpp"

#include <algorithm>
#include <cmath>

#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"

namespace kestrane::dorvo {

namespace {

// Node of station i in a station map, checked: past station 0 a map holds no
// negative entry.
std::size_t mapped_node(const std::vector<std::int64_t>& map, std::size_t i) {
    const std::int64_t p = map[i];
    // A negative entry past station 0 is a broken map, so require fails instead of the value being
    // cast to a huge index.
    require(p >= 0, "station map holds a negative node past the stagnation station");
    return static_cast<std::size_t>(p);
}

}  // namespace

// 2 maps to 1, 3 maps to 2, and every other code, including 0 and 1, maps to 0.
std::uint8_t re_type_code(std::uint8_t python_re_type) {
    if (python_re_type == 2) return 1;
    if (python_re_type == 3) return 2;
    return 0;
}

std::string viscous_error_display(const ViscousError& error) {
    if (const auto* m = std::get_if<Message>(&error)) return m->text;
    if (const auto* r = std::get_if<EffectiveReynoldsTooLarge>(&error))
        return "Effective Reynolds number " + core::fmt_e(r->reynolds_eff, 2) +
               " is above 1e10: the lift is too close to 0 for a Reynolds number that varies with it";
    if (const auto* f = std::get_if<NonFiniteState>(&error)) {
        const char* what = f->quantity == NonFiniteQuantity::Residual   ? "residual"
                           : f->quantity == NonFiniteQuantity::Stations ? "boundary-layer state"
                                                                        : "force";
        return "Viscous iteration broke down: pass " + std::to_string(f->pass) + " gave a non-finite " + what;
    }
    // Every alternative not handled above is read as InviscidSolver through std::get.
    return "inviscid solver error: " + std::get<InviscidSolver>(error).text;
}

ViscousError from_inviscid_error(const inviscid::InviscidError& error) {
    return InviscidSolver{inviscid::inviscid_error_display(error)};
}

std::expected<void, ViscousError> validate_config(const SolverConfig& config) {
    auto fail = [](const char* text) { return std::unexpected(ViscousError{Message{text}}); };
    // Each test is written so that a value that is not a number fails it; an
    // infinite Reynolds number fails like one.
    if (!(config.reynolds > 0.0) || std::isinf(config.reynolds)) return fail("Reynolds number must be positive");
    // Reached only for finite positive values, so the bound checks compare real numbers.
    if (config.reynolds < kMinReynolds) return fail("Reynolds number must be at least 1");
    if (config.reynolds > kMaxReynolds) return fail("Reynolds number must be at most 1e10");
    if (!(config.mach >= 0.0 && config.mach < 1.0)) return fail("Mach number must be in [0, 1)");
    if (!(config.ncrit >= 0.0)) return fail("Ncrit must be non-negative");
    if (config.max_iterations == 0) return fail("max_iterations must be non-zero");
    if (config.tolerance <= 0.0) return fail("tolerance must be positive");
    if (!(config.xstrip_upper >= 0.0 && config.xstrip_upper <= 1.0)) return fail("xstrip_upper must be in [0, 1]");
    if (!(config.xstrip_lower >= 0.0 && config.xstrip_lower <= 1.0)) return fail("xstrip_lower must be in [0, 1]");
    return {};
}

void classify_station_regimes_into(std::span<const SideStation> stations, std::size_t iblte, std::size_t itran,
                                   std::vector<bl::FlowType>& regimes) {
    regimes.clear();
    if (stations.size() < 2) return;
    regimes.reserve(stations.size() - 1);
    for (std::size_t i = 1; i < stations.size(); ++i) {
        // Past iblte every station is wake, whatever itran is. Otherwise station i is turbulent
        // once i + 1 reaches itran. Example: iblte 5, itran 4 gives stations 1–2 laminar, 3–5
        // turbulent, 6 and on wake.
        if (i > iblte)
            regimes.push_back(bl::FlowType::Wake);
        else if (i + 1 >= itran)
            regimes.push_back(bl::FlowType::Turbulent);
        else
            regimes.push_back(bl::FlowType::Laminar);
    }
}

void build_bl_stations_into(std::span<const SideStation> stations, std::size_t count, std::size_t iblte,
                            std::size_t itran, double msq, double reynolds,
                            std::vector<bl::BlStation>& out) {
    // An empty memo makes every station go through compute_station_vars.
    build_bl_stations_into(stations, count, iblte, itran, msq, reynolds, out, {});
}

void build_bl_stations_into(std::span<const SideStation> stations, std::size_t count, std::size_t iblte,
                            std::size_t itran, double msq, double reynolds, std::vector<bl::BlStation>& out,
                            std::span<bl::StationVarsMemo> memo) {
    require(count <= stations.size(), "build_bl_stations: count exceeds the station list");
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SideStation& st = stations[i];
        bl::BlStation b{};
        b.xi = st.xi;
        b.x = st.x;
        b.panel = st.panel;
        // Edge speed is taken as a magnitude with a positive floor, so lower-side stations stored
        // with a negative sign arrive positive and nonzero.
        b.ue = std::fmax(std::fabs(st.ue), 1e-9);
        b.theta = std::fmax(st.theta, 1e-12);
        b.dw = std::fmax(st.dw, 0.0);
        b.ampl = std::fmax(st.ampl, 0.0);

        const bool wake = i > iblte;
        b.dstar = std::fmax(st.dstar, 1e-12);
        // Wake dstar from a side station includes the wake gap dw, which is removed here.
        // store_bl_stations adds it back.
        if (wake) b.dstar = std::fmax(b.dstar - b.dw, 1e-12);

        const bool laminar = i + 1 < itran && !wake;
        b.is_laminar = laminar;
        b.is_turbulent = !laminar;
        b.is_wake = wake;

        // Laminar stations get a fixed ctau of 0.03, whatever the input holds. The input's ctau
        // slot carries ampl for them (see store_bl_stations).
        b.ctau = laminar ? 0.03 : std::fmax(st.ctau, 1e-7);

        const bl::FlowType flow = wake              ? bl::FlowType::Wake
                                  : i + 1 >= itran ? bl::FlowType::Turbulent
                                                   : bl::FlowType::Laminar;
        // The memo version is used only for stations that have a memo slot. Later stations are
        // computed without one.
        if (i < memo.size())
            bl::compute_station_vars_memo(b, flow, msq, reynolds, memo[i]);
        else
            bl::compute_station_vars(b, flow, msq, reynolds);
        out[i] = b;
    }
}

void store_bl_stations(std::span<SideStation> stations, std::span<const bl::BlStation> bl_stations) {
    // Copies only the stations both lists share. Extra entries on either side stay as they were.
    const std::size_t m = std::min(stations.size(), bl_stations.size());
    for (std::size_t i = 0; i < m; ++i) {
        const bl::BlStation& b = bl_stations[i];
        SideStation& st = stations[i];
        st.ue = b.ue;
        st.theta = b.theta;
        st.ampl = b.ampl;
        st.mass = b.mass;
        copy_secondary_values(b, st);
        st.deriv = b.deriv;
        if (b.is_wake) {
            st.dw = std::fmax(b.dw, 0.0);
            // Puts the wake gap back into the stored dstar, the reverse of the subtraction in
            // build_bl_stations_into.
            st.dstar = b.dstar + st.dw;
        } else {
            st.dw = 0.0;
            st.dstar = b.dstar;
        }
        // The side record's ctau slot carries the amplification for laminar stations.
        st.ctau = b.is_laminar ? b.ampl : b.ctau;
        st.is_laminar = b.is_laminar;
        st.is_turbulent = b.is_turbulent;
        st.is_wake = b.is_wake;
    }
}

void to_output_stations_into(std::span<const bl::BlStation> bl_stations, std::vector<OutputStation>& out) {
    // Fresh records: the loop below does not write every field.
    out.clear();
    out.resize(bl_stations.size());
    for (std::size_t i = 0; i < bl_stations.size(); ++i) {
        const bl::BlStation& b = bl_stations[i];
        OutputStation& o = out[i];
        o.xi = b.xi;
        o.x = b.x;
        o.y = 0.0;
        o.panel = b.panel;
        o.ue = b.ue;
        o.ue_inv = b.ue;
        o.ue_inv_d_alpha = 0.0;
        o.theta = b.theta;
        o.dstar = b.dstar;
        // ctau is reported unless the station is laminar and not turbulent.
        o.ctau_or_ampl = (b.is_turbulent || !b.is_laminar) ? b.ctau : b.ampl;
        o.ctau = b.ctau;
        o.ampl = b.ampl;
        o.mass = b.mass;
        copy_secondary_values(b, o);
        o.dw = b.dw;
        o.deriv = b.deriv;
        o.is_laminar = b.is_laminar;
        o.is_turbulent = b.is_turbulent;
        o.is_wake = b.is_wake;
    }
}

std::size_t active_station_count(std::span<const SideStation> stations, std::size_t nbl) {
    auto blank = [](const SideStation& st) {
        return !st.is_wake && st.panel == 0 && !(st.theta > 1e-12) && !(st.dstar > 1e-12) &&
               !(std::fabs(st.ue) > 1e-12);
    };
    std::size_t c = stations.size();
    while (c > 0 && blank(stations[c - 1])) --c;
    // Never returns fewer than min(size, nbl). Example: 10 stations whose last 3 are blank with
    // nbl 8 trims to 7 and returns 8.
    return std::max(c, std::min(stations.size(), nbl));
}

void set_node_speed_from_ue(ViscousState& state) {
    const std::size_t total = state.x.size() + state.wake_x.size();
    // One entry per airfoil node plus one per wake point. Nodes no station maps to stay 0.
    state.q_vis.assign(total, 0.0);
    const std::size_t nu =
        std::min({state.nbl_upper, state.stations_upper.size(), state.station_node_upper.size()});
    for (std::size_t i = 1; i < nu; ++i) {
        const std::size_t p = mapped_node(state.station_node_upper, i);
        // Map entries outside the node range are skipped. Upper stations store +ue.
        if (p < total) state.q_vis[p] = state.stations_upper[i].ue;
    }
    const std::size_t nl =
        std::min({state.nbl_lower, state.stations_lower.size(), state.station_node_lower.size()});
    for (std::size_t i = 1; i < nl; ++i) {
        const std::size_t p = mapped_node(state.station_node_lower, i);
        // Lower stations store -ue. A node mapped from both sides keeps the lower value because it
        // is written last.
        if (p < total) state.q_vis[p] = -state.stations_lower[i].ue;
    }
}

void set_vorticity_from_node_speed(ViscousState& state) {
    const std::size_t n = state.x.size();
    // Vorticity covers only the airfoil nodes, not the wake points of q_vis. Entries missing from
    // q_vis or q_inv_d_alpha become 0.
    state.gamma.resize(n);
    state.gamma_d_alpha.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        state.gamma[i] = i < state.q_vis.size() ? state.q_vis[i] : 0.0;
        state.gamma_d_alpha[i] = i < state.q_inv_d_alpha.size() ? state.q_inv_d_alpha[i] : 0.0;
    }
}

void recompute_mass(ViscousState& state) {
    const std::size_t nu = std::min(state.nbl_upper, state.stations_upper.size());
    for (std::size_t i = 1; i < nu; ++i) {
        SideStation& st = state.stations_upper[i];
        // The stored dstar of a wake station includes dw, so the wake mass includes the gap.
        // Station 0 is never rewritten.
        st.mass = st.dstar * st.ue;
    }
    const std::size_t nl = std::min(state.nbl_lower, state.stations_lower.size());
    for (std::size_t i = 1; i < nl; ++i) {
        SideStation& st = state.stations_lower[i];
        st.mass = st.dstar * st.ue;
    }
}

}  // namespace kestrane::dorvo
