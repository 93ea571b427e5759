/*
 * Evaluates the closure relations of an integral boundary-layer model, each returning its value
 * together with analytic partial derivatives so that callers can assemble Newton Jacobians. The
 * low-level closures take Hk, Rtheta and Mach^2 as plain arguments. The station-level functions
 * (wall-layer velocity, equilibrium shear lag, friction and dissipation) read a StationArguments
 * and chain their partials through its PrimaryChain into totals with respect to theta, dstar and
 * ue. friction_and_dissipation picks the laminar, turbulent or wake version by FlowType; the
 * turbulent and wake versions can fall back to a laminar-type dissipation. No function keeps state
 * between calls.
 */
#include "bl/closures.hpp"

#include <cmath>

namespace kestrane::bl {

namespace {
// Natural log of 10, used to turn natural logarithms into log10 (lr/kLn10 is log10 of Rtheta/F).
constexpr double kLn10 = 2.302585092994046;

// 0.5/(6.7^2 * 0.75), the constant of the equilibrium shear-lag relation
constexpr double kCqConst = 0.014851117546595379;
}  // namespace

HkinResult hkin(double h, double msq) {
    HkinResult r;
    const double den = 1.0 + 0.113 * msq;
    r.hk = (h - 0.29 * msq) / den;
    r.hk_h = 1.0 / den;
    // Quotient rule: the msq-derivative of (h - 0.29 msq)/den is (-0.29 - 0.113 Hk)/den, with Hk
    // reused for the second term. Example: h = 2.5, msq = 0.25 gives den = 1.02825 and Hk ≈ 2.361.
    r.hk_msq = (-0.29 - 0.113 * r.hk) / den;
    return r;
}

ClosureValue laminar_skin_friction(double hk, double rt) {
    ClosureValue c;
    if (hk < 5.5) {
        const double a = 5.5 - hk;
        const double a2 = a * a;
        const double a3 = a2 * a;
        const double hp1 = hk + 1.0;
        // Example: Hk = 2.59, Rtheta = 1000 gives a = 2.91, a^3 ≈ 24.64, so Cf ≈ (1.7915/3.59 -
        // 0.07)/1000 ≈ 4.29e-4.
        c.value = (0.0727 * a3 / hp1 - 0.07) / rt;
        c.d_hk = (-3.0 * 0.0727 * a2 / hp1 - 0.0727 * a3 / (hp1 * hp1)) / rt;
    } else {
        const double hm = hk - 4.5;
        const double b = 1.0 - 1.0 / hm;
        c.value = (0.015 * (b * b) - 0.07) / rt;
        c.d_hk = 2.0 * 0.015 * b / (hm * hm) / rt;
    }
    // On both branches the value is proportional to 1/Rtheta, so its Rtheta-derivative is
    // -value/Rtheta.
    c.d_rt = -c.value / rt;
    c.d_msq = 0.0;
    return c;
}

ClosureValue turbulent_skin_friction(double hk, double rt, double msq) {
    ClosureValue c;
    const double f = std::sqrt(1.0 + 0.19999999999999996 * msq);
    // The floor at 3 keeps the base of the power below positive when Rtheta/F is small.
    const double lr = std::fmax(std::log(rt / f), 3.0);
    const double p = -1.74 - 0.31 * hk;
    const double q = std::fmax(-1.33 * hk, -20.0);
    const double t = std::tanh(4.0 - hk / 0.875);
    const double c0 = 0.3 * std::exp(q) * std::pow(lr / kLn10, p);
    c.value = (c0 + 0.00011 * (t - 1.0)) / f;
    c.d_hk = (-1.33 * c0 - 0.31 * std::log(lr / kLn10) * c0 - 0.00011 * (1.0 - t * t) / 0.875) / f;
    c.d_rt = c0 * p / (lr * f) / rt;
    // F depends on msq with dF/dmsq = 0.1/F, and it enters both the outer 1/F and the power
    // through lr; the two chain terms combine into -0.1 (value + c0 p/(lr F))/F^2.
    c.d_msq = -0.09999999999999998 * (c.value + c0 * p / (lr * f)) / (f * f);
    return c;
}

ClosureValue laminar_dissipation(double hk, double rt) {
    ClosureValue c;
    // Both branches give 0.207/Rtheta at Hk = 4, so the value is continuous across the split.
    if (hk < 4.0) {
        const double a = 4.0 - hk;
        c.value = (0.00205 * std::pow(a, 5.5) + 0.207) / rt;
        c.d_hk = -0.011275 * std::pow(a, 4.5) / rt;
    } else {
        const double t = hk - 4.0;
        const double t2 = t * t;
        const double den = 1.0 + 0.02 * t2;
        c.value = (0.207 - 0.0016 * t2 / den) / rt;
        c.d_hk = -0.0032 * t * (1.0 / den - 0.02 * t2 / (den * den)) / rt;
    }
    c.d_rt = -c.value / rt;
    c.d_msq = 0.0;
    return c;
}

ClosureValue amplification_rate(double hk, double theta, double rt) {
    ClosureValue c;  // all zero
    if (hk <= 1.0 || theta <= 0.0 || rt <= 0.0) return c;

    // critical log10 Rtheta as a function of 1/(Hk - 1)
    const double h = 1.0 / (hk - 1.0);
    const double hp = std::pow(h, 0.43);
    const double th = std::tanh(14.0 * h - 9.24);
    const double gc = 2.492 * hp + 0.7 * (th + 1.0);
    const double lrt = std::log10(rt);
    // Example: Hk = 2.5 gives h ≈ 0.667 and Gc ≈ 2.86, so the rate is zero while log10 Rtheta
    // stays below about 2.78.
    if (lrt < gc - 0.08) return c;

    // smooth onset ramp over the band [Gc - 0.08, Gc + 0.08]
    const double r = (lrt - (gc - 0.08)) / 0.16;
    double ramp = 1.0;
    double ramp_rt = 0.0;
    double ramp_hk = 0.0;
    // Inside the band the ramp is the cubic 3r^2 - 2r^3, e.g. r = 0.5 gives ramp = 0.5; at r >= 1
    // it is 1 with zero derivatives.
    if (!(r >= 1.0)) {
        ramp = 3.0 * (r * r) - 2.0 * (r * r * r);
        const double ramp_r = 6.0 * r - 6.0 * (r * r);
        const double r_rt = 1.0 / (0.16 * rt * kLn10);
        const double gc_h = 0.43 * 2.492 * hp / h + 0.7 * 14.0 * (1.0 - th * th);
        // dh/dHk = -h^2, and r falls as Gc rises, which gives r_hk = -gc_h (-h^2)/0.16.
        const double r_hk = -gc_h * (-(h * h)) / 0.16;
        ramp_rt = ramp_r * r_rt;
        ramp_hk = ramp_r * r_hk;
    }

    const double z = 3.87 * h - 2.52;
    const double ez = std::exp(-(z * z));
    const double b = 0.028 * (hk - 1.0) - 0.0345 * ez;
    const double a = -0.05 + 2.7 * h - 5.5 * (h * h) + 3.0 * (h * h * h);
    const double a_hk = (2.7 - 11.0 * h + 9.0 * (h * h)) * (-(h * h));
    const double b_hk = 0.028 + 0.0345 * 2.0 * z * 3.87 * (-(h * h)) * ez;

    c.value = ramp * a * b / theta;
    c.d_hk = ramp_hk * a * b / theta + ramp * (a_hk * b + a * b_hk) / theta;
    // At fixed Rtheta, theta enters only through 1/theta, and Rtheta enters only through the ramp;
    // interval_amplification_rate reads these slots back as ax_t and ax_rt.
    c.d_rt = -c.value / theta;       // slot holds d rate/dtheta
    c.d_msq = a * b / theta * ramp_rt;  // slot holds d rate/dRtheta
    return c;
}

IntervalAmplification interval_amplification_rate(double hk1, double t1, double rt1, double a1,
                                                   double hk2, double t2, double rt2, double a2,
                                                   double ncrit) {
    const ClosureValue ax1 = amplification_rate(hk1, t1, rt1);
    const ClosureValue ax2 = amplification_rate(hk2, t2, rt2);

    // root-mean-square of the station rates
    const double s = 0.5 * (ax1.value * ax1.value + ax2.value * ax2.value);
    double rms = 0.0;
    double rms_ax1 = 0.0;
    double rms_ax2 = 0.0;
    if (s > 0.0) {
        rms = std::sqrt(s);
        rms_ax1 = 0.5 * ax1.value / rms;
        rms_ax2 = 0.5 * ax2.value / rms;
    }

    // near-critical term, which keeps N growing through a vanishing rate
    const double y = std::fmin(20.0 * (ncrit - 0.5 * (a1 + a2)), 20.0);
    double num = 0.002;
    double num_a = 0.0;
    if (y > 0.0) {
        const double e = std::exp(-y);
        num = 0.002 * e;
        // dy/da1 = dy/da2 = -10, so each d exp(-y)/da is 10 exp(-y); the same term_a goes to both
        // stations.
        num_a = 0.002 * 10.0 * e;
    }
    double term = 0.0;
    double term_t = 0.0;
    double term_a = 0.0;
    const double tsum = t1 + t2;
    // The term and its derivatives stay zero unless the summed theta is positive.
    if (tsum > 0.0) {
        term = num / tsum;
        term_t = -term / tsum;
        term_a = num_a / tsum;
    }

    IntervalAmplification r;
    r.ax = rms + term;
    r.ax_hk1 = rms_ax1 * ax1.d_hk;
    r.ax_t1 = rms_ax1 * ax1.d_rt + term_t;
    r.ax_rt1 = rms_ax1 * ax1.d_msq;
    r.ax_a1 = term_a;
    r.ax_hk2 = rms_ax2 * ax2.d_hk;
    r.ax_t2 = rms_ax2 * ax2.d_rt + term_t;
    r.ax_rt2 = rms_ax2 * ax2.d_msq;
    r.ax_a2 = term_a;
    return r;
}

// ---------------------------------------------------------------- energy and density shape factors

ClosureValue laminar_energy_shape(double hk) {
    ClosureValue c;
    const double t = hk - 4.35;
    // Both branches give 1.528 at Hk = 4.35, so the value is continuous across the split.
    if (hk < 4.35) {
        const double hp1 = hk + 1.0;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double hkt = hk * t;
        c.value = 0.0111 * t2 / hp1 - 0.0278 * t3 / hp1 + 1.528 - 0.0002 * (hkt * hkt);
        c.d_hk = (2.0 * t - t2 / hp1) * 0.0111 / hp1 - (3.0 * t2 - t3 / hp1) * 0.0278 / hp1 -
                 0.0004 * t * hk * (hk + t);
    } else {
        c.value = 0.015 * (t * t) / hk + 1.528;
        c.d_hk = 0.03 * t / hk - 0.015 * (t * t) / (hk * hk);
    }
    return c;
}

ClosureValue turbulent_energy_shape(double hk, double rt, double msq) {
    // Example: Rtheta = 1000 gives Hn = 3.4; at Rtheta = 400 both forms give 4.
    double hn = 4.0;
    double hn_rt = 0.0;
    if (rt > 400.0) {
        hn = 3.0 + 400.0 / rt;
        hn_rt = -400.0 / (rt * rt);
    }
    double rm = 200.0;
    double rm_rt = 0.0;
    if (rt > 200.0) {
        rm = rt;
        rm_rt = 1.0;
    }

    double hs;
    double hs_hk;
    double hs_hn;
    double hs_rm;
    // At Hk = Hn both branches give 1.5 + 4/Rm (1.504 for Rtheta = 1000), so Hs is continuous
    // across the split.
    if (hk < hn) {
        const double hn1 = hn - 1.0;
        const double f = (hn - hk) / hn1;
        const double f_hk = -1.0 / hn1;
        const double f_hn = (hk - 1.0) / (hn1 * hn1);
        const double a = 0.5 - 4.0 / rm;
        const double hkp = hk + 0.5;
        hs = a * (f * f) * 1.5 / hkp + 1.5 + 4.0 / rm;
        hs_hk = a * 2.0 * f * f_hk * 1.5 / hkp - a * (f * f) * 1.5 / (hkp * hkp);
        hs_hn = a * 2.0 * f * f_hn * 1.5 / hkp;
        hs_rm = 4.0 / (rm * rm) * (f * f) * 1.5 / hkp - 4.0 / (rm * rm);
    } else {
        const double d = hk - hn;
        const double l = std::log(rm);
        const double g = d + 4.0 / l;
        const double g2 = g * g;
        const double q = 0.015 / hk + 0.007 * l / g2;
        hs = (d * d) * q + 1.5 + 4.0 / rm;
        const double q_g_term = -2.0 * 0.007 * l / (g2 * g);  // dq/dg, and dg/dd = 1
        hs_hk = 2.0 * d * q + (d * d) * (-0.015 / (hk * hk) + q_g_term);
        hs_hn = -2.0 * d * q - (d * d) * q_g_term;
        // dq/dl adds the chain through g, since dg/dl = -4/l^2; hs_rm then divides by Rm because
        // dl/dRm = 1/Rm.
        const double q_l = 0.007 / g2 + q_g_term * (-4.0 / (l * l));
        hs_rm = (d * d) * q_l / rm - 4.0 / (rm * rm);
    }

    const double cden = 1.0 + 0.014 * msq;
    ClosureValue c;
    c.value = (hs + 0.028 * msq) / cden;
    c.d_hk = hs_hk / cden;
    // Rtheta reaches Hs only through Hn and Rm, each of which has zero derivative in its held
    // range.
    c.d_rt = (hs_hn * hn_rt + hs_rm * rm_rt) / cden;
    // Quotient rule on (Hs + 0.028 msq)/cden, with the finished value reused.
    c.d_msq = (0.028 - 0.014 * c.value) / cden;
    return c;
}

ClosureValue density_shape(double hk, double msq) {
    const double hk08 = hk - 0.8;
    ClosureValue c;
    // Hc is linear in msq, so its msq-derivative is the bracket itself; the value has a pole at Hk
    // = 0.8.
    c.d_msq = 0.064 / hk08 + 0.251;
    c.value = msq * (0.064 / hk08 + 0.251);
    c.d_hk = -0.064 * msq / (hk08 * hk08);
    return c;
}

// ---------------------------------------------------------------- wall layer and shear lag

TotalValue wall_layer_velocity(const StationArguments& a, FlowType flow) {
    const bool wake = flow == FlowType::Wake;
    const double h = a.h;
    const double hk = a.hk;
    const double hs = a.hs.value;
    const PrimaryChain& ch = a.chain;
    TotalValue u;
    const double uf = 1.0 - (hk - 1.0) / (0.75 * h);
    u.value = 0.5 * hs * uf;
    const double us_limit = wake ? 0.99995 : 0.95;
    if (u.value > us_limit) {
        u.value = wake ? 0.99995 : 0.98;
        u.d_theta = u.d_dstar = u.d_ue = u.d_rt = 0.0;
    } else {
        const double us_hs = 0.5 * uf;
        const double us_hk = -0.5 * hs / (0.75 * h);
        const double us_h = 0.5 * hs * (hk - 1.0) / (0.75 * (h * h));
        // ue reaches Us only through Hs, since the chain has no ue-derivative of Hk or H; d_rt
        // likewise comes from Hs's own Rtheta partial alone.
        u.d_theta = us_hs * ch.hs_t + us_hk * ch.hk_t + us_h * ch.h_t;
        u.d_dstar = us_hs * ch.hs_d + us_hk * ch.hk_d + us_h * ch.h_d;
        u.d_ue = us_hs * ch.hs_u;
        u.d_rt = us_hs * a.hs.d_rt;
    }
    return u;
}

TotalValue equilibrium_shear_lag(const StationArguments& a, FlowType flow) {
    const double h = a.h;
    const double hk = a.hk;
    const double rt = a.rt;
    const double hs = a.hs.value;
    const double us = a.us;
    const PrimaryChain& ch = a.chain;
    double hx;
    double hx_hk = 1.0;
    double hx_rt = 0.0;
    // Rtheta is floored at 1 before dividing; once Hx hits its 0.01 floor, its Hk and Rtheta
    // derivatives are zeroed.
    if (flow == FlowType::Turbulent) {
        const double rt1 = std::fmax(rt, 1.0);
        hx = hk - 1.0 - 18.0 / rt1;
        hx_rt = 18.0 / (rt1 * rt1);
        if (hx < 0.01) {
            hx = 0.01;
            hx_hk = 0.0;
            hx_rt = 0.0;
        }
    } else {
        hx = hk - 1.0;
    }

    const double hkm1 = hk - 1.0;
    const double den = (1.0 - us) * h * (hk * hk);
    const double rad = kCqConst * hs * hkm1 * (hx * hx) / den;

    TotalValue cq;
    // The negated test also sends a NaN radicand to the zero result.
    if (!(rad > 0.0)) return cq;
    cq.value = std::sqrt(rad);
    if (!(cq.value > 1e-12)) return cq;

    const double rad_hs = kCqConst * hkm1 * (hx * hx) / den;
    // The (Hk - 1) factor contributes rad/(Hk - 1), and Hk^2 in the denominator contributes -2
    // rad/Hk.
    const double rad_hk = kCqConst * hs * (hx * hx) / den - 2.0 * rad / hk;
    const double rad_hx = 2.0 * kCqConst * hs * hkm1 * hx / den;
    const double rad_us = rad / (1.0 - us);
    const double rad_h = -rad / h;
    const double rad_hk_all = rad_hk + rad_hx * hx_hk;

    // Rtheta enters only through Hx, and Rtheta has no dstar dependence, so rad_d carries no
    // Rtheta term.
    const double rad_t = rad_hs * ch.hs_t + rad_us * ch.us_t + rad_hk_all * ch.hk_t +
                         rad_hx * hx_rt * ch.rt_t + rad_h * ch.h_t;
    const double rad_d = rad_hs * ch.hs_d + rad_us * ch.us_d + rad_hk_all * ch.hk_d + rad_h * ch.h_d;
    const double rad_u = rad_hs * ch.hs_u + rad_us * ch.us_u + rad_hx * hx_rt * ch.rt_u;
    // d sqrt(rad) = rad'/(2 sqrt(rad)), applied to each total.
    const double c = 0.5 / cq.value;
    cq.d_theta = rad_t * c;
    cq.d_dstar = rad_d * c;
    cq.d_ue = rad_u * c;
    return cq;
}

// ---------------------------------------------------------------- skin friction and dissipation

namespace {

// The laminar dissipation dl with its derivatives, as a laminar station takes it, into r.
void store_laminar_dissipation(FrictionDissipation& r, const ClosureValue& dl, const StationArguments& a) {
    const PrimaryChain& ch = a.chain;
    r.di = dl.value;
    r.di_hk = dl.d_hk;
    r.di_rt = dl.d_rt;
    // Rtheta = Re ue theta, so dRtheta/dtheta = Re ue and dRtheta/due = Re theta.
    r.di_theta = ch.hk_t * dl.d_hk + a.re * a.ue * dl.d_rt;
    r.di_dstar = ch.hk_d * dl.d_hk;
    r.di_ue = a.re * a.theta * dl.d_rt;
    r.di_ctau = 0.0;
}

FrictionDissipation laminar_friction_dissipation(const StationArguments& a) {
    FrictionDissipation r;
    r.cf = laminar_skin_friction(a.hk, a.rt);
    store_laminar_dissipation(r, laminar_dissipation(a.hk, a.rt), a);
    return r;
}

FrictionDissipation turbulent_friction_dissipation(const StationArguments& a) {
    const double hk = a.hk;
    const double rt = a.rt;
    const double hs = a.hs.value;
    const double us = a.us;
    const double re = a.re;
    const ClosureValue& hsv = a.hs;
    const PrimaryChain& ch = a.chain;
    FrictionDissipation r;
    const ClosureValue cft = turbulent_skin_friction(hk, rt, a.msq);
    const ClosureValue cfl = laminar_skin_friction(hk, rt);
    // The chosen ClosureValue is copied whole, so Cf's partials match the branch that supplied its
    // value.
    r.cf = (cfl.value > cft.value) ? cfl : cft;

    // turbulent dissipation: outer shear stress, wall layer and laminar stress
    const double ctau = a.ctau;
    const double lnrt = std::log(rt);
    const double g = (2.1 / lnrt + 1.0) - 1.0;
    const double tw = std::tanh((hk - 1.0) / g);
    // w rises from 0.5 at Hk = 1 toward 1 with steepness 1/g, g = 2.1/ln Rtheta (about 0.304 at
    // Rtheta = 1000).
    const double w = 0.5 + 0.5 * tw;
    const double ds = 0.995 - us;
    const double dit = 2.0 * (ctau * ctau) * ds / hs + 2.0 * (0.5 * cft.value * us) * w / hs +
                       2.0 * (0.15 * (ds * ds) / rt) / hs;

    const ClosureValue dl = laminar_dissipation(hk, rt);
    if (dl.value > dit) {
        // Cf keeps the value chosen above; only the dissipation switches to the laminar form.
        store_laminar_dissipation(r, dl, a);
        return r;
    }

    // partials of Di_t with respect to its ingredients
    const double p_ctau = 4.0 * ctau * ds / hs;
    // Each of the three terms of Di_t depends on Us: -2 ctau^2/Hs from the outer term, Cf w/Hs
    // from the wall term and -0.6 ds/(Rtheta Hs) from the laminar-stress term.
    const double p_us = (-2.0 * (ctau * ctau) + cft.value * w - 0.6 * ds / rt) / hs;
    const double p_hs = -dit / hs;
    const double p_cft = us * w / hs;
    const double p_w = cft.value * us / hs;
    const double p_rt = -0.3 * (ds * ds) / (rt * rt) / hs;
    const double sech2 = 1.0 - tw * tw;
    const double w_hk = 0.5 * sech2 / g;
    const double w_g = -0.5 * sech2 * (hk - 1.0) / (g * g);
    const double g_rt = -2.1 / (lnrt * lnrt) / rt;
    const double w_rt = w_g * g_rt;

    r.di = dit;
    r.di_theta = p_hs * ch.hs_t + p_us * ch.us_t + p_cft * (cft.d_hk * ch.hk_t + cft.d_rt * ch.rt_t) +
                 p_w * (w_hk * ch.hk_t + w_rt * ch.rt_t) + p_rt * ch.rt_t;
    r.di_dstar = p_hs * ch.hs_d + p_us * ch.us_d + p_cft * cft.d_hk * ch.hk_d + p_w * w_hk * ch.hk_d;
    r.di_ue = p_hs * ch.hs_u + p_us * ch.us_u + p_cft * cft.d_rt * ch.rt_u + p_w * w_rt * ch.rt_u +
              p_rt * ch.rt_u;
    r.di_ctau = p_ctau;

    // sensitivity to Rtheta at fixed Hk and H, and the Hk sensitivity recovered from the totals
    const double dit_rt = p_hs * hsv.d_rt + p_us * ch.us_rt + p_cft * cft.d_rt + p_w * w_rt + p_rt;
    const double ut = a.ue * a.theta;
    const double rth = re * a.theta;
    if (std::fabs(ut) > 1e-20) {
        const double dit_re = dit_rt * ut;
        r.di_rt = dit_re / ut;
    } else {
        // With ue theta near zero, the ue total divided by Re theta is used, since dRtheta/due =
        // Re theta.
        r.di_rt = (std::fabs(rth) > 1e-20) ? r.di_ue / rth : 0.0;
    }
    // Di_hk is taken as the dstar total divided by dHk/ddstar; if that is near zero, the theta
    // total less its Rtheta part (Re ue di_rt) is divided by dHk/dtheta.
    if (std::fabs(ch.hk_d) > 1e-20) {
        r.di_hk = r.di_dstar / ch.hk_d;
    } else if (std::fabs(ch.hk_t) > 1e-20) {
        r.di_hk = (r.di_theta - re * a.ue * r.di_rt) / ch.hk_t;
    } else {
        r.di_hk = 0.0;
    }
    return r;
}

FrictionDissipation wake_friction_dissipation(const StationArguments& a) {
    const double hk = a.hk;
    const double rt = a.rt;
    const double hs = a.hs.value;
    const double us = a.us;
    const PrimaryChain& ch = a.chain;
    FrictionDissipation r;  // no skin friction in the wake

    const double ctau = a.ctau;
    const double ds = 0.995 - us;
    const double dio = 2.0 * (ctau * ctau) * ds / hs + 2.0 * (0.15 * (ds * ds) / rt) / hs;
    const ClosureValue hsl = laminar_energy_shape(hk);
    const double b = 1.0 - 1.0 / hk;
    const double dilw = 2.0 * 1.1 * (b * b) / hk / (rt * hsl.value);

    if (dilw > dio) {
        // The b^2/Hk factor gives the first two terms, and the laminar Hs in the denominator gives
        // -dilw Hs'/Hs.
        const double l_hk = 2.0 * 1.1 * 2.0 * b / (hk * hk) / hk / (rt * hsl.value) - dilw / hk -
                            dilw * hsl.d_hk / hsl.value;
        const double l_rt = -dilw / rt;
        r.di = 2.0 * dilw;
        r.di_theta = 2.0 * (l_hk * ch.hk_t + l_rt * ch.rt_t);
        r.di_dstar = 2.0 * (l_hk * ch.hk_d);
        r.di_ue = 2.0 * (l_rt * ch.rt_u);
        r.di_ctau = 0.0;
        r.di_hk = 2.0 * l_hk;
        r.di_rt = 2.0 * l_rt;
        return r;
    }

    const double p_us = (-2.0 * (ctau * ctau) - 0.6 * ds / rt) / hs;
    const double p_hs = -dio / hs;
    const double p_rt = -2.0 * 0.15 * (ds * ds) / (rt * rt * hs);
    // Both branches double the chosen value and every derivative; Hk enters no outer term, so
    // di_hk is 0 here.
    r.di = 2.0 * dio;
    r.di_theta = 2.0 * (p_hs * ch.hs_t + p_us * ch.us_t + p_rt * ch.rt_t);
    r.di_dstar = 2.0 * (p_hs * ch.hs_d + p_us * ch.us_d);
    r.di_ue = 2.0 * (p_hs * ch.hs_u + p_us * ch.us_u + p_rt * ch.rt_u);
    // Twice the ctau-derivative 4 ctau ds/Hs of the outer term.
    r.di_ctau = 2.0 * 4.0 * ctau * ds / hs;
    r.di_hk = 0.0;
    r.di_rt = 2.0 * p_rt;
    return r;
}

}  // namespace

FrictionDissipation friction_and_dissipation(const StationArguments& a, FlowType flow) {
    switch (flow) {
        case FlowType::Laminar: return laminar_friction_dissipation(a);
        case FlowType::Turbulent: return turbulent_friction_dissipation(a);
        case FlowType::Wake: return wake_friction_dissipation(a);
    }
    // Reached only for a FlowType value outside the three cases of the switch.
    return laminar_friction_dissipation(a);
}

}  // namespace kestrane::bl
