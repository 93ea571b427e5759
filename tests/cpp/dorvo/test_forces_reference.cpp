// The force step, the wake gap and the transition position on small states
// whose answers are known independently: a circle whose viscous speeds carry
// a circulation its inviscid speeds lack, a wake of several stations, and a
// chord line that is not horizontal.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "dorvo/forces.hpp"
#include "dorvo/state_ops.hpp"

namespace kestrane::dorvo {
namespace {

constexpr double kPi = std::numbers::pi;

SideStation station(double xi, double ue, double theta, double dstar, double dw = 0.0, bool wake = false) {
    SideStation s;
    s.xi = xi;
    s.x = xi;
    s.panel = 1;
    s.ue = ue;
    s.theta = theta;
    s.dstar = dstar;
    s.dw = dw;
    s.ctau = 0.05;
    s.is_wake = wake;
    s.is_turbulent = true;
    return s;
}

// Circle of unit diameter centred at (0.5, 0), counter-clockwise from (1, 0)
// and closed on its first node, at angle alpha: the viscous speeds gamma are
// those of the potential flow with clockwise circulation `circulation`, the
// inviscid ones have none. Turbulent stations on both sides; the lower side
// ends in four wake stations, the upper one in two, each with other values.
ViscousState circle_state(double alpha, double circulation) {
    ViscousState s;
    const std::size_t n = 4000;
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        s.x.push_back(0.5 + 0.5 * std::cos(t));
        s.y.push_back(0.5 * std::sin(t));
        s.q_inv.push_back(2.0 * std::sin(t - alpha));
        s.gamma.push_back(2.0 * std::sin(t - alpha) + circulation / kPi);
    }
    s.s = {0.0, kPi};
    s.alpha = alpha;
    s.le_x = 0.0;
    s.te_x = 1.0;
    s.stations_upper = {station(0, 0, 0, 0),           station(0.2, 1.2, 1e-3, 2e-3),  station(0.5, 1.1, 2e-3, 3e-3),
                        station(0.9, 1.0, 3e-3, 5e-3), station(1.4, 0.9, 4e-3, 7e-3),
                        station(1.6, 0.95, 6e-3, 8e-3, 5e-4, true), station(2.0, 0.98, 7e-3, 9e-3, 1e-4, true)};
    s.nbl_upper = 5;
    s.iblte_upper = 4;
    s.itran_upper = 2;
    s.stations_lower = {station(0, 0, 0, 0),
                        station(0.2, 0.8, 1e-3, 2e-3),
                        station(0.6, 0.85, 1.5e-3, 2.5e-3),
                        station(1.0, 0.9, 2e-3, 3.2e-3),
                        station(1.4, 0.9, 2.5e-3, 4e-3),
                        station(1.5, 0.90, 3.0e-3, 6.2e-3, 1.5e-3, true),
                        station(1.8, 0.93, 3.4e-3, 5.5e-3, 8e-4, true),
                        station(2.2, 0.95, 3.7e-3, 5.1e-3, 2e-4, true),
                        station(2.6, 0.97, 4.0e-3, 5.6e-3, 6e-4, true)};
    s.nbl_lower = 9;
    s.iblte_lower = 4;
    s.itran_lower = 2;
    return s;
}

TEST(ForceStepReference, LiftAndMomentComeFromTheViscousSpeeds) {
    for (double alpha_deg : {0.0, 5.0}) {
        for (double circulation : {0.4, -0.7}) {
            const double a = alpha_deg * kPi / 180.0;
            ViscousState s = circle_state(a, circulation);
            force_step(s, 0.0, 1e6);
            // Kutta-Joukowski: cl = 2 Gamma / (U c), acting through the centre.
            EXPECT_NEAR(s.cl, 2.0 * circulation, 2e-6) << alpha_deg << " " << circulation;
            EXPECT_NEAR(s.cm, -0.25 * std::cos(a) * 2.0 * circulation, 2e-6) << alpha_deg << " " << circulation;
        }
    }
}

TEST(ForceStepReference, TotalDragAtTheLastWakeStation) {
    ViscousState s = circle_state(0.05, 0.3);
    force_step(s, 0.0, 1e6);
    // Last lower wake station: theta 0.004, dstar 0.005 without the gap 0.0006,
    // so H = 1.4 and cd = 2 theta ue^((H + 5) / 2).
    EXPECT_NEAR(s.cd, 2.0 * 0.004 * std::pow(0.97, 3.2), 1e-17);
    EXPECT_GT(s.cd_friction, 0.0);
    EXPECT_EQ(s.cd_pressure, s.cd - s.cd_friction);

    // The same rule on the output stations directly.
    auto out = [](double theta, double dstar, double dw, double ue, bool wake) {
        OutputStation o;
        o.theta = theta;
        o.dstar = dstar;
        o.dw = dw;
        o.ue = ue;
        o.is_wake = wake;
        return o;
    };
    const std::vector<OutputStation> upper{out(2e-3, 3e-3, 0, 0.9, false), out(5e-3, 9e-3, 0, 0.95, true)};
    const std::vector<OutputStation> lower{out(2e-3, 3e-3, 0, 0.9, false), out(3e-3, 4.5e-3, 1e-3, -0.92, true),
                                           out(3.5e-3, 4.6e-3, 4e-4, -0.96, true),
                                           out(3.8e-3, 5.0e-3, 0.0, -0.98, true)};
    // H = 5.0 / 3.8
    EXPECT_NEAR(total_drag(upper, lower), 2.0 * 3.8e-3 * std::pow(0.98, (5.0 / 3.8 + 5.0) / 2.0), 1e-17);
}

TEST(WakeGapReference, CubicFallsToZeroAtTwoAndAHalfGaps) {
    // Stations of the lower wake at xi = xte + f A. Reference values of
    // w = (b z + a) A z^2, z = 1 - f / 2.5, with a = 3 + 2.5 slope, b = -2 - 2.5 slope
    // and slope = crs / sqrt(1 - crs^2) clamped to 1.2, crs the cross product of
    // the two trailing-edge tangents over their lengths (computed separately).
    const double f[] = {0.0, 0.5, 1.0, 1.5, 2.2, 2.45, 2.55, 4.0};
    struct Case {
        const char* name;
        double xp0, yp0, xp1, yp1;
        double w[8];
    };
    const Case cases[] = {
        {"slope -0.1316",
         -0.99, 0.08, 0.995, 0.05,
         {0.004, 0.0034155600631975945, 0.0024025050710972939, 0.001281670047398196, 0.00014230044625656159,
          4.2201526935425933e-06, 0.0, 0.0}},
        {"slope clamped to -1.2",
         -0.6, 0.8, 0.6, 0.8,
         {0.004, 0.0020480000000000003, 0.00086399999999999986, 0.00025600000000000004, 6.9119999999999797e-06,
          3.1999999999999552e-08, 0.0, 0.0}},
    };
    const double A = 0.004, xte = 0.9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViscousState s;
        s.x = {1.0, 0.0, 1.0};
        s.xp = {c.xp0, 0.0, c.xp1};
        s.yp = {c.yp0, 1.0, c.yp1};
        s.te_gap_normal = A;
        s.iblte_lower = 2;
        s.iblte_upper = 1;
        s.stations_lower = {station(0, 0, 0, 0), station(0.4, 1, 1e-3, 2e-3), station(xte, 1, 2e-3, 3e-3)};
        s.stations_upper = {station(0, 0, 0, 0), station(xte, 1, 2e-3, 3e-3)};
        for (double fk : f) {
            // dstar holds an old gap of 0.003 that is taken out first
            s.stations_lower.push_back(station(xte + fk * A, 0.9, 5e-3, 0.013, 0.003, true));
            s.wake_x.push_back(1.0 + fk * A);
        }
        for (int k = 0; k < 3; ++k) s.stations_upper.push_back(station(7.0, 0.9, 5e-3, 0.012, 0.002, true));
        set_wake_gap(s);
        ASSERT_EQ(s.wake_gap.size(), 8u);
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_NEAR(s.wake_gap[k], c.w[k], 1e-17) << "f = " << f[k];
            const SideStation& lo = s.stations_lower[3 + k];
            EXPECT_EQ(lo.dw, s.wake_gap[k]);
            EXPECT_NEAR(lo.dstar, 0.010 + c.w[k], 1e-17);
            if (k < 3) {
                // the upper wake stations take the gap of the same wake point
                const SideStation& up = s.stations_upper[2 + k];
                EXPECT_EQ(up.dw, s.wake_gap[k]);
                EXPECT_NEAR(up.dstar, 0.010 + c.w[k], 1e-17);
            }
        }
    }
}

// Stations of one side at xi = 0.1 i on a curved surface above the chord line
// from the leading edge (0.1, 0.2) to the trailing-edge midpoint (0.9, 0.8);
// iblte = 10 and a transition found inside the side.
ViscousState tilted_side(double xt, bool lower) {
    ViscousState s;
    s.x.assign(12, 0.0);
    s.s = {0.0, 2.0};
    s.le_x = 0.1;
    s.le_y = 0.2;
    s.te_x = 0.9;
    s.te_y = 0.8;
    std::vector<SideStation> st;
    for (std::size_t i = 0; i <= 12; ++i) {
        SideStation p;
        p.xi = 0.1 * static_cast<double>(i);
        const double h = (lower ? -0.05 : 0.06) * std::sin(kPi * std::fmin(p.xi, 1.0));  // off the chord line
        p.x = 0.1 + 0.8 * p.xi - 0.6 * h;
        p.y = 0.2 + 0.6 * p.xi + 0.8 * h;
        st.push_back(p);
    }
    if (lower) {
        s.stations_lower = st;
        s.iblte_lower = 10;
        s.itran_lower = 5;
        s.xi_transition_lower = xt;
    } else {
        s.stations_upper = st;
        s.iblte_upper = 10;
        s.itran_upper = 5;
        s.xi_transition_upper = xt;
    }
    return s;
}

TEST(TransitionPositionReference, ProjectionOnATiltedChordLine) {
    // The chord has unit length along (0.8, 0.6) and the stations are offset
    // along its normal, so the projection of the interpolated point is xt.
    for (bool lower : {false, true}) {
        for (double xt : {0.33, 0.4, 0.77}) {
            const ViscousState s = tilted_side(xt, lower);
            EXPECT_NEAR(transition_xc(s, lower ? 1 : 0), xt, 1e-14) << lower << " " << xt;
        }
    }
}

}  // namespace
}  // namespace kestrane::dorvo
