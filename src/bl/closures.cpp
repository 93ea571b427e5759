#include "bl/closures.hpp"

#include <cmath>

namespace kestrane::bl {

namespace {
constexpr double kLn10 = 2.302585092994046;
}

HkinResult hkin(double h, double msq) {
    HkinResult r;
    const double den = 1.0 + 0.113 * msq;
    r.hk = (h - 0.29 * msq) / den;
    r.hk_h = 1.0 / den;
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
        c.value = (0.0727 * a3 / hp1 - 0.07) / rt;
        c.d_hk = (-3.0 * 0.0727 * a2 / hp1 - 0.0727 * a3 / (hp1 * hp1)) / rt;
    } else {
        const double hm = hk - 4.5;
        const double b = 1.0 - 1.0 / hm;
        c.value = (0.015 * (b * b) - 0.07) / rt;
        c.d_hk = 2.0 * 0.015 * b / (hm * hm) / rt;
    }
    c.d_rt = -c.value / rt;
    c.d_msq = 0.0;
    return c;
}

ClosureValue turbulent_skin_friction(double hk, double rt, double msq) {
    ClosureValue c;
    const double f = std::sqrt(1.0 + 0.19999999999999996 * msq);
    const double lr = std::fmax(std::log(rt / f), 3.0);
    const double p = -1.74 - 0.31 * hk;
    const double q = std::fmax(-1.33 * hk, -20.0);
    const double t = std::tanh(4.0 - hk / 0.875);
    const double c0 = 0.3 * std::exp(q) * std::pow(lr / kLn10, p);
    c.value = (c0 + 0.00011 * (t - 1.0)) / f;
    c.d_hk = (-1.33 * c0 - 0.31 * std::log(lr / kLn10) * c0 - 0.00011 * (1.0 - t * t) / 0.875) / f;
    c.d_rt = c0 * p / (lr * f) / rt;
    c.d_msq = -0.09999999999999998 * (c.value + c0 * p / (lr * f)) / (f * f);
    return c;
}

ClosureValue laminar_dissipation(double hk, double rt) {
    ClosureValue c;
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
    if (lrt < gc - 0.08) return c;

    // smooth onset ramp over the band [Gc - 0.08, Gc + 0.08]
    const double r = (lrt - (gc - 0.08)) / 0.16;
    double ramp = 1.0;
    double ramp_rt = 0.0;
    double ramp_hk = 0.0;
    if (!(r >= 1.0)) {
        ramp = 3.0 * (r * r) - 2.0 * (r * r * r);
        const double ramp_r = 6.0 * r - 6.0 * (r * r);
        const double r_rt = 1.0 / (0.16 * rt * kLn10);
        const double gc_h = 0.43 * 2.492 * hp / h + 0.7 * 14.0 * (1.0 - th * th);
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
        num_a = 0.002 * 10.0 * e;
    }
    double term = 0.0;
    double term_t = 0.0;
    double term_a = 0.0;
    const double tsum = t1 + t2;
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

}  // namespace kestrane::bl
