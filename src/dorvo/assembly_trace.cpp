/*
 * Builds the diagnostic trace text of the Newton-system assembly and hands each finished text to
 * core::trace. Every function reads only the values passed in and the Newton system, and none
 * writes to the system. Several functions check their own KESTRANE_* switches and fixed station
 * windows before formatting anything. The others write whenever they are called, so the caller
 * decides whether their switch is on. Numbers use scientific notation through small list and
 * vector helpers, with 6 or 12 digits depending on the trace.
 */
#include "dorvo/assembly_trace.hpp"

#include <algorithm>
#include <string>

#include "bl/bldif.hpp"
#include "core/runtime/diag.hpp"

namespace kestrane::dorvo::assembly_trace {

using bl::BlStation;
using bl::FlowType;
using bl::IntervalSystem;
using coupling::NewtonSystem;
using coupling::Side;
using coupling::Vec3;

namespace {

const char* side_name(Side side) { return side == Side::Upper ? "upper" : "lower"; }

// Joins count values at the given precision into "[a, b, ...]"; a count of 0 gives "[]". The
// pointer must cover count values.
std::string e_list(const double* v, std::size_t count, int digits) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += core::fmt_e(v[i], digits);
    }
    return out + "]";
}

std::string e_vec3(const Vec3& v, int digits) { return e_list(v.data(), 3, digits); }

std::string e12(double v) { return core::fmt_e(v, 12); }
// Left-pads to 12 characters so that the columns of the NEWTON DEBUG blocks line up.
std::string e6w(double v) { return core::pad_left(core::fmt_e(v, 6), 12); }
const char* flag(bool b) { return b ? "true" : "false"; }

// Closed interval on both ends: in_range(q, 20, 35) holds for 20 and for 35.
bool in_range(std::size_t v, std::size_t lo, std::size_t hi) { return v >= lo && v <= hi; }

// Only trace_interval_residuals calls this, for upper interval q = 2 with KESTRANE_NEWTON_CMP on.
// The heading text is fixed and does not come from q.
void trace_newton_cmp(const IntervalSystem& sys, const Vec3& stored) {
    std::string out = "=== Kestrane Newton System at i=2 (DORVO IBL=3) ===\n";
    out += "VS1 (upstream Jacobian, 3x5):\n";
    for (int r = 0; r < 3; ++r) out += "  " + e_list(sys.VS1[r].data(), 5, 6) + "\n";
    out += "VS2 (downstream Jacobian, 3x5):\n";
    for (int r = 0; r < 3; ++r) out += "  " + e_list(sys.VS2[r].data(), 5, 6) + "\n";
    out += "VDEL (raw residuals):\n";
    out += "  " + e_vec3(stored, 6) + "\n";
    core::trace(out);
}

}  // namespace

void trace_transition_branch(Side side, std::size_t q, FlowType flow, bool ran, const bl::TransitionCheck& tc) {
    const std::string head = std::string(side_name(side)) + "[" + std::to_string(q) + "]";
    // The transition flag counts only when the check ran, so a stale tc.transition from a skipped
    // check shows as false. The same value fills both printed flag fields.
    const bool tr = ran && tc.transition;
    core::trace("[TRANSITION BRANCH] " + head + " flow=" + bl::flow_type_name(flow) + " has_transition=" +
                flag(ran) + " transition_flag=" + flag(tr) + " live_transition=" + flag(tr) +
                " xt=" + core::fmt_e(ran ? tc.xt : 0.0, 8) + " ampl2=" + core::fmt_e(ran ? tc.ampl2 : 0.0, 8) +
                "\n");
    // Derivatives are printed only after a check that ran, because otherwise tc holds nothing from
    // this interval.
    if (ran) {
        core::trace("[TRANSITION DERIVS] " + head + " xt_x1=" + e12(tc.xt_x1) + " xt_x2=" + e12(tc.xt_x2) +
                    " tt_x2=" + e12(tc.tt_x2) + " dt_x2=" + e12(tc.dt_x2) + " ut_x2=" + e12(tc.ut_x2) + "\n");
    }
}

void trace_transition_block(Side side, std::size_t q, const IntervalSystem& sys) {
    std::string line = "[KEST TRANSITION REGION BLOCK] " + std::string(side_name(side)) + "[" + std::to_string(q) +
                       "] residuals=" + e_list(sys.vsrez.data(), 3, 12);
    for (int r = 0; r < 3; ++r) {
        line += " vs1_row" + std::to_string(r + 1) + "=" + e_list(sys.VS1[r].data(), 5, 12);
    }
    for (int r = 0; r < 3; ++r) {
        line += " vs2_row" + std::to_string(r + 1) + "=" + e_list(sys.VS2[r].data(), 5, 12);
    }
    core::trace(line + "\n");
}

void trace_bldif(Side side, std::size_t q, FlowType flow, const BlStation& s1, const BlStation& s2,
                 const IntervalSystem& sys) {
    const bool upper = side == Side::Upper;
    // Fixed windows of stations (upper: q ≤ 2 and two ranges; lower: one range) cut down the
    // output. The window test comes before the switch lookup, so intervals outside every window
    // never query the environment.
    const bool first = upper ? (q <= 2 || in_range(q, 20, 35) || in_range(q, 99, 105)) : in_range(q, 56, 63);
    if (!first) return;
    // The full per-row Jacobian dump covers a narrower set of windows than the one-line summary.
    // On the lower side the two sets are the same.
    const bool full = upper ? (in_range(q, 24, 29) || in_range(q, 99, 105)) : in_range(q, 56, 63);
    if (!core::switch_on("KESTRANE_BLDIF_DEBUG")) return;
    const std::string head = std::string(side_name(side)) + "[" + std::to_string(q) + "]";
    core::trace("[BLDIF DEBUG] " + head + " flow=" + bl::flow_type_name(flow) + " x1=" + core::fmt_e(s1.xi, 6) +
                " x2=" + core::fmt_e(s2.xi, 6) + " ampl1=" + core::fmt_e(s1.ampl, 6) +
                " ampl2=" + core::fmt_e(s2.ampl, 6) + " ctau1=" + core::fmt_e(s1.ctau, 6) +
                " ctau2=" + core::fmt_e(s2.ctau, 6) + " vrez=" + e_list(sys.vsrez.data(), 3, 6) +
                " vs2_row1=" + e_list(sys.VS2[0].data(), 5, 6) + "\n");
    // The summary line shows only the first row of VS2. The rows of VS1 and VS2 appear only inside
    // the full windows.
    if (!full) return;
    for (int r = 0; r < 3; ++r) {
        core::trace("[BLDIF DEBUG FULL] " + head + " row" + std::to_string(r + 1) +
                    " vs1=" + e_list(sys.VS1[r].data(), 5, 6) + " vs2=" + e_list(sys.VS2[r].data(), 5, 6) + "\n");
    }
}

void trace_newton_station(const NewtonSystem& system, Side side, std::size_t q, std::size_t iv,
                          const BlStation& station, FlowType flow, double msq) {
    std::string out = "\n[NEWTON DEBUG] " + std::string(side_name(side)) + " IBL=" + std::to_string(q) +
                      " IV=" + std::to_string(iv) + "\n";
    out += "  VA (stored in system):\n";
    for (int r = 0; r < 3; ++r) {
        out += "    [" + std::to_string(r) + "]: [" + e6w(system.VA[iv][r][0]) + ", " + e6w(system.VA[iv][r][1]) +
               "]\n";
    }
    out += "  VB (stored in system):\n";
    for (int r = 0; r < 3; ++r) {
        out += "    [" + std::to_string(r) + "]: [" + e6w(system.VB[iv][r][0]) + ", " + e6w(system.VB[iv][r][1]) +
               "]\n";
    }
    const Vec3& res = system.VDEL.residual[iv];
    out += "  VSREZ (raw residuals):\n";
    out += "    [0] res_ampl : " + e6w(res[0]) + "\n";
    out += "    [1] res_mom  : " + e6w(res[1]) + "\n";
    out += "    [2] res_shape: " + e6w(res[2]) + "\n";
    // Station 1 uses the similarity system, whose stored momentum row combines the upstream and
    // downstream entries. The recomputation shows both entries and their sum next to the stored
    // blocks. It builds a local IntervalSystem with the station on both ends and the fixed ncrit,
    // and leaves the system untouched.
    if (q == 1) {
        // The similarity system before its upstream block is folded in.
        const IntervalSystem raw = bl::bldif(station, station, flow, msq, true, 9.0);
        const double a = raw.VS1[1][1];
        const double b = raw.VS2[1][1];
        out += "  [SIMI combining: vs1[1][1]=" + core::fmt_e(a, 6) + " + vs2[1][1]=" + core::fmt_e(b, 6) + " = " +
               core::fmt_e(a + b, 6) + "]\n";
    }
    core::trace(out);
}

void trace_newton_vdel(const NewtonSystem& system, Side side, std::size_t offset, std::size_t count,
                       std::size_t max_station) {
    const std::size_t last = std::min(count == 0 ? 0 : count - 1, max_station);
    std::string out;
    for (std::size_t q = 1; q <= last; ++q) {
        const std::size_t iv = q + offset;
        // Lines past line_count have no entry in VDEL and are skipped without stopping the loop.
        if (iv > system.line_count) continue;
        const Vec3& r = system.VDEL.residual[iv];
        out += std::string("  ") + side_name(side) + " IBL=" + std::to_string(q) + " IV=" + std::to_string(iv) +
               ": VDEL=[" + e6w(r[0]) + ", " + e6w(r[1]) + ", " + e6w(r[2]) + "]\n";
    }
    // Writes nothing when every station was skipped.
    if (!out.empty()) core::trace(out);
}

void trace_due(std::span<const double> ue, std::span<const double> mass_ue, std::size_t count, const char* title,
               const char* tag) {
    std::string out = std::string("[DUE DEBUG] ") + title + " surface DUE at first stations:\n";
    // At most five stations. Both ue and mass_ue must hold at least min(5, count) values, because
    // they are indexed without checks.
    const std::size_t last = std::min<std::size_t>(5, count);
    for (std::size_t j = 0; j < last; ++j) {
        out += std::string("  ") + tag + "[" + std::to_string(j) + "]: ue_curr=" + core::fmt_f(ue[j], 6) +
               ", ue_mass=" + core::fmt_f(mass_ue[j], 6) + ", DUE=" + core::fmt_e(ue[j] - mass_ue[j], 6) + "\n";
    }
    core::trace(out);
}

void trace_interval_residuals(Side side, std::size_t q, std::size_t iv, const IntervalSystem& sys, const Vec3& res,
                              const BlStation& s2, std::size_t first_non_laminar, std::size_t count) {
    // Raw residuals only for the first three intervals of either side.
    if (q <= 3 && core::switch_on("KESTRANE_RAW_RES_DEBUG")) {
        core::trace(std::string("[RAW RES] ") + side_name(side) + "[" + std::to_string(q) +
                    "] IV=" + std::to_string(iv) + ": raw=" + e_vec3(res, 6) + "\n");
    }
    if (side == Side::Upper && q == 2 && core::switch_on("KESTRANE_NEWTON_CMP")) trace_newton_cmp(sys, res);
    // A window from two intervals before the first non-laminar station to five after it. Writing q
    // + 2 >= first_non_laminar instead of subtracting keeps the unsigned value from wrapping.
    // Example: first_non_laminar 10 covers q = 8..15. A first_non_laminar of count or more means
    // no such station, and nothing is traced.
    if (first_non_laminar < count && q + 2 >= first_non_laminar && q <= first_non_laminar + 5 &&
        core::switch_on("KESTRANE_TRANS_DEBUG")) {
        core::trace(std::string("[VSREZ DEBUG] ") + side_name(side) + "[" + std::to_string(q) +
                    "]: vsrez[0]=" + core::fmt_e(res[0], 4) + ", vsrez[1]=" + core::fmt_e(res[1], 4) +
                    ", vsrez[2]=" + core::fmt_e(res[2], 4) + ", ctau=" + core::fmt_e(s2.ctau, 4) +
                    ", cq=" + core::fmt_e(s2.cq, 4) + (q == first_non_laminar ? " <-- TRANSITION" : "") + "\n");
    }
}

void trace_te_junction(const NewtonSystem& system, std::span<const BlStation> upper,
                       std::span<const BlStation> lower, const TeCombination& t, std::size_t w) {
    // Reads lower[iblte_lower + 1], so the lower list must reach the first wake station.
    // tesys_te_state requires the same before a combination exists.
    const BlStation& wake = lower[system.iblte_lower + 1];
    const BlStation& u = upper[system.iblte_upper];
    const BlStation& l = lower[system.iblte_lower];
    core::trace("[TESYS DEBUG] iv=" + std::to_string(w) + " wake_ibl=" + std::to_string(system.iblte_lower + 1) +
                " upper_te(ctau=" + e12(u.ctau) + ", theta=" + e12(u.theta) + ", dstar=" + e12(u.dstar) +
                ", u=" + e12(u.ue) + ") lower_te(ctau=" + e12(l.ctau) + ", theta=" + e12(l.theta) +
                ", dstar=" + e12(l.dstar) + ", u=" + e12(l.ue) + ") wake(ctau=" + e12(wake.ctau) +
                ", theta=" + e12(wake.theta) + ", dstar=" + e12(wake.dstar) + ", dw=" + e12(wake.dw) +
                ", u=" + e12(wake.ue) + ") cte=" + e12(t.cte) + " tte=" + e12(t.tte) + " dte=" + e12(t.dte) +
                " base_vdel=" + e_vec3(system.VDEL.residual[w], 12) + "\n");
}

// The forced-change trace of station s, which must be at least 1 because the previous station s -
// 1 is read from the ue lists.
void trace_forced_station(const NewtonSystem& system, const AssemblyInputs& in, Side side, std::size_t s,
                          std::size_t iv, const ForcedTerms& f, const Vec3& fc, const Vec3& cx, double xi_due) {
    const bool is_upper = side == Side::Upper;
    // Same station windows as the trace_bldif summary, tested before the switch lookup.
    const bool forced_station = is_upper ? (in_range(s, 20, 35) || in_range(s, 99, 105)) : in_range(s, 56, 63);
    if (forced_station && core::switch_on("KESTRANE_FORCED_DEBUG")) {
        const std::string tag = is_upper ? "[FORCED DEBUG" : "[FORCED DEBUG LOWER";
        const std::string at = std::string(side_name(side)) + "[" + std::to_string(s) + "]";
        const std::span<const double> ue = is_upper ? in.upper.ue : in.lower.ue;
        const std::span<const double> mue = is_upper ? in.upper.mass_ue : in.lower.mass_ue;
        core::trace(tag + "] " + at + " due1=" + e12(f.due1) + " due2=" + e12(f.due2) + " dds1=" + e12(f.dds1) +
                    " dds2=" + e12(f.dds2) + " fc=" + e_vec3(fc, 12) + "\n");
        core::trace(tag + " UE] " + at + " ue_prev=" + e12(ue[s - 1]) + " ue_prev_mass=" + e12(mue[s - 1]) +
                    " ue_curr=" + e12(ue[s]) + " ue_curr_mass=" + e12(mue[s]) + "\n");
        core::trace(tag + " XI] " + at + " vs_x=" + e_vec3(cx, 12) + " xi_term=" + e12(xi_due) + "\n");
    }
    // The FC trace covers only the first two upper stations and prints that line's stored
    // edge-velocity columns next to the forced change.
    if (is_upper && (s == 1 || s == 2) && core::switch_on("KESTRANE_FC_DEBUG")) {
        core::trace("[FC DEBUG] upper[" + std::to_string(s) + "]: due1=" + core::fmt_e(f.due1, 6) +
                    ", due2=" + core::fmt_e(f.due2, 6) + ", dds1=" + core::fmt_e(f.dds1, 6) +
                    ", dds2=" + core::fmt_e(f.dds2, 6) + "\n" + "[FC DEBUG]   vs1_ue=" +
                    e_vec3(system.vs1_ue[iv], 6) + "\n" + "[FC DEBUG]   vs2_ue=" + e_vec3(system.vs2_ue[iv], 6) +
                    "\n" + "[FC DEBUG]   forced_change=" + e_vec3(fc, 6) + "\n");
    }
}

}  // namespace kestrane::dorvo::assembly_trace
