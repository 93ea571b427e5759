#include "dorvo/state_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/clamp.hpp"
#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"

namespace kestrane::dorvo {

namespace {

// Node of station i of a map, checked: past station 0 no entry is negative,
// and a contour node lies inside the node arrays.
std::size_t map_node(const std::vector<std::int64_t>& map, std::size_t i) {
    require(i < map.size(), "station index beyond the station map");
    const std::int64_t p = map[i];
    require(p >= 0, "station map holds a negative node past the stagnation station");
    return static_cast<std::size_t>(p);
}

std::size_t contour_node(const ViscousState& state, const std::vector<std::int64_t>& map, std::size_t i) {
    const std::size_t p = map_node(map, i);
    require(p < state.x.size() && p < state.y.size() && p < state.s.size(),
            "station node lies beyond the node arrays");
    return p;
}

double arc_eps(const ViscousState& state) {
    return std::fabs(state.s.back() - state.s.front()) * 1e-7;
}

double wake_step(const ViscousState& state, std::size_t k) {
    const double dx = state.wake_x[k] - state.wake_x[k - 1];
    const double dy = state.wake_y[k] - state.wake_y[k - 1];
    return std::sqrt(dx * dx + dy * dy);
}

// Contour node and arc length from the stagnation point (at least eps) of surface
// station i of one side.
struct SurfacePlace {
    std::size_t p;
    double xi;
};

SurfacePlace surface_place(const ViscousState& state, bool is_lower, std::size_t i, double eps) {
    const double sst = state.stagnation_arc;
    if (is_lower) {
        const std::size_t p = contour_node(state, state.station_node_lower, i);
        return {p, std::fmax(eps, state.s[p] - sst)};
    }
    const std::size_t p = contour_node(state, state.station_node_upper, i);
    return {p, std::fmax(eps, sst - state.s[p])};
}

// Calls visit(k, xi_u, xi_l, panel) for every wake point k: the arc lengths of the wake
// stations of both sides, continued from xi_u and xi_l at the trailing edge by the
// distances between the wake points, and the panel index n + k.
template <class Visit>
void walk_wake(const ViscousState& state, double xi_u, double xi_l, Visit&& visit) {
    const std::size_t n = state.x.size();
    const std::size_t nw = state.wake_x.size();
    for (std::size_t k = 0; k < nw; ++k) {
        if (k > 0) {
            const double d = wake_step(state, k);
            xi_u += d;
            xi_l += d;
        }
        visit(k, xi_u, xi_l, static_cast<std::int64_t>(n + k));
    }
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

std::size_t saturating_sub(std::size_t a, std::size_t b) { return a < b ? 0 : a - b; }

// Node of upper station 1: ist, or ist - 1 when the stagnation point lies on node ist
// (that node then carries no station of either side).
std::size_t upper_front_node(const ViscousState& state) {
    return state.stagnation_on_node ? state.ist - 1 : state.ist;
}

// Node of station 1 of a side, where that side's stagnation station sits: upper station 1
// at upper_front_node, lower station 1 at node ist + 1; the last node at most. The one
// rule for the maps, the layout and the arc lengths, so that the two stagnation
// stations of a symmetric case mirror each other.
std::size_t front_node(const ViscousState& state, bool is_lower) {
    const std::size_t n = state.x.size();
    require(n > 0 && state.y.size() >= n, "node arrays are empty");
    return std::min(n - 1, is_lower ? state.ist + 1 : upper_front_node(state));
}

// itran + k for a signed station count k, saturating at both ends.
std::size_t shifted_itran(std::size_t itran, std::ptrdiff_t k) {
    return k >= 0 ? saturating_add(itran, static_cast<std::size_t>(k))
                  : saturating_sub(itran, static_cast<std::size_t>(-k));
}

const char* flag(bool b) { return b ? "true" : "false"; }

void trace_stmove_side(const char* phase, const char* side, const std::vector<SideStation>& st, std::size_t nbl) {
    const std::size_t count = st.size();
    if (count < 2) return;
    auto line = [&](std::size_t i) {
        const SideStation& s = st[i];
        std::string t = "[STMOVE DEBUG] phase=";
        t += phase;
        t += ' ';
        t += side;
        t += " ibl=" + std::to_string(i + 1) + " panel=" + std::to_string(s.panel) + " x=" + core::fmt_e(s.x, 8) +
             " uinv=" + core::fmt_e(s.ue_inv, 8) + " uedg=" + core::fmt_e(s.ue, 8) +
             " theta=" + core::fmt_e(s.theta, 8) + " dstr=" + core::fmt_e(s.dstar, 8) +
             " mass=" + core::fmt_e(s.mass, 8) + " dw=" + core::fmt_e(s.dw, 8) + " wake=" + flag(s.is_wake) +
             " lam=" + flag(s.is_laminar) + " turb=" + flag(s.is_turbulent) + "\n";
        core::trace(t);
    };
    const std::size_t head_end = std::min<std::size_t>(count - 1, 5);
    for (std::size_t i = 1; i <= head_end; ++i) line(i);
    const std::size_t end = std::min(count, nbl);
    if (end < 1) return;
    const std::size_t tail_start = std::max<std::size_t>(end >= 6 ? end - 6 : 0, 1);
    for (std::size_t i = std::max(tail_start, head_end + 1); i + 1 <= end; ++i) line(i);
}

void trace_stmove(const ViscousState& state, const char* phase, std::size_t old_ist) {
    if (!core::switch_on("KESTRANE_STMOVE_DEBUG")) return;
    std::string t = "[STMOVE DEBUG] phase=";
    t += phase;
    t += " old_ist=" + std::to_string(old_ist + 1) + " new_ist=" + std::to_string(state.ist + 1) +
         " nbl_upper=" + std::to_string(state.nbl_upper) + " iblte_upper=" + std::to_string(state.iblte_upper) +
         " nbl_lower=" + std::to_string(state.nbl_lower) + " iblte_lower=" + std::to_string(state.iblte_lower) +
         "\n";
    core::trace(t);
    trace_stmove_side(phase, "upper", state.stations_upper, state.nbl_upper);
    trace_stmove_side(phase, "lower", state.stations_lower, state.nbl_lower);
}

// The values a station takes over from another in the move.
void take_flow_values(SideStation& to, const SideStation& from) {
    to.ctau = from.ctau;
    to.theta = from.theta;
    to.dstar = from.dstar;
    to.ue = from.ue;
}

// Shift of the move on one side. A side that grows by k stations at its
// front takes its values from old station j - k and starts its k new front
// stations from the reference station k + 1; a side that loses k front
// stations takes them from old station j + k.
void grow_side(std::vector<SideStation>& st, std::size_t nbl, const std::vector<SideStation>& old,
               std::size_t k) {
    for (std::size_t j = std::min(nbl, st.size()); j-- > k + 1;) {
        require(j - k < old.size(), "stagnation move reads beyond the old station list");
        take_flow_values(st[j], old[j - k]);
    }
    require(k + 1 < st.size(), "stagnation move has no reference station");
    const SideStation ref = st[k + 1];
    const double ratio = std::fabs(ref.xi) <= 1e-12 ? 0.0 : ref.ue / ref.xi;
    for (std::size_t j = k; j >= 1; --j) {
        st[j].ctau = ref.ctau;
        st[j].theta = ref.theta;
        st[j].dstar = ref.dstar;
        st[j].ue = st[j].xi * ratio;
    }
}

void shrink_side(std::vector<SideStation>& st, std::size_t nbl, const std::vector<SideStation>& old,
                 std::size_t k) {
    const std::size_t ns = std::min(nbl, st.size());
    for (std::size_t j = 1; j < ns; ++j) {
        require(j + k < old.size(), "stagnation move reads beyond the old station list");
        take_flow_values(st[j], old[j + k]);
    }
}

void shift_side(std::vector<SideStation>& st, std::size_t nbl, const std::vector<SideStation>& old,
                std::ptrdiff_t k) {
    if (k > 0) grow_side(st, nbl, old, static_cast<std::size_t>(k));
    if (k < 0) shrink_side(st, nbl, old, static_cast<std::size_t>(-k));
}

// Edge velocities at or below 1e-7 become 1e-7, and so do the node speed and
// vorticity of the station's node (negated on the lower side).
void floor_edge_velocities(ViscousState& state, std::vector<SideStation>& st, std::size_t nbl, double sign) {
    const std::size_t m = std::min(nbl, st.size());
    for (std::size_t i = 1; i < m; ++i) {
        SideStation& s = st[i];
        if (!(s.ue <= 1e-7)) continue;
        s.ue = 1e-7;
        require(s.panel >= 0, "station node is negative past the stagnation station");
        const std::size_t p = static_cast<std::size_t>(s.panel);
        if (p < state.q_vis.size()) state.q_vis[p] = sign * 1e-7;
        if (p < state.gamma.size()) state.gamma[p] = sign * 1e-7;
    }
}

bool ueset_traced_node(std::size_t i) {
    static constexpr std::size_t kNodes[] = {0, 69, 70, 98, 102, 103, 104, 146, 147, 148};
    return std::find(std::begin(kNodes), std::end(kNodes), i) != std::end(kNodes);
}

void trace_ueset(double ue_inv, std::size_t i, double vti, std::size_t n, std::span<const UesetSource> sources,
                 const inviscid::DijMatrix& dij, double ue) {
    const bool row_ok = i < static_cast<std::size_t>(dij.rows());
    const std::size_t cols = static_cast<std::size_t>(dij.cols());
    double upper = 0.0, lower_airfoil = 0.0, lower_wake = 0.0;
    auto contribution = [&](const UesetSource& e) { return -vti * e.vti * dij(i, e.node) * e.mass; };
    if (row_ok) {
        for (const UesetSource& e : sources) {
            if (e.node >= cols) continue;
            const double c = contribution(e);
            if (e.vti > 0.0)
                upper += c;
            else if (e.node < n)
                lower_airfoil += c;
            else
                lower_wake += c;
        }
    }
    core::trace("[STATE UESET] panel=" + std::to_string(i) + " vti=" + core::fmt_g(vti) +
                " uinv=" + core::fmt_e(ue_inv, 8) + " upper=" + core::fmt_e(upper, 8) +
                " lower_airfoil=" + core::fmt_e(lower_airfoil, 8) + " lower_wake=" + core::fmt_e(lower_wake, 8) +
                " uedg=" + core::fmt_e(ue, 8) + "\n");
    if (!row_ok || !core::switch_on("KESTRANE_UESET_DETAIL_DEBUG")) return;
    for (const UesetSource& e : sources) {
        if (e.node >= cols) continue;
        const double c = contribution(e);
        if (!(std::fabs(c) > 1e-5)) continue;
        const double d = dij(i, e.node);
        const std::string head = " panel=" + std::to_string(i) + " other_panel=" + std::to_string(e.node);
        if (e.vti > 0.0)
            core::trace("[STATE UESET DETAIL UPPER]" + head + " dij=" + core::fmt_e(d, 12) +
                        " mass=" + core::fmt_e(e.mass, 12) + " contrib=" + core::fmt_e(c, 12) + "\n");
        else if (e.node < n)
            core::trace("[STATE UESET DETAIL LOWER]" + head + " dij=" + core::fmt_e(d, 8) +
                        " mass=" + core::fmt_e(e.mass, 8) + " contrib=" + core::fmt_e(c, 8) + "\n");
        else
            core::trace("[STATE UESET DETAIL WAKE]" + head + " dij=" + core::fmt_e(d, 8) +
                        " mass=" + core::fmt_e(e.mass, 8) + " contrib=" + core::fmt_e(c, 8) + "\n");
    }
}

}  // namespace

void set_alpha(ViscousState& state, double alpha) {
    state.alpha = alpha;
    const double c = std::cos(alpha);
    const double s = std::sin(alpha);
    const std::size_t n = state.x.size();
    require(state.q_inv_0.size() >= n && state.q_inv_90.size() >= n && state.gamma_0.size() >= n &&
                state.gamma_90.size() >= n,
            "unit solutions are shorter than the node list");
    state.q_inv.resize(n);
    state.q_inv_d_alpha.resize(n);
    state.gamma.resize(n);
    state.gamma_d_alpha.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        state.q_inv[i] = c * state.q_inv_0[i] + s * state.q_inv_90[i];
        state.q_inv_d_alpha[i] = c * state.q_inv_90[i] - s * state.q_inv_0[i];
        state.gamma[i] = c * state.gamma_0[i] + s * state.gamma_90[i];
        state.gamma_d_alpha[i] = c * state.gamma_90[i] - s * state.gamma_0[i];
    }
    const std::size_t nw = std::min(state.wake_q_0.size(), state.wake_q_90.size());
    state.q_inv_wake.resize(nw);
    state.q_inv_wake_d_alpha.resize(nw);
    for (std::size_t k = 0; k < nw; ++k) {
        state.q_inv_wake[k] = c * state.wake_q_0[k] + s * state.wake_q_90[k];
        state.q_inv_wake_d_alpha[k] = c * state.wake_q_90[k] - s * state.wake_q_0[k];
    }
}

void stfind(ViscousState& state, NodeSettling settling) {
    const std::vector<double>& g = state.gamma;
    const std::size_t N = g.size();
    std::size_t node = N / 2 >= 1 ? N / 2 - 1 : 0;
    bool found = false;
    for (std::size_t i = 1; i < N; ++i) {
        if (g[i - 1] >= 0.0 && g[i] < 0.0) {
            node = i - 1;
            found = true;
            break;
        }
    }
    require(node + 1 < N && node + 1 < state.s.size(), "stagnation panel lies beyond the node arrays");
    state.ist = node;
    state.stagnation_on_node = false;
    const double g0 = g[node];
    const double g1 = g[node + 1];
    const double s0 = state.s[node];
    const double s1 = state.s[node + 1];
    const double dg = g1 - g0;
    if (std::fabs(dg) > 1e-20 && std::isfinite(dg)) {
        const double raw = g0 < -g1 ? s0 - g0 * (s1 - s0) / dg : s1 - g1 * (s1 - s0) / dg;
        // clamp_ordered faults on a panel shorter than 2e-7 or an arc length that is not a number;
        // the set-up refuses contours with such panels (stagnation_panel_fits).
        const double sst = core::clamp_ordered(raw, s0 + kStagnationClamp, s1 - kStagnationClamp);
        if (found && settling != NodeSettling::Never) {
            // Closer than this to a node, the station on that node would keep
            // the floor of its xi (or the clamp's 1e-7) while its edge
            // velocity follows the vorticity of the node down to 0.
            const double near = settling == NodeSettling::NearFloor ? std::fmax(arc_eps(state), 1e-7) : 1e-7;
            std::size_t on = N;
            if (raw - s0 < near && node >= 1)
                on = node;
            else if (s1 - raw < near && node + 2 < N)
                on = node + 1;
            if (on < N) {
                state.ist = on;
                state.stagnation_on_node = true;
                state.stagnation_arc = state.s[on];
                state.stagnation_arc_d_gamma_ist = 0.0;
                state.stagnation_arc_d_gamma_next = 0.0;
                return;
            }
        }
        state.stagnation_arc = sst;
        state.stagnation_arc_d_gamma_ist = (sst - s1) / dg;
        state.stagnation_arc_d_gamma_next = (s0 - sst) / dg;
    } else {
        state.stagnation_arc = (s0 + s1) / 2.0;
        state.stagnation_arc_d_gamma_ist = 0.0;
        state.stagnation_arc_d_gamma_next = 0.0;
    }
}

void iblpan(ViscousState& state) {
    const std::size_t n = state.x.size();
    const std::size_t nw = state.wake_x.size();
    const std::size_t ist = state.ist;
    require(ist + 1 < n, "stagnation node must lie before the last node");

    // Node of upper station 1 (the node after it on the contour, ist + 1 or
    // the stagnation node, has no upper station).
    require(!state.stagnation_on_node || ist >= 1, "stagnation node must lie after the first node");
    const std::size_t front = upper_front_node(state);

    std::vector<std::int64_t>& up = state.station_node_upper;
    up.clear();
    up.reserve(front + 2 + nw);
    up.push_back(-1);
    for (std::size_t p = front + 1; p-- > 0;) up.push_back(static_cast<std::int64_t>(p));
    for (std::size_t k = 0; k < nw; ++k) up.push_back(static_cast<std::int64_t>(n + k));
    state.iblte_upper = front + 1;
    state.nbl_upper = front + 2;

    std::vector<std::int64_t>& lo = state.station_node_lower;
    lo.clear();
    lo.reserve(n - ist + nw);
    lo.push_back(-1);
    for (std::size_t p = ist + 1; p < n; ++p) lo.push_back(static_cast<std::int64_t>(p));
    for (std::size_t k = 0; k < nw; ++k) lo.push_back(static_cast<std::int64_t>(n + k));
    state.iblte_lower = n - 1 - ist;
    state.nbl_lower = n - ist + nw;
}

SideStation init_station(double xi, double x, double y, std::int64_t panel, double ue_inv,
                         double ue_inv_d_alpha, bool is_wake) {
    SideStation st;
    st.xi = xi;
    st.x = x;
    st.y = y;
    st.panel = panel;
    st.ue_inv = ue_inv;
    st.ue_inv_d_alpha = ue_inv_d_alpha;
    st.ue = ue_inv;
    const double u = std::fmax(ue_inv, 0.01);
    const double r = std::fmax(xi, 1e-6);
    st.theta = std::fmax(std::sqrt(0.45 / (6.0 * 1.0e6 * u / r)), 1e-12);
    st.dstar = 2.2 * st.theta;
    st.mass = ue_inv * st.dstar;
    st.ctau = is_wake ? 0.03 : 0.0;
    st.ampl = 0.0;
    st.hk = st.dstar / st.theta;
    st.h = st.hk;
    st.hs = 1.5;
    st.hc = 0.0;
    st.rt = u * st.theta * 1.0e6;
    st.cf = is_wake ? 0.0 : 0.003;
    st.di = is_wake ? 0.0 : 0.001;
    st.us = 0.5;
    st.cq = 0.03;
    st.de = 0.006;
    st.dw = 0.0;
    st.is_laminar = !is_wake;
    st.is_turbulent = is_wake;
    st.is_wake = is_wake;
    return st;
}

void init_stagnation_station(std::vector<SideStation>& stations, bool is_lower, const ViscousState& state) {
    if (stations.size() < 2) return;
    SideStation st;  // every value and derivative starts at 0
    st.xi = 0.0;
    if (is_lower) {
        const std::size_t m = front_node(state, true);
        st.x = state.x[m];
        st.y = state.y[m];
    } else {
        st.x = stations[1].x;  // at node front_node(state, false) in a laid-out list
        st.y = stations[1].y;
    }
    st.panel = -1;
    st.hk = 2.2;
    st.h = 2.2;
    st.hs = 1.5;
    st.hc = 0.0;
    st.rt = 0.027386127875258306;
    st.cf = 0.003;
    st.di = 0.001;
    st.us = 0.5;
    st.cq = 0.03;
    st.de = 0.006;
    st.is_laminar = true;
    stations[0] = st;
}

void layout_stations(ViscousState& state) {
    const std::size_t n = state.x.size();
    const std::size_t nw = state.wake_x.size();
    require(n > 0, "node arrays are empty");
    require(state.q_inv.size() >= n && state.q_inv_d_alpha.size() >= n, "inviscid node speeds are too short");
    require(state.q_inv_wake.size() >= nw && state.q_inv_wake_d_alpha.size() >= nw && state.wake_y.size() >= nw,
            "wake arrays are too short");
    const double eps = arc_eps(state);

    std::vector<SideStation> upper(1);
    upper.reserve(state.iblte_upper + 1 + nw);
    for (std::size_t i = 1; i <= state.iblte_upper; ++i) {
        const auto [p, xi] = surface_place(state, false, i, eps);
        upper.push_back(init_station(xi, state.x[p], state.y[p], static_cast<std::int64_t>(p), state.q_inv[p],
                                     state.q_inv_d_alpha[p], false));
    }
    std::vector<SideStation> lower(1);
    lower.reserve(state.iblte_lower + 1 + nw);
    for (std::size_t i = 1; i <= state.iblte_lower; ++i) {
        const auto [p, xi] = surface_place(state, true, i, eps);
        lower.push_back(init_station(xi, state.x[p], state.y[p], static_cast<std::int64_t>(p), -state.q_inv[p],
                                     -state.q_inv_d_alpha[p], false));
    }

    walk_wake(state, upper.back().xi, lower.back().xi,
              [&](std::size_t k, double xi_u, double xi_l, std::int64_t panel) {
                  upper.push_back(init_station(xi_u, state.wake_x[k], state.wake_y[k], panel, state.q_inv_wake[k],
                                               state.q_inv_wake_d_alpha[k], true));
                  lower.push_back(init_station(xi_l, state.wake_x[k], state.wake_y[k], panel,
                                               -state.q_inv_wake[k], -state.q_inv_wake_d_alpha[k], true));
              });

    init_stagnation_station(upper, false, state);
    init_stagnation_station(lower, true, state);
    state.stations_upper = std::move(upper);
    state.stations_lower = std::move(lower);
}

namespace {

// Arc length, position and panel of a station whose values stay.
void place_station(SideStation& st, double xi, double x, double y, std::int64_t panel) {
    st.xi = xi;
    st.x = x;
    st.y = y;
    st.panel = panel;
}

}  // namespace

void xicalc(ViscousState& state) {
    const std::size_t n = state.x.size();
    const std::size_t nw = state.wake_x.size();
    require(n > 0 && state.s.size() >= n && state.y.size() >= n, "node arrays are empty or too short");
    std::vector<SideStation>& up = state.stations_upper;
    std::vector<SideStation>& lo = state.stations_lower;

    // Station 0 of both sides sits at the node of its side's station 1.
    for (const bool is_lower : {false, true}) {
        std::vector<SideStation>& st = is_lower ? lo : up;
        if (st.empty()) continue;
        const std::size_t m = front_node(state, is_lower);
        place_station(st[0], 0.0, state.x[m], state.y[m], -1);
    }

    const double eps = arc_eps(state);
    for (const bool is_lower : {false, true}) {
        std::vector<SideStation>& st = is_lower ? lo : up;
        const std::size_t iblte = is_lower ? state.iblte_lower : state.iblte_upper;
        for (std::size_t i = 1; i <= iblte && i < st.size(); ++i) {
            const auto [p, xi] = surface_place(state, is_lower, i, eps);
            place_station(st[i], xi, state.x[p], state.y[p], static_cast<std::int64_t>(p));
        }
    }

    require(state.wake_y.size() >= nw, "wake arrays are too short");
    const double xi_u = state.iblte_upper < up.size() ? up[state.iblte_upper].xi : 0.0;
    const double xi_l = state.iblte_lower < lo.size() ? lo[state.iblte_lower].xi : 0.0;
    walk_wake(state, xi_u, xi_l, [&](std::size_t k, double xu, double xl, std::int64_t panel) {
        const std::size_t iu = state.iblte_upper + 1 + k;
        if (iu < up.size()) place_station(up[iu], xu, state.wake_x[k], state.wake_y[k], panel);
        const std::size_t il = state.iblte_lower + 1 + k;
        if (il < lo.size()) place_station(lo[il], xl, state.wake_x[k], state.wake_y[k], panel);
    });
    set_wake_gap(state);
}

void set_wake_gap(ViscousState& state) {
    const std::size_t nw = state.wake_x.size();
    state.wake_gap.assign(nw, 0.0);
    const double A = state.te_gap_normal;
    // The dead-air gap needs a positive normal gap: for A < 0 (a crossed
    // trailing edge) the cubic would grow without bound downstream. An edge
    // below the sharp threshold keeps it too: it goes with the gap and fades
    // as the edge closes, where leaving it out would step the flow at the
    // threshold.
    if (nw == 0 || !(A > 1e-12)) return;

    const std::size_t n = state.x.size();
    require(n > 0 && state.xp.size() >= n && state.yp.size() >= n, "spline slopes are too short");
    const double xp0 = state.xp[0], yp0 = state.yp[0];
    const double xp1 = state.xp[n - 1], yp1 = state.yp[n - 1];
    const double g = std::sqrt((xp0 * xp0 + yp0 * yp0) * (xp1 * xp1 + yp1 * yp1));
    if (g <= 1e-12) return;
    const double crs = (xp0 * yp1 - yp0 * xp1) / g;
    const double slope = core::clamp_ordered(crs / std::sqrt(std::fmax(1.0 - crs * crs, 1e-12)), -1.2, 1.2);
    const double d = 2.5 * slope;
    const double a = 3.0 + d;
    const double b = -2.0 - d;

    std::vector<SideStation>& up = state.stations_upper;
    std::vector<SideStation>& lo = state.stations_lower;
    const double xte = state.iblte_lower < lo.size() ? lo[state.iblte_lower].xi : 0.0;
    auto apply = [](SideStation& st, double w) {
        if (st.is_wake) st.dstar -= st.dw;
        st.dw = w;
        st.dstar = std::fmax(st.dstar, 1e-12) + w;
    };
    for (std::size_t k = 0; k < nw; ++k) {
        const std::size_t il = state.iblte_lower + 1 + k;
        const double xw = il < lo.size() ? lo[il].xi : xte;
        const double z = 1.0 - (xw - xte) / (2.5 * A);
        const double w = z >= 0.0 ? (b * z + a) * A * (z * z) : 0.0;
        state.wake_gap[k] = w;
        if (il < lo.size()) apply(lo[il], w);
        const std::size_t iu = state.iblte_upper + 1 + k;
        if (iu < up.size()) apply(up[iu], w);
    }
}

void station_inviscid_ue(ViscousState& state) {
    const std::size_t n = state.x.size();
    auto side = [&](std::vector<SideStation>& st, const std::vector<std::int64_t>& map, std::size_t nbl,
                    double sign) {
        if (!st.empty()) {
            st[0].ue_inv = 0.0;
            st[0].ue_inv_d_alpha = 0.0;
        }
        const std::size_t m = std::min({map.size(), st.size(), nbl});
        for (std::size_t i = 1; i < m; ++i) {
            const std::size_t p = map_node(map, i);
            double q = 0.0, qa = 0.0;
            if (p < n) {
                require(p < state.q_inv.size() && p < state.q_inv_d_alpha.size(),
                        "station node lies beyond the inviscid node speeds");
                q = state.q_inv[p];
                qa = state.q_inv_d_alpha[p];
            } else {
                const std::size_t k = p - n;
                if (k < state.q_inv_wake.size()) q = state.q_inv_wake[k];
                if (k < state.q_inv_wake_d_alpha.size()) qa = state.q_inv_wake_d_alpha[k];
            }
            st[i].ue_inv = sign * q;
            st[i].ue_inv_d_alpha = sign * qa;
        }
    };
    side(state.stations_upper, state.station_node_upper, state.nbl_upper, 1.0);
    side(state.stations_lower, state.station_node_lower, state.nbl_lower, -1.0);
}

void reset_station_flags(std::vector<SideStation>& stations, std::size_t nbl, std::size_t iblte,
                         std::size_t itran) {
    const std::size_t m = std::min(stations.size(), nbl);
    for (std::size_t i = 1; i < m; ++i) {
        SideStation& st = stations[i];
        if (i > iblte) {
            st.is_wake = true;
            st.is_laminar = false;
            st.is_turbulent = true;
            continue;
        }
        // A surface station that was a wake station before the move took its
        // dstar from a surface station: that dstar holds no gap to take out.
        st.dw = 0.0;
        st.is_wake = false;
        if (i + 1 < itran) {
            st.is_laminar = true;
            st.is_turbulent = false;
            st.ampl = std::fmax(st.ctau, 0.0);
        } else {
            st.is_laminar = false;
            st.is_turbulent = true;
        }
    }
}

void stmove(ViscousState& state) {
    const std::size_t o = state.ist;
    const bool on_o = state.stagnation_on_node;
    const std::size_t upper_front_o = upper_front_node(state);
    trace_stmove(state, "before_stfind", o);
    // A stagnation point stays on its node (the node's vorticity is 0 then).
    // One that the iteration brings so close to a node that the clamp holds
    // it settles there too: otherwise the station on that node keeps a
    // clamped xi while its edge velocity goes to 0, and the residual of its
    // similarity equations grows without bound. One that passes near a node
    // in a pass does not settle.
    stfind(state, on_o ? NodeSettling::NearFloor : NodeSettling::InsideClamp);
    trace_stmove(state, "after_stfind", o);
    if (state.ist == o && state.stagnation_on_node == on_o) {
        xicalc(state);
        trace_stmove(state, "after_xicalc", o);
        return;
    }
    const std::vector<SideStation> old_upper = state.stations_upper;
    const std::vector<SideStation> old_lower = state.stations_lower;

    // Stations gained at the front of each side (negative: lost). Upper
    // station 1 sits at upper_front_node, lower station 1 at node ist + 1.
    const std::ptrdiff_t k_upper = static_cast<std::ptrdiff_t>(upper_front_node(state)) -
                                   static_cast<std::ptrdiff_t>(upper_front_o);
    const std::ptrdiff_t k_lower = static_cast<std::ptrdiff_t>(o) - static_cast<std::ptrdiff_t>(state.ist);
    state.itran_upper = shifted_itran(state.itran_upper, k_upper);
    state.itran_lower = shifted_itran(state.itran_lower, k_lower);

    iblpan(state);
    state.stations_upper.resize(state.station_node_upper.size());
    state.stations_lower.resize(state.station_node_lower.size());
    station_inviscid_ue(state);
    xicalc(state);
    trace_stmove(state, "after_xicalc", o);

    shift_side(state.stations_upper, state.nbl_upper, old_upper, k_upper);
    shift_side(state.stations_lower, state.nbl_lower, old_lower, k_lower);
    trace_stmove(state, "after_shift", o);

    floor_edge_velocities(state, state.stations_upper, state.nbl_upper, 1.0);
    floor_edge_velocities(state, state.stations_lower, state.nbl_lower, -1.0);
    reset_station_flags(state.stations_upper, state.nbl_upper, state.iblte_upper, state.itran_upper);
    reset_station_flags(state.stations_lower, state.nbl_lower, state.iblte_lower, state.itran_lower);
    recompute_mass(state);
    trace_stmove(state, "after_mass", o);
}

UesetSource ueset_source(double vti, std::int64_t panel, double mass) {
    require(panel >= 0, "the stagnation station is no mass source");
    return UesetSource{vti, static_cast<std::size_t>(panel), mass};
}

double ueset(double ue_inv, std::size_t node, double vti, std::size_t n, std::span<const UesetSource> sources,
             const inviscid::DijMatrix& dij) {
    double sum = 0.0;
    if (node < static_cast<std::size_t>(dij.rows())) {
        const std::size_t cols = static_cast<std::size_t>(dij.cols());
        for (const UesetSource& e : sources) {
            if (e.node >= cols) continue;
            sum += -vti * e.vti * dij(node, e.node) * e.mass;
        }
    }
    const double ue = ue_inv + sum;
    if (ueset_traced_node(node) && vti != 0.0 && core::switch_on("KESTRANE_UESET_STATE_DEBUG"))
        trace_ueset(ue_inv, node, vti, n, sources, dij, ue);
    return ue;
}

namespace {

// ueset of the G nodes from k on, each a sum over the sources in their order
// with the terms formed as in ueset; G independent sums share each pass over
// the sources. False, with nothing written, when a node is not a row of DIJ.
template <std::size_t G>
bool ueset_group(std::span<const double> ue_inv, std::span<const std::size_t> nodes, std::size_t k, double vti,
                 std::size_t n, std::span<const UesetSource> sources, const inviscid::DijMatrix& dij,
                 std::span<double> ue) {
    const std::size_t rows = static_cast<std::size_t>(dij.rows());
    const std::size_t cols = static_cast<std::size_t>(dij.cols());
    const double* r[G];
    for (std::size_t q = 0; q < G; ++q) {
        if (nodes[k + q] >= rows) return false;
        r[q] = dij.data() + nodes[k + q] * cols;
    }
    double sum[G] = {};
    for (const UesetSource& e : sources) {
        if (e.node >= cols) continue;
        const double f = -vti * e.vti;
#pragma GCC unroll 8
        for (std::size_t q = 0; q < G; ++q) sum[q] += f * r[q][e.node] * e.mass;
    }
    for (std::size_t q = 0; q < G; ++q) {
        const std::size_t i = k + q;
        ue[i] = ue_inv[i] + sum[q];
        if (ueset_traced_node(nodes[i]) && vti != 0.0 && core::switch_on("KESTRANE_UESET_STATE_DEBUG"))
            trace_ueset(ue_inv[i], nodes[i], vti, n, sources, dij, ue[i]);
    }
    return true;
}

}  // namespace

void ueset_many(std::span<const double> ue_inv, std::span<const std::size_t> nodes, double vti, std::size_t n,
                std::span<const UesetSource> sources, const inviscid::DijMatrix& dij, std::span<double> ue) {
    require(ue_inv.size() == nodes.size() && ue.size() == nodes.size(), "ueset_many: lists of different lengths");
    std::size_t k = 0;
    // Eight rows of DIJ at a time, else four, else one.
    while (k < nodes.size()) {
        if (k + 8 <= nodes.size() && ueset_group<8>(ue_inv, nodes, k, vti, n, sources, dij, ue)) {
            k += 8;
        } else if (k + 4 <= nodes.size() && ueset_group<4>(ue_inv, nodes, k, vti, n, sources, dij, ue)) {
            k += 4;
        } else {
            ue[k] = ueset(ue_inv[k], nodes[k], vti, n, sources, dij);
            ++k;
        }
    }
}

void lay_out_inviscid_stations(ViscousState& state) {
    stfind(state, NodeSettling::NearFloor);
    iblpan(state);
    layout_stations(state);
    set_wake_gap(state);
    station_inviscid_ue(state);
    const std::size_t nu = std::min(state.nbl_upper, state.stations_upper.size());
    for (std::size_t i = 1; i < nu; ++i) state.stations_upper[i].ue = state.stations_upper[i].ue_inv;
    const std::size_t nl = std::min(state.nbl_lower, state.stations_lower.size());
    for (std::size_t i = 1; i < nl; ++i) state.stations_lower[i].ue = state.stations_lower[i].ue_inv;
}

}  // namespace kestrane::dorvo
