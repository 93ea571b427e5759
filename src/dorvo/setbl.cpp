/*
 * Builds the boundary-layer Newton system for one viscous iteration. On the first call setbl_into
 * marches both sides with mrchue and marks the state initialised. Every call then re-marches in
 * mixed mode, recomputes the mass defect and turns the stations that have lines into assembly
 * inputs: station records, edge velocities, flow regimes and the edge velocities the mass defects
 * imply through state.dij. It then sizes the system and hands everything to build_newton_system.
 * The SetblWorkspace keeps march memos and scratch vectors between calls, so the mixed march must
 * run before build_bl_stations_into reads the memos.
 */
#include "dorvo/setbl.hpp"

#include <algorithm>
#include <string>

#include "core/clamp.hpp"
#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/state_ops.hpp"

namespace kestrane::dorvo {

namespace {

// A node index as the set-up traces print it: the stagnation station's -1 as
// the unsigned 64-bit number 2^64 - 1.
std::string node_text(std::int64_t panel) { return std::to_string(static_cast<std::uint64_t>(panel)); }

const char* flag_text(bool v) { return v ? "true" : "false"; }

// Prints the last three upper stations below nbl_upper, capped at the list length; e.g. nbl_upper
// = 10 prints stations 7, 8 and 9, and nbl_upper = 2 prints stations 0 and 1.
void trace_handoff(const ViscousState& state) {
    const std::vector<SideStation>& st = state.stations_upper;
    // Keeps the start at 0 when nbl_upper is below 3, so the unsigned subtraction cannot wrap.
    const std::size_t first = state.nbl_upper >= 3 ? state.nbl_upper - 3 : 0;
    for (std::size_t i = first; i < state.nbl_upper && i < st.size(); ++i) {
        const SideStation& s = st[i];
        core::trace("[SETBL AFTER MRCHUE] upper[" + std::to_string(i) + "] panel=" + node_text(s.panel) +
                    " x=" + core::fmt_e(s.xi, 12) + " ue=" + core::fmt_e(s.ue, 12) +
                    " theta=" + core::fmt_e(s.theta, 12) + " dstr=" + core::fmt_e(s.dstar, 12) +
                    " mass=" + core::fmt_e(s.mass, 12) + " ampl=" + core::fmt_e(s.ampl, 12) +
                    " ctau=" + core::fmt_e(s.ctau, 12) + "\n");
    }
}

// "[SETBL DEBUG] iter=.. name[i] panel=.. x=.. u=.. theta=.. dstar=.. mass=.." up to mass.
std::string record_head(const char* tag, std::uint64_t iteration, const char* name, std::size_t i,
                        const bl::BlStation& b, int digits) {
    // digits is the precision passed to every fmt_e call; the caller adds ampl, ctau, dw or flags
    // after mass.
    return std::string(tag) + " iter=" + std::to_string(iteration) + " " + name + "[" + std::to_string(i) +
           "] panel=" + node_text(b.panel) + " x=" + core::fmt_e(b.xi, digits) + " u=" + core::fmt_e(b.ue, digits) +
           " theta=" + core::fmt_e(b.theta, digits) + " dstar=" + core::fmt_e(b.dstar, digits) +
           " mass=" + core::fmt_e(b.mass, digits);
}

std::string ampl_ctau(const bl::BlStation& b, int digits) {
    return " ampl=" + core::fmt_e(b.ampl, digits) + " ctau=" + core::fmt_e(b.ctau, digits);
}

std::string flags(const bl::BlStation& b) {
    return std::string(" wake=") + flag_text(b.is_wake) + " turb=" + flag_text(b.is_turbulent);
}

// Writes fixed index windows of the station records, each capped by its vector's size, so a short
// side prints fewer lines or none for a window that lies past its end.
void trace_records(std::uint64_t iteration, const std::vector<bl::BlStation>& upper,
                   const std::vector<bl::BlStation>& lower, const std::vector<SideStation>& upper_stations,
                   const MassImpliedUe& mass_ue) {
    const char* tag = "[SETBL DEBUG]";
    for (std::size_t i = 0; i <= 5 && i < upper.size(); ++i)
        core::trace(record_head(tag, iteration, "upper", i, upper[i], 6) + ampl_ctau(upper[i], 6) +
                    flags(upper[i]) + "\n");
    for (std::size_t i = 0; i <= 5 && i < lower.size(); ++i)
        core::trace(record_head(tag, iteration, "lower", i, lower[i], 6) + ampl_ctau(lower[i], 6) +
                    flags(lower[i]) + "\n");
    for (std::size_t i = 0; i <= 5 && i < upper.size(); ++i)
        core::trace(record_head("[SETBL DEBUG EXACT]", iteration, "upper", i, upper[i], 12) +
                    ampl_ctau(upper[i], 12) + "\n");
    // The last six upper records; e.g. 40 records print indices 34 to 39. With fewer than six, it
    // starts at 0.
    for (std::size_t i = upper.size() >= 6 ? upper.size() - 6 : 0; i < upper.size(); ++i) {
        // dw comes from the side stations here, and reads 0 when that list is shorter than the
        // record list.
        const double dw = i < upper_stations.size() ? upper_stations[i].dw : 0.0;
        core::trace(record_head("[SETBL DEBUG EXACT TAIL]", iteration, "upper", i, upper[i], 12) +
                    " dw=" + core::fmt_e(dw, 12) + ampl_ctau(upper[i], 12) + "\n");
    }
    // A window of upper indices 28 to 31, printed only as far as the list reaches.
    for (std::size_t i = 28; i <= 31 && i < upper.size(); ++i)
        core::trace(record_head(tag, iteration, "upper_transition", i, upper[i], 6) + ampl_ctau(upper[i], 6) +
                    flags(upper[i]) + "\n");
    // Unlike the upper tail, these lines take dw from the BlStation record itself.
    auto lower_line = [&](const char* name, std::size_t i) {
        core::trace(record_head(tag, iteration, name, i, lower[i], 6) + " dw=" + core::fmt_e(lower[i].dw, 6) +
                    ampl_ctau(lower[i], 6) + flags(lower[i]) + "\n");
    };
    // The lower tail window is printed before the mid window, so the trace is not in index order.
    for (std::size_t i = 60; i <= 64 && i < lower.size(); ++i) lower_line("lower_tail", i);
    for (std::size_t i = 54; i <= 58 && i < lower.size(); ++i) lower_line("lower_mid", i);
    // The first six mass-implied edge velocities of a side, at six digits.
    auto mass_ue_lines = [&](const char* name, const std::vector<double>& values) {
        for (std::size_t i = 0; i <= 5 && i < values.size(); ++i)
            core::trace(std::string(tag) + " iter=" + std::to_string(iteration) + " " + name + "[" +
                        std::to_string(i) + "] ue=" + core::fmt_e(values[i], 6) + "\n");
    };
    mass_ue_lines("upper_mass_ue", mass_ue.upper);
    mass_ue_lines("lower_mass_ue", mass_ue.lower);
}

// March station count of a side: its nbl, as far as its list reaches.
std::size_t side_count(const std::vector<SideStation>& stations, std::size_t nbl) {
    // Caps nbl at the list length, so a count never indexes past the stations.
    return std::min(nbl, stations.size());
}

// Marches the upper side, then the lower side with its wake, each with
// march(side, stations, count, iblte, te_other, itran_old, xstrip) and the
// other side's trailing-edge triple as it stands at that moment (the lower
// march starts the wake from the freshly marched upper trailing edge), and
// stores each side's transition.
template <class March>
void march_sides(ViscousState& state, double xstrip_upper, double xstrip_lower, March&& march) {
    // Upper runs first. Inside the loop the lower side then reads the upper trailing-edge triple
    // only after the upper march has rewritten those stations.
    for (const int side : {1, 2}) {
        const bool upper = side == 1;
        std::vector<SideStation>& stations = upper ? state.stations_upper : state.stations_lower;
        const std::size_t nbl = upper ? state.nbl_upper : state.nbl_lower;
        const std::size_t iblte = upper ? state.iblte_upper : state.iblte_lower;
        // Each side takes the other side's triple at its trailing-edge index, or the fixed
        // fallback of trailing_edge_triple when that index is out of range.
        const TeTriple te = upper ? trailing_edge_triple(state.stations_lower, state.iblte_lower)
                                  : trailing_edge_triple(state.stations_upper, state.iblte_upper);
        // The reference writes the march's transition index straight back into the state; the
        // callback also receives the old value before it is overwritten.
        std::size_t& itran = upper ? state.itran_upper : state.itran_lower;
        const MarchResult r =
            march(side, stations, side_count(stations, nbl), iblte, te, itran, upper ? xstrip_upper : xstrip_lower);
        // The transition position and trailing-edge forcing are stored for the side just marched.
        itran = r.itran;
        (upper ? state.xi_transition_upper : state.xi_transition_lower) = r.xi_tr;
        (upper ? state.te_forcing_upper : state.te_forcing_lower) = r.te_forcing;
    }
}

// The first march ignores the previous transition index (its parameter is unnamed); MarchSide gets
// both the full list length and the line count.
void march_first(ViscousState& state, double re, double ncrit, double xstrip_upper, double xstrip_lower) {
    march_sides(state, xstrip_upper, xstrip_lower,
                [&](int side, std::vector<SideStation>& stations, std::size_t count, std::size_t iblte,
                    const TeTriple& te, std::size_t, double xstrip) {
                    return mrchue(stations, MarchSide{side, stations.size(), count, iblte, te, state.te_gap_normal},
                                  MarchFlow{re, ncrit, xstrip});
                });
}

// The mixed-mode march gets the old transition index, the squared Mach number and a per-side memo
// that build_bl_stations_into reads afterwards.
void march_mixed(ViscousState& state, double re, double ncrit, double msq, double xstrip_upper,
                 double xstrip_lower, const MarchOptions& options, SetblWorkspace& ws) {
    // The memos are sized to the full station lists, not to the line counts, so every station
    // index has a slot.
    ws.memo_upper.resize(state.stations_upper.size());
    ws.memo_lower.resize(state.stations_lower.size());
    march_sides(state, xstrip_upper, xstrip_lower,
                [&](int side, std::vector<SideStation>& stations, std::size_t count, std::size_t iblte,
                    const TeTriple& te, std::size_t itran_old, double xstrip) {
                    std::vector<bl::StationVarsMemo>& memo = side == 1 ? ws.memo_upper : ws.memo_lower;
                    return march_mixed_mode(stations,
                                            MarchSide{side, stations.size(), count, iblte, te, state.te_gap_normal},
                                            itran_old, MarchFlow{re, ncrit, xstrip}, msq, options, memo);
                });
}

// sized_newton_system_into; with clear_mass_coupling false VM is only sized,
// for the assembly, which writes every entry of it.
void size_newton_system(const ViscousState& state, coupling::NewtonSystem& system, bool clear_mass_coupling) {
    // Each side needs its stagnation station. Without it, nbl - 1 below would wrap around.
    require(state.nbl_upper >= 1 && state.nbl_lower >= 1, "Newton system for a side without a stagnation station");
    // The system has one line per station past the stagnation station of each side; e.g. nbl_upper
    // = 50 and nbl_lower = 70 give 49 + 69 = 118.
    coupling::reset_newton_system(system, (state.nbl_upper - 1) + (state.nbl_lower - 1), clear_mass_coupling);
    // Forced transition is cleared here. setbl_into sets it again only for a side whose xstrip is
    // below kFreeTransitionXstrip.
    system.xforced_upper.reset();
    system.xforced_lower.reset();
    system.nbl_upper = state.nbl_upper;
    system.nbl_lower = state.nbl_lower;
    system.iblte_upper = state.iblte_upper;
    system.iblte_lower = state.iblte_lower;
    // The trailing-edge block and leading-edge velocity derivatives start at zero, for the
    // assembly to fill.
    system.te_block = coupling::Block32{};
    system.xi_te_sum = 1.0;
    system.stagnation_arc_d_gamma_ist = core::finite_or_zero(state.stagnation_arc_d_gamma_ist);
    system.stagnation_arc_d_gamma_next = core::finite_or_zero(state.stagnation_arc_d_gamma_next);
    system.due_le_upper = 0.0;
    system.due_le_lower = 0.0;
    system.te_gap_normal = state.te_gap_normal;
}

}  // namespace

// When iblte lies outside the list, a fixed triple is returned instead of reading a station.
TeTriple trailing_edge_triple(std::span<const SideStation> stations, std::size_t iblte) {
    if (iblte >= stations.size()) return TeTriple{0.0, 0.0, 0.03};
    const SideStation& s = stations[iblte];
    return TeTriple{s.theta, s.dstar, s.ctau};
}

// Edge velocities that the current mass defects imply. Both sides feed one source list, and each
// side's stations with lines are then evaluated against all of it through state.dij.
void mass_implied_ue_into(const ViscousState& state, std::size_t count_upper, std::size_t count_lower,
                          MassImpliedUeScratch& scratch, MassImpliedUe& result) {
    const std::vector<SideStation>& up = state.stations_upper;
    const std::vector<SideStation>& lo = state.stations_lower;
    // Both counts must fit within their station lists, because the side lambda indexes stations[i]
    // for every i below count.
    require(count_upper <= up.size() && count_lower <= lo.size(), "mass_implied_ue: count exceeds the station list");

    // Sources with the mass defect dstar ue of every station that has a line.
    const std::size_t nu = std::min(state.nbl_upper, up.size());
    const std::size_t nl = std::min(state.nbl_lower, lo.size());
    std::vector<UesetSource>& sources = scratch.sources;
    sources.clear();
    // Reserves one slot per source pushed below; an empty side contributes none rather than
    // wrapping.
    sources.reserve((nu > 0 ? nu - 1 : 0) + (nl > 0 ? nl - 1 : 0));
    for (std::size_t i = 1; i < nu; ++i) sources.push_back(ueset_source(1.0, up[i].panel, up[i].dstar * up[i].ue));
    for (std::size_t i = 1; i < nl; ++i) sources.push_back(ueset_source(-1.0, lo[i].panel, lo[i].dstar * lo[i].ue));

    // n, the size of state.x, is passed to ueset_many beside the node indices.
    const std::size_t n = state.x.size();
    auto side = [&](const std::vector<SideStation>& stations, std::size_t count, std::size_t nbl, double vti,
                    std::vector<double>& out) {
        // Entries without a line are set below, the others from ueset_many;
        // only those after a negative node (an internal fault) stay as they were.
        out.resize(count);
        // The stations with a line, up to the first whose node is negative
        // (an internal fault once the ones before it are done).
        std::vector<double>& ue_inv = scratch.ue_inv;
        // The scratch vectors are shared by both side calls and are cleared at the start of each.
        std::vector<std::size_t>& nodes = scratch.nodes;
        std::vector<std::size_t>& at = scratch.at;
        ue_inv.clear();
        nodes.clear();
        at.clear();
        // bad stays at count unless a negative node stops the gathering. The require runs only
        // after the entries gathered before that node have been computed and written.
        std::size_t bad = count;
        for (std::size_t i = 0; i < count; ++i) {
            const SideStation& s = stations[i];
            // Station 0 and stations past nbl have no line and keep their current ue.
            if (i == 0 || i >= nbl) {
                out[i] = s.ue;
                continue;
            }
            if (s.panel < 0) {
                bad = i;
                break;
            }
            ue_inv.push_back(s.ue_inv);
            nodes.push_back(static_cast<std::size_t>(s.panel));
            at.push_back(i);
        }
        std::vector<double>& ue = scratch.ue;
        ue.resize(nodes.size());
        // One batched evaluation for every gathered station. vti carries the side's sign: +1 for
        // upper, -1 for lower.
        ueset_many(ue_inv, nodes, vti, n, sources, state.dij, ue);
        // at maps each result back to its station index in out.
        for (std::size_t k = 0; k < at.size(); ++k) out[at[k]] = ue[k];
        require(bad == count, "mass_implied_ue: station node is negative past the stagnation station");
    };
    // Upper is evaluated with vti = 1 and lower with vti = -1, both against the same sources.
    side(up, count_upper, state.nbl_upper, 1.0, result.upper);
    side(lo, count_lower, state.nbl_lower, -1.0, result.lower);
}

void sized_newton_system_into(const ViscousState& state, coupling::NewtonSystem& system) {
    // The mass coupling is cleared here as well as sized, for callers that do not run the
    // assembly.
    size_newton_system(state, system, true);
}

SetblConditions setbl_conditions(const SolverConfig& config, double re_eff, std::uint64_t iteration,
                                 const MarchOptions& march) {
    // Packs the solver settings with the effective Reynolds number. In this file the iteration
    // count is used only in the debug traces.
    return SetblConditions{.reynolds = re_eff,
                           .ncrit = config.ncrit,
                           .mach = config.mach,
                           .iteration = iteration,
                           .xstrip_upper = config.xstrip_upper,
                           .xstrip_lower = config.xstrip_lower,
                           .march = march};
}

void setbl_into(ViscousState& state, const SetblConditions& conditions, coupling::NewtonSystem& system,
                std::vector<bl::BlStation>& bl_upper, std::vector<bl::BlStation>& bl_lower, SetblWorkspace& ws) {
    const double reynolds = conditions.reynolds;
    const double ncrit = conditions.ncrit;
    const double mach = conditions.mach;
    const double xstrip_upper = conditions.xstrip_upper;
    const double xstrip_lower = conditions.xstrip_lower;
    // mrchue runs only once per state. Later calls start the mixed march from the stations left by
    // the previous iteration.
    if (!state.bl_initialised) {
        march_first(state, reynolds, ncrit, xstrip_upper, xstrip_lower);
        state.bl_initialised = true;
        if (core::switch_on("KESTRANE_SETBL_HANDOFF_DEBUG")) trace_handoff(state);
    }
    // The mixed-mode march uses the Mach number of the Newton system: with an
    // incompressible march the compressible residuals could never vanish.
    march_mixed(state, reynolds, ncrit, mach * mach, xstrip_upper, xstrip_lower, conditions.march, ws);
    // The mass is recomputed after the march, so the sources and station records below use the
    // newly marched values.
    recompute_mass(state);

    // Per-side inputs of the assembly over the stations that have lines
    // (upper: surface only; lower: surface and wake).
    const double msq = mach * mach;
    const std::size_t count_upper = side_count(state.stations_upper, state.nbl_upper);
    const std::size_t count_lower = side_count(state.stations_lower, state.nbl_lower);
    // The spans cover only the stations that have lines, matching count_upper and count_lower.
    const std::span<const SideStation> up = std::span<const SideStation>(state.stations_upper).first(count_upper);
    const std::span<const SideStation> lo = std::span<const SideStation>(state.stations_lower).first(count_lower);
    // Reads the memos that march_mixed just filled for these stations.
    build_bl_stations_into(up, count_upper, state.iblte_upper, state.itran_upper, msq, reynolds, bl_upper,
                           ws.memo_upper);
    build_bl_stations_into(lo, count_lower, state.iblte_lower, state.itran_lower, msq, reynolds, bl_lower,
                           ws.memo_lower);
    std::vector<double>& ue_upper = ws.ue_upper;
    std::vector<double>& ue_lower = ws.ue_lower;
    ue_upper.resize(count_upper);
    ue_lower.resize(count_lower);
    for (std::size_t i = 0; i < count_upper; ++i) ue_upper[i] = up[i].ue;
    for (std::size_t i = 0; i < count_lower; ++i) ue_lower[i] = lo[i].ue;
    classify_station_regimes_into(up, state.iblte_upper, state.itran_upper, ws.regimes_upper);
    classify_station_regimes_into(lo, state.iblte_lower, state.itran_lower, ws.regimes_lower);
    const std::vector<bl::FlowType>& regimes_upper = ws.regimes_upper;
    const std::vector<bl::FlowType>& regimes_lower = ws.regimes_lower;

    mass_implied_ue_into(state, count_upper, count_lower, ws.mass_ue_scratch, ws.mass_ue);
    const MassImpliedUe& mass_ue = ws.mass_ue;
    if (core::switch_on("KESTRANE_SETBL_DEBUG"))
        trace_records(conditions.iteration, bl_upper, bl_lower, state.stations_upper, mass_ue);

    // The angle of attack is the prescribed operating variable: no edge
    // velocity depends on another one.
    ws.op_upper.assign(count_upper, 0.0);
    ws.op_lower.assign(count_lower, 0.0);
    const std::vector<double>& op_upper = ws.op_upper;
    const std::vector<double>& op_lower = ws.op_lower;

    // Size only: the assembly writes every mass-coupling entry, so clearing it first would be
    // wasted work.
    size_newton_system(state, system, false);
    if (xstrip_upper < kFreeTransitionXstrip)
        system.xforced_upper = forced_transition_xi(up, count_upper, state.iblte_upper, xstrip_upper);
    if (xstrip_lower < kFreeTransitionXstrip)
        system.xforced_lower = forced_transition_xi(lo, count_lower, state.iblte_lower, xstrip_lower);

    // ue, regimes, mass-implied ue and op are passed per side, each sized to that side's line
    // count.
    build_newton_system(system, AssemblyInputs{.upper = {bl_upper, ue_upper, regimes_upper, mass_ue.upper, op_upper},
                                               .lower = {bl_lower, ue_lower, regimes_lower, mass_ue.lower, op_lower},
                                               .dij = state.dij,
                                               .ncrit = ncrit,
                                               .msq = msq,
                                               .re = reynolds,
                                               .dij_generation = state.dij_generation},
                        ws.assembly);
}

}  // namespace kestrane::dorvo
