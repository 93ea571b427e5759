/*
 * Builds the local Newton system of one boundary-layer interval between two stations: three
 * residual rows (amplification or shear lag, momentum, shape parameter), each with five Jacobian
 * columns per station. bldif computes the shared interval logarithms, upwind weight and Hk
 * sensitivities once, then hands them to the row builders, which write into a single
 * IntervalSystem. Residuals are stored negated in vsrez, and station 1 and station 2 derivatives
 * go to VS1 and VS2. Judging by the derivatives, the columns are ampl-or-ctau, theta, dstar, ue
 * and xi. similarity_station_system reuses bldif for the first station, where both ends are the
 * same unknowns.
 */
#include "bl/bldif.hpp"

#include <cmath>
#include <string>

#include "bl/closures.hpp"
#include "core/runtime/diag.hpp"

namespace kestrane::bl {

namespace {

// Logarithmic differences of the interval; d switches their derivatives off
// at the similarity station.
struct IntervalLogs {
    double lx, ulog, lt, lh, d;
};

IntervalLogs interval_logs(const BlStation& s1, const BlStation& s2, bool simi) {
    // At the similarity station the xi and ue log ratios are taken as 1 and the theta and hs log
    // ratios as 0. Setting d to 0 drops every sign[i]*lg.d term, which would otherwise
    // differentiate log ratios that are not formed.
    if (simi) return {1.0, 1.0, 0.0, 0.0, 0.0};
    return {std::log(s2.xi / std::fmax(s1.xi, 1e-20)), std::log(s2.ue / std::fmax(s1.ue, 1e-20)),
            std::log(s2.theta / std::fmax(s1.theta, 1e-20)), std::log(s2.hs / std::fmax(s1.hs, 1e-20)),
            1.0};
}

// Station quantities shared by the rows: Hk sensitivities to theta and dstar.
struct StationHk {
    double hk_t, hk_d;
};

// Hk depends on theta and dstar only through H, so each sensitivity is the chain rule dH/dtheta *
// dHk/dH (or dH/dstar * dHk/dH).
StationHk station_hk(const BlStation& s) { return {s.deriv.h_theta * s.deriv.hk_h, s.deriv.h_dstar * s.deriv.hk_h}; }

// Intermediate values of the shear-lag row, kept together so that they can be
// reported as one group.
struct ShearLagTerms {
    double sa, cqa, hka, cfa, usa, rta, dea, da, ald;
    double hkc, hkc_hka, hr, uq, scc, slog, dxi;
    double term1, term2, term3, rezc;
};

// Residual is ampl2 - ampl1 - ax*dx, with ax the interval amplification rate. rt's derivatives are
// taken as rt/theta and rt/ue, i.e. rt is treated as proportional to both.
void laminar_amplification_row(const BlStation& s1, const BlStation& s2, bool simi, double ncrit,
                               const StationHk k[2], IntervalSystem& r) {
    if (simi) {
        // Similarity case: the residual -ampl2 with a unit VS2 diagonal lets the update set the
        // first-station amplification to zero.
        r.vsrez[0] = -s2.ampl;
        r.VS1[0] = {0.0, 0.0, 0.0, 0.0, 0.0};
        r.VS2[0] = {1.0, 0.0, 0.0, 0.0, 0.0};
        return;
    }
    const IntervalAmplification a = interval_amplification_rate(
        s1.hk, s1.theta, s1.rt, s1.ampl, s2.hk, s2.theta, s2.rt, s2.ampl, ncrit);
    const double dx = s2.xi - s1.xi;
    const double rez = s2.ampl - s1.ampl - a.ax * dx;
    r.vsrez[0] = -rez;

    r.VS1[0][0] = -1.0 - a.ax_a1 * dx;
    r.VS1[0][1] = -dx * (a.ax_hk1 * k[0].hk_t + a.ax_t1 + a.ax_rt1 * s1.rt / std::fmax(s1.theta, 1e-12));
    r.VS1[0][2] = -dx * a.ax_hk1 * k[0].hk_d;
    r.VS1[0][3] = -dx * a.ax_rt1 * s1.rt / std::fmax(s1.ue, 1e-12);
    // Column 4 is d/dxi1 of -ax*(xi2 - xi1), which gives +ax; station 2 gets -ax. The rate's own
    // dependence on xi is not included.
    r.VS1[0][4] = a.ax;

    r.VS2[0][0] = 1.0 - a.ax_a2 * dx;
    r.VS2[0][1] = -dx * (a.ax_hk2 * k[1].hk_t + a.ax_t2 + a.ax_rt2 * s2.rt / std::fmax(s2.theta, 1e-12));
    r.VS2[0][2] = -dx * a.ax_hk2 * k[1].hk_d;
    r.VS2[0][3] = -dx * a.ax_rt2 * s2.rt / std::fmax(s2.ue, 1e-12);
    r.VS2[0][4] = -a.ax;
}

// Residual = scc*(cqa - ald*sa)*dxi - 2*dea*log(ctau2/ctau1) + 2*dea*(uq*dxi - ulog). sa, cqa, hka
// and cfa are upwind-weighted by w; usa, rta, dea and da are plain means. The terms are returned
// so trace_shear_lag can print them.
ShearLagTerms shear_lag_row(const BlStation& s1, const BlStation& s2, FlowType flow,
                            const IntervalLogs& lg, const UpwindWeight& uw, const StationHk k[2],
                            IntervalSystem& r) {
    const bool wake = flow == FlowType::Wake;
    const double w = uw.w;
    const double w1 = 1.0 - w;
    ShearLagTerms t{};

    // upwinded and mean quantities of the interval
    t.sa = w1 * s1.ctau + w * s2.ctau;
    t.cqa = w1 * s1.cq + w * s2.cq;
    t.hka = w1 * s1.hk + w * s2.hk;
    t.cfa = w1 * s1.cf + w * s2.cf;
    t.usa = 0.5 * (s1.us + s2.us);
    t.rta = 0.5 * (s1.rt + s2.rt);
    t.dea = 0.5 * (s1.de + s2.de);
    t.da = std::fmax(0.5 * (s1.dstar + s2.dstar), 1e-10);
    t.ald = wake ? 0.9 : 1.0;

    // equilibrium velocity-gradient term; hkc's dependence on rta is not differentiated
    t.hkc_hka = 1.0;
    if (wake) {
        t.hkc = t.hka - 1.0;
    } else {
        // Example: hka=1.4 and rta=200 give 0.4 - 0.09 = 0.31. With hka=1.05 and rta=100 the
        // result is -0.13, so it is clamped to 0.01 and its derivative zeroed.
        t.hkc = t.hka - 1.0 - 18.0 / std::fmax(t.rta, 1.0);
        if (t.hkc < 0.01) {
            t.hkc = 0.01;
            t.hkc_hka = 0.0;
        }
    }
    t.hr = t.hkc / (t.ald * 6.7 * t.hka);
    t.uq = (0.5 * t.cfa - t.hr * t.hr) / (0.75 * t.da);
    t.scc = 7.464799999999999 / (1.0 + t.usa);
    // Only ctau1 is floored, so ctau2 must be positive for the log.
    t.slog = std::log(s2.ctau / std::fmax(s1.ctau, 1e-20));
    t.dxi = s2.xi - s1.xi;

    t.term1 = t.scc * (t.cqa - t.ald * t.sa) * t.dxi;
    t.term2 = -2.0 * t.dea * t.slog;
    t.term3 = 2.0 * t.dea * (t.uq * t.dxi - lg.ulog);
    t.rezc = t.term1 + t.term2 + t.term3;
    r.vsrez[0] = -t.rezc;

    // partial sensitivities of the residual
    const double z_sa = -t.ald * t.scc * t.dxi;
    const double z_cqa = t.scc * t.dxi;
    const double z_cfa = 2.0 * t.dea * t.dxi * 0.5 / (0.75 * t.da);
    const double z_hka = 2.0 * t.dea * t.dxi * (-2.0 * t.hr / (0.75 * t.da)) *
                         (t.hkc_hka / (t.ald * 6.7 * t.hka) - t.hr / t.hka);
    const double z_usa = -(t.cqa - t.ald * t.sa) * t.scc / (1.0 + t.usa) * t.dxi;
    const double z_dea = 2.0 * (t.uq * t.dxi - lg.ulog - t.slog);
    const double z_da = -2.0 * t.dea * t.dxi * t.uq / t.da;
    // Derivative through the upwind weight: each weighted mean changes by (q2 - q1) per unit w. It
    // is later multiplied by w_hk[i]*hk sensitivity for each station.
    const double z_w = (s2.hk - s1.hk) * z_hka + (s2.cf - s1.cf) * z_cfa + (s2.ctau - s1.ctau) * z_sa +
                       (s2.cq - s1.cq) * z_cqa;
    const double z_dxi = t.scc * (t.cqa - t.ald * t.sa) + 2.0 * t.dea * t.uq;

    const BlStation* st[2] = {&s1, &s2};
    const double wi[2] = {w1, w};
    const double w_hk[2] = {uw.w_hk1, uw.w_hk2};
    const double sign[2] = {-1.0, 1.0};
    for (int i = 0; i < 2; ++i) {
        const BlStation& s = *st[i];
        auto& row = (i == 0) ? r.VS1[0] : r.VS2[0];
        // The ctau column combines the upwinded sa term with d(-2*dea*slog)/dctau_i =
        // ±2*dea/ctau_i, negative for station 2.
        row[0] = wi[i] * z_sa - sign[i] * (2.0 * t.dea / std::fmax(s.ctau, 1e-20));
        row[1] = wi[i] * z_hka * k[i].hk_t +
                 wi[i] * z_cfa * (s.deriv.cf_hk * k[i].hk_t + s.deriv.cf_rt * s.rt / std::fmax(s.theta, 1e-12)) +
                 wi[i] * z_cqa * s.deriv.cq_theta + 0.5 * z_usa * s.deriv.us_theta + 0.5 * z_dea * s.deriv.de_theta +
                 z_w * w_hk[i] * k[i].hk_t;
        // Mean quantities (usa, dea, da) contribute half their partial to each station, which is
        // why these terms carry 0.5 and no weight wi. The da floor is not differentiated.
        row[2] = wi[i] * z_hka * k[i].hk_d + wi[i] * z_cfa * (s.deriv.cf_hk * k[i].hk_d) +
                 wi[i] * z_cqa * s.deriv.cq_dstar + 0.5 * z_usa * s.deriv.us_dstar + 0.5 * z_dea * s.deriv.de_dstar +
                 z_w * w_hk[i] * k[i].hk_d + 0.5 * z_da;
        row[3] = wi[i] * z_cfa * s.deriv.cf_rt * s.rt / std::fmax(s.ue, 1e-12) + wi[i] * z_cqa * s.deriv.cq_ue +
                 0.5 * z_usa * s.deriv.us_ue - sign[i] * (2.0 * t.dea / s.ue);
        row[4] = sign[i] * z_dxi;
    }
    return t;
}

// Residual = lt + (H + 2 - M² + Hw)*ulog - 0.5*lx*cfx. In cfx the station values cf*xi/theta count
// a quarter each and the midpoint cf*xa/ta counts half. Wake intervals leave the midpoint cf at
// zero.
void momentum_row(const BlStation& s1, const BlStation& s2, FlowType flow, double msq,
                  const IntervalLogs& lg, const StationHk k[2], IntervalSystem& r) {
    // skin friction at the interval midpoint
    const double hkm = 0.5 * (s1.hk + s2.hk);
    const double rtm = 0.5 * (s1.rt + s2.rt);
    ClosureValue cfm{};
    if (flow == FlowType::Laminar) {
        cfm = laminar_skin_friction(hkm, rtm);
    } else if (flow == FlowType::Turbulent) {
        const ClosureValue ct = turbulent_skin_friction(hkm, rtm, msq);
        const ClosureValue cl = laminar_skin_friction(hkm, rtm);
        // The larger of laminar and turbulent midpoint friction is taken whole, derivatives
        // included.
        cfm = (cl.value > ct.value) ? cl : ct;
    }

    const double xa = 0.5 * (s1.xi + s2.xi);
    const double ta = 0.5 * (s1.theta + s2.theta);
    const double ha = 0.5 * (s1.h + s2.h);
    const double hwa = 0.5 * (s1.dw / std::fmax(s1.theta, 1e-20) + s2.dw / std::fmax(s2.theta, 1e-20));
    const double cfx = 0.25 * (s1.cf * s1.xi / s1.theta + s2.cf * s2.xi / s2.theta) + 0.5 * cfm.value * xa / ta;
    const double btmp = ha + 2.0 - msq + hwa;
    const double rez = lg.lt + btmp * lg.ulog - 0.5 * lg.lx * cfx;
    r.vsrez[1] = -rez;

    const double z_cfx = -0.5 * lg.lx;
    const double z_cfm = 0.5 * (xa / ta) * z_cfx;
    const double cfx_ta = -0.5 * cfm.value * xa / (ta * ta);

    const BlStation* st[2] = {&s1, &s2};
    const double sign[2] = {-1.0, 1.0};
    for (int i = 0; i < 2; ++i) {
        const BlStation& s = *st[i];
        auto& row = (i == 0) ? r.VS1[1] : r.VS2[1];
        const double z_cf = 0.25 * (s.xi / s.theta) * z_cfx;
        const double cfx_t = 0.5 * cfx_ta - 0.25 * s.cf * s.xi / (s.theta * s.theta);
        const double hwa_t = -s.dw / std::fmax(s.theta * s.theta, 1e-30);
        const double tf = std::fmax(s.theta, 1e-12);
        const double uf = std::fmax(s.ue, 1e-10);
        // The momentum equation does not involve ampl or ctau.
        row[0] = 0.0;
        row[1] = z_cf * (s.deriv.cf_hk * k[i].hk_t + s.deriv.cf_rt * s.rt / tf) +
                 z_cfm * (0.5 * cfm.d_hk * k[i].hk_t + 0.5 * cfm.d_rt * s.rt / tf) + 0.5 * lg.ulog * s.deriv.h_theta +
                 0.5 * lg.ulog * hwa_t + z_cfx * cfx_t + sign[i] * (lg.d / s.theta);
        row[2] = z_cf * s.deriv.cf_hk * k[i].hk_d + 0.5 * z_cfm * cfm.d_hk * k[i].hk_d +
                 0.5 * lg.ulog * s.deriv.h_dstar;
        row[3] = z_cf * s.deriv.cf_rt * s.rt / uf + 0.5 * z_cfm * cfm.d_rt * s.rt / uf + sign[i] * (lg.d * btmp / uf);
        // xi enters through cfx (cf*xi/theta and the midpoint xa) and through lx, whose derivative
        // is ∓d/xi.
        row[4] = z_cfx * (0.25 * s.cf / s.theta + 0.25 * cfm.value / ta) - sign[i] * (0.5 * lg.d * cfx / s.xi);
    }
}

// Residual = lx*(0.5*cfxu - dix) + ulog*(2*hc/hs + 1 - H - Hw) + lh. cf*xi/theta and di*xi/theta
// are upwind-weighted by w; hs, hc, H and Hw are plain means.
void shape_row(const BlStation& s1, const BlStation& s2, const IntervalLogs& lg, const UpwindWeight& uw,
               const StationHk k[2], IntervalSystem& r) {
    const double w = uw.w;
    const double w1 = 1.0 - w;
    const double hsa = 0.5 * (s1.hs + s2.hs);
    const double hca = 0.5 * (s1.hc + s2.hc);
    const double ha = 0.5 * (s1.h + s2.h);
    const double hwa = 0.5 * (s1.dw / std::fmax(s1.theta, 1e-20) + s2.dw / std::fmax(s2.theta, 1e-20));
    const double xot1 = s1.xi / s1.theta;
    const double xot2 = s2.xi / s2.theta;
    const double cfxu = w1 * s1.cf * xot1 + w * s2.cf * xot2;
    const double dix = w1 * s1.di * xot1 + w * s2.di * xot2;
    const double btmp2 = 2.0 * hca / hsa + 1.0 - ha - hwa;
    const double rez = lg.lx * (0.5 * cfxu - dix) + lg.ulog * btmp2 + lg.lh;
    r.vsrez[2] = -rez;

    const double z_w2 = lg.lx * (0.5 * (s2.cf * xot2 - s1.cf * xot1) - (s2.di * xot2 - s1.di * xot1));
    const double z_hs_common = -hca * lg.ulog / (hsa * hsa);
    // Each station's hs sensitivity combines the btmp2 term with the lh = log(hs2/hs1) term. The
    // lh part is switched off by d at similarity, and hs is floored at 0.01 there.
    const double z_hs[2] = {z_hs_common - lg.d / std::fmax(s1.hs, 0.01), z_hs_common + lg.d / std::fmax(s2.hs, 0.01)};
    const double z_hca = 2.0 * lg.ulog / hsa;
    const double slope = 0.5 * cfxu - dix;

    const BlStation* st[2] = {&s1, &s2};
    const double wi[2] = {w1, w};
    const double w_hk[2] = {uw.w_hk1, uw.w_hk2};
    const double xot[2] = {xot1, xot2};
    const double sign[2] = {-1.0, 1.0};
    for (int i = 0; i < 2; ++i) {
        const BlStation& s = *st[i];
        auto& row = (i == 0) ? r.VS1[2] : r.VS2[2];
        const double z_cf = 0.5 * lg.lx * wi[i] * xot[i];
        const double z_di = -lg.lx * wi[i] * xot[i];
        // Sensitivity to xi/theta: converted to the theta column by -xot/theta and to the xi
        // column by 1/theta.
        const double z_xot = wi[i] * (0.5 * lg.lx * s.cf - lg.lx * s.di);
        const double hwa_t = -s.dw / std::fmax(s.theta * s.theta, 1e-30);
        const double tf = std::fmax(s.theta, 1e-12);
        const double uf = std::fmax(s.ue, 1e-12);
        // Only dissipation depends on ampl/ctau in this row.
        row[0] = z_di * s.deriv.di_ctau;
        row[1] = z_w2 * w_hk[i] * k[i].hk_t + 0.5 * (z_hca * s.deriv.hc_hk * k[i].hk_t - lg.ulog * s.deriv.h_theta) +
                 z_di * s.deriv.di_theta + z_cf * (s.deriv.cf_hk * k[i].hk_t + s.deriv.cf_rt * s.rt / tf) +
                 z_hs[i] * (s.deriv.hs_hk * k[i].hk_t + s.deriv.hs_rt * s.rt / tf) - 0.5 * lg.ulog * hwa_t -
                 z_xot * xot[i] / s.theta;
        row[2] = z_w2 * w_hk[i] * k[i].hk_d + 0.5 * (z_hca * s.deriv.hc_hk * k[i].hk_d - lg.ulog * s.deriv.h_dstar) +
                 z_di * s.deriv.di_dstar + z_cf * s.deriv.cf_hk * k[i].hk_d + z_hs[i] * s.deriv.hs_hk * k[i].hk_d;
        row[3] = z_di * s.deriv.di_ue + z_cf * s.deriv.cf_rt * s.rt / uf + z_hs[i] * s.deriv.hs_rt * s.rt / uf +
                 sign[i] * (lg.d * btmp2 / s.ue);
        row[4] = z_xot / s.theta + sign[i] * (lg.d * slope / s.xi);
    }
}

// The shear-lag row's terms, for intervals whose lag |CQA - SA| lies in (0.03, 0.1).
void trace_shear_lag(const BlStation& s1, const BlStation& s2, const IntervalLogs& lg, const ShearLagTerms& t,
                     double vsrez0) {
    const double diff = std::fabs(t.cqa - t.sa);
    // Reports only when the lag |cqa - sa| is strictly between 0.03 and 0.1 and the
    // KESTRANE_REZC_DEBUG switch is on.
    if (!(diff > 0.03 && diff < 0.1) || !core::switch_on("KESTRANE_REZC_DEBUG")) return;
    using core::fmt_e;
    using core::fmt_f;
    std::string out = "[REZC DEBUG] x=" + fmt_f(s2.xi, 4) + ", ctau_diff=" + fmt_f(diff, 4) + "\n";
    out += "  SCC=" + fmt_f(t.scc, 6) + ", CQA=" + fmt_f(t.cqa, 6) + ", SA=" + fmt_f(t.sa, 6) + "\n";
    out += "  ALD=" + fmt_f(t.ald, 6) + ", DXI=" + fmt_e(t.dxi, 6) + ", DEA=" + fmt_e(t.dea, 6) + "\n";
    out += "  SLOG=" + fmt_f(t.slog, 6) + ", UQ=" + fmt_f(t.uq, 6) + ", ULOG=" + fmt_f(lg.ulog, 6) + "\n";
    out += "  S1=" + fmt_f(s1.ctau, 6) + ", S2=" + fmt_f(s2.ctau, 6) + ", USA=" + fmt_f(t.usa, 6) + "\n";
    out += "  term1=" + fmt_e(t.term1, 6) + ", term2=" + fmt_e(t.term2, 6) + ", term3=" + fmt_e(t.term3, 6) + "\n";
    out += "  REZC=" + fmt_e(t.rezc, 6) + ", vsrez0=" + fmt_e(vsrez0, 6) + "\n";
    core::trace(out);
}

}  // namespace

// Weight w lies in [0.5, 1): equal Hk gives l=0, e=1 and w=0.5 (a centred average). Example,
// non-wake: hk1=2, hk2=3 give hd=5/9, l=log 2=0.693, lsq=0.480, e=exp(-0.267)=0.766 and w=0.617. A
// larger Hk jump pushes w toward station 2; wake intervals use c=1, so they stay nearer centred.
UpwindWeight upwind_weight(double hk1, double hk2, FlowType flow) {
    const double c = (flow == FlowType::Wake) ? 1.0 : 5.0;
    const double hd = c / (hk2 * hk2);
    const double l = std::log(std::fabs(hk2 - 1.0) / std::fmax(hk1 - 1.0, 1e-6));
    // Capping l² at 15 bounds how small e can get for a given hd.
    const double lsq = std::fmin(l * l, 15.0);
    const double e = std::exp(-lsq * hd);
    UpwindWeight u;
    u.w = 1.0 - 0.5 * e;
    u.w_hk1 = -l * e * hd / std::fmax(hk1 - 1.0, 1e-6);
    u.w_hk2 = l * e * hd / std::fmax(hk2 - 1.0, 1e-6) - (2.0 * hd / hk2) * (0.5 * e * lsq);
    return u;
}

// The first row depends on flow: laminar intervals get amplification, turbulent and wake intervals
// get shear lag. The momentum and shape rows follow for every flow. vs_xt is zeroed because no
// transition-location sensitivity is formed here.
IntervalSystem bldif(const BlStation& st1, const BlStation& st2, FlowType flow, double msq, bool simi,
                     double ncrit) {
    IntervalSystem r;
    const IntervalLogs lg = interval_logs(st1, st2, simi);
    const UpwindWeight uw = upwind_weight(st1.hk, st2.hk, flow);
    const StationHk k[2] = {station_hk(st1), station_hk(st2)};

    if (flow == FlowType::Laminar) {
        laminar_amplification_row(st1, st2, simi, ncrit, k, r);
    } else {
        const ShearLagTerms terms = shear_lag_row(st1, st2, flow, lg, uw, k, r);
        trace_shear_lag(st1, st2, lg, terms, r.vsrez[0]);
    }
    momentum_row(st1, st2, flow, msq, lg, k, r);
    shape_row(st1, st2, lg, uw, k, r);
    r.vs_xt = {0.0, 0.0, 0.0};
    return r;
}

IntervalSystem similarity_station_system(const BlStation& st, FlowType flow, double msq) {
    // Passing the station as both ends with simi=true makes the laminar first row return before
    // ncrit is read, so the 9.0 has no effect there.
    IntervalSystem r = bldif(st, st, flow, msq, true, 9.0);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 5; ++col) {
            // Both ends are the same unknowns, so station 1's derivatives are added into VS2 and
            // VS1 is cleared.
            r.VS2[row][col] += r.VS1[row][col];
            r.VS1[row][col] = 0.0;
        }
    }
    return r;
}

}  // namespace kestrane::bl
