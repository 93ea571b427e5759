#include "bl/transition.hpp"

#include <cmath>

#include "bl/closures.hpp"

namespace kestrane::bl {

namespace {

// The interval as trchek sees it.
struct CheckInput {
    double xi1, xi2, theta1, theta2, dstar1, dstar2, ue1, ue2, hk1, hk2, rt1, rt2, ampl1, ncrit, msq, re;
    double dx;
};

// Weight, interpolated state and rate of one Newton pass at exponent n2.
struct Pass {
    double w;
    double w_n2, w_a1, w_x1, w_x2;  // weight sensitivities
    double theta_t, dstar_t, ue_t;
    double hin;                     // argument handed to hkin at xt
    HkinResult k;                   // hkin at xt (no floor)
    double rt_t;
    IntervalAmplification ia;
};

// Steps a-c of a pass: weight from the natural and forced limits, the state
// at xt and the interval rate from station 1 to xt.
Pass evaluate_pass(const CheckInput& in, double n2, double wf, bool forced_weight) {
    Pass p{};
    const double ncrit = in.ncrit;
    const double dn = std::fmax(n2 - in.ampl1, 1e-20);
    // An upstream exponent already past ncrit would put the natural point
    // upstream of the interval (w < 0), where the state at xt is extrapolated
    // and its theta can turn negative, which takes the closures out of their
    // domain. The point stays at xi1 instead (w = 0), a weight pinned there
    // has no sensitivities.
    const double wn_raw = (n2 <= ncrit) ? 1.0 : (ncrit - in.ampl1) / dn;
    const bool past_ncrit = wn_raw < 0.0;
    const double wn = past_ncrit ? 0.0 : wn_raw;
    const bool natural_governs = wn < wf;
    p.w = natural_governs ? wn : wf;
    if (natural_governs && n2 > ncrit && !past_ncrit) {
        p.w_n2 = -wn / dn;
        p.w_a1 = (wn - 1.0) / dn;
    } else if (!natural_governs && forced_weight) {
        p.w_x1 = (wf - 1.0) / in.dx;
        p.w_x2 = -wf / in.dx;
    }

    const double w1 = 1.0 - p.w;
    p.theta_t = w1 * in.theta1 + p.w * in.theta2;
    p.dstar_t = w1 * in.dstar1 + p.w * in.dstar2;
    p.ue_t = w1 * in.ue1 + p.w * in.ue2;
    p.hin = (p.theta_t > 1e-20) ? p.dstar_t / p.theta_t : w1 * in.hk1 + p.w * in.hk2;
    p.k = hkin(p.hin, in.msq);
    p.rt_t = in.re * p.ue_t * p.theta_t;
    const double nd = (n2 <= ncrit) ? n2 : ncrit;
    p.ia = interval_amplification_rate(in.hk1, in.theta1, in.rt1, in.ampl1, p.k.hk, p.theta_t, p.rt_t, nd,
                                       ncrit);
    return p;
}

// dRES/dN2 of the pass, with the state at xt moving with the weight.
double residual_slope(const CheckInput& in, const Pass& p, const IntervalAmplification& ia, double n2) {
    const double dtt = (in.theta2 - in.theta1) * p.w_n2;
    const double ddt = (in.dstar2 - in.dstar1) * p.w_n2;
    const double dut = (in.ue2 - in.ue1) * p.w_n2;
    const double dhk = p.k.hk_h * (ddt - p.hin * dtt) / std::fmax(p.theta_t, 1e-20);
    const double drt = in.re * (p.ue_t * dtt + p.theta_t * dut);
    const double a2 = (n2 <= in.ncrit) ? ia.ax_a2 : 0.0;
    return 1.0 - in.dx * (a2 + ia.ax_hk2 * dhk + ia.ax_t2 * dtt + ia.ax_rt2 * drt);
}

// Variables of the transition sensitivities, in the order of the xt group.
enum Var { A1, X1, T1, D1, U1, X2, T2, D2, U2, MS, RE, NVAR };

// Fills the tt, dt and ut groups from dw/dv: (q2 - q1) dw/dv plus the own
// weights 1 - w and w.
void fill_state_groups(TransitionCheck& tc, const CheckInput& in, const double wv[NVAR], double w) {
    const double th = in.theta2 - in.theta1;
    const double ds = in.dstar2 - in.dstar1;
    const double ue = in.ue2 - in.ue1;
    const double w1 = 1.0 - w;

    tc.tt_a1 = th * wv[A1];
    tc.tt_x1 = th * wv[X1];
    tc.tt_x2 = th * wv[X2];
    tc.tt_t1 = th * wv[T1] + w1;
    tc.tt_t2 = th * wv[T2] + w;
    tc.tt_d1 = th * wv[D1];
    tc.tt_d2 = th * wv[D2];
    tc.tt_u1 = th * wv[U1];
    tc.tt_u2 = th * wv[U2];
    tc.tt_ms = th * wv[MS];
    tc.tt_re = th * wv[RE];

    tc.dt_a1 = ds * wv[A1];
    tc.dt_x1 = ds * wv[X1];
    tc.dt_x2 = ds * wv[X2];
    tc.dt_t1 = ds * wv[T1];
    tc.dt_t2 = ds * wv[T2];
    tc.dt_d1 = ds * wv[D1] + w1;
    tc.dt_d2 = ds * wv[D2] + w;
    tc.dt_u1 = ds * wv[U1];
    tc.dt_u2 = ds * wv[U2];
    tc.dt_ms = ds * wv[MS];
    tc.dt_re = ds * wv[RE];

    tc.ut_a1 = ue * wv[A1];
    tc.ut_x1 = ue * wv[X1];
    tc.ut_x2 = ue * wv[X2];
    tc.ut_t1 = ue * wv[T1];
    tc.ut_t2 = ue * wv[T2];
    tc.ut_d1 = ue * wv[D1];
    tc.ut_d2 = ue * wv[D2];
    tc.ut_u1 = ue * wv[U1] + w1;
    tc.ut_u2 = ue * wv[U2] + w;
    tc.ut_ms = ue * wv[MS];
    tc.ut_re = ue * wv[RE];
}

// Forced record: xt at the forced position, the state there moving only with
// the interval ends and the own station values.
void forced_record(TransitionCheck& tc, const CheckInput& in, double xforce) {
    const double u = (xforce - in.xi1) / in.dx;
    tc.transition = true;
    tc.forced = true;
    tc.xt = xforce;
    tc.w2 = u;
    tc.w1 = 1.0 - u;

    const double th = in.theta2 - in.theta1;
    const double ds = in.dstar2 - in.dstar1;
    const double ue = in.ue2 - in.ue1;
    tc.tt_x1 = th * (u - 1.0) / in.dx;
    tc.tt_x2 = -th * u / in.dx;
    tc.tt_t1 = 1.0 - u;
    tc.tt_t2 = u;
    tc.dt_x1 = ds * (u - 1.0) / in.dx;
    tc.dt_x2 = -ds * u / in.dx;
    tc.dt_d1 = 1.0 - u;
    tc.dt_d2 = u;
    tc.ut_x1 = ue * (u - 1.0) / in.dx;
    tc.ut_x2 = -ue * u / in.dx;
    tc.ut_u1 = 1.0 - u;
    tc.ut_u2 = u;
}

// Natural record: sensitivities of xt from the implicit dependence of N2 on
// every input, through the residual at fixed N2.
void natural_record(TransitionCheck& tc, const CheckInput& in, const Pass& p, double n2,
                    double hk1_t, double hk1_d, double hk1_ms) {
    const double w = p.w;
    const double w1 = 1.0 - w;
    const double dx = in.dx;
    tc.transition = true;
    tc.forced = false;
    tc.xt = w1 * in.xi1 + w * in.xi2;
    tc.w1 = w1;
    tc.w2 = w;

    const IntervalAmplification ia = interval_amplification_rate(
        in.hk1, in.theta1, in.rt1, in.ampl1, p.k.hk, p.theta_t, p.rt_t, std::fmin(n2, in.ncrit), in.ncrit);
    tc.ax = ia.ax;

    // rate sensitivities to the state at xt
    const double tf = std::fmax(p.theta_t, 1e-20);
    const double ax_tt = ia.ax_t2 + ia.ax_rt2 * in.re * p.ue_t - ia.ax_hk2 * p.k.hk_h * p.hin / tf;
    const double ax_dt = ia.ax_hk2 * p.k.hk_h / tf;
    const double ax_ut = ia.ax_rt2 * in.re * p.theta_t;
    const double axw = (in.theta2 - in.theta1) * ax_tt + (in.dstar2 - in.dstar1) * ax_dt + (in.ue2 - in.ue1) * ax_ut;

    // residual partials at fixed N2
    double res[NVAR];
    res[A1] = -1.0 - dx * (ia.ax_a1 + axw * p.w_a1);
    res[X1] = ia.ax - dx * axw * p.w_x1;
    res[X2] = -ia.ax - dx * axw * p.w_x2;
    res[T1] = -dx * (w1 * ax_tt + ia.ax_t1 + ia.ax_hk1 * hk1_t + ia.ax_rt1 * in.re * in.ue1);
    res[D1] = -dx * (w1 * ax_dt + ia.ax_hk1 * hk1_d);
    res[U1] = -dx * (w1 * ax_ut + ia.ax_rt1 * in.re * in.theta1);
    res[T2] = -dx * w * ax_tt;
    res[D2] = -dx * w * ax_dt;
    res[U2] = -dx * w * ax_ut;
    res[MS] = -dx * (ia.ax_hk2 * p.k.hk_msq + ia.ax_hk1 * hk1_ms);
    res[RE] = -dx * (ia.ax_rt2 * p.ue_t * p.theta_t + ia.ax_rt1 * in.ue1 * in.theta1);

    // xt partials at fixed N2
    double xp[NVAR] = {};
    xp[A1] = dx * p.w_a1;
    xp[X1] = w1 + dx * p.w_x1;
    xp[X2] = w + dx * p.w_x2;

    const double z = residual_slope(in, p, ia, n2);
    const double f = (std::fabs(z) > 1e-20) ? (dx * p.w_n2) / z : 0.0;
    double xv[NVAR];
    for (int v = 0; v < NVAR; ++v) xv[v] = xp[v] - res[v] * f;

    tc.xt_a1 = xv[A1];
    tc.xt_x1 = xv[X1];
    tc.xt_t1 = xv[T1];
    tc.xt_d1 = xv[D1];
    tc.xt_u1 = xv[U1];
    tc.xt_x2 = xv[X2];
    tc.xt_t2 = xv[T2];
    tc.xt_d2 = xv[D2];
    tc.xt_u2 = xv[U2];
    tc.xt_ms = xv[MS];
    tc.xt_re = xv[RE];

    double wv[NVAR];
    for (int v = 0; v < NVAR; ++v) wv[v] = xv[v] / dx;
    wv[X1] = (xv[X1] - w1) / dx;
    wv[X2] = (xv[X2] - w) / dx;
    fill_state_groups(tc, in, wv, w);
}

}  // namespace

TransitionCheck trchek(const BlStation& st1, const BlStation& st2, double ncrit, bool forced, double xforce,
                       double msq, double re) {
    const double xi1 = st1.xi, xi2 = st2.xi;
    const double theta1 = st1.theta, theta2 = st2.theta;
    const double dstar1 = st1.dstar, dstar2 = st2.dstar;
    const double ue1 = st1.ue, ue2 = st2.ue;
    const double hk1 = st1.hk, hk2 = st2.hk;
    const double rt1 = st1.rt, rt2 = st2.rt;
    const double ampl1 = st1.ampl;
    TransitionCheck tc{};
    const double dx = xi2 - xi1;
    if (dx <= 1e-20) return tc;
    const CheckInput in{xi1, xi2, theta1, theta2, dstar1, dstar2, ue1, ue2, hk1, hk2, rt1, rt2,
                        ampl1, ncrit, msq, re, dx};

    // upstream Hk sensitivities
    const double th1 = std::fmax(theta1, 1e-20);
    const HkinResult k1 = hkin(dstar1 / th1, msq);
    const double hk1_t = -dstar1 / (th1 * th1) * k1.hk_h;
    const double hk1_d = k1.hk_h / th1;
    const double hk1_ms = k1.hk_msq;

    // forced weight, limiting w to the forced position inside the interval
    // (0 at xi1); a position upstream of xi1 gives none, so that w stays in
    // [0, 1] and the state at xt is never extrapolated upstream of station 1
    const bool forced_weight = forced && xi1 <= xforce && xi2 > xforce;
    const double wf = forced_weight ? (xforce - xi1) / dx : 1.0;

    // first estimate with both exponents at ampl1
    double n2 = ampl1 + interval_amplification_rate(hk1, theta1, rt1, ampl1, hk2, theta2, rt2, ampl1, ncrit).ax * dx;

    // Newton iteration on RES = N2 - ampl1 - ax dx
    Pass p{};
    bool converged = false;
    std::uint64_t iterations = 30;
    for (std::uint64_t pass = 1; pass <= 30; ++pass) {
        p = evaluate_pass(in, n2, wf, forced_weight);
        if (p.ia.ax <= 0.0) {
            converged = true;
            iterations = pass;
            break;
        }
        const double res = n2 - ampl1 - p.ia.ax * dx;
        const double z = residual_slope(in, p, p.ia, n2);
        const double dn2 = -res / std::fmax(z, 1e-20);

        // hold the move of xt to 5 % of the interval and the change of N to 1
        const double move = std::fabs(dx * p.w_n2 * dn2);
        const double r = (move > 0.05 * dx) ? 0.05 * dx / std::fmax(move, 1e-20) : 1.0;
        if (std::fabs(dn2) < 5e-5) {
            converged = true;
            iterations = pass;
            break;
        }
        const double factor = (std::fabs(dn2) * r > 1.0) ? 1.0 / std::fabs(dn2) : r;
        double next = n2 + factor * dn2;
        if ((n2 < ncrit && next > ncrit) || (n2 > ncrit && next < ncrit)) next = ncrit;
        n2 = next;
    }

    tc.ncrit = ncrit;
    tc.ampl2 = n2;
    tc.ax = p.ia.ax;
    tc.iterations = iterations;
    tc.converged = converged;

    // decision
    const bool natural = n2 >= ncrit;
    const double xt_natural = (1.0 - p.w) * xi1 + p.w * xi2;
    const bool forced_applies = forced && xi1 < xforce && xforce <= xi2 && (!natural || xforce < xt_natural);
    if (forced_applies) {
        forced_record(tc, in, xforce);
    } else if (natural) {
        natural_record(tc, in, p, n2, hk1_t, hk1_d, hk1_ms);
    } else {
        tc.xt = xt_natural;
        tc.w1 = 1.0 - p.w;
        tc.w2 = p.w;
    }
    return tc;
}

InitialShearLag initial_shear_lag(const BlStation& t) {
    InitialShearLag r;
    const double g = std::fmax(t.hk - 1.0, 0.1);
    const double e = 1.8 * std::exp(-3.3 / g);
    r.ctau = std::fmax(e * t.cq, 1e-4);
    const double ctau_hk = t.cq * 1.8 * std::exp(-3.3 / g) * 3.3 / (g * g);
    const double tf = std::fmax(t.theta, 1e-20);
    const double hk_t = -(t.h / tf) * t.deriv.hk_h;
    const double hk_d = t.deriv.hk_h / tf;
    r.ctau_theta = e * t.deriv.cq_theta + ctau_hk * hk_t;
    r.ctau_dstar = e * t.deriv.cq_dstar + ctau_hk * hk_d;
    r.ctau_ue = e * t.deriv.cq_ue;
    return r;
}

namespace {

// Station at the transition point with the interpolated state of tc.
BlStation transition_point_station(const BlStation& st1, const BlStation& st2, const TransitionCheck& tc,
                                   double ctau, double ampl, FlowType flow, double msq, double re) {
    BlStation s{};
    s.xi = tc.xt;
    s.x = 0.0;
    s.panel = 0;
    s.dw = 0.0;
    s.ue = tc.w1 * st1.ue + tc.w2 * st2.ue;
    s.theta = tc.w1 * st1.theta + tc.w2 * st2.theta;
    s.dstar = tc.w1 * st1.dstar + tc.w2 * st2.dstar;
    s.ctau = ctau;
    s.ampl = ampl;
    s.is_laminar = flow == FlowType::Laminar;
    s.is_turbulent = flow != FlowType::Laminar;
    s.is_wake = false;
    compute_station_vars(s, flow, msq, re);
    return s;
}

// Sensitivities of the transition-point state to the five variables of one
// station, in that station's column order.
struct PointSens {
    double ctau[5], theta[5], dstar[5], ue[5], xt[5];
};

// The derivative of row `row` of a part with respect to column c of one
// station, through the transition point (pt: the part's Jacobian block of the
// transition-point station).
double point_term(const std::array<double, 5>& pt, const PointSens& s, int c, bool with_ctau) {
    if (with_ctau) {
        return pt[0] * s.ctau[c] + pt[1] * s.theta[c] + pt[2] * s.dstar[c] + pt[3] * s.ue[c] +
               pt[4] * s.xt[c];
    }
    return pt[1] * s.theta[c] + pt[2] * s.dstar[c] + pt[3] * s.ue[c] + pt[4] * s.xt[c];
}

}  // namespace

IntervalSystem transition_interval_system(const BlStation& st1, const BlStation& st2,
                                          const TransitionCheck& tc, double ncrit, double msq, double re) {
    const double dx = st2.xi - st1.xi;
    if (dx <= 1e-20 || !tc.transition) return bldif(st1, st2, FlowType::Turbulent, msq, false, 9.0);

    // stations at xt: laminar end of the first part, turbulent start of the second
    const BlStation tl = transition_point_station(st1, st2, tc, 0.0, ncrit, FlowType::Laminar, msq, re);
    const BlStation tf = transition_point_station(st1, st2, tc, 0.0, ncrit, FlowType::Turbulent, msq, re);
    const InitialShearLag isl = initial_shear_lag(tf);
    const BlStation tt = transition_point_station(st1, st2, tc, isl.ctau, 0.0, FlowType::Turbulent, msq, re);

    const IntervalSystem lam = bldif(st1, tl, FlowType::Laminar, msq, false, 9.0);
    const IntervalSystem turb = bldif(tt, st2, FlowType::Turbulent, msq, false, 9.0);

    // transition-point sensitivities per station column (st1: ampl1, theta1,
    // dstar1, ue1, xi1; st2: ctau2, theta2, dstar2, ue2, xi2, ctau2 without any)
    PointSens s1{{0.0}, {tc.tt_a1, tc.tt_t1, tc.tt_d1, tc.tt_u1, tc.tt_x1},
                 {tc.dt_a1, tc.dt_t1, tc.dt_d1, tc.dt_u1, tc.dt_x1},
                 {tc.ut_a1, tc.ut_t1, tc.ut_d1, tc.ut_u1, tc.ut_x1},
                 {tc.xt_a1, tc.xt_t1, tc.xt_d1, tc.xt_u1, tc.xt_x1}};
    PointSens s2{{0.0}, {0.0, tc.tt_t2, tc.tt_d2, tc.tt_u2, tc.tt_x2},
                 {0.0, tc.dt_t2, tc.dt_d2, tc.dt_u2, tc.dt_x2},
                 {0.0, tc.ut_t2, tc.ut_d2, tc.ut_u2, tc.ut_x2},
                 {0.0, tc.xt_t2, tc.xt_d2, tc.xt_u2, tc.xt_x2}};
    for (int c = 0; c < 5; ++c) {
        s1.ctau[c] = isl.ctau_theta * s1.theta[c] + isl.ctau_dstar * s1.dstar[c] + isl.ctau_ue * s1.ue[c];
        s2.ctau[c] = isl.ctau_theta * s2.theta[c] + isl.ctau_dstar * s2.dstar[c] + isl.ctau_ue * s2.ue[c];
    }

    IntervalSystem r;
    // row 0: the turbulent part alone
    for (int c = 0; c < 5; ++c) {
        r.VS1[0][c] = point_term(turb.VS1[0], s1, c, true);
        r.VS2[0][c] = turb.VS2[0][c] + point_term(turb.VS1[0], s2, c, true);
    }
    // rows 1 and 2: laminar part plus turbulent part
    for (int row = 1; row < 3; ++row) {
        for (int c = 0; c < 5; ++c) {
            const double lam1 = lam.VS1[row][c] + point_term(lam.VS2[row], s1, c, false);
            const double lam2 = point_term(lam.VS2[row], s2, c, false);
            const double turb1 = point_term(turb.VS1[row], s1, c, true);
            const double turb2 = turb.VS2[row][c] + point_term(turb.VS1[row], s2, c, true);
            r.VS1[row][c] = lam1 + turb1;
            r.VS2[row][c] = lam2 + turb2;
        }
    }
    r.vsrez = {turb.vsrez[0], lam.vsrez[1] + turb.vsrez[1], lam.vsrez[2] + turb.vsrez[2]};

    // forced transition: derivatives with respect to xt itself, the state at xt
    // moving linearly along the interval
    r.vs_xt = {0.0, 0.0, 0.0};
    if (tc.forced) {
        const double dtt = (st2.theta - st1.theta) / dx;
        const double ddt = (st2.dstar - st1.dstar) / dx;
        const double dut = (st2.ue - st1.ue) / dx;
        const double dct = isl.ctau_theta * dtt + isl.ctau_dstar * ddt + isl.ctau_ue * dut;
        double turb_xt[3];
        for (int row = 0; row < 3; ++row) {
            const auto& pt = turb.VS1[row];
            turb_xt[row] = pt[1] * dtt + pt[2] * ddt + pt[3] * dut + pt[4] + pt[0] * dct;
        }
        r.vs_xt[0] = turb_xt[0];
        for (int row = 1; row < 3; ++row) {
            const auto& pt = lam.VS2[row];
            const double lam_xt = pt[1] * dtt + pt[2] * ddt + pt[3] * dut + pt[4];
            r.vs_xt[row] = lam_xt + turb_xt[row];
        }
    }
    return r;
}

}  // namespace kestrane::bl
