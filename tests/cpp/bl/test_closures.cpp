/*
 * Checks the boundary-layer closure relations: the derivatives each one returns against finite
 * differences, values and slopes across clamps and branch points, the cases where the
 * amplification rate is exactly zero, flat-plate reference values, and agreement with the values
 * compute_station_vars stores on a station. ClosureValue carries a value with d_hk, d_rt and d_msq
 * slots. Several tests fill those slots with derivatives with respect to other arguments, in the
 * order the lambdas list them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bl/closures.hpp"
#include "support/fd_harness.hpp"

using namespace kestrane::bl;
namespace fd = kestrane::test::fd;

namespace {

const fd::Tolerance kClosureTol{1e-6, 1e-14};

// Builds a call label for failure messages. The NaN default for c selects the two-argument form,
// and snprintf truncates the label to 159 characters.
std::string at(const char* what, double a, double b, double c = NAN) {
    char buf[160];
    if (std::isnan(c)) {
        std::snprintf(buf, sizeof buf, "%s(%g, %g)", what, a, b);
    } else {
        std::snprintf(buf, sizeof buf, "%s(%g, %g, %g)", what, a, b, c);
    }
    return buf;
}

}  // namespace

TEST(BlClosures, HkinDerivatives) {
    for (double msq : {0.0, 0.3, 0.8}) {
        for (double h : {1.2, 2.6, 5.0}) {
            const HkinResult k = hkin(h, msq);
            auto f = [](const fd::Vector& x) { return fd::Vector{hkin(x[0], x[1]).hk}; };
            EXPECT_TRUE(fd::jacobian_matches(f, {h, msq}, {{k.hk_h, k.hk_msq}}, kClosureTol, {"hk"}, {"h", "msq"},
                                             at("hkin", h, msq), {1e-6, 0.1}));
        }
    }
    // At msq = 0, hkin returns h exactly.
    EXPECT_EQ(hkin(2.5, 0.0).hk, 2.5);
}

TEST(BlClosures, LaminarFrictionAndDissipationDerivatives) {
    // both sides of the branch points Hk = 4 (dissipation) and 5.5 (friction)
    for (double rt : {40.0, 300.0, 2000.0}) {
        // These Hk values straddle the branch points at 4 and 5.5 without landing on them.
        for (double hk : {1.3, 2.59, 3.5, 4.6, 5.2, 6.3, 9.0, 14.0}) {
            const ClosureValue cf = laminar_skin_friction(hk, rt);
            const ClosureValue di = laminar_dissipation(hk, rt);
            // The laminar closures have no compressibility dependence, so their msq slots must be
            // exactly zero.
            EXPECT_EQ(cf.d_msq, 0.0);
            EXPECT_EQ(di.d_msq, 0.0);
            auto f = [](const fd::Vector& x) {
                return fd::Vector{laminar_skin_friction(x[0], x[1]).value, laminar_dissipation(x[0], x[1]).value};
            };
            EXPECT_TRUE(fd::jacobian_matches(f, {hk, rt}, {{cf.d_hk, cf.d_rt}, {di.d_hk, di.d_rt}}, kClosureTol,
                                             {"cf", "di"}, {"hk", "rt"}, at("laminar", hk, rt)));
        }
    }
}

TEST(BlClosures, TurbulentFrictionDerivatives) {
    for (double msq : {0.0, 0.25, 0.6}) {
        for (double rt : {60.0, 800.0, 1e4, 1e6}) {
            for (double hk : {1.2, 1.6, 2.5, 4.0, 8.0}) {
                const ClosureValue c = turbulent_skin_friction(hk, rt, msq);
                auto f = [](const fd::Vector& x) { return fd::Vector{turbulent_skin_friction(x[0], x[1], x[2]).value}; };
                EXPECT_TRUE(fd::jacobian_matches(f, {hk, rt, msq}, {{c.d_hk, c.d_rt, c.d_msq}}, kClosureTol, {"cf"},
                                                 {"hk", "rt", "msq"}, at("turbulent", hk, rt, msq), {1e-6, 0.1}));
            }
        }
    }
}

TEST(BlClosures, TurbulentFrictionKeepsUnclampedDerivatives) {
    // ln(rt/F) held at 3: d_rt and the F part of d_msq are those of the free
    // logarithm, although the value no longer depends on rt there
    const double hk = 1.8, msq = 0.3, rt = 12.0;
    const ClosureValue c = turbulent_skin_friction(hk, rt, msq);
    // With rt = 12 and msq = 0.3, f ≈ 1.0296 and ln(12/f) ≈ 2.46 < 3, so the logarithm is held at
    // 3.
    const double f = std::sqrt(1.0 + 0.19999999999999996 * msq);
    const double p = -1.74 - 0.31 * hk;
    const double c0 = 0.3 * std::exp(-1.33 * hk) * std::pow(3.0 / std::log(10.0), p);
    EXPECT_NEAR(c.d_rt, c0 * p / (3.0 * f) / rt, 1e-12 * std::fabs(c.d_rt));
    EXPECT_NEAR(c.d_msq, -0.1 * (c.value + c0 * p / (3.0 * f)) / (f * f), 1e-10 * std::fabs(c.d_msq));
    EXPECT_NE(c.d_rt, 0.0);
    // In the held region the value does not change when rt does, even though d_rt is nonzero.
    EXPECT_EQ(turbulent_skin_friction(hk, rt * 1.01, msq).value, c.value);

    // exponent held at -20 (Hk > 15.04): d_hk keeps the -1.33 C0 term
    const double hk2 = 16.0, rt2 = 1e4;
    const ClosureValue d = turbulent_skin_friction(hk2, rt2, 0.0);
    const double p2 = -1.74 - 0.31 * hk2;
    const double lr = std::log(rt2) / std::log(10.0);
    const double c02 = 0.3 * std::exp(-20.0) * std::pow(lr, p2);
    const double t = std::tanh(4.0 - hk2 / 0.875);
    const double expected = -1.33 * c02 - 0.31 * std::log(lr) * c02 - 0.00011 * (1.0 - t * t) / 0.875;
    EXPECT_NEAR(d.d_hk, expected, 1e-12 * std::fabs(expected));
}

TEST(BlClosures, AmplificationRateDerivativesAcrossTheRamp) {
    // positions in the onset band r = (log10 rt - Gc + 0.08)/0.16: inside the ramp and past it
    for (double hk : {2.2, 2.59, 3.5, 5.0}) {
        const double h = 1.0 / (hk - 1.0);
        const double gc = 2.492 * std::pow(h, 0.43) + 0.7 * (std::tanh(14.0 * h - 9.24) + 1.0);
        for (double r : {0.25, 0.6, 2.0}) {
            // rt is chosen from r: r = 0.25 and 0.6 lie inside the onset ramp, and r = 2 lies past
            // its end.
            const double rt = std::pow(10.0, gc - 0.08 + 0.16 * r);
            for (double theta : {1e-3, 3e-4}) {
                const ClosureValue a = amplification_rate(hk, theta, rt);
                EXPECT_GT(a.value, 0.0);
                auto f = [](const fd::Vector& x) { return fd::Vector{amplification_rate(x[0], x[1], x[2]).value}; };
                // The slots are compared against (hk, theta, rt) in that order, so d_rt holds the
                // theta derivative and d_msq holds the Rtheta derivative.
                EXPECT_TRUE(fd::jacobian_matches(f, {hk, theta, rt}, {{a.d_hk, a.d_rt, a.d_msq}}, kClosureTol,
                                                 {"rate"}, {"hk", "theta", "rt"}, at("amplification", hk, theta, rt)));
            }
        }
    }
}

TEST(BlClosures, AmplificationRateZeroRegions) {
    struct Case { double hk, theta, rt; };
    // Zero cases are Hk ≤ 1, theta = 0, rt ≤ 0, and rt below onset. At Hk = 2.59, Gc ≈ 2.455, so
    // onset is near 10^2.375 ≈ 237, well above rt = 100.
    const Case cases[] = {{1.0, 1e-3, 1e4}, {0.9, 1e-3, 1e4}, {2.5, 0.0, 1e4}, {2.5, 1e-3, 0.0},
                          {2.5, 1e-3, -5.0}, {2.59, 1e-3, 100.0}};  // the last is below the onset
    for (const Case& c : cases) {
        const ClosureValue a = amplification_rate(c.hk, c.theta, c.rt);
        EXPECT_EQ(a.value, 0.0) << c.hk << " " << c.theta << " " << c.rt;
        EXPECT_EQ(a.d_hk, 0.0);
        EXPECT_EQ(a.d_rt, 0.0);
        EXPECT_EQ(a.d_msq, 0.0);
    }
    // a NaN argument is not one of the zero cases
    EXPECT_TRUE(std::isnan(amplification_rate(NAN, 1e-3, 1e4).value));
}

TEST(BlClosures, IntervalAmplificationDerivatives) {
    struct Case {
        const char* name;
        double hk1, t1, rt1, a1, hk2, t2, rt2, a2, ncrit;
    };
    const Case cases[] = {
        {"both amplifying, far from ncrit", 2.6, 4e-4, 600.0, 2.0, 2.8, 5e-4, 900.0, 2.5, 9.0},
        {"near-critical term active", 2.6, 4e-4, 600.0, 8.3, 3.1, 5e-4, 900.0, 8.8, 9.0},
        {"mean exponent above ncrit", 2.6, 4e-4, 600.0, 9.2, 3.1, 5e-4, 900.0, 9.6, 9.0},
        {"upstream below onset", 2.59, 4e-4, 100.0, 1.0, 3.2, 5e-4, 900.0, 1.5, 9.0},
        {"both below onset", 2.59, 4e-4, 100.0, 8.5, 2.59, 5e-4, 120.0, 8.7, 9.0},
    };
    for (const Case& c : cases) {
        const IntervalAmplification a =
            interval_amplification_rate(c.hk1, c.t1, c.rt1, c.a1, c.hk2, c.t2, c.rt2, c.a2, c.ncrit);
        auto f = [&](const fd::Vector& x) {
            return fd::Vector{interval_amplification_rate(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], c.ncrit).ax};
        };
        // One row of eight partials, in the same order as the argument list of f.
        const fd::Matrix analytic = {{a.ax_hk1, a.ax_t1, a.ax_rt1, a.ax_a1, a.ax_hk2, a.ax_t2, a.ax_rt2, a.ax_a2}};
        EXPECT_TRUE(fd::jacobian_matches(f, {c.hk1, c.t1, c.rt1, c.a1, c.hk2, c.t2, c.rt2, c.a2}, analytic,
                                         kClosureTol, {"ax"}, {"hk1", "t1", "rt1", "a1", "hk2", "t2", "rt2", "a2"},
                                         c.name));
    }
}

TEST(BlClosures, IntervalAmplificationLimits) {
    // rate-free stations: only the near-critical term 0.002/(t1 + t2) at mean N >= ncrit
    const IntervalAmplification at_crit = interval_amplification_rate(2.59, 4e-4, 100.0, 9.0, 2.59, 6e-4, 100.0, 9.4, 9.0);
    EXPECT_DOUBLE_EQ(at_crit.ax, 0.002 / 1e-3);
    EXPECT_EQ(at_crit.ax_a1, 0.0);

    // ncrit above the mean exponent by 1 or more: the exponent is held at 20 and
    // the N-derivative keeps the form 0.002 * 10 exp(-20)/(t1 + t2)
    const IntervalAmplification held = interval_amplification_rate(2.59, 4e-4, 100.0, 2.0, 2.59, 6e-4, 100.0, 3.0, 9.0);
    EXPECT_DOUBLE_EQ(held.ax, 0.002 * std::exp(-20.0) / 1e-3);
    EXPECT_DOUBLE_EQ(held.ax_a1, 0.002 * 10.0 * std::exp(-20.0) / 1e-3);
    EXPECT_DOUBLE_EQ(held.ax_a2, held.ax_a1);

    // t1 + t2 <= 0: the RMS of the station rates alone
    const ClosureValue r2 = amplification_rate(3.0, 5e-4, 2000.0);
    // t1 = -5e-4 makes t1 + t2 = 0. Station 1's rate is then zero (theta ≤ 0), which leaves
    // sqrt(0.5*r2²).
    const IntervalAmplification rms = interval_amplification_rate(3.0, -5e-4, 2000.0, 8.9, 3.0, 5e-4, 2000.0, 8.9, 9.0);
    EXPECT_DOUBLE_EQ(rms.ax, std::sqrt(0.5 * (r2.value * r2.value)));
    EXPECT_EQ(rms.ax_a1, 0.0);
}

TEST(BlClosures, ContinuityAtBranchPoints) {
    // value (and slope where the closure is meant to be smooth) on both sides of
    // each branch point; each case returns the value and, in d_hk, the
    // derivative with respect to the swept variable
    struct Case {
        const char* name;
        std::function<ClosureValue(double)> f;
        double at;
        bool smooth;
    };
    // Rtheta at which ln(rt/f) reaches 3 when msq = 0.3.
    const double rt_clamp = std::exp(3.0) * std::sqrt(1.0 + 0.19999999999999996 * 0.3);
    auto gc_of = [](double hk) {
        const double h = 1.0 / (hk - 1.0);
        return 2.492 * std::pow(h, 0.43) + 0.7 * (std::tanh(14.0 * h - 9.24) + 1.0);
    };
    const double gc = gc_of(2.7);
    auto rate_in_rt = [](double rt) {
        const ClosureValue a = amplification_rate(2.7, 1e-3, rt);
        return ClosureValue{a.value, a.d_msq, 0.0, 0.0};  // d_msq holds d rate/dRtheta
    };
    // Where smooth is false, the slope is allowed to jump and only the value must be continuous.
    const std::vector<Case> cases = {
        {"laminar cf at Hk 5.5", [](double hk) { return laminar_skin_friction(hk, 300.0); }, 5.5, true},
        {"laminar di at Hk 4", [](double hk) { return laminar_dissipation(hk, 300.0); }, 4.0, true},
        {"turbulent cf at the log clamp", [](double rt) {
             const ClosureValue c = turbulent_skin_friction(1.8, rt, 0.3);
             return ClosureValue{c.value, c.d_rt, 0.0, 0.0};
         },
         rt_clamp, false},
        {"turbulent cf at the exponent clamp", [](double hk) { return turbulent_skin_friction(hk, 1e4, 0.0); },
         20.0 / 1.33, true},
        {"amplification onset", rate_in_rt, std::pow(10.0, gc - 0.08), true},
        {"amplification full ramp", rate_in_rt, std::pow(10.0, gc + 0.08), true},
        {"interval rate at mean N = ncrit",
         [](double a2) {
             // With a1 = 8.8, a2 = 9.2 makes the mean N equal to ncrit = 9.
             const IntervalAmplification a = interval_amplification_rate(2.7, 1e-3, 2000.0, 8.8, 2.9, 1e-3, 2500.0, a2, 9.0);
             return ClosureValue{a.ax, a.ax_a2, 0.0, 0.0};
         },
         9.2, false},
        {"interval rate where y is held at 20",
         [](double a2) {
             // With a1 = 6, a2 = 10 gives a mean N of 8, exactly 1 below ncrit, where the held
             // exponent starts.
             const IntervalAmplification a = interval_amplification_rate(2.7, 1e-3, 2000.0, 6.0, 2.9, 1e-3, 2500.0, a2, 9.0);
             return ClosureValue{a.ax, a.ax_a2, 0.0, 0.0};
         },
         10.0, true},
    };
    for (const Case& c : cases) {
        // the size of value and slope a little way off the point sets the scale of a jump
        const ClosureValue far_lo = c.f(c.at * 0.99);
        const ClosureValue far_hi = c.f(c.at * 1.01);
        const double scale = std::fmax(std::fabs(far_lo.value), std::fabs(far_hi.value));
        const double slope_scale = std::fmax(std::fabs(far_lo.d_hk), std::fabs(far_hi.d_hk));
        // A relative step of 1e-10 on each side. Tolerances are scaled by the value and slope 1%
        // away, so a jump at the point stands out.
        const double d = 1e-10 * std::fabs(c.at);
        const ClosureValue lo = c.f(c.at - d);
        const ClosureValue hi = c.f(c.at + d);
        EXPECT_NEAR(lo.value, hi.value, 1e-8 * scale) << c.name;
        if (c.smooth) {
            EXPECT_NEAR(lo.d_hk, hi.d_hk, 1e-7 * slope_scale) << c.name << " (slope)";
        }
    }
}

TEST(BlClosures, LaminarFlatPlateValues) {
    // the similarity solution of the flat plate: H = 2.591, Cf Rtheta = 0.441,
    // 2 Cd/H* Rtheta = 0.2205, H* = 1.5727
    const double hk = 2.591, rt = 1000.0;
    // The tolerances are 3% on Cf Rtheta and 0.5% on the dissipation.
    EXPECT_NEAR(laminar_skin_friction(hk, rt).value * rt, 0.441, 0.03 * 0.441);
    EXPECT_NEAR(laminar_dissipation(hk, rt).value * rt, 0.2205, 0.005 * 0.2205);
}

TEST(BlClosures, ShapeFactorPartialsAgainstFiniteDifferences) {
    // Hs on both sides of its branch points (turbulent Hk = Hn, which is 4 up
    // to Rtheta = 400, and Rtheta = 200 and 400; laminar Hk = 4.35) but off
    // them, and Hc, each against its own arguments.
    for (double msq : {0.0, 0.3}) {
        for (double rt : {150.0, 300.0, 900.0, 2e4}) {
            for (double hk : {1.3, 2.2, 3.4, 3.9, 4.3, 6.0}) {
                const ClosureValue t = turbulent_energy_shape(hk, rt, msq);
                const ClosureValue c = density_shape(hk, msq);
                auto f = [](const fd::Vector& x) {
                    return fd::Vector{turbulent_energy_shape(x[0], x[1], x[2]).value, density_shape(x[0], x[2]).value};
                };
                // density_shape takes no Rtheta, so its row has a fixed 0 in the rt column.
                EXPECT_TRUE(fd::jacobian_matches(f, {hk, rt, msq}, {{t.d_hk, t.d_rt, t.d_msq}, {c.d_hk, 0.0, c.d_msq}},
                                                 kClosureTol, {"hs", "hc"}, {"hk", "rt", "msq"},
                                                 at("shape", hk, rt, msq), {1e-6, 0.1}));
                EXPECT_EQ(c.d_rt, 0.0);
            }
        }
    }
    for (double hk : {1.3, 2.6, 4.0, 4.7, 7.0}) {
        const ClosureValue l = laminar_energy_shape(hk);
        auto f = [](const fd::Vector& x) { return fd::Vector{laminar_energy_shape(x[0]).value}; };
        EXPECT_TRUE(fd::jacobian_matches(f, {hk}, {{l.d_hk}}, kClosureTol, {"hs"}, {"hk"}, at("laminar hs", hk, 0.0)));
        EXPECT_EQ(l.d_rt, 0.0);
        EXPECT_EQ(l.d_msq, 0.0);
    }
}

TEST(BlClosures, StationRelationsAreTheOnesTheStationTakes) {
    // The relations compute_station_vars applies, called on the arguments it
    // forms, give the station's values bit for bit in every flow regime.
    struct Case {
        FlowType flow;
        double theta, dstar, ue, ctau;
    };
    const Case cases[] = {
        {FlowType::Laminar, 2e-4, 5.2e-4, 1.1, 0.0},
        {FlowType::Turbulent, 1.5e-3, 2.4e-3, 0.95, 0.08},
        {FlowType::Wake, 3e-3, 4.5e-3, 0.9, 0.05},
    };
    const double msq = 0.04, re = 2e6;
    for (const Case& c : cases) {
        // Only the primary unknowns and regime flags are set, and compute_station_vars derives
        // every other field from them.
        BlStation s;
        s.theta = c.theta;
        s.dstar = c.dstar;
        s.ue = c.ue;
        s.ctau = c.ctau;
        s.is_wake = c.flow == FlowType::Wake;
        s.is_turbulent = c.flow != FlowType::Laminar;
        s.is_laminar = c.flow == FlowType::Laminar;
        compute_station_vars(s, c.flow, msq, re);

        StationArguments a;
        a.theta = s.theta;
        a.dstar = s.dstar;
        a.ue = s.ue;
        a.ctau = s.ctau;
        a.msq = msq;
        a.re = re;
        a.h = s.h;
        a.hk = s.hk;
        a.rt = s.rt;
        a.hs = c.flow == FlowType::Laminar ? laminar_energy_shape(s.hk) : turbulent_energy_shape(s.hk, s.rt, msq);
        // The chain holds partials of h, hk, rt and hs with respect to theta, dstar and ue. hk
        // depends on them through h, and rt = re*ue*theta.
        PrimaryChain& ch = a.chain;
        ch.h_t = s.deriv.h_theta;
        ch.h_d = s.deriv.h_dstar;
        ch.hk_t = ch.h_t * s.deriv.hk_h;
        ch.hk_d = ch.h_d * s.deriv.hk_h;
        ch.rt_t = re * s.ue;
        ch.rt_u = re * s.theta;
        ch.hs_t = a.hs.d_hk * ch.hk_t + a.hs.d_rt * ch.rt_t;
        ch.hs_d = a.hs.d_hk * ch.hk_d;
        ch.hs_u = a.hs.d_rt * ch.rt_u;
        // The wall-layer velocity must go into the chain and a.us before equilibrium_shear_lag and
        // friction_and_dissipation are called, since both take the same arguments afterwards.
        const TotalValue us = wall_layer_velocity(a, c.flow);
        ch.us_t = us.d_theta;
        ch.us_d = us.d_dstar;
        ch.us_u = us.d_ue;
        ch.us_rt = us.d_rt;
        a.us = us.value;
        const TotalValue cq = equilibrium_shear_lag(a, c.flow);
        const FrictionDissipation fdv = friction_and_dissipation(a, c.flow);
        const ClosureValue hc = density_shape(s.hk, msq);

        SCOPED_TRACE(flow_type_name(c.flow));
        EXPECT_EQ(a.hs.value, s.hs);
        EXPECT_EQ(hc.value, s.hc);
        EXPECT_EQ(us.value, s.us);
        EXPECT_EQ(us.d_theta, s.deriv.us_theta);
        EXPECT_EQ(cq.value, s.cq);
        EXPECT_EQ(cq.d_dstar, s.deriv.cq_dstar);
        EXPECT_EQ(fdv.cf.value, s.cf);
        EXPECT_EQ(fdv.di, s.di);
        EXPECT_EQ(fdv.di_theta, s.deriv.di_theta);
        EXPECT_EQ(fdv.di_ctau, s.deriv.di_ctau);
        // Positive cq and dissipation in every regime rule out a case where both sides agree only
        // on zero.
        EXPECT_GT(s.cq, 0.0);
        EXPECT_GT(s.di, 0.0);
    }
}
