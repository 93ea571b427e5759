#include "dorvo/march.hpp"

#include <cmath>
#include <string>

#include "bl/bldif.hpp"
#include "bl/closures.hpp"
#include "bl/transition.hpp"
#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"

namespace kestrane::dorvo {

using bl::BlStation;
using bl::FlowType;

namespace {

constexpr int kIterations = 25;

FlowType flow_of(std::size_t i, std::size_t iblte, std::size_t itran) {
    if (i > iblte) return FlowType::Wake;
    if (i + 1 >= itran) return FlowType::Turbulent;
    return FlowType::Laminar;
}

// Lowest kinematic shape factor a march leaves on a station.
double hk_min(bool wake) { return wake ? 1.00005 : 1.02; }

// Combined values of both trailing-edge stations that start the wake.
struct TeCombination {
    double tte = 0.0;
    double cte = 0.03;
    double dte = 0.0;
};

TeCombination te_combination(const SideStation& a, const TeTriple& b, double te_gap_normal) {
    TeCombination t;
    t.tte = a.theta + b.theta;
    t.cte = t.tte > 0.0 ? (a.theta * a.ctau + b.theta * b.ctau) / t.tte : 0.03;
    t.dte = a.dstar + b.dstar + te_gap_normal;
    return t;
}

// Raises D so that the station's incompressible Hk (its H) is at least hkmin.
void hk_floor(double& d, double theta, double dw, double hkmin) {
    const bl::HkinResult k = bl::hkin((d - dw) / std::fmax(theta, 1e-12), 0.0);
    d = d + theta * std::fmax(hkmin - k.hk, 0.0) / std::fmax(k.hk_h, 1e-12);
}

double shear_clamp(double ctau) { return std::fmin(std::fmax(ctau, 1e-7), 0.3); }

double relaxation(double dmax) { return dmax > 0.3 ? 0.3 / dmax : 1.0; }

std::string flag_text(bool v) { return v ? "true" : "false"; }

// Everything one march call carries from station to station.
struct March {
    int side = 1;
    std::span<SideStation> stations;
    std::size_t count = 0;
    std::size_t nbl = 0;
    std::size_t iblte = 0;
    TeTriple te_other;
    double te_gap_normal = 0.0;
    double re = 0.0;
    double ncrit = 0.0;
    double msq = 0.0;             // Mach number squared of the closures (0 in the direct/inverse march)
    double xforce = 0.0;
    bool free_transition = false; // xforce stands for free transition at the trailing edge
    bool mixed = false;
    std::size_t itran_old = 0;
    bool hold_transition = false;  // the stored transition station stays
    std::span<bl::StationVarsMemo> memo;  // where given, keeps each station's final record

    std::size_t itran = 0;
    double xi_tr = 0.0;
    bool te_forcing = false;      // xi_tr is the trailing-edge forcing of free transition
    BlStation prev{};             // final station record of the previous station
    bool transition_found = false;
    bool te_passed = false;

    // the current station
    TeCombination te;
    bl::TransitionCheck tc;
    bool has_tc = false;          // tc is this station's transition record
    bool held_here = false;       // the held transition station is this one
};

bool check_active(const March& m, std::size_t i) { return i != 1 && !m.transition_found && !m.te_passed; }

void trace_trchek(const March& m, std::size_t i, const BlStation& s, bool fallback) {
    const BlStation& p = m.prev;
    const bl::TransitionCheck& tc = m.tc;
    std::string line = fallback ? "[TRCHEK DU FALLBACK]" : "[TRCHEK DU]";
    line += " side=" + std::to_string(m.side) + " ibl=" + std::to_string(i) + " itran=" + std::to_string(m.itran) +
            " itrold=" + std::to_string(m.itran_old);
    line += " x1=" + core::fmt_e(p.xi, 12) + " x2=" + core::fmt_e(s.xi, 12);
    line += " th1=" + core::fmt_e(p.theta, 12) + " th2=" + core::fmt_e(s.theta, 12);
    line += " ds1=" + core::fmt_e(p.dstar, 12) + " ds2=" + core::fmt_e(s.dstar, 12);
    line += " u1=" + core::fmt_e(p.ue, 12) + " u2=" + core::fmt_e(s.ue, 12);
    line += " hk1=" + core::fmt_e(p.hk, 12) + " hk2=" + core::fmt_e(s.hk, 12);
    line += " rt1=" + core::fmt_e(p.rt, 12) + " rt2=" + core::fmt_e(s.rt, 12);
    line += " ampl1=" + core::fmt_e(p.ampl, 12) + " ampl2=" + core::fmt_e(tc.ampl2, 12);
    line += " transition=" + flag_text(tc.transition) + " xt=" + core::fmt_e(tc.xt, 12);
    line += " xforced=Some(" + core::fmt_debug(m.xforce) + ")\n";
    core::trace(line);
}

// Transition check of the interval from the previous station to the trial
// station s: updates ampl, itran, the station's transition record and xi_tr.
void run_check(March& m, std::size_t i, const BlStation& s, double& ampl, bool fallback) {
    const BlStation& p = m.prev;
    m.tc = bl::trchek(p, s, m.ncrit, true, m.xforce, m.msq, m.re);
    if (m.mixed && core::switch_on("KESTRANE_TRCHEK_DEBUG")) trace_trchek(m, i, s, fallback);
    ampl = m.tc.ampl2;
    if (m.hold_transition) {
        // the check gives the amplification and the transition record; the
        // flow types stay those of the stored solution
        if (i + 1 >= m.itran_old) {
            m.itran = i + 1;
            m.has_tc = m.tc.transition;
            m.held_here = true;
            m.xi_tr = m.tc.xt;
            m.te_forcing = m.tc.transition && m.tc.forced && m.free_transition;
        } else {
            m.itran = i + 3;
            m.has_tc = false;
        }
        return;
    }
    if (m.tc.transition) {
        m.itran = i + 1;
        m.has_tc = true;
        m.xi_tr = m.tc.xt;
        m.te_forcing = m.tc.forced && m.free_transition;
    } else {
        m.itran = i + 3;  // the next station is still laminar
        m.has_tc = false;
    }
}

// Rows 0-2 of the station's 4 x 4 system and their right-hand sides.
void station_rows(const March& m, std::size_t i, const BlStation& s, Matrix4& a, Vector4& b) {
    a = Matrix4{};
    if (i == m.iblte + 1) {
        a[0][0] = 1.0;
        a[1][1] = 1.0;
        a[2][2] = 1.0;
        b[0] = m.te.cte - s.ctau;
        b[1] = m.te.tte - s.theta;
        b[2] = m.te.dte - (s.dstar + s.dw);
        return;
    }
    bl::IntervalSystem sys;
    if (i == 1) {
        sys = bl::similarity_station_system(s, FlowType::Laminar, m.msq);
    } else if (m.has_tc) {
        sys = bl::transition_interval_system(m.prev, s, m.tc, m.ncrit, m.msq, m.re);
    } else {
        sys = bl::bldif(m.prev, s, flow_of(i, m.iblte, m.itran), m.msq, false, m.ncrit);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] = sys.VS2[r][c];
        b[r] = sys.vsrez[r];
    }
}

// Target Hk of a station that switches to inverse mode in the direct/inverse march.
double inverse_target(const March& m, std::size_t i, double xi, bool wake) {
    const BlStation& p = m.prev;
    const double dx = std::fmax(xi - p.xi, 1e-12);
    const double tp = std::fmax(p.theta, 1e-12);
    if (i + 1 > m.itran) {
        if (wake) {
            // S + q (S - 1)^3 = Hk of the previous station, by three Newton steps
            const double q = 0.03 * dx / tp;
            double s = p.hk;
            for (int n = 0; n < 3; ++n) {
                const double u = s - 1.0;
                s = s - (q * (u * u * u) + s - p.hk) / (3.0 * q * (u * u) + 1.0);
            }
            return std::fmax(s, 1.01);
        }
        const double t = p.hk - 0.15 * dx / tp;
        return t >= 2.5 ? t : 2.5;
    }
    double h0 = 0.0;
    double sw = 3.8;
    if (i + 1 == m.itran) {
        const double xt = m.has_tc ? m.tc.xt : xi;
        h0 = p.hk + (0.03 * (xt - p.xi) - 0.15 * (xi - xt)) / tp;
        sw = 2.5;
    } else {
        h0 = p.hk + 0.03 * dx / tp;
    }
    if (wake) return std::fmax(h0, 1.01);
    return h0 >= sw ? h0 : sw;
}

void trace_wake_march(const March& m, std::size_t i, const BlStation& fin, double ue, double theta, double d,
                      double dw, double ctau, double ampl) {
    if (i < m.iblte || i > m.iblte + 3) return;
    if (!core::switch_on("KESTRANE_WAKE_MARCH_DEBUG")) return;
    std::string line = m.mixed ? "[WAKE MARCH UE]" : "[WAKE MARCH]";
    line += " ibl=" + std::to_string(i) + " x=" + core::fmt_e(fin.xi, 8) + " u=" + core::fmt_e(ue, 8) +
            " theta=" + core::fmt_e(theta, 8) + " dsi_total=" + core::fmt_e(d, 8) +
            " delta_star=" + core::fmt_e(fin.dstar, 8) + " dw=" + core::fmt_e(dw, 8) +
            " ctau=" + core::fmt_e(ctau, 8) + " ampl=" + core::fmt_e(ampl, 8) +
            " wake=" + flag_text(i > m.iblte) + "\n";
    core::trace(line);
}

void trace_iteration(const March& m, std::size_t i, int k, double theta, double d, double ctau, double ue,
                     double ampl, double dmax, double rlx, const Vector4& x) {
    if (i == m.iblte + 2 && core::switch_on("KESTRANE_WAKE_ITER_DEBUG")) {
        std::string line = "[WAKE ITER] ibl=" + std::to_string(i) + " it=" + std::to_string(k + 1);
        line += " theta=" + core::fmt_e(theta, 8) + " dsi_total=" + core::fmt_e(d, 8) +
                " ctau=" + core::fmt_e(ctau, 8) + " ue=" + core::fmt_e(ue, 8) + " dmax=" + core::fmt_e(dmax, 8) +
                " rlx=" + core::fmt_e(rlx, 8) + " rhs=[" + core::fmt_e(x[0], 8) + ", " + core::fmt_e(x[1], 8) +
                ", " + core::fmt_e(x[2], 8) + ", " + core::fmt_e(x[3], 8) + "]\n";
        core::trace(line);
    }
    const std::size_t tail_first = m.iblte >= 2 ? m.iblte - 2 : 0;
    if (i >= tail_first && i <= m.iblte && core::switch_on("KESTRANE_TAIL_ITER_DEBUG")) {
        std::string line = "[TAIL ITER DU] side=" + std::to_string(m.side) + " ibl=" + std::to_string(i) +
                           " it=" + std::to_string(k + 1);
        line += " theta=" + core::fmt_e(theta, 12) + " dsi_total=" + core::fmt_e(d, 12) +
                " ctau=" + core::fmt_e(ctau, 12) + " ue=" + core::fmt_e(ue, 12) + " ampl=" + core::fmt_e(ampl, 12) +
                " dmax=" + core::fmt_e(dmax, 12) + " rlx=" + core::fmt_e(rlx, 12) + " rhs=[" +
                core::fmt_e(x[0], 12) + ", " + core::fmt_e(x[1], 12) + ", " + core::fmt_e(x[2], 12) + ", " +
                core::fmt_e(x[3], 12) + "]\n";
        core::trace(line);
    }
}

// Stores the final station record, makes it the previous station and
// updates the flags that switch the transition check off.
void finish_station(March& m, std::size_t i, double xi, double ue, double theta, double d, double dw, double ctau,
                    double ampl) {
    const bool wake = i > m.iblte;
    const FlowType flow = flow_of(i, m.iblte, m.itran);
    const BlStation fin = make_bl_station(xi, ue, theta, std::fmax(d - dw, 1e-12), dw, ctau, ampl, flow, m.re, m.msq);
    store_station(fin, m.stations[i], d, ue, ctau, ampl, i, m.itran, wake);
    if (i < m.memo.size()) bl::remember_station_vars(fin, flow, m.msq, m.re, m.memo[i]);
    m.prev = fin;
    trace_wake_march(m, i, fin, ue, theta, d, dw, ctau, ampl);
    if (i == m.iblte) m.te_passed = true;
    if (m.has_tc || m.held_here) m.transition_found = true;
}

March start_march(std::span<SideStation> stations, const MarchSide& side, const MarchFlow& flow) {
    require(side.count <= stations.size(), "march: station count exceeds the station list");
    require(side.nbl <= side.count, "march: nbl exceeds the station count");
    March m;
    m.side = side.side;
    m.stations = stations;
    m.count = side.count;
    m.nbl = side.nbl;
    m.iblte = side.iblte;
    m.te_other = side.te_other;
    m.te_gap_normal = side.te_gap_normal;
    m.re = flow.re;
    m.ncrit = flow.ncrit;
    m.xforce = forced_transition_xi(stations, side.count, side.iblte, flow.xstrip);
    m.free_transition = flow.xstrip >= kFreeTransitionXstrip;
    m.itran = side.iblte + 1;
    return m;
}

}  // namespace

namespace {

// xi of the forced transition at x = xstrip by the interval search; `found`
// tells whether an interval held it.
double search_forced_xi(std::span<const SideStation> stations, std::size_t count, std::size_t iblte, double xstrip,
                        bool& found) {
    found = true;
    for (std::size_t c = 1; c <= iblte && c < count; ++c) {
        const double f = stations[c - 1].x;
        const double g = stations[c].x;
        if ((f <= xstrip && xstrip <= g) || (g <= xstrip && xstrip <= f)) {
            const double xa = stations[c - 1].xi;
            if (std::fabs(g - f) < 1e-15) return xa;
            return xa + (stations[c].xi - xa) * (xstrip - f) / (g - f);
        }
    }
    found = false;
    return 0.0;
}

}  // namespace

double forced_transition_xi(std::span<const SideStation> stations, std::size_t count, std::size_t iblte,
                            double xstrip) {
    require(count <= stations.size(), "forced_transition_xi: station count exceeds the station list");
    const double r = iblte < count ? stations[iblte].xi : 1.0;
    if (iblte <= 1 || xstrip >= kFreeTransitionXstrip) return r;
    bool found = false;
    const double xi = search_forced_xi(stations, count, iblte, xstrip, found);

    // The transition check forces only strictly inside an interval, and the
    // first interval checked is stations 1..2: a position at or ahead of
    // station 1 (xstrip = 0, or ahead of the side's first x) would never trip.
    // It trips just past station 1 instead.
    if (count > 2 && iblte >= 2) {
        const double lo = stations[1].xi;
        const double hi = stations[2].xi;
        const double x1 = stations[1].x;
        const double x_end = stations[std::min(iblte, count - 1)].x;
        const bool ahead = x_end >= x1 ? xstrip < x1 : xstrip > x1;
        if (hi > lo && ((found && xi <= lo) || (!found && ahead))) return lo + 1e-6 * (hi - lo);
    }
    return found ? xi : r;
}

namespace {

// make_bl_station's record before its secondary values.
BlStation station_inputs(double xi, double ue, double theta, double dstar, double dw, double ctau, double ampl,
                         FlowType flow) {
    BlStation s{};
    s.xi = xi;
    s.x = 0.0;
    s.panel = 0;
    s.ue = std::fmax(std::fabs(ue), 1e-6);
    s.theta = std::fmax(theta, 1e-12);
    s.dstar = std::fmax(dstar, 1e-12);
    s.dw = dw;
    s.ctau = ctau;
    s.ampl = ampl;
    s.is_laminar = flow == FlowType::Laminar;
    s.is_wake = flow == FlowType::Wake;
    s.is_turbulent = flow == FlowType::Turbulent || flow == FlowType::Wake;
    return s;
}

// make_bl_station with the secondary values through memo (bl::compute_station_vars_memo).
BlStation make_bl_station_memo(double xi, double ue, double theta, double dstar, double dw, double ctau,
                               double ampl, FlowType flow, double re, double msq, bl::StationVarsMemo& memo) {
    BlStation s = station_inputs(xi, ue, theta, dstar, dw, ctau, ampl, flow);
    bl::compute_station_vars_memo(s, flow, msq, re, memo);
    return s;
}

}  // namespace

BlStation make_bl_station(double xi, double ue, double theta, double dstar, double dw, double ctau, double ampl,
                          FlowType flow, double re, double msq) {
    BlStation s = station_inputs(xi, ue, theta, dstar, dw, ctau, ampl, flow);
    bl::compute_station_vars(s, flow, msq, re);
    return s;
}

void solve_4x4(Matrix4& a, Vector4& b) {
    for (int k = 0; k < 3; ++k) {
        int p = k;
        for (int r = k + 1; r < 4; ++r) {
            if (std::fabs(a[r][k]) > std::fabs(a[p][k])) p = r;
        }
        if (p != k) {
            std::swap(a[k], a[p]);
            std::swap(b[k], b[p]);
        }
        if (!(std::fabs(a[k][k]) >= 1e-30)) continue;
        for (int j = k + 1; j < 4; ++j) {
            const double ajk = a[j][k];  // the multiplier's numerator, before row j changes
            // Column k below the pivot is read no more (a is destroyed), so
            // only the columns right of it are formed.
            for (int c = k + 1; c < 4; ++c) a[j][c] -= a[k][c] * ajk / a[k][k];
            b[j] -= b[k] * ajk / a[k][k];
        }
    }
    for (int k = 3; k >= 0; --k) {
        if (std::fabs(a[k][k]) < 1e-30) {
            b[k] = 0.0;
            continue;
        }
        double sum = 0.0;
        for (int c = k + 1; c < 4; ++c) sum += a[k][c] * b[c];
        b[k] = (b[k] - sum) / a[k][k];
    }
}

bool store_station(const BlStation& bl, SideStation& station, double d, double ue, double ctau, double ampl,
                   std::size_t i, std::size_t itran, bool wake) {
    const bool turbulent = wake || i + 1 >= itran;
    station.theta = bl.theta;
    station.dstar = d;
    station.dw = (wake && bl.dw > 0.0) ? bl.dw : 0.0;
    station.ue = ue;
    station.mass = d * ue;
    station.ctau = turbulent ? ctau : ampl;
    station.ampl = ampl;
    copy_secondary_values(bl, station);
    station.deriv = bl.deriv;
    station.is_laminar = !turbulent;
    station.is_turbulent = turbulent;
    station.is_wake = wake;
    return !turbulent;
}

namespace {

// The values a march iterates at one station: edge velocity, momentum
// thickness, displacement thickness with the wake gap, shear-lag value and
// amplification exponent.
struct StationValues {
    double ue = 0.0;
    double theta = 0.0;
    double d = 0.0;
    double ctau = 0.0;
    double ampl = 0.0;
};

// What stays fixed while station i of a march is solved.
struct MarchStation {
    std::size_t i = 0;
    bool wake = false;
    double xi = 0.0;
    double dw = 0.0;       // wake gap (0 on surface stations)
    double hkmin = 0.0;    // Hk floor of the station
    bool active = false;   // the transition check runs at this station
};

MarchStation march_station(const March& m, std::size_t i) {
    MarchStation at;
    at.i = i;
    at.wake = i > m.iblte;
    at.xi = m.stations[i].xi;
    at.dw = at.wake ? m.stations[i].dw : 0.0;
    at.hkmin = hk_min(at.wake);
    at.active = check_active(m, i);
    return at;
}

// Similarity estimate at station 1 that starts the direct/inverse march:
// theta = sqrt(0.45 x1 / (6 u1 re)), dstar = 2.2 theta, ctau 0.03, ampl 0.
StationValues similarity_start(const SideStation& s1, double re) {
    StationValues v;
    const double x1 = std::fmax(s1.xi, 1e-12);
    const double u1 = std::fmax(std::fabs(s1.ue), 1e-6);
    v.theta = std::fmax(std::sqrt(std::fmax(0.45 * x1 / (6.0 * u1 * re), 0.0)), 1e-12);
    v.d = 2.2 * v.theta;
    v.ctau = 0.03;
    v.ampl = 0.0;
    return v;
}

// The Newton iteration of one station of the direct/inverse march: with ue
// prescribed until the trial Hk reaches the separation bound, then with Hk
// prescribed and ue free. Returns the last relative change.
double iterate_direct_inverse(March& m, const MarchStation& at, StationValues& v) {
    const std::size_t i = at.i;
    const std::size_t iblte = m.iblte;
    const bool wake = at.wake;
    const double xi = at.xi;
    const double dw = at.dw;
    const double re = m.re;
    auto& [ue, theta, d, ctau, ampl] = v;

    bool direct = true;
    double hk_target = 0.0;
    double dmax = 0.0;
    for (int k = 0; k < kIterations; ++k) {
        const FlowType flow = flow_of(i, iblte, m.itran);
        BlStation s = make_bl_station(xi, ue, theta, std::fmax(d - dw, 1e-12), dw, ctau, ampl, flow, re);
        if (at.active) {
            run_check(m, i, s, ampl, false);
            if (m.tc.transition && ctau <= 0.0) ctau = 0.03;
            const FlowType now = flow_of(i, iblte, m.itran);
            if (now != flow) s = make_bl_station(xi, ue, theta, std::fmax(d - dw, 1e-12), dw, ctau, ampl, now, re);
        }
        Matrix4 a;
        Vector4 x{};
        station_rows(m, i, s, a, x);
        const bool turb = i + 1 >= m.itran;

        if (direct) {
            a[3] = {0.0, 0.0, 0.0, 1.0};
            x[3] = 0.0;
            solve_4x4(a, x);
            const double s0 = turb ? std::fmax(ctau, 1e-12) : 10.0;
            dmax = std::fmax(std::fmax(std::fabs(x[1]) / std::fmax(theta, 1e-12),
                                       std::fabs(x[2]) / std::fmax(d, 1e-12)),
                             std::fabs(x[0]) / s0);
            const double rlx = relaxation(dmax);
            // station 1 (the similarity station) and the first wake station stay direct
            if (i != 1 && i != iblte + 1) {
                const double sw = turb ? 2.5 : 3.8;
                const double hkt = bl::hkin((d + rlx * x[2]) / std::fmax(theta + rlx * x[1], 1e-12), 0.0).hk;
                if (hkt >= sw) {
                    // too close to separation for a prescribed ue: prescribe Hk instead
                    hk_target = inverse_target(m, i, xi, wake);
                    direct = false;
                    continue;
                }
            }
            if (turb) ctau += rlx * x[0];
            theta += rlx * x[1];
            d += rlx * x[2];
        } else {
            a[3] = {0.0, s.deriv.hk_h * s.deriv.h_theta, s.deriv.hk_h * s.deriv.h_dstar, 0.0};
            x[3] = hk_target - s.hk;
            solve_4x4(a, x);
            dmax = std::fmax(std::fmax(std::fabs(x[1]) / std::fmax(theta, 1e-12),
                                       std::fabs(x[2]) / std::fmax(d, 1e-12)),
                             std::fabs(x[3]) / std::fmax(std::fabs(ue), 1e-6));
            if (turb) dmax = std::fmax(dmax, std::fabs(x[0]) / std::fmax(ctau, 1e-12));
            const double rlx = relaxation(dmax);
            if (turb) ctau += rlx * x[0];
            theta += rlx * x[1];
            d += rlx * x[2];
            ue += rlx * x[3];
        }
        if (turb) ctau = shear_clamp(ctau);
        hk_floor(d, theta, dw, at.hkmin);
        if (dmax <= 1e-5) break;
    }
    return dmax;
}

// Restart values of station i, whose iteration did not converge, from the
// stored previous station p: on the surface theta and dstar of p scaled by
// sqrt(xi / xi_p); on the first wake station the trailing-edge combination,
// ctau included; further down the wake theta of p, with dstar relaxed from
// p's toward it over 10 dstar_p. ctau is 0.05 on the transition station and
// p's value behind it. The edge velocity is each march's own.
void restart_from_previous(const March& m, const MarchStation& at, StationValues& v) {
    const std::size_t i = at.i;
    const SideStation& p = m.stations[i - 1];
    const double xi = at.xi;
    double& theta = v.theta;
    double& d = v.d;
    double& ctau = v.ctau;
    if (!at.wake) {
        const double sc = std::sqrt(xi / std::fmax(p.xi, 1e-12));
        theta = p.theta * sc;
        d = p.dstar * sc;
    } else if (i == m.iblte + 1) {
        ctau = m.te.cte;
        theta = m.te.tte;
        d = m.te.dte;
    } else {
        theta = p.theta;
        const double r = (xi - p.xi) / (10.0 * std::fmax(p.dstar, 1e-12));
        d = (p.dstar + theta * r) / (1.0 + r);
    }
    if (m.itran == i + 1) {
        ctau = 0.05;
    } else if (m.itran < i + 1) {
        ctau = p.ctau;
    }
}

// The transition check of a restarted station on its restart values, where
// the station checks.
void check_restarted(March& m, const MarchStation& at, StationValues& v) {
    if (!at.active) return;
    const BlStation s = make_bl_station(at.xi, v.ue, v.theta, std::fmax(v.d - at.dw, 1e-12), at.dw, v.ctau, v.ampl,
                                        flow_of(at.i, m.iblte, m.itran), m.re, m.msq);
    run_check(m, at.i, s, v.ampl, true);
}

// A station of the direct/inverse march that did not converge restarts from
// the stored previous station, with ue the mean of its neighbours' stored
// values (its own at the last station), and a shear-lag value where the check
// finds transition without one.
void restart_direct_inverse(March& m, const MarchStation& at, StationValues& v) {
    const std::size_t i = at.i;
    restart_from_previous(m, at, v);
    v.ue = m.stations[i].ue;
    if (i + 1 < m.nbl) v.ue = 0.5 * (m.stations[i - 1].ue + m.stations[i + 1].ue);
    check_restarted(m, at, v);
    if (at.active && m.tc.transition && v.ctau <= 0.0) v.ctau = 0.03;
}

// Start values of station i of the mixed-mode march from its stored record:
// dstar no lower than the Hk floor allows; ampl from the slot on the stations
// stored laminar, ctau from it (0.03 where it is not positive) on the others.
void mixed_start(const March& m, const MarchStation& at, StationValues& v) {
    const SideStation& stored = m.stations[at.i];
    v.ue = stored.ue;
    v.theta = stored.theta;
    v.d = std::fmax(stored.dstar - at.dw, v.theta * at.hkmin) + at.dw;
    if (at.i + 1 < m.itran_old) {
        v.ampl = stored.ctau;
        v.ctau = 0.03;
    } else {
        v.ctau = stored.ctau > 0.0 ? stored.ctau : 0.03;
    }
}

// The references of the fourth equation of a station of the mixed-mode march.
struct HkUeRelation {
    double ue_ref = 0.0;
    double hk_ref = 0.0;
    double own_hk_ref = 0.0;        // the station's own starting Hk
    bool borrowed_hk_ref = false;   // hk_ref is the previous station's Hk
    double weight = 0.0;            // weight of the ue term
};

// On the first pass of station i: the references from the trial station s,
// hk_ref borrowed from the previous station where the station is laminar again
// where the stored solution was turbulent, and ctau of a station stored
// laminar set for the transition found at it or before it. On later passes
// the own Hk comes back as reference where the options ask for it.
void set_references(const March& m, const MarchStation& at, const MarchOptions& options, int k,
                    const BlStation& s, HkUeRelation& rel, double& ctau) {
    const std::size_t i = at.i;
    const std::size_t itran_old = m.itran_old;
    const std::span<SideStation> stations = m.stations;
    if (k == 0) {
        rel.ue_ref = s.ue;
        rel.hk_ref = s.hk;
        rel.own_hk_ref = s.hk;
        if (i + 1 < m.itran && i + 1 >= itran_old && i >= 2) {
            // laminar again where the stored solution was turbulent: aim at the previous station's Hk
            const SideStation& p = stations[i - 1];
            rel.hk_ref = bl::hkin(p.dstar / std::fmax(p.theta, 1e-12), 0.0).hk;
            rel.borrowed_hk_ref = true;
        }
        if (i + 1 < itran_old) {
            if (m.has_tc) {
                ctau = 0.03;
            } else if (m.transition_found || m.te_passed) {
                ctau = stations[i - 1].ctau;
            }
        }
    } else if (options.own_hk_reference_on_return && rel.borrowed_hk_ref && i + 1 >= m.itran) {
        // turbulent again, as stored: the previous (laminar) station's Hk is no reference for it
        rel.hk_ref = rel.own_hk_ref;
        rel.borrowed_hk_ref = false;
    }
}

// Fourth row of the station's system on pass k: ue held at its reference
// (fixed_ue), else Hk tied to ue by the weighted relation
// hk_ref^2 (Hk/hk_ref - 1) + weight (ue/ue_ref - 1) = 0, the weight formed on
// the first 15 passes from the ue change of a unit Hk-ue relation.
void hk_ue_row(const BlStation& s, int k, bool fixed_ue, HkUeRelation& rel, Matrix4& a, Vector4& x) {
    const double ue_ref = rel.ue_ref;
    const double hk_ref = rel.hk_ref;
    double& weight = rel.weight;
    if (fixed_ue) {
        a[3] = {0.0, 0.0, 0.0, 1.0};
        x[3] = ue_ref - s.ue;
    } else {
        const double ca = s.deriv.hk_h * s.deriv.h_theta;
        const double cb = s.deriv.hk_h * s.deriv.h_dstar;
        const double u = std::fmax(std::fabs(ue_ref), 1e-6);
        if (k <= 14) {
            // weight from the ue change of a unit Hk-ue relation
            Matrix4 a2 = a;
            Vector4 x2 = x;
            a2[3] = {0.0, ca, cb, 1.0};
            x2[3] = 1.0;
            solve_4x4(a2, x2);
            const double p = 1000.0 * x2[3] * hk_ref / u;
            weight = k < 5 ? p : 0.5 * (weight + p);
        }
        a[3] = {0.0, hk_ref * ca, hk_ref * cb, weight / u};
        x[3] = -(hk_ref * hk_ref) * (s.hk / hk_ref - 1.0) - weight * (s.ue / u - 1.0);
    }
}

// The Newton iteration of one station of the mixed-mode march, with ue free
// but tied to Hk (held at station 1 and at the first wake station). Returns
// the last relative change.
double iterate_mixed(March& m, const MarchStation& at, const MarchOptions& options, StationValues& v) {
    const std::size_t i = at.i;
    const std::size_t iblte = m.iblte;
    const double xi = at.xi;
    const double dw = at.dw;
    const double re = m.re;
    auto& [ue, theta, d, ctau, ampl] = v;
    const bool fixed_ue = i == 1 || i == iblte + 1;

    HkUeRelation rel;
    double dmax = 0.0;
    for (int k = 0; k < kIterations; ++k) {
        const FlowType flow = flow_of(i, iblte, m.itran);
        // The first trial is the stored station as the update left it, whose
        // record the memo then holds.
        BlStation s = k == 0 && i < m.memo.size()
                          ? make_bl_station_memo(xi, ue, theta, std::fmax(d - dw, 1e-12), dw, ctau, ampl, flow, re,
                                                 m.msq, m.memo[i])
                          : make_bl_station(xi, ue, theta, std::fmax(d - dw, 1e-12), dw, ctau, ampl, flow, re, m.msq);
        if (at.active) {
            run_check(m, i, s, ampl, false);
            const FlowType now = flow_of(i, iblte, m.itran);
            // The station's secondary values do not depend on ampl: with
            // the same flow type the rebuilt station differs only in it.
            if (now == flow)
                s.ampl = ampl;
            else
                s = make_bl_station(xi, ue, theta, std::fmax(d - dw, 1e-12), dw, ctau, ampl, now, re, m.msq);
        }
        Matrix4 a;
        Vector4 x{};
        station_rows(m, i, s, a, x);
        set_references(m, at, options, k, s, rel, ctau);
        hk_ue_row(s, k, fixed_ue, rel, a, x);

        solve_4x4(a, x);
        const bool turb = i + 1 >= m.itran;
        dmax = std::fmax(std::fmax(std::fabs(x[3]) / std::fmax(std::fabs(ue), 1e-6),
                                   std::fabs(x[1]) / std::fmax(theta, 1e-12)),
                         std::fabs(x[2]) / std::fmax(d, 1e-12));
        if (turb) dmax = std::fmax(dmax, std::fabs(x[0]) / (10.0 * std::fmax(ctau, 1e-12)));
        const double rlx = relaxation(dmax);
        trace_iteration(m, i, k, theta, d, ctau, ue, ampl, dmax, rlx, x);

        ue += rlx * x[3];
        theta += rlx * x[1];
        d += rlx * x[2];
        if (!turb) {
            ampl += rlx * x[0];
        } else {
            ctau = shear_clamp(ctau + rlx * x[0]);
        }
        hk_floor(d, theta, dw, at.hkmin);
        if (dmax <= 5e-6) break;
    }
    return dmax;
}

// A station of the mixed-mode march that did not converge restarts from the
// stored previous station, with its ue (the trailing-edge station's on the
// first wake station).
void restart_mixed(March& m, const MarchStation& at, StationValues& v) {
    const std::size_t i = at.i;
    restart_from_previous(m, at, v);
    v.ue = i == m.iblte + 1 ? m.stations[m.iblte].ue : m.stations[i - 1].ue;
    check_restarted(m, at, v);
}

}  // namespace

MarchResult mrchue(std::span<SideStation> stations, const MarchSide& side, const MarchFlow& flow) {
    const std::size_t nbl = side.nbl;
    const std::size_t iblte = side.iblte;
    if (nbl < 2) return {iblte, 0.0};
    March m = start_march(stations, side, flow);
    StationValues v = similarity_start(stations[1], flow.re);
    for (std::size_t i = 1; i < nbl; ++i) {
        const MarchStation at = march_station(m, i);
        v.ue = stations[i].ue;
        if (i == iblte + 1) {
            m.te = te_combination(stations[iblte], side.te_other, side.te_gap_normal);
            v.theta = m.te.tte;
            v.d = m.te.dte;
        }
        m.has_tc = false;
        const double dmax = iterate_direct_inverse(m, at, v);
        if (dmax > 0.1 && i > 2) restart_direct_inverse(m, at, v);
        finish_station(m, i, at.xi, v.ue, v.theta, v.d, at.dw, v.ctau, v.ampl);
    }
    return {m.itran, m.xi_tr, m.te_forcing};
}

MarchResult march_mixed_mode(std::span<SideStation> stations, const MarchSide& side, std::size_t itran_old,
                             const MarchFlow& flow, double msq, const MarchOptions& options,
                             std::span<bl::StationVarsMemo> memo) {
    const std::size_t nbl = side.nbl;
    const std::size_t iblte = side.iblte;
    if (nbl < 2) return {iblte, 0.0};
    March m = start_march(stations, side, flow);
    m.msq = msq;
    m.mixed = true;
    m.itran_old = itran_old;
    m.hold_transition = options.hold_transition;
    m.memo = memo;

    StationValues v;
    v.ampl = stations[1].ctau;
    v.ctau = 0.03;
    for (std::size_t i = 1; i < nbl; ++i) {
        const MarchStation at = march_station(m, i);
        mixed_start(m, at, v);
        if (i == iblte + 1) m.te = te_combination(stations[iblte], side.te_other, side.te_gap_normal);
        m.has_tc = false;
        m.held_here = false;
        const double dmax = iterate_mixed(m, at, options, v);
        if (dmax > 0.1 && i > 2) restart_mixed(m, at, v);
        finish_station(m, i, at.xi, v.ue, v.theta, v.d, at.dw, v.ctau, v.ampl);
    }
    return {m.itran, m.xi_tr, m.te_forcing};
}

}  // namespace kestrane::dorvo
