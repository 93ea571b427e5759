#include "bl/station.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "bl/closures.hpp"

namespace kestrane::bl {

const char* flow_type_name(FlowType flow) {
    switch (flow) {
        case FlowType::Laminar: return "Laminar";
        case FlowType::Turbulent: return "Turbulent";
        case FlowType::Wake: return "Wake";
    }
    return "Laminar";
}

namespace {

// 0.5/(6.7^2 * 0.75), the constant of the equilibrium shear-lag relation
constexpr double kCqConst = 0.014851117546595379;

// Derivatives of the intermediate quantities with respect to the primary
// variables theta (_t), dstar (_d) and ue (_u), shared by the steps below.
struct Chain {
    double h_t, h_d;        // H
    double hk_t, hk_d;      // Hk (unfloored derivative)
    double rt_t, rt_u;      // Rtheta
    double hs_t, hs_d, hs_u;
    double us_t, us_d, us_u;
    double us_rt;           // dUs/dRtheta at fixed Hk and H
};

// Laminar energy shape factor Hs(Hk) with dHs/dHk; also the wake's laminar
// reference value. d_rt and d_msq stay 0.
ClosureValue laminar_energy_shape(double hk) {
    ClosureValue c;
    const double t = hk - 4.35;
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

// Turbulent and wake energy shape factor Hs(Hk, Rtheta, msq) with its exact
// partials, including the compressibility correction.
ClosureValue turbulent_energy_shape(double hk, double rt, double msq) {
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
        const double q_l = 0.007 / g2 + q_g_term * (-4.0 / (l * l));
        hs_rm = (d * d) * q_l / rm - 4.0 / (rm * rm);
    }

    const double cden = 1.0 + 0.014 * msq;
    ClosureValue c;
    c.value = (hs + 0.028 * msq) / cden;
    c.d_hk = hs_hk / cden;
    c.d_rt = (hs_hn * hn_rt + hs_rm * rm_rt) / cden;
    c.d_msq = (0.028 - 0.014 * c.value) / cden;
    return c;
}

// Equilibrium shear-lag value Cq with its total derivatives (step 7).
void equilibrium_shear_lag(BlStation& s, FlowType flow, double h, double hk, double rt, double hs,
                           double us, const Chain& ch) {
    double hx;
    double hx_hk = 1.0;
    double hx_rt = 0.0;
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

    s.cq = 0.0;
    s.deriv.cq_theta = 0.0;
    s.deriv.cq_dstar = 0.0;
    s.deriv.cq_ue = 0.0;
    if (!(rad > 0.0)) return;
    s.cq = std::sqrt(rad);
    if (!(s.cq > 1e-12)) return;

    const double rad_hs = kCqConst * hkm1 * (hx * hx) / den;
    const double rad_hk = kCqConst * hs * (hx * hx) / den - 2.0 * rad / hk;
    const double rad_hx = 2.0 * kCqConst * hs * hkm1 * hx / den;
    const double rad_us = rad / (1.0 - us);
    const double rad_h = -rad / h;
    const double rad_hk_all = rad_hk + rad_hx * hx_hk;

    const double rad_t = rad_hs * ch.hs_t + rad_us * ch.us_t + rad_hk_all * ch.hk_t +
                         rad_hx * hx_rt * ch.rt_t + rad_h * ch.h_t;
    const double rad_d = rad_hs * ch.hs_d + rad_us * ch.us_d + rad_hk_all * ch.hk_d + rad_h * ch.h_d;
    const double rad_u = rad_hs * ch.hs_u + rad_us * ch.us_u + rad_hx * hx_rt * ch.rt_u;
    const double c = 0.5 / s.cq;
    s.deriv.cq_theta = rad_t * c;
    s.deriv.cq_dstar = rad_d * c;
    s.deriv.cq_ue = rad_u * c;
}

// Laminar dissipation with its derivatives, as stored on a laminar station.
void store_laminar_dissipation(BlStation& s, const ClosureValue& dl, const Chain& ch, double re) {
    s.di = dl.value;
    s.deriv.di_hk = dl.d_hk;
    s.deriv.di_rt = dl.d_rt;
    s.deriv.di_theta = ch.hk_t * dl.d_hk + re * s.ue * dl.d_rt;
    s.deriv.di_dstar = ch.hk_d * dl.d_hk;
    s.deriv.di_ue = re * s.theta * dl.d_rt;
    s.deriv.di_ctau = 0.0;
}

void laminar_friction_dissipation(BlStation& s, double hk, double rt, const Chain& ch, double re) {
    const ClosureValue cf = laminar_skin_friction(hk, rt);
    s.cf = cf.value;
    s.deriv.cf_hk = cf.d_hk;
    s.deriv.cf_rt = cf.d_rt;
    s.deriv.cf_msq = cf.d_msq;
    store_laminar_dissipation(s, laminar_dissipation(hk, rt), ch, re);
}

void turbulent_friction_dissipation(BlStation& s, double hk, double rt, double hs, double us,
                                    double msq, double re, const ClosureValue& hsv, const Chain& ch) {
    const ClosureValue cft = turbulent_skin_friction(hk, rt, msq);
    const ClosureValue cfl = laminar_skin_friction(hk, rt);
    const ClosureValue& cf = (cfl.value > cft.value) ? cfl : cft;
    s.cf = cf.value;
    s.deriv.cf_hk = cf.d_hk;
    s.deriv.cf_rt = cf.d_rt;
    s.deriv.cf_msq = cf.d_msq;

    // turbulent dissipation: outer shear stress, wall layer and laminar stress
    const double ctau = s.ctau;
    const double lnrt = std::log(rt);
    const double g = (2.1 / lnrt + 1.0) - 1.0;
    const double tw = std::tanh((hk - 1.0) / g);
    const double w = 0.5 + 0.5 * tw;
    const double ds = 0.995 - us;
    const double dit = 2.0 * (ctau * ctau) * ds / hs + 2.0 * (0.5 * cft.value * us) * w / hs +
                       2.0 * (0.15 * (ds * ds) / rt) / hs;

    const ClosureValue dl = laminar_dissipation(hk, rt);
    if (dl.value > dit) {
        store_laminar_dissipation(s, dl, ch, re);
        return;
    }

    // partials of Di_t with respect to its ingredients
    const double p_ctau = 4.0 * ctau * ds / hs;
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

    s.di = dit;
    s.deriv.di_theta = p_hs * ch.hs_t + p_us * ch.us_t + p_cft * (cft.d_hk * ch.hk_t + cft.d_rt * ch.rt_t) +
                 p_w * (w_hk * ch.hk_t + w_rt * ch.rt_t) + p_rt * ch.rt_t;
    s.deriv.di_dstar = p_hs * ch.hs_d + p_us * ch.us_d + p_cft * cft.d_hk * ch.hk_d + p_w * w_hk * ch.hk_d;
    s.deriv.di_ue = p_hs * ch.hs_u + p_us * ch.us_u + p_cft * cft.d_rt * ch.rt_u + p_w * w_rt * ch.rt_u +
              p_rt * ch.rt_u;
    s.deriv.di_ctau = p_ctau;

    // sensitivity to Rtheta at fixed Hk and H, and the Hk sensitivity recovered from the totals
    const double dit_rt = p_hs * hsv.d_rt + p_us * ch.us_rt + p_cft * cft.d_rt + p_w * w_rt + p_rt;
    const double ut = s.ue * s.theta;
    const double rth = re * s.theta;
    if (std::fabs(ut) > 1e-20) {
        const double dit_re = dit_rt * ut;
        s.deriv.di_rt = dit_re / ut;
    } else {
        s.deriv.di_rt = (std::fabs(rth) > 1e-20) ? s.deriv.di_ue / rth : 0.0;
    }
    if (std::fabs(ch.hk_d) > 1e-20) {
        s.deriv.di_hk = s.deriv.di_dstar / ch.hk_d;
    } else if (std::fabs(ch.hk_t) > 1e-20) {
        s.deriv.di_hk = (s.deriv.di_theta - re * s.ue * s.deriv.di_rt) / ch.hk_t;
    } else {
        s.deriv.di_hk = 0.0;
    }
}

void wake_friction_dissipation(BlStation& s, double hk, double rt, double hs, double us,
                               const Chain& ch) {
    s.cf = 0.0;
    s.deriv.cf_hk = 0.0;
    s.deriv.cf_rt = 0.0;
    s.deriv.cf_msq = 0.0;

    const double ctau = s.ctau;
    const double ds = 0.995 - us;
    const double dio = 2.0 * (ctau * ctau) * ds / hs + 2.0 * (0.15 * (ds * ds) / rt) / hs;
    const ClosureValue hsl = laminar_energy_shape(hk);
    const double b = 1.0 - 1.0 / hk;
    const double dilw = 2.0 * 1.1 * (b * b) / hk / (rt * hsl.value);

    if (dilw > dio) {
        const double l_hk = 2.0 * 1.1 * 2.0 * b / (hk * hk) / hk / (rt * hsl.value) - dilw / hk -
                            dilw * hsl.d_hk / hsl.value;
        const double l_rt = -dilw / rt;
        s.di = 2.0 * dilw;
        s.deriv.di_theta = 2.0 * (l_hk * ch.hk_t + l_rt * ch.rt_t);
        s.deriv.di_dstar = 2.0 * (l_hk * ch.hk_d);
        s.deriv.di_ue = 2.0 * (l_rt * ch.rt_u);
        s.deriv.di_ctau = 0.0;
        s.deriv.di_hk = 2.0 * l_hk;
        s.deriv.di_rt = 2.0 * l_rt;
        return;
    }

    const double p_us = (-2.0 * (ctau * ctau) - 0.6 * ds / rt) / hs;
    const double p_hs = -dio / hs;
    const double p_rt = -2.0 * 0.15 * (ds * ds) / (rt * rt * hs);
    s.di = 2.0 * dio;
    s.deriv.di_theta = 2.0 * (p_hs * ch.hs_t + p_us * ch.us_t + p_rt * ch.rt_t);
    s.deriv.di_dstar = 2.0 * (p_hs * ch.hs_d + p_us * ch.us_d);
    s.deriv.di_ue = 2.0 * (p_hs * ch.hs_u + p_us * ch.us_u + p_rt * ch.rt_u);
    s.deriv.di_ctau = 2.0 * 4.0 * ctau * ds / hs;
    s.deriv.di_hk = 0.0;
    s.deriv.di_rt = 2.0 * p_rt;
}

}  // namespace

void compute_station_vars(BlStation& s, FlowType flow, double msq, double re) {
    const bool wake = flow == FlowType::Wake;
    const double theta = s.theta;
    const double dstar = s.dstar;
    const double ue = s.ue;
    Chain ch{};

    // shape factor
    const double h = dstar / theta;
    ch.h_t = -h / theta;
    ch.h_d = 1.0 / theta;

    // kinematic shape factor, floored; the derivatives stay those of hkin
    const HkinResult k = hkin(h, msq);
    const double hk_floor = wake ? 1.00005 : 1.05;
    const double hk = (hk_floor > k.hk) ? hk_floor : k.hk;
    ch.hk_t = ch.h_t * k.hk_h;
    ch.hk_d = ch.h_d * k.hk_h;

    const double rt = re * ue * theta;
    ch.rt_t = re * ue;
    ch.rt_u = re * theta;

    // density shape factor
    const double hk08 = hk - 0.8;
    const double hc_msq = 0.064 / hk08 + 0.251;
    const double hc = msq * (0.064 / hk08 + 0.251);
    const double hc_hk = -0.064 * msq / (hk08 * hk08);

    // energy shape factor
    const ClosureValue hsv =
        (flow == FlowType::Laminar) ? laminar_energy_shape(hk) : turbulent_energy_shape(hk, rt, msq);
    const double hs = hsv.value;
    ch.hs_t = hsv.d_hk * ch.hk_t + hsv.d_rt * ch.rt_t;
    ch.hs_d = hsv.d_hk * ch.hk_d;
    ch.hs_u = hsv.d_rt * ch.rt_u;

    // normalised wall-layer velocity, capped
    const double uf = 1.0 - (hk - 1.0) / (0.75 * h);
    double us = 0.5 * hs * uf;
    const double us_limit = wake ? 0.99995 : 0.95;
    if (us > us_limit) {
        us = wake ? 0.99995 : 0.98;
        ch.us_t = ch.us_d = ch.us_u = ch.us_rt = 0.0;
    } else {
        const double us_hs = 0.5 * uf;
        const double us_hk = -0.5 * hs / (0.75 * h);
        const double us_h = 0.5 * hs * (hk - 1.0) / (0.75 * (h * h));
        ch.us_t = us_hs * ch.hs_t + us_hk * ch.hk_t + us_h * ch.h_t;
        ch.us_d = us_hs * ch.hs_d + us_hk * ch.hk_d + us_h * ch.h_d;
        ch.us_u = us_hs * ch.hs_u;
        ch.us_rt = us_hs * hsv.d_rt;
    }

    equilibrium_shear_lag(s, flow, h, hk, rt, hs, us, ch);

    s.h = h;
    s.hk = hk;
    s.hs = hs;
    s.hc = hc;
    s.rt = rt;
    s.us = us;
    s.deriv.hk_h = k.hk_h;
    s.deriv.hk_msq = k.hk_msq;
    s.deriv.hs_hk = hsv.d_hk;
    s.deriv.hs_rt = hsv.d_rt;
    s.deriv.hs_msq = hsv.d_msq;
    s.deriv.hc_hk = hc_hk;
    s.deriv.hc_msq = hc_msq;
    s.deriv.us_theta = ch.us_t;
    s.deriv.us_dstar = ch.us_d;
    s.deriv.us_ue = ch.us_u;

    switch (flow) {
        case FlowType::Laminar: laminar_friction_dissipation(s, hk, rt, ch, re); break;
        case FlowType::Turbulent:
            turbulent_friction_dissipation(s, hk, rt, hs, us, msq, re, hsv, ch);
            break;
        case FlowType::Wake: wake_friction_dissipation(s, hk, rt, hs, us, ch); break;
    }

    // boundary-layer thickness estimate, capped at 12 theta
    const double g = std::fmax(hk - 1.0, 0.01);
    const double de_raw = (3.15 + 1.72 / g) * theta + dstar;
    if (de_raw > 12.0 * theta) {
        s.de = 12.0 * theta;
        s.deriv.de_theta = 12.0;
        s.deriv.de_dstar = 0.0;
    } else {
        const double de_hk = -1.72 * theta / (g * g);
        s.de = de_raw;
        s.deriv.de_theta = 3.15 + 1.72 / g + ch.hk_t * de_hk;
        s.deriv.de_dstar = 1.0 + ch.hk_d * de_hk;
    }

    s.mass = s.is_wake ? ue * (dstar + s.dw) : ue * dstar;
    s.deriv.h_theta = ch.h_t;
    s.deriv.h_dstar = ch.h_d;
}

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The inputs compute_station_vars reads, compared bit for bit.
bool same_inputs(const BlStation& s, FlowType flow, double msq, double re, const StationVarsMemo& memo) {
    const BlStation& r = memo.record;
    return memo.valid && memo.flow == flow && same_bits(memo.msq, msq) && same_bits(memo.re, re) &&
           same_bits(r.ue, s.ue) && same_bits(r.theta, s.theta) && same_bits(r.dstar, s.dstar) &&
           same_bits(r.ctau, s.ctau) && same_bits(r.dw, s.dw) && r.is_wake == s.is_wake;
}

// The fields compute_station_vars writes.
void copy_station_vars(const BlStation& from, BlStation& to) {
    copy_secondary_values(from, to);
    to.mass = from.mass;
    to.deriv = from.deriv;
}

}  // namespace

void remember_station_vars(const BlStation& station, FlowType flow, double msq, double re, StationVarsMemo& memo) {
    memo.record = station;
    memo.flow = flow;
    memo.msq = msq;
    memo.re = re;
    memo.valid = true;
}

void compute_station_vars_memo(BlStation& station, FlowType flow, double msq, double re, StationVarsMemo& memo) {
    if (same_inputs(station, flow, msq, re, memo)) {
        copy_station_vars(memo.record, station);
        return;
    }
    compute_station_vars(station, flow, msq, re);
    remember_station_vars(station, flow, msq, re, memo);
}

}  // namespace kestrane::bl
