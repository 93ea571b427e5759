#include "dorvo/forces.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/fault.hpp"
#include "solver/viscous/forces.hpp"
#include "support/fresh_workspace.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// A circle of unit diameter centred at (0.5, 0), run counter-clockwise from
// (1, 0) over the top and closed on its first point, with the surface speed of
// the potential flow at angle alpha with circulation gamma (clockwise):
// |q| = |2 sin(theta - alpha) + gamma / (2 pi R)|.
struct Circle {
    std::vector<double> x, y, q;
};
Circle circle(std::size_t n, double alpha, double circulation) {
    Circle c;
    const double r = 0.5;
    for (std::size_t i = 0; i <= n; ++i) {
        const double t = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        c.x.push_back(0.5 + r * std::cos(t));
        c.y.push_back(r * std::sin(t));
        c.q.push_back(2.0 * std::sin(t - alpha) + circulation / (2.0 * kPi * r));
    }
    return c;
}

TEST(LiftMoment, CircleWithCirculation) {
    for (double alpha_deg : {0.0, 5.0, -8.0}) {
        for (double circulation : {0.0, 0.4, -1.1}) {
            const double a = alpha_deg * kPi / 180.0;
            const Circle c = circle(4000, a, circulation);
            const LiftMoment lm = compute_cl_cm(c.x, c.y, c.q, a);
            // Kutta-Joukowski: cl = 2 Gamma / (U c); the force acts through the centre
            const double cl = 2.0 * circulation;
            EXPECT_NEAR(lm.cl, cl, 2e-6) << alpha_deg << " " << circulation;
            EXPECT_NEAR(lm.cm, -0.25 * std::cos(a) * cl, 2e-6) << alpha_deg << " " << circulation;
        }
    }
}

TEST(LiftMoment, DegenerateInputs) {
    const Circle c = circle(64, 0.0, 0.0);
    const std::vector<double> ones(c.x.size(), 1.0);
    const LiftMoment u = compute_cl_cm(c.x, c.y, ones, 0.3);
    EXPECT_EQ(u.cl, 0.0);
    EXPECT_EQ(u.cm, 0.0);
    const std::vector<double> one{0.5};
    const LiftMoment single = compute_cl_cm(one, one, one, 0.0);
    EXPECT_EQ(single.cl, 0.0);
    EXPECT_EQ(single.cm, 0.0);
    // the contour is open: a closing panel from the last node to the first is left out
    const std::vector<double> x{1, 0, 1}, y{0.1, 0, -0.1}, q{0, 0, 0.5};
    const LiftMoment open = compute_cl_cm(x, y, q, 0.0);
    const double cp0 = 1.0, cp1 = 1.0, cp2 = 0.75;
    EXPECT_EQ(open.cl, -1.0 * (cp0 + cp1) / 2.0 + 1.0 * (cp1 + cp2) / 2.0);
    EXPECT_THROW(compute_cl_cm(x, std::vector<double>{0, 0}, q, 0.0), InternalFault);
    EXPECT_THROW(compute_cl_cm(x, y, std::vector<double>{0, 0}, 0.0), InternalFault);
}

OutputStation out(double xi, double x, double ue, double theta, double rt, double cf, bool wake = false) {
    OutputStation s;
    s.xi = xi;
    s.x = x;
    s.ue = ue;
    s.theta = theta;
    s.rt = rt;
    s.cf = cf;
    s.is_wake = wake;
    return s;
}

double pair_value(double u1, double u2, double c1, double c2, double ds) {
    return 0.5 * (u1 * u1 + u2 * u2) * (0.5 * (c1 + c2)) * ds;
}

TEST(FrictionDrag, PairRules) {
    std::vector<OutputStation> st;
    for (int i = 0; i < 6; ++i) st.push_back(out(0.1 * i, 0.1 * i, 1.0, 1e-3, 500.0, 0.004));
    EXPECT_EQ(side_friction_drag(std::span(st.data(), 3)), 0.0);
    EXPECT_EQ(side_friction_drag(std::span(st.data(), 4)), 0.0);  // the first pair is (3, 4)
    EXPECT_DOUBLE_EQ(side_friction_drag(std::span(st.data(), 5)), pair_value(1, 1, 0.004, 0.004, 0.1));
    EXPECT_DOUBLE_EQ(side_friction_drag(st), 2.0 * pair_value(1, 1, 0.004, 0.004, 0.1));

    struct Case {
        const char* name;
        void (*change)(OutputStation&);
        double expected;  // value of the pair (3, 4) after the change of station 4
    };
    const Case cases[] = {
        {"rt 79.9 adds nothing", [](OutputStation& s) { s.rt = 79.9; }, 0.0},
        {"theta below 1e-10 adds nothing", [](OutputStation& s) { s.theta = 5e-11; }, 0.0},
        {"a wake station adds nothing", [](OutputStation& s) { s.is_wake = true; }, 0.0},
        {"cf 0.05 counts as 0.02", [](OutputStation& s) { s.cf = 0.05; }, pair_value(1, 1, 0.004, 0.02, 0.1)},
        {"negative cf counts as 0", [](OutputStation& s) { s.cf = -0.01; }, pair_value(1, 1, 0.004, 0.0, 0.1)},
        {"ue 0.001 counts as 0.01", [](OutputStation& s) { s.ue = -0.001; }, pair_value(1, 0.01, 0.004, 0.004, 0.1)},
        {"same x takes the xi step", [](OutputStation& s) { s.x = 0.3; s.xi = 0.55; },
         pair_value(1, 1, 0.004, 0.004, 0.25)},
    };
    for (const Case& c : cases) {
        std::vector<OutputStation> s5(st.begin(), st.begin() + 5);
        c.change(s5[4]);
        EXPECT_DOUBLE_EQ(side_friction_drag(s5), c.expected) << c.name;
    }
    // values that are not numbers pass the tests and reach the sum
    std::vector<OutputStation> nan5(st.begin(), st.begin() + 5);
    nan5[4].rt = kNaN;
    EXPECT_DOUBLE_EQ(side_friction_drag(nan5), pair_value(1, 1, 0.004, 0.004, 0.1));
    nan5[4].theta = kNaN;
    nan5[4].cf = kNaN;
    EXPECT_TRUE(std::isnan(side_friction_drag(nan5)));
}

// Blasius boundary layer on a flat plate at Re = 1e7: the sum approaches
// 1.328/sqrt(Re) times (1 - sqrt(x_start)), x_start the first station of the
// first counted interval (the first three stations and those with cf above
// the 0.02 clamp region or Rtheta below 80 left out).
TEST(FrictionDrag, FlatPlateAgainstBlasius) {
    const double re = 1e7;
    std::vector<OutputStation> st;
    const std::size_t m = 4000;
    for (std::size_t i = 0; i <= m; ++i) {
        const double r = static_cast<double>(i) / static_cast<double>(m);
        const double x = r * r;  // clustered towards the leading edge
        const double theta = 0.664 * std::sqrt(x / re);
        const double cf = x > 0 ? 0.664 / std::sqrt(re * x) : 1.0;
        st.push_back(out(x, x, 1.0, theta, re * theta, cf));
    }
    // first counted pair: from index 3 on, both stations with Rtheta >= 80
    std::size_t first = 3;
    while (st[first].rt < 80.0) ++first;
    ASSERT_GT(first, 3u);
    const double expected = 1.328 / std::sqrt(re) * (1.0 - std::sqrt(st[first].x));
    EXPECT_NEAR(side_friction_drag(st), expected, 2e-5 * expected);
}

TEST(TotalDrag, SquireYoungAndFallback) {
    // the wake gives the Squire-Young value: H = 1.2
    std::vector<OutputStation> up{out(0, 0, 0.9, 0.05, 1000, 0.001)};
    std::vector<OutputStation> lo{out(0, 0, 0.8, 0.05, 1000, 0.001)};
    OutputStation w = out(1.5, 1.5, 0.99, 0.1, 1000, 0.0, true);
    w.dstar = 0.12;
    lo.push_back(w);
    EXPECT_DOUBLE_EQ(total_drag(up, lo), 0.2 * std::pow(0.99, 3.1));
    // the wake gap enters the shape factor
    lo.back().dstar = 0.1;
    lo.back().dw = 0.02;
    EXPECT_DOUBLE_EQ(total_drag(up, lo), 0.2 * std::pow(0.99, 3.1));
    // a tiny Squire-Young value is used as it comes
    lo.back().theta = 1e-9;
    lo.back().dstar = 1.2e-9;
    lo.back().dw = 0.0;
    EXPECT_LT(total_drag(up, lo), 1e-6);

    const double k = 2.0 * 0.9701039829839554;
    const double s = std::fmax(1.7, 0.1) * 0.5 / 0.99;
    // no wake station: the trailing-edge fallback
    lo.pop_back();
    EXPECT_DOUBLE_EQ(total_drag(up, lo), k * s * s * 0.1);
    // a wake station that gives no usable value falls back too
    for (double bad_theta : {0.0, kNaN, -1.0}) {
        std::vector<OutputStation> l2 = lo;
        OutputStation bw = out(1.5, 1.5, 0.99, bad_theta, 0, 0, true);
        bw.dstar = 0.1;
        l2.push_back(bw);
        EXPECT_DOUBLE_EQ(total_drag(up, l2), k * s * s * 0.1) << bad_theta;
    }
    // only one side, or none
    EXPECT_DOUBLE_EQ(total_drag({}, lo), k * 0.05);
    EXPECT_DOUBLE_EQ(total_drag(up, {}), k * 0.05);
    EXPECT_EQ(total_drag({}, {}), 1e-6);
    // a fallback of zero ends at the floor
    std::vector<OutputStation> zu{out(0, 0, 0.9, 0.0, 0, 0)}, zl{out(0, 0, 0.8, 0.0, 0, 0)};
    EXPECT_EQ(total_drag(zu, zl), 1e-6);
}

TEST(ForceStep, StoresTheForcesOfTheState) {
    ViscousState s = testing::naca_viscous(2412, 2.0).state();
    force_step(s, 0.0, 1e6);
    const LiftMoment lm = compute_cl_cm(s.x, s.y, s.gamma, s.alpha);
    EXPECT_EQ(s.cl, lm.cl);
    EXPECT_EQ(s.cm, lm.cm);
    EXPECT_GT(s.cd_friction, 0.0);
    EXPECT_GT(s.cd, 0.0);
    EXPECT_EQ(s.cd_pressure, s.cd - s.cd_friction);

    const std::size_t cu = active_station_count(s.stations_upper, s.nbl_upper);
    const std::size_t cl = active_station_count(s.stations_lower, s.nbl_lower);
    const auto up = to_output_stations(build_bl_stations(s.stations_upper, cu, s.iblte_upper, s.itran_upper, 0.0, 1e6));
    const auto lo = to_output_stations(build_bl_stations(s.stations_lower, cl, s.iblte_lower, s.itran_lower, 0.0, 1e6));
    EXPECT_EQ(s.cd_friction, side_friction_drag(up) + side_friction_drag(lo));
    EXPECT_EQ(s.cd, total_drag(up, lo));

    // the friction sum may exceed the total drag: negative pressure drag
    ViscousState t = testing::naca_viscous(2412, 2.0).state();
    for (std::size_t i = t.iblte_lower + 1; i < t.nbl_lower; ++i) t.stations_lower[i].theta = 1e-7;
    force_step(t, 0.0, 1e6);
    EXPECT_LT(t.cd_pressure, 0.0);
}

// Stations along the chord line y = 0 with xi = x, leading edge (0, 0),
// trailing-edge midpoint (1, 0); iblte = 10.
ViscousState plate_side(std::size_t itran, double xt) {
    ViscousState s;
    s.x.assign(12, 0.0);
    s.s = {0.0, 2.0};
    s.le_x = 0.0;
    s.le_y = 0.0;
    s.te_x = 1.0;
    s.te_y = 0.0;
    s.iblte_upper = 10;
    s.itran_upper = itran;
    s.xi_transition_upper = xt;
    for (std::size_t i = 0; i <= 12; ++i) {
        SideStation st;
        st.xi = 0.1 * static_cast<double>(i);
        st.x = st.xi;
        st.y = 0.01;
        s.stations_upper.push_back(st);
    }
    return s;
}

TEST(TransitionPosition, ProjectionOntoTheChordLine) {
    struct Case {
        const char* name;
        std::size_t itran;
        double xt;
        bool te_forcing;  // the march's trailing-edge forcing of free transition
        double expected;
    };
    const Case cases[] = {
        {"interval inside the side", 5, 0.33, false, 0.33},
        {"at a station", 5, 0.4, false, 0.4},
        // transitions in the last two surface intervals are real transitions,
        // also a forced one just ahead of the trailing-edge station
        {"itran = iblte", 10, 0.85, false, 0.85},
        {"itran = iblte + 1 inside the last interval", 11, 0.93, false, 0.93},
        {"itran = iblte + 1 just ahead of the trailing edge", 11, 0.9995, false, 0.9995},
        // the forcing at the trailing-edge station stands for free transition,
        // also after a stagnation-point move has shifted the stations' xi
        {"forced at the trailing edge", 11, 1.0, true, 1.0},
        {"forced at the trailing edge, stations shifted downstream", 11, 0.98, true, 1.0},
        {"forced at the trailing edge, stations shifted upstream", 11, 1.02, true, 1.0},
        {"no transition found", 13, 0.6, false, 1.0},
        {"xt zero", 5, 0.0, false, 1.0},
    };
    for (const Case& c : cases) {
        ViscousState s = plate_side(c.itran, c.xt);
        s.te_forcing_upper = c.te_forcing;
        EXPECT_NEAR(transition_xc(s, 0), c.expected, 1e-14) << c.name;
    }
    // an xt that is not a number is not <= 0: no station reaches it, so the
    // point is station iblte's
    ViscousState nan_xt = plate_side(5, kNaN);
    nan_xt.stations_upper[10].x = 0.97;
    EXPECT_NEAR(transition_xc(nan_xt, 0), 0.97, 1e-15);
    nan_xt.itran_upper = 13;  // no transition found: 1.0 still
    EXPECT_EQ(transition_xc(nan_xt, 0), 1.0);
}

TEST(TransitionPosition, GuardsAndClamps) {
    ViscousState s = plate_side(5, 0.35);
    // behind the trailing-edge midpoint's projection: 1; ahead of the leading edge: 0
    for (SideStation& st : s.stations_upper) st.x += 2.0;
    EXPECT_EQ(transition_xc(s, 0), 1.0);
    for (SideStation& st : s.stations_upper) st.x -= 4.0;
    EXPECT_EQ(transition_xc(s, 0), 0.0);
    // station 0 at or beyond xt gives station 0's point
    ViscousState t = plate_side(5, 0.35);
    t.stations_upper[0].xi = 0.5;
    t.stations_upper[0].x = 0.25;
    EXPECT_EQ(transition_xc(t, 0), 0.25);
    // xi of the two stations within 1e-12: the later station's point
    ViscousState e = plate_side(5, 0.1 + 2.5e-13);
    e.stations_upper[2].xi = 0.1 + 5e-13;
    EXPECT_EQ(transition_xc(e, 0), 0.2);
    // xt beyond every station up to iblte: station iblte's point
    ViscousState b = plate_side(5, 1.05);
    EXPECT_EQ(transition_xc(b, 0), 1.0);
    b.stations_upper[10].x = 0.97;
    EXPECT_NEAR(transition_xc(b, 0), 0.97, 1e-15);
    // unusable inputs
    ViscousState u = plate_side(5, 0.35);
    u.stations_upper[3].y = kNaN;
    u.stations_upper[4].y = kNaN;
    EXPECT_EQ(transition_xc(u, 0), 1.0);
    ViscousState z = plate_side(5, 0.35);
    z.te_x = 0.0;
    EXPECT_EQ(transition_xc(z, 0), 1.0);
    ViscousState few = plate_side(5, 0.35);
    few.stations_upper.resize(1);
    EXPECT_EQ(transition_xc(few, 0), 1.0);
    ViscousState none = plate_side(5, 0.35);
    none.x.clear();
    EXPECT_EQ(transition_xc(none, 0), 1.0);
    // the lower side reads its own fields
    ViscousState lower = plate_side(5, 0.35);
    std::swap(lower.stations_upper, lower.stations_lower);
    std::swap(lower.iblte_upper, lower.iblte_lower);
    std::swap(lower.itran_upper, lower.itran_lower);
    std::swap(lower.xi_transition_upper, lower.xi_transition_lower);
    EXPECT_NEAR(transition_xc(lower, 1), 0.35, 1e-14);
    EXPECT_EQ(transition_xc(lower, 0), 1.0);
    lower.te_forcing_upper = true;  // the other side's flag
    EXPECT_NEAR(transition_xc(lower, 1), 0.35, 1e-14);
    lower.te_forcing_lower = true;
    EXPECT_EQ(transition_xc(lower, 1), 1.0);
}

TEST(ResultStep, EffectiveReynoldsAndRecord) {
    struct Case {
        std::uint8_t code;
        double cl;
        double expected;
    };
    const Case cases[] = {{1, 0.25, 2e6}, {2, -0.5, 2e6}, {1, 5e-7, 1e6}, {2, 5e-7, 1e6},
                          {0, 0.25, 1e6}, {0, kNaN, 1e6}, {7, 0.5, 2e6}};
    for (const Case& c : cases) {
        SolverConfig config;
        config.re_type = c.code;
        EXPECT_EQ(effective_reynolds(config, c.cl), c.expected) << int(c.code) << " " << c.cl;
    }
    SolverConfig one;
    one.re_type = 1;
    EXPECT_TRUE(std::isnan(effective_reynolds(one, kNaN)));

    ViscousState s = plate_side(5, 0.35);
    s.stations_lower = s.stations_upper;
    s.iblte_lower = 10;
    s.itran_lower = 12;
    s.xi_transition_lower = 0.5;
    s.alpha = 0.1;
    s.cl = 0.64;
    s.cd = 0.01;
    s.cm = -0.05;
    s.cd_friction = 0.006;
    s.cd_pressure = 0.004;
    s.iterations = 7;
    s.residual = 3e-5;
    s.converged = true;
    SolverConfig config;
    config.re_type = 2;
    config.reynolds = 3e6;
    const ViscousResult r = result_step(s, config);
    EXPECT_EQ(r.alpha_deg, 0.1 * 57.29577951308232);
    EXPECT_EQ(r.cl, 0.64);
    EXPECT_EQ(r.cd, 0.01);
    EXPECT_EQ(r.cm, -0.05);
    EXPECT_NEAR(r.x_tr_upper, 0.35, 1e-14);
    EXPECT_EQ(r.x_tr_lower, 1.0);
    EXPECT_EQ(r.iterations, 7u);
    EXPECT_EQ(r.residual, 3e-5);
    EXPECT_EQ(r.cd_friction, 0.006);
    EXPECT_EQ(r.cd_pressure, 0.004);
    EXPECT_EQ(r.reynolds_eff, 3e6 / 0.64);
    EXPECT_TRUE(r.converged);
}

}  // namespace
}  // namespace kestrane::dorvo
