#include "dorvo/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bl/bldif.hpp"
#include "bl/transition.hpp"
#include "core/clamp.hpp"
#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "dorvo/assembly_trace.hpp"
#include "dorvo/row_kernels.hpp"

namespace kestrane::dorvo {

using bl::BlStation;
using bl::FlowType;
using bl::IntervalSystem;
using core::finite_or_zero;
using coupling::NewtonSystem;
using coupling::Side;
using coupling::Vec3;
using namespace assembly_trace;

namespace {

// ---------------------------------------------------------------- helpers

// Change of dstar = mass/ue per unit ue at fixed mass; 0 for a vanishing ue.
double dstar_ue(const BlStation& s) { return std::fabs(s.ue) > 1e-20 ? -s.mass / s.ue / s.ue : 0.0; }

bool has_dstar_mass(const BlStation& s) { return std::fabs(s.ue) > 1e-20; }

std::size_t side_nbl(const NewtonSystem& system, Side side) {
    return side == Side::Upper ? system.nbl_upper : system.nbl_lower;
}

std::size_t side_offset(const NewtonSystem& system, Side side) {
    return side == Side::Upper ? 0 : system.nbl_upper - 1;
}

// Stations of a side that take part: 0 .. count - 1.
std::size_t side_count(const NewtonSystem& system, std::size_t list_length, Side side) {
    return std::min(list_length, side_nbl(system, side));
}

void check_system_sized(const NewtonSystem& system) {
    const std::size_t n = system.line_count + 1;
    require(system.VA.size() == n && system.VB.size() == n, "Newton system VA/VB not sized for line_count");
    require(system.VM.size == n && system.VM.values.size() == 3 * n * n,
            "Newton system VM not sized for line_count");
    require(system.VDEL.residual.size() == n && system.VDEL.operating.size() == n,
            "Newton system VDEL not sized for line_count");
    require(system.vti.size() == n, "Newton system vti not sized for line_count");
    require(system.vs1_dstar.size() == n && system.vs1_ue.size() == n && system.vs2_dstar.size() == n &&
                system.vs2_ue.size() == n && system.vs1_xi.size() == n && system.vs2_xi.size() == n,
            "Newton system Jacobian columns not sized for line_count");
    require(system.nbl_upper >= 1 && system.nbl_lower >= 1, "Newton system side with no stagnation station");
}

// ---------------------------------------------------------------- lines and stations

// Where each line's station is, with its previous station on the same side.
using LineStation = AssemblyLine;

}  // namespace

// ---------------------------------------------------------------- trailing-edge combination

std::optional<TeCombination> tesys_te_state(const NewtonSystem& system, std::span<const BlStation> upper,
                                            std::span<const BlStation> lower) {
    if (system.iblte_upper >= upper.size() || system.iblte_lower + 1 >= lower.size()) return std::nullopt;
    const BlStation& u = upper[system.iblte_upper];
    const BlStation& l = lower[system.iblte_lower];
    TeCombination t;
    t.tte = std::fmax(u.theta + l.theta, 1e-12);
    t.dte = u.dstar + l.dstar + system.te_gap_normal;
    t.cte = (l.theta * l.ctau + u.theta * u.ctau) / t.tte;
    const double uu = std::fmax(u.ue, 1e-12);
    const double ul = std::fmax(l.ue, 1e-12);
    t.dte_mass_upper = 1.0 / uu;
    t.dte_ue_upper = -u.dstar / uu;
    t.dte_mass_lower = 1.0 / ul;
    t.dte_ue_lower = -l.dstar / ul;
    t.cte_ctau_upper = u.theta / t.tte;
    t.cte_ctau_lower = l.theta / t.tte;
    t.cte_theta_upper = (u.ctau - t.cte) / t.tte;
    t.cte_theta_lower = (l.ctau - t.cte) / t.tte;
    return t;
}

// ---------------------------------------------------------------- one side's interval equations

namespace {

// Forced position of a side's transition check: the requested one, else the
// trailing-edge xi with the forced flag still on; off only when neither exists.
struct CheckForcing {
    bool forced = true;
    double xforce = 0.0;
};

CheckForcing check_forcing(const NewtonSystem& system, std::span<const BlStation> stations, Side side) {
    const bool upper = side == Side::Upper;
    const std::size_t iblte = upper ? system.iblte_upper : system.iblte_lower;
    const std::optional<double>& requested = upper ? system.xforced_upper : system.xforced_lower;
    CheckForcing f;
    if (requested) {
        f.xforce = *requested;
    } else if (iblte < stations.size()) {
        f.xforce = stations[iblte].xi;
    } else {
        f.forced = false;
    }
    return f;
}

// First of stations 0 .. count - 1 that is not laminar (count when none), for
// the transition-region trace.
std::size_t first_non_laminar_station(std::span<const BlStation> stations, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        if (!stations[j].is_laminar) return j;
    }
    return count;
}

// The Jacobian of interval q into line iv, each value that is not finite as 0;
// the similarity interval (q = 1) has no upstream block.
void store_interval_jacobian(NewtonSystem& system, std::size_t iv, std::size_t q, const IntervalSystem& sys) {
    coupling::Block3& va = system.VA[iv];
    coupling::Block3& vb = system.VB[iv];
    for (int k = 0; k < 3; ++k) {
        va[k] = {finite_or_zero(sys.VS2[k][0]), finite_or_zero(sys.VS2[k][1]), 0.0};
        system.vs2_dstar[iv][k] = finite_or_zero(sys.VS2[k][2]);
        system.vs2_ue[iv][k] = finite_or_zero(sys.VS2[k][3]);
        system.vs2_xi[iv][k] = finite_or_zero(sys.VS2[k][4] + sys.vs_xt[k]);
        if (q == 1) {
            vb[k] = {0.0, 0.0, 0.0};
            system.vs1_dstar[iv][k] = 0.0;
            system.vs1_ue[iv][k] = 0.0;
            system.vs1_xi[iv][k] = 0.0;
        } else {
            vb[k] = {finite_or_zero(sys.VS1[k][0]), finite_or_zero(sys.VS1[k][1]), 0.0};
            system.vs1_dstar[iv][k] = finite_or_zero(sys.VS1[k][2]);
            system.vs1_ue[iv][k] = finite_or_zero(sys.VS1[k][3]);
            system.vs1_xi[iv][k] = finite_or_zero(sys.VS1[k][4]);
        }
    }
}

}  // namespace

void assemble_side_system(NewtonSystem& system, std::span<const BlStation> stations,
                          std::span<const FlowType> regimes, double ncrit, double msq, double re, Side side) {
    check_system_sized(system);
    const bool upper = side == Side::Upper;
    const std::size_t offset = side_offset(system, side);
    const std::size_t count = side_count(system, stations.size(), side);
    const CheckForcing forcing = check_forcing(system, stations, side);
    const std::size_t first_non_laminar = first_non_laminar_station(stations, count);

    for (std::size_t q = 1; q < count; ++q) {
        const std::size_t iv = q + offset;
        if (iv > system.line_count) continue;
        const FlowType flow = q - 1 < regimes.size() ? regimes[q - 1] : FlowType::Laminar;
        const BlStation& s1 = stations[q - 1];
        const BlStation& s2 = stations[q];

        // Transition check on a laminar -> turbulent (non-wake) interval.
        bool check_ran = false;
        bl::TransitionCheck tc{};
        if (!s1.is_turbulent && !s1.is_wake && s2.is_turbulent && !s2.is_wake) {
            check_ran = true;
            tc = bl::trchek(s1, s2, ncrit, forcing.forced, forcing.xforce, msq, re);
        }
        const bool transition_station = upper ? (q == 30 || q == 31) : (q == 61 || q == 62);
        if (transition_station && core::switch_on("KESTRANE_TRANSITION_BRANCH_DEBUG")) {
            trace_transition_branch(side, q, flow, check_ran, tc);
        }

        IntervalSystem sys;
        if (q == 1) {
            sys = bl::similarity_station_system(s2, flow, msq);
        } else if (check_ran && tc.transition) {
            sys = bl::transition_interval_system(s1, s2, tc, ncrit, msq, re);
        } else {
            sys = bl::bldif(s1, s2, flow, msq, false, ncrit);
        }
        if (transition_station && core::switch_on("KESTRANE_TRANSITION_BLOCK_DEBUG")) {
            trace_transition_block(side, q, sys);
        }
        trace_bldif(side, q, flow, q == 1 ? s2 : s1, s2, sys);

        // Residuals as computed; Jacobian values that are not finite become 0.
        Vec3& res = system.VDEL.residual[iv];
        for (int k = 0; k < 3; ++k) res[k] = sys.vsrez[k];
        trace_interval_residuals(side, q, iv, sys, res, s2, first_non_laminar, count);
        store_interval_jacobian(system, iv, q, sys);
        if (q <= 5 && core::switch_on("KESTRANE_NEWTON_DEBUG")) {
            trace_newton_station(system, side, q, iv, s2, flow, msq);
        }
    }
}

// ---------------------------------------------------------------- the whole system

namespace {

// The system's lines and where each side's stations sit on them.
struct LineLayout {
    std::size_t N = 0;              // line count: lines 1 .. N
    std::size_t n = 0;              // N + 1, the length of every per-line array
    std::size_t count_upper = 0;    // stations of each side that take part
    std::size_t count_lower = 0;
    std::size_t offset_lower = 0;   // lower station k sits on line offset_lower + k
};

// The trailing-edge combination and the first wake line w it starts; the
// junction is assembled when `active`.
struct Junction {
    std::optional<TeCombination> te;
    std::size_t w = 0;
    bool active = false;
};

// Station of every line, with its side sign, and the DIJ column of every
// line (-1: none, or outside the matrix).
struct LineMap {
    std::vector<LineStation>& lines;
    std::vector<std::int64_t>& column;
};

// Stagnation-point terms of every line: xi_le1 ule1 + xi_le2 ule2 for upper
// and for lower lines.
struct StagnationTerms {
    std::vector<double>& xle_upper;
    std::vector<double>& xle_lower;
};

// Working rows of the mass coupling. u2, d2: edge-velocity and dstar
// sensitivities of the line's station; u1, d1: those of its previous station;
// ute, lte: the edge-velocity sensitivities of the two trailing-edge
// stations. A line's previous station is the station of the line before it,
// whose u2 and d2 are then reused as they are (the same values formed the
// same way).
struct MassRows {
    std::vector<double> &u2, &d2, &u1, &d1, &ute, &lte;   // the workspace's lists
    const BlStation* held = nullptr;   // station whose values u2 and d2 hold
    double held_sign = 0.0;
};

void check_inputs(const NewtonSystem& system, const AssemblyInputs& in) {
    const SideAssemblyInputs& up = in.upper;
    const SideAssemblyInputs& lo = in.lower;
    check_system_sized(system);
    require(up.stations.size() >= system.nbl_upper, "upper station list shorter than its station count");
    require(lo.stations.size() >= system.nbl_lower, "lower station list shorter than its station count");
    require(up.ue.size() == up.stations.size() && up.mass_ue.size() == up.stations.size() &&
                up.op.size() == up.stations.size(),
            "upper edge-velocity lists do not match the upper station list");
    require(lo.ue.size() == lo.stations.size() && lo.mass_ue.size() == lo.stations.size() &&
                lo.op.size() == lo.stations.size(),
            "lower edge-velocity lists do not match the lower station list");
}

LineLayout line_layout(const NewtonSystem& system, const AssemblyInputs& in) {
    LineLayout layout;
    layout.N = system.line_count;
    layout.n = layout.N + 1;
    layout.count_upper = side_count(system, in.upper.stations.size(), Side::Upper);
    layout.count_lower = side_count(system, in.lower.stations.size(), Side::Lower);
    layout.offset_lower = side_offset(system, Side::Lower);
    return layout;
}

// 1. Clearing.
void clear_system(NewtonSystem& system) {
    const coupling::Block3 zero_block{};
    const Vec3 zero3{0.0, 0.0, 0.0};
    std::fill(system.VA.begin(), system.VA.end(), zero_block);
    std::fill(system.VB.begin(), system.VB.end(), zero_block);
    std::fill(system.VDEL.residual.begin(), system.VDEL.residual.end(), zero3);
    std::fill(system.VDEL.operating.begin(), system.VDEL.operating.end(), zero3);
    for (auto* column : {&system.vs1_dstar, &system.vs1_ue, &system.vs2_dstar, &system.vs2_ue, &system.vs1_xi,
                         &system.vs2_xi}) {
        std::fill(column->begin(), column->end(), zero3);
    }
    system.te_block = coupling::Block32{};
}

// 2. Side signs: +1 on upper lines, -1 on lower and wake lines.
void set_side_signs(NewtonSystem& system, const LineLayout& layout) {
    const std::size_t N = layout.N;
    for (std::size_t i = 1; i < system.nbl_upper; ++i) {
        if (i <= N) system.vti[i] = 1.0;
    }
    for (std::size_t k = 1; k < system.nbl_lower; ++k) {
        const std::size_t iv = layout.offset_lower + k;
        if (iv <= N) system.vti[iv] = -1.0;
    }
}

// 3. Sum of the trailing-edge arc lengths (0 for a side whose list ends before its trailing edge).
double te_arc_sum(const NewtonSystem& system, std::span<const BlStation> upper, std::span<const BlStation> lower) {
    return (system.iblte_upper < upper.size() ? upper[system.iblte_upper].xi : 0.0) +
           (system.iblte_lower < lower.size() ? lower[system.iblte_lower].xi : 0.0);
}

// 5. Trailing-edge junction on the first wake line: the wake station takes the
// combined trailing-edge values.
Junction add_te_junction(NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout) {
    const std::span<const BlStation> upper = in.upper.stations;
    const std::span<const BlStation> lower = in.lower.stations;
    const Vec3 zero3{0.0, 0.0, 0.0};
    Junction junction;
    junction.te = tesys_te_state(system, upper, lower);
    junction.w = system.nbl_upper + system.iblte_lower;
    const std::size_t w = junction.w;
    junction.active = junction.te.has_value() && system.iblte_lower + 1 < lower.size() && w <= layout.N;
    if (junction.active) {
        const TeCombination& t = *junction.te;
        const BlStation& wake = lower[system.iblte_lower + 1];
        system.VDEL.residual[w] = {t.cte - wake.ctau, t.tte - wake.theta, t.dte - (wake.dstar + wake.dw)};
        system.VA[w] = {Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 1.0, 0.0}, Vec3{0.0, 0.0, 0.0}};
        system.VB[w] = {Vec3{-t.cte_ctau_lower, -t.cte_theta_lower, 0.0}, Vec3{0.0, -1.0, 0.0}, Vec3{0.0, 0.0, 0.0}};
        system.vs1_dstar[w] = {0.0, 0.0, -1.0};
        system.vs2_dstar[w] = {0.0, 0.0, 1.0};
        system.vs1_ue[w] = zero3;
        system.vs2_ue[w] = zero3;
        system.vs1_xi[w] = zero3;
        system.vs2_xi[w] = zero3;
        if (core::switch_on("KESTRANE_TESYS_DEBUG")) trace_te_junction(system, upper, lower, *junction.te, junction.w);
    }
    return junction;
}

// Station of every line, its side sign and its DIJ column.
LineMap map_lines(const AssemblyInputs& in, const LineLayout& layout, AssemblyWorkspace& ws) {
    const std::span<const BlStation> upper = in.upper.stations;
    const std::span<const BlStation> lower = in.lower.stations;
    const std::size_t N = layout.N;
    ws.lines.assign(layout.n, LineStation{});
    ws.column.assign(layout.n, -1);
    LineMap map{ws.lines, ws.column};
    std::vector<LineStation>& lines = map.lines;
    std::vector<std::int64_t>& column = map.column;
    for (std::size_t i = 1; i < layout.count_upper; ++i) {
        if (i > N) break;
        lines[i] = {&upper[i], &upper[i - 1], 1.0, i == 1};
    }
    for (std::size_t k = 1; k < layout.count_lower; ++k) {
        const std::size_t iv = layout.offset_lower + k;
        if (iv > N) break;
        lines[iv] = {&lower[k], &lower[k - 1], -1.0, k == 1};
    }
    for (std::size_t jv = 1; jv <= N; ++jv) {
        if (lines[jv].station) column[jv] = lines[jv].station->panel;
    }
    const std::int64_t dij_cols = in.dij.cols();
    for (std::size_t jv = 1; jv <= N; ++jv) {
        if (column[jv] >= dij_cols) column[jv] = -1;
    }
    return map;
}

// ue_m(s, jv) = -sign(s) vti[jv] DIJ[panel_s][panel_jv] for all lines jv, into `out`.
void edge_velocity_row_into(const NewtonSystem& system, const inviscid::DijMatrix& dij,
                            const std::vector<std::int64_t>& column, const BlStation* s, double sign,
                            std::vector<double>& out) {
    const std::size_t N = system.line_count;
    const std::int64_t dij_rows = dij.rows();
    const std::int64_t dij_cols = dij.cols();
    std::fill(out.begin(), out.end(), 0.0);
    if (!s || s->panel < 0 || s->panel >= dij_rows) return;
    const double* dij_row = dij.data() + s->panel * dij_cols;
    for (std::size_t jv = 1; jv <= N; ++jv) {
        if (column[jv] < 0) continue;
        out[jv] = -sign * system.vti[jv] * dij_row[column[jv]];
    }
}

// The line-ordered DIJ copy and the per-sign coefficients of the lines for
// this system: the copy is gathered again when the lines' rows or columns or
// the matrix's generation differ from those it holds, or the generation is 0.
void refresh_line_dij(const NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout,
                      const LineMap& map, AssemblyWorkspace& ws) {
    const std::size_t n = layout.n;
    const std::int64_t dij_rows = in.dij.rows();
    const std::int64_t dij_cols = in.dij.cols();
    ws.row.assign(n, -1);
    for (std::size_t iv = 1; iv < n; ++iv) {
        const BlStation* s = map.lines[iv].station;
        if (s && s->panel >= 0 && s->panel < dij_rows) ws.row[iv] = s->panel;
    }
    ws.coef_upper.resize(n);
    ws.coef_lower.resize(n);
    for (std::size_t jv = 0; jv < n; ++jv) {
        const bool has_column = jv >= 1 && map.column[jv] >= 0;
        const double plus = 1.0, minus = -1.0;
        ws.coef_upper[jv] = has_column ? -plus * system.vti[jv] : 0.0;
        ws.coef_lower[jv] = has_column ? -minus * system.vti[jv] : 0.0;
    }
    if (in.dij_generation != 0 && ws.line_dij_generation == in.dij_generation && ws.line_dij_rows == dij_rows &&
        ws.line_dij_cols == dij_cols && ws.line_dij_row == ws.row && ws.line_dij_column == map.column)
        return;
    ws.line_dij.resize(n * n);
    for (std::size_t iv = 1; iv < n; ++iv) {
        if (ws.row[iv] < 0) continue;
        const double* dij_row = in.dij.data() + ws.row[iv] * dij_cols;
        double* out = ws.line_dij.data() + iv * n;
        out[0] = 0.0;
        for (std::size_t jv = 1; jv < n; ++jv) out[jv] = map.column[jv] >= 0 ? dij_row[map.column[jv]] : 0.0;
    }
    ws.line_dij_row = ws.row;
    ws.line_dij_column = map.column;
    ws.line_dij_generation = in.dij_generation;
    ws.line_dij_rows = dij_rows;
    ws.line_dij_cols = dij_cols;
}

// edge_velocity_row_into(s, sign) into u, and d[jv] = k u[jv] for jv >= 1,
// from the line-ordered copy when s is the station of `line` with a DIJ row
// and sign is +1 or -1: each element the same product of the same values.
void edge_velocity_rows(const NewtonSystem& system, const AssemblyInputs& in, const LineMap& map,
                        const AssemblyWorkspace& ws, const BlStation* s, std::size_t line, double sign, double k,
                        std::vector<double>& u, std::vector<double>& d) {
    const std::size_t n = system.line_count + 1;
    if (s && line >= 1 && line < n && map.lines[line].station == s && ws.row[line] >= 0 &&
        (sign == 1.0 || sign == -1.0)) {
        const double* c = sign > 0.0 ? ws.coef_upper.data() : ws.coef_lower.data();
        u[0] = 0.0;
        row_kernels().product_and_scale(u.data(), d.data(), c, ws.line_dij.data() + line * n, k, 1, n);
        return;
    }
    edge_velocity_row_into(system, in.dij, map.column, s, sign, u);
    row_kernels().scale_into(d.data(), u.data(), k, 1, n);
}

// edge_velocity_row_into(s, sign), from the line-ordered copy where it can.
void edge_velocity_row(const NewtonSystem& system, const AssemblyInputs& in, const LineMap& map,
                       const AssemblyWorkspace& ws, const BlStation* s, std::size_t line, double sign,
                       std::vector<double>& u) {
    const std::size_t n = system.line_count + 1;
    if (s && line >= 1 && line < n && map.lines[line].station == s && ws.row[line] >= 0 &&
        (sign == 1.0 || sign == -1.0)) {
        const double* c = sign > 0.0 ? ws.coef_upper.data() : ws.coef_lower.data();
        u[0] = 0.0;
        row_kernels().product_into(u.data(), c, ws.line_dij.data() + line * n, 1, n);
        return;
    }
    edge_velocity_row_into(system, in.dij, map.column, s, sign, u);
}

StagnationTerms stagnation_terms(const NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout,
                                 const LineMap& map, AssemblyWorkspace& ws) {
    const std::span<const BlStation> upper = in.upper.stations;
    const std::span<const BlStation> lower = in.lower.stations;
    const std::size_t n = layout.n;
    // Each list is written in full below (the rows by edge_velocity_row_into).
    std::vector<double>& ule1 = ws.ule1;
    std::vector<double>& ule2 = ws.ule2;
    ule1.resize(n);
    ule2.resize(n);
    ws.xle_upper.resize(n);
    ws.xle_lower.resize(n);
    StagnationTerms terms{ws.xle_upper, ws.xle_lower};
    edge_velocity_row(system, in, map, ws, upper.size() > 1 ? &upper[1] : nullptr, 1, 1.0, ule1);
    edge_velocity_row(system, in, map, ws, lower.size() > 1 ? &lower[1] : nullptr, layout.offset_lower + 1, -1.0,
                      ule2);
    const double sa_ist = system.stagnation_arc_d_gamma_ist;
    const double sa_next = system.stagnation_arc_d_gamma_next;
    for (std::size_t jv = 0; jv < n; ++jv) {
        terms.xle_upper[jv] = sa_ist * ule1[jv] + (-sa_next) * ule2[jv];
        terms.xle_lower[jv] = (-sa_ist) * ule1[jv] + sa_next * ule2[jv];
    }
    return terms;
}

// u1 and d1 of line iv: on the first wake line the dstar sensitivities of the
// trailing-edge combination (u1 0), on the first line of a side 0, from u2
// and d2 when they hold the previous station, else formed from it.
void previous_station_rows(const NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout,
                           const LineMap& map, const AssemblyWorkspace& ws, const Junction& junction, std::size_t iv,
                           MassRows& r) {
    const std::size_t N = layout.N;
    const LineStation& ls = map.lines[iv];
    if (junction.active && iv == junction.w) {
        const TeCombination& t = *junction.te;
        const std::size_t te_line_upper = system.iblte_upper;
        const bool has_te_line_lower = system.iblte_lower >= 1;
        const std::size_t te_line_lower = layout.offset_lower + system.iblte_lower;
        std::fill(r.u1.begin(), r.u1.end(), 0.0);
        for (std::size_t jv = 1; jv <= N; ++jv) {
            double d = t.dte_ue_upper * r.ute[jv] + t.dte_ue_lower * r.lte[jv];
            if (jv == te_line_upper) d = d + t.dte_mass_upper;
            if (has_te_line_lower && jv == te_line_lower) d = d + t.dte_mass_lower;
            r.d1[jv] = d;
        }
    } else if (ls.first_of_side) {
        std::fill(r.u1.begin(), r.u1.end(), 0.0);
        std::fill(r.d1.begin(), r.d1.end(), 0.0);
    } else if (ls.previous == r.held && ls.sign == r.held_sign) {
        std::swap(r.u1, r.u2);
        std::swap(r.d1, r.d2);
    } else {
        const BlStation& p = *ls.previous;
        edge_velocity_rows(system, in, map, ws, &p, iv - 1, ls.sign, dstar_ue(p), r.u1, r.d1);
        if (has_dstar_mass(p)) r.d1[iv - 1] = r.d1[iv - 1] + 1.0 / p.ue;
    }
}

// u2 and d2 of line iv's own station: d2 = dstar_ue u2, plus 1/ue on its own line.
void own_station_rows(const NewtonSystem& system, const AssemblyInputs& in, const LineMap& map,
                      const AssemblyWorkspace& ws, std::size_t iv, MassRows& r) {
    const LineStation& ls = map.lines[iv];
    const BlStation& s = *ls.station;
    edge_velocity_rows(system, in, map, ws, &s, iv, ls.sign, dstar_ue(s), r.u2, r.d2);
    if (has_dstar_mass(s)) r.d2[iv] = r.d2[iv] + 1.0 / s.ue;
    r.held = &s;
    r.held_sign = ls.sign;
}

// The three equations' rows of VM on line iv, in one pass, element by element
// in the written order of the sum; 0 in column 0 and in the columns of lines
// without a station.
void write_mass_rows(NewtonSystem& system, std::size_t iv, std::size_t n, const std::vector<double>& xle,
                     const MassRows& r, const std::vector<std::size_t>& no_station) {
    MassRowInputs in{r.d1.data(), r.u2.data(), r.d2.data(), r.u1.data(), xle.data(), {}, {}, {}, {}, {}};
    double* vm[3];
    for (int k = 0; k < 3; ++k) {
        in.c1d[k] = system.vs1_dstar[iv][k];
        in.c2u[k] = system.vs2_ue[iv][k];
        in.c2d[k] = system.vs2_dstar[iv][k];
        in.c1u[k] = system.vs1_ue[iv][k];
        in.cx[k] = system.vs1_xi[iv][k] + system.vs2_xi[iv][k];
        vm[k] = system.VM.row(iv, k);
        vm[k][0] = 0.0;
    }
    row_kernels().mass_rows(in, vm, 1, n);
    for (std::size_t j : no_station) {
        for (int k = 0; k < 3; ++k) vm[k][j] = 0.0;
    }
}

// 6. Mass coupling. Every entry of VM is written: the rows and columns of
// lines without a station and column 0 take 0.
void add_mass_coupling(NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout,
                       const Junction& junction, const LineMap& map, const StagnationTerms& stagnation,
                       AssemblyWorkspace& ws) {
    const std::size_t N = layout.N;
    const std::size_t n = layout.n;
    std::vector<std::size_t>& no_station = ws.no_station;   // lines without a station
    no_station.clear();
    for (std::size_t jv = 1; jv <= N; ++jv) {
        if (!map.lines[jv].station) no_station.push_back(jv);
    }
    for (std::size_t k = 0; k < 3; ++k) std::fill_n(system.VM.row(0, k), n, 0.0);
    for (std::vector<double>* row : {&ws.u2, &ws.d2, &ws.u1, &ws.d1, &ws.ute, &ws.lte}) row->assign(n, 0.0);
    MassRows r{ws.u2, ws.d2, ws.u1, ws.d1, ws.ute, ws.lte};
    if (junction.active) {
        edge_velocity_row(system, in, map, ws, &in.upper.stations[system.iblte_upper], system.iblte_upper, 1.0,
                          r.ute);
        edge_velocity_row(system, in, map, ws, &in.lower.stations[system.iblte_lower],
                          layout.offset_lower + system.iblte_lower, -1.0, r.lte);
    }
    for (std::size_t iv = 1; iv <= N; ++iv) {
        const LineStation& ls = map.lines[iv];
        if (!ls.station) {
            for (std::size_t k = 0; k < 3; ++k) std::fill_n(system.VM.row(iv, k), n, 0.0);
            continue;
        }
        previous_station_rows(system, in, layout, map, ws, junction, iv, r);
        own_station_rows(system, in, map, ws, iv, r);
        write_mass_rows(system, iv, n, ls.sign > 0.0 ? stagnation.xle_upper : stagnation.xle_lower, r, no_station);
    }
}

// 7. Coupling of the first wake line to the upper trailing-edge line.
void set_te_block(NewtonSystem& system, const LineLayout& layout, const Junction& junction) {
    if (junction.active && system.iblte_upper <= layout.N) {
        const TeCombination& t = *junction.te;
        system.te_block = {std::array<double, 2>{-t.cte_ctau_upper, -t.cte_theta_upper},
                           std::array<double, 2>{0.0, -1.0}, std::array<double, 2>{0.0, 0.0}};
    }
}

// Terms of station s of a side for the value lists d_upper/d_lower.
ForcedTerms forced_terms(const NewtonSystem& system, const AssemblyInputs& in, const Junction& junction, Side side,
                         std::size_t s, std::span<const double> d_upper, std::span<const double> d_lower) {
    const bool is_upper = side == Side::Upper;
    std::span<const BlStation> st = is_upper ? in.upper.stations : in.lower.stations;
    std::span<const double> d = is_upper ? d_upper : d_lower;
    ForcedTerms f;
    f.due2 = d[s];
    f.dds2 = dstar_ue(st[s]) * f.due2;
    if (s == 1) {
        f.due1 = 0.0;
        f.dds1 = 0.0;
    } else if (!is_upper && junction.active && s == system.iblte_lower + 1) {
        f.due1 = 0.0;
        f.dds1 = junction.te->dte_ue_upper * d_upper[system.iblte_upper] +
                 junction.te->dte_ue_lower * d_lower[system.iblte_lower];
    } else {
        f.due1 = d[s - 1];
        f.dds1 = dstar_ue(st[s - 1]) * f.due1;
    }
    return f;
}

// Change of line iv's equations the terms f give.
Vec3 change_of(const NewtonSystem& system, std::size_t iv, const ForcedTerms& f) {
    Vec3 fc;
    for (int k = 0; k < 3; ++k) {
        fc[k] = system.vs2_ue[iv][k] * f.due2 + system.vs1_ue[iv][k] * f.due1 + system.vs2_dstar[iv][k] * f.dds2 +
                system.vs1_dstar[iv][k] * f.dds1;
    }
    return fc;
}

// Calls line(side, s, iv, xi) for station s >= 1 of each side, upper side
// first, on its line iv (up to the last line), with xi the side's share of
// the stagnation-point term: xi_upper on the upper side, -xi_upper on the lower.
template <class Line>
void for_each_station_line(const LineLayout& layout, double xi_upper, Line&& line) {
    for (Side side : {Side::Upper, Side::Lower}) {
        const bool is_upper = side == Side::Upper;
        const std::size_t count = is_upper ? layout.count_upper : layout.count_lower;
        const std::size_t offset = is_upper ? 0 : layout.offset_lower;
        const double xi = is_upper ? xi_upper : -xi_upper;
        for (std::size_t s = 1; s < count; ++s) {
            const std::size_t iv = s + offset;
            if (iv > layout.N) break;
            line(side, s, iv, xi);
        }
    }
}

// 8. Forced changes from current minus mass-implied edge velocities.
void add_forced_changes(NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout,
                        const Junction& junction, AssemblyWorkspace& ws) {
    const std::span<const BlStation> upper = in.upper.stations;
    const std::span<const BlStation> lower = in.lower.stations;
    if (core::switch_on("KESTRANE_NEWTON_DEBUG")) {
        core::trace("\n[NEWTON DEBUG] Before forced changes:\n");
        trace_newton_vdel(system, Side::Upper, 0, layout.count_upper, 5);
    }
    if (core::switch_on("KESTRANE_DUE_DEBUG")) {
        trace_due(in.upper.ue, in.upper.mass_ue, layout.count_upper, "Upper", "Upper");
        trace_due(in.lower.ue, in.lower.mass_ue, layout.count_lower, "Lower", "Lower");
    }
    // Both lists are written in full.
    std::vector<double>& due_upper = ws.due_upper;
    std::vector<double>& due_lower = ws.due_lower;
    due_upper.resize(upper.size());
    due_lower.resize(lower.size());
    for (std::size_t j = 0; j < upper.size(); ++j) due_upper[j] = in.upper.ue[j] - in.upper.mass_ue[j];
    for (std::size_t j = 0; j < lower.size(); ++j) due_lower[j] = in.lower.ue[j] - in.lower.mass_ue[j];
    system.due_le_upper = due_upper.size() >= 2 ? due_upper[1] : 0.0;
    system.due_le_lower = due_lower.size() >= 2 ? due_lower[1] : 0.0;

    const double sa_ist = system.stagnation_arc_d_gamma_ist;
    const double sa_next = system.stagnation_arc_d_gamma_next;
    const double xi_due_upper = sa_ist * system.due_le_upper - sa_next * system.due_le_lower;
    for_each_station_line(layout, xi_due_upper, [&](Side side, std::size_t s, std::size_t iv, double xi_due) {
        const ForcedTerms f = forced_terms(system, in, junction, side, s, due_upper, due_lower);
        const Vec3 fc = change_of(system, iv, f);
        Vec3 cx;
        for (int k = 0; k < 3; ++k) cx[k] = system.vs1_xi[iv][k] + system.vs2_xi[iv][k];
        trace_forced_station(system, in, side, s, iv, f, fc, cx, xi_due);

        Vec3& res = system.VDEL.residual[iv];
        for (int k = 0; k < 3; ++k) {
            res[k] += fc[k];
            res[k] += cx[k] * xi_due;
        }
    });
}

// 9. Operating column: the same terms with the operating-variable lists.
void set_operating_column(NewtonSystem& system, const AssemblyInputs& in, const LineLayout& layout,
                          const Junction& junction) {
    const std::span<const double> op_upper = in.upper.op;
    const std::span<const double> op_lower = in.lower.op;
    const double sa_ist = system.stagnation_arc_d_gamma_ist;
    const double sa_next = system.stagnation_arc_d_gamma_next;
    const double op_le_upper = op_upper.size() >= 2 ? op_upper[1] : 0.0;
    const double op_le_lower = op_lower.size() >= 2 ? op_lower[1] : 0.0;
    const double xi_op_upper = sa_ist * op_le_upper - sa_next * op_le_lower;
    for_each_station_line(layout, xi_op_upper, [&](Side side, std::size_t s, std::size_t iv, double xi_op) {
        const Vec3 fc = change_of(system, iv, forced_terms(system, in, junction, side, s, op_upper, op_lower));
        Vec3& op = system.VDEL.operating[iv];
        for (int k = 0; k < 3; ++k) {
            op[k] = fc[k];
            op[k] += (system.vs1_xi[iv][k] + system.vs2_xi[iv][k]) * xi_op;
        }
    });
}

}  // namespace

void build_newton_system(NewtonSystem& system, const AssemblyInputs& in, AssemblyWorkspace& ws) {
    check_inputs(system, in);
    const LineLayout layout = line_layout(system, in);
    clear_system(system);
    set_side_signs(system, layout);
    system.xi_te_sum = te_arc_sum(system, in.upper.stations, in.lower.stations);

    // 4. Interval equations of both sides.
    assemble_side_system(system, in.upper.stations, in.upper.regimes, in.ncrit, in.msq, in.re, Side::Upper);
    assemble_side_system(system, in.lower.stations, in.lower.regimes, in.ncrit, in.msq, in.re, Side::Lower);

    const Junction junction = add_te_junction(system, in, layout);
    const LineMap map = map_lines(in, layout, ws);
    refresh_line_dij(system, in, layout, map, ws);
    add_mass_coupling(system, in, layout, junction, map, stagnation_terms(system, in, layout, map, ws), ws);
    set_te_block(system, layout, junction);
    add_forced_changes(system, in, layout, junction, ws);
    set_operating_column(system, in, layout, junction);

    if (core::switch_on("KESTRANE_NEWTON_DEBUG")) {
        core::trace("\n[NEWTON DEBUG] After forced changes (FINAL VDEL):\n");
        trace_newton_vdel(system, Side::Upper, 0, layout.count_upper, 5);
        trace_newton_vdel(system, Side::Lower, layout.offset_lower, layout.count_lower, 3);
    }
}

}  // namespace kestrane::dorvo
