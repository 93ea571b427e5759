#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bl/closures.hpp"
#include "bl/station.hpp"
#include "bl_fixture.hpp"
#include "support/fd_harness.hpp"

using namespace kestrane::bl;
using kestrane::test::bl::dstar_for;
using kestrane::test::bl::make_station;
using kestrane::test::bl::reynolds_for;
namespace fd = kestrane::test::fd;

namespace {

struct StationCase {
    const char* name;
    FlowType flow;
    double hk;     // target kinematic shape factor
    double rt;     // target Rtheta
    double ctau;
    double dw;
    double msq;
};

// Station states across the closures' branches: attached, near separation and
// low Rtheta for each flow type.
const StationCase kCases[] = {
    {"laminar attached", FlowType::Laminar, 2.6, 500.0, 0.0, 0.0, 0.2},
    {"laminar near separation", FlowType::Laminar, 3.8, 900.0, 0.0, 0.0, 0.0},
    {"laminar separated", FlowType::Laminar, 4.7, 900.0, 0.0, 0.0, 0.1},
    {"laminar reversed flow", FlowType::Laminar, 6.3, 300.0, 0.0, 0.0, 0.0},
    {"laminar low Rtheta", FlowType::Laminar, 2.4, 40.0, 0.0, 0.0, 0.3},
    {"turbulent attached", FlowType::Turbulent, 1.45, 5000.0, 0.03, 0.0, 0.2},
    {"turbulent near separation", FlowType::Turbulent, 2.6, 1500.0, 0.12, 0.0, 0.0},
    {"turbulent above Hn", FlowType::Turbulent, 4.5, 800.0, 0.2, 0.0, 0.3},
    {"turbulent between 200 and 400", FlowType::Turbulent, 1.9, 300.0, 0.05, 0.0, 0.1},
    {"turbulent low Rtheta", FlowType::Turbulent, 1.6, 150.0, 0.04, 0.0, 0.0},
    {"turbulent Hx floored", FlowType::Turbulent, 1.3, 50.0, 0.02, 0.0, 0.0},
    {"wake attached", FlowType::Wake, 1.8, 3000.0, 0.05, 0.002, 0.2},
    {"wake near separation", FlowType::Wake, 3.2, 1200.0, 0.1, 0.001, 0.0},
    {"wake laminar dissipation", FlowType::Wake, 2.0, 100.0, 1e-3, 0.003, 0.0},
};

constexpr double kTheta = 1.3e-3;
constexpr double kUe = 1.15;

BlStation station_of(const StationCase& c, double theta, double dstar, double ue, double ctau, double msq) {
    const double re = reynolds_for(c.rt, kUe, kTheta);
    return make_station(c.flow, 0.3, ue, theta, dstar, ctau, c.dw, msq, re);
}

}  // namespace

TEST(BlStation, TotalDerivativesAgainstFiniteDifferences) {
    for (const StationCase& c : kCases) {
        const double re = reynolds_for(c.rt, kUe, kTheta);
        const double dstar = dstar_for(c.hk, kTheta, c.msq);
        const BlStation s = station_of(c, kTheta, dstar, kUe, c.ctau, c.msq);

        // outputs as functions of (theta, dstar, ue, ctau)
        auto f = [&](const fd::Vector& x) {
            const BlStation t = station_of(c, x[0], x[1], x[2], x[3], c.msq);
            return fd::Vector{t.h, t.hk, t.rt, t.hs, t.hc, t.cf, t.us, t.cq, t.de, t.di, t.mass};
        };
        const double hk_t = s.deriv.h_theta * s.deriv.hk_h;
        const double hk_d = s.deriv.h_dstar * s.deriv.hk_h;
        const double rt_t = re * s.ue;
        const double rt_u = re * s.theta;
        const double mass_d = s.ue;
        const double mass_u = s.is_wake ? s.dstar + s.dw : s.dstar;
        const fd::Matrix analytic = {
            {s.deriv.h_theta, s.deriv.h_dstar, 0.0, 0.0},
            {hk_t, hk_d, 0.0, 0.0},
            {rt_t, 0.0, rt_u, 0.0},
            {s.deriv.hs_hk * hk_t + s.deriv.hs_rt * rt_t, s.deriv.hs_hk * hk_d, s.deriv.hs_rt * rt_u, 0.0},
            {s.deriv.hc_hk * hk_t, s.deriv.hc_hk * hk_d, 0.0, 0.0},
            {s.deriv.cf_hk * hk_t + s.deriv.cf_rt * rt_t, s.deriv.cf_hk * hk_d, s.deriv.cf_rt * rt_u, 0.0},
            {s.deriv.us_theta, s.deriv.us_dstar, s.deriv.us_ue, 0.0},
            {s.deriv.cq_theta, s.deriv.cq_dstar, s.deriv.cq_ue, 0.0},
            {s.deriv.de_theta, s.deriv.de_dstar, 0.0, 0.0},
            {s.deriv.di_theta, s.deriv.di_dstar, s.deriv.di_ue, s.deriv.di_ctau},
            {0.0, mass_d, mass_u, 0.0},
        };
        const fd::Vector x0 = {kTheta, dstar, kUe, c.ctau};
        EXPECT_TRUE(fd::jacobian_matches(f, x0, analytic, {1e-6, 1e-14},
                                         {"h", "hk", "rt", "hs", "hc", "cf", "us", "cq", "de", "di", "mass"},
                                         {"theta", "dstar", "ue", "ctau"}, c.name, {1e-6, 1e-6}));

        // Mach-number partials through the closures' own arguments
        auto g = [&](const fd::Vector& x) {
            const BlStation t = station_of(c, kTheta, dstar, kUe, c.ctau, x[0]);
            return fd::Vector{t.hk, t.hs, t.hc, t.cf};
        };
        const fd::Matrix analytic_msq = {{s.deriv.hk_msq},
                                         {s.deriv.hs_hk * s.deriv.hk_msq + s.deriv.hs_msq},
                                         {s.deriv.hc_hk * s.deriv.hk_msq + s.deriv.hc_msq},
                                         {s.deriv.cf_hk * s.deriv.hk_msq + s.deriv.cf_msq}};
        EXPECT_TRUE(fd::jacobian_matches(g, {c.msq}, analytic_msq, {1e-6, 1e-14}, {"hk", "hs", "hc", "cf"}, {"msq"},
                                         c.name, {1e-6, 0.1}));

        // the Hk and Rtheta sensitivities of the dissipation, in their documented forms
        if (c.flow == FlowType::Laminar) {
            const ClosureValue dl = laminar_dissipation(s.hk, s.rt);
            EXPECT_EQ(s.deriv.di_hk, dl.d_hk) << c.name;
            EXPECT_EQ(s.deriv.di_rt, dl.d_rt) << c.name;
        } else if (c.flow == FlowType::Turbulent || s.deriv.di_ctau == 0.0) {
            // turbulent choice and laminar wake value: recovered from the totals
            EXPECT_NEAR(s.deriv.di_ue, s.deriv.di_rt * rt_u, 1e-9 * std::fabs(s.deriv.di_ue)) << c.name;
            EXPECT_NEAR(s.deriv.di_dstar, s.deriv.di_hk * hk_d, 1e-9 * std::fabs(s.deriv.di_dstar)) << c.name;
        } else {
            // outer wake value: twice the explicit partials (none in Hk)
            const double ds = 0.995 - s.us;
            EXPECT_EQ(s.deriv.di_hk, 0.0) << c.name;
            EXPECT_NEAR(s.deriv.di_rt, 2.0 * (-2.0 * 0.15 * ds * ds / (s.rt * s.rt * s.hs)),
                        1e-12 * std::fabs(s.deriv.di_rt))
                << c.name;
        }
        if (c.flow == FlowType::Laminar) {
            EXPECT_EQ(s.deriv.hs_rt, 0.0) << c.name;
            EXPECT_EQ(s.deriv.hs_msq, 0.0) << c.name;
        }
        if (c.flow == FlowType::Wake) {
            EXPECT_EQ(s.cf, 0.0);
            EXPECT_EQ(s.deriv.cf_hk, 0.0);
            EXPECT_EQ(s.deriv.cf_rt, 0.0);
            EXPECT_EQ(s.deriv.cf_msq, 0.0);
        }
    }
}

TEST(BlStation, BranchesAreExercised) {
    // the table above reaches the branches it is meant to
    auto st = [](const char* name) {
        for (const StationCase& c : kCases) {
            if (std::string(c.name) == name) return station_of(c, kTheta, dstar_for(c.hk, kTheta, c.msq), kUe, c.ctau, c.msq);
        }
        ADD_FAILURE() << name;
        return BlStation{};
    };
    const BlStation low = st("turbulent low Rtheta");
    EXPECT_EQ(low.cf, laminar_skin_friction(low.hk, low.rt).value);  // laminar friction is the larger one
    const BlStation att = st("turbulent attached");
    EXPECT_EQ(att.cf, turbulent_skin_friction(att.hk, att.rt, 0.2).value);
    EXPECT_NE(att.deriv.di_ctau, 0.0);
    const BlStation lwake = st("wake laminar dissipation");
    EXPECT_EQ(lwake.deriv.di_ctau, 0.0);
    EXPECT_NE(st("wake attached").deriv.di_ctau, 0.0);
    const BlStation hx = st("turbulent Hx floored");
    EXPECT_LT(hx.hk - 1.0 - 18.0 / hx.rt, 0.01);
}

TEST(BlStation, FloorsAndCaps) {
    const double re = 1e6;
    // Hk below the floor takes the floor; hk_h keeps the unfloored derivative
    const BlStation lam = make_station(FlowType::Laminar, 0.1, 1.0, 1e-3, 1.02e-3, 0.0, 0.0, 0.3, re);
    EXPECT_EQ(lam.hk, 1.05);
    EXPECT_EQ(lam.deriv.hk_h, 1.0 / (1.0 + 0.113 * 0.3));
    const BlStation wk = make_station(FlowType::Wake, 1.1, 1.0, 1e-3, 1.00001e-3, 0.01, 0.0, 0.0, re);
    EXPECT_EQ(wk.hk, 1.00005);
    const BlStation above = make_station(FlowType::Wake, 1.1, 1.0, 1e-3, 1.01e-3, 0.01, 0.0, 0.0, re);
    EXPECT_NEAR(above.hk, 1.01, 1e-12);

    // Us above 0.95 becomes 0.98 (not 0.95) with zero derivatives
    EXPECT_EQ(lam.us, 0.98);
    EXPECT_EQ(lam.deriv.us_theta, 0.0);
    EXPECT_EQ(lam.deriv.us_dstar, 0.0);
    EXPECT_EQ(lam.deriv.us_ue, 0.0);

    // msq = 0: no density shape factor, hc_msq still the bracket
    const BlStation inc = make_station(FlowType::Turbulent, 0.5, 1.0, 1e-3, 1.6e-3, 0.05, 0.0, 0.0, re);
    EXPECT_EQ(inc.hc, 0.0);
    EXPECT_EQ(inc.deriv.hc_msq, 0.064 / (inc.hk - 0.8) + 0.251);

    // De capped at 12 theta, with de_theta = 12 and de_dstar = 0
    const BlStation thin = make_station(FlowType::Turbulent, 0.5, 1.0, 1e-3, 1.1e-3, 0.05, 0.0, 0.0, re);
    EXPECT_EQ(thin.de, 12.0 * 1e-3);
    EXPECT_EQ(thin.deriv.de_theta, 12.0);
    EXPECT_EQ(thin.deriv.de_dstar, 0.0);
    EXPECT_LE(inc.de, 12.0 * inc.theta);

    // the mass defect includes the wake gap on wake stations only
    const BlStation gap = make_station(FlowType::Wake, 1.2, 0.9, 1e-3, 2e-3, 0.05, 4e-3, 0.0, re);
    EXPECT_DOUBLE_EQ(gap.mass, 0.9 * (2e-3 + 4e-3));
    BlStation flagged_off = gap;
    flagged_off.is_wake = false;
    compute_station_vars(flagged_off, FlowType::Wake, 0.0, re);
    EXPECT_DOUBLE_EQ(flagged_off.mass, 0.9 * 2e-3);

    // a NaN primary value flows through: the Hk floor does not replace a NaN
    const BlStation nan = make_station(FlowType::Turbulent, 0.5, 1.0, 1e-3, NAN, 0.05, 0.0, 0.0, re);
    EXPECT_TRUE(std::isnan(nan.hk));
    EXPECT_TRUE(std::isnan(nan.di));

    // primary fields and flags are left as they are
    EXPECT_EQ(gap.xi, 1.2);
    EXPECT_EQ(gap.ctau, 0.05);
    EXPECT_EQ(gap.dw, 4e-3);
    EXPECT_TRUE(gap.is_wake && gap.is_turbulent && !gap.is_laminar);
}

TEST(BlStation, ContinuityOfEnergyShapeFactor) {
    // Hs across the laminar branch point Hk = 4.35 and the turbulent one at
    // Hk = Hn, Rtheta = 200 and 400: continuous value, smooth in Hk
    struct Case { const char* name; FlowType flow; double hk, rt; bool sweep_hk; };
    const Case cases[] = {
        {"laminar Hk 4.35", FlowType::Laminar, 4.35, 800.0, true},
        {"turbulent Hk = Hn", FlowType::Turbulent, 3.0 + 400.0 / 1000.0, 1000.0, true},
        {"turbulent Hk = Hn low Rtheta", FlowType::Turbulent, 4.0, 300.0, true},
        {"turbulent Rtheta 400", FlowType::Turbulent, 2.0, 400.0, false},
        {"turbulent Rtheta 200", FlowType::Turbulent, 2.0, 200.0, false},
    };
    for (const Case& c : cases) {
        auto at = [&](double hk, double rt) {
            return make_station(c.flow, 0.4, 1.0, 1e-3, dstar_for(hk, 1e-3, 0.0), 0.05, 0.0, 0.0, rt / 1e-3);
        };
        const double d = 1e-10;
        const BlStation lo = c.sweep_hk ? at(c.hk * (1 - d), c.rt) : at(c.hk, c.rt * (1 - d));
        const BlStation hi = c.sweep_hk ? at(c.hk * (1 + d), c.rt) : at(c.hk, c.rt * (1 + d));
        EXPECT_NEAR(lo.hs, hi.hs, 1e-8 * hi.hs) << c.name;
        if (c.sweep_hk) {
            EXPECT_NEAR(lo.deriv.hs_hk, hi.deriv.hs_hk, 1e-6 * std::fabs(at(c.hk * 1.01, c.rt).deriv.hs_hk)) << c.name;
        }
    }
}

TEST(BlStation, FlatPlateSimilarityValues) {
    // the flat-plate similarity solution: H = 2.591, Cf Rtheta = 0.441,
    // 2 Cd/H* Rtheta = 0.2205, H* = 1.5727
    const double rt = 800.0;
    const BlStation s = make_station(FlowType::Laminar, 0.2, 1.0, 1e-3, 2.591e-3, 0.0, 0.0, 0.0, rt / 1e-3);
    EXPECT_NEAR(s.hk, 2.591, 1e-12);
    EXPECT_NEAR(s.cf * s.rt, 0.441, 0.03 * 0.441);
    EXPECT_NEAR(s.di * s.rt, 0.2205, 0.005 * 0.2205);
    EXPECT_NEAR(s.hs, 1.5727, 0.005 * 1.5727);
}

TEST(BlStation, FlowTypeNames) {
    EXPECT_STREQ(flow_type_name(FlowType::Laminar), "Laminar");
    EXPECT_STREQ(flow_type_name(FlowType::Turbulent), "Turbulent");
    EXPECT_STREQ(flow_type_name(FlowType::Wake), "Wake");
    EXPECT_EQ(static_cast<int>(FlowType::Wake), 2);
    EXPECT_EQ(sizeof(FlowType), 1u);
}

TEST(BlStation, TurbulentDissipationSensitivitiesInDegenerateScalings) {
    // The Hk and Rtheta sensitivities of the turbulent dissipation are
    // recovered from the total derivatives. Where dHk/ddstar or ue theta is
    // too small to divide by, the fallbacks must give the same values as an
    // ordinary station at the same Hk, Rtheta and ctau (Di depends on nothing
    // else).
    const double hk = 3.0, rt = 2000.0, ctau = 0.05;
    const BlStation ref = make_station(FlowType::Turbulent, 0.5, 1.0, 1e-3, dstar_for(hk, 1e-3, 0.0), ctau, 0.0,
                                       0.0, rt / 1e-3);
    ASSERT_NE(ref.deriv.di_ctau, 0.0);  // the turbulent value is the chosen one

    // dHk/ddstar = hk_h/theta below 1e-20, dHk/dtheta still above: di_hk from di_theta and di_rt
    const double big = 2e20;
    const double re_big = rt / big;
    const BlStation wide = make_station(FlowType::Turbulent, 0.5, 1.0, big, dstar_for(hk, big, 0.0), ctau, 0.0,
                                        0.0, re_big);
    const double hk_t = wide.deriv.h_theta * wide.deriv.hk_h;
    ASSERT_LE(std::fabs(wide.deriv.h_dstar * wide.deriv.hk_h), 1e-20);
    ASSERT_GT(std::fabs(hk_t), 1e-20);
    EXPECT_EQ(wide.deriv.di_hk, (wide.deriv.di_theta - re_big * wide.ue * wide.deriv.di_rt) / hk_t);
    EXPECT_NEAR(wide.deriv.di_hk, ref.deriv.di_hk, 1e-9 * std::fabs(ref.deriv.di_hk));
    EXPECT_NEAR(wide.deriv.di_rt, ref.deriv.di_rt, 1e-9 * std::fabs(ref.deriv.di_rt));

    // ue theta at or below 1e-20: di_rt from di_ue
    const double theta = 1e-12, ue = 1e-9;
    const double re_small = rt / (ue * theta);
    const BlStation slow = make_station(FlowType::Turbulent, 0.5, ue, theta, dstar_for(hk, theta, 0.0), ctau, 0.0,
                                        0.0, re_small);
    EXPECT_EQ(slow.deriv.di_rt, slow.deriv.di_ue / (re_small * theta));
    EXPECT_NEAR(slow.deriv.di_rt, ref.deriv.di_rt, 1e-9 * std::fabs(ref.deriv.di_rt));
    EXPECT_NEAR(slow.deriv.di_hk, ref.deriv.di_hk, 1e-9 * std::fabs(ref.deriv.di_hk));
}

// The march rebuilds a station after a transition check changed only its
// amplification exponent by setting that one field: no secondary value may
// depend on ampl.
TEST(BlStation, SecondaryValuesDoNotDependOnTheAmplificationExponent) {
    for (const StationCase& c : kCases) {
        const double dstar = dstar_for(c.hk, kTheta, c.msq) + c.dw;
        const double re = reynolds_for(c.rt, kUe, kTheta);
        BlStation a, b;
        for (BlStation* s : {&a, &b}) {
            std::memset(static_cast<void*>(s), 0, sizeof *s);   // padding included, for the comparison
            s->xi = 0.3;
            s->ue = kUe;
            s->theta = kTheta;
            s->dstar = dstar;
            s->dw = c.dw;
            s->ctau = c.ctau;
            s->is_laminar = c.flow == FlowType::Laminar;
            s->is_wake = c.flow == FlowType::Wake;
            s->is_turbulent = c.flow != FlowType::Laminar;
        }
        a.ampl = 0.0;
        b.ampl = 8.75;
        compute_station_vars(a, c.flow, c.msq, re);
        compute_station_vars(b, c.flow, c.msq, re);
        b.ampl = a.ampl;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name;
    }
}

// A memo holding one station's record must give the record compute_station_vars
// gives for every other input: each row changes one input the closures read
// and starts from the memo's stale outputs, so a reuse past a changed input
// shows as a difference.
TEST(BlStation, MemoReusesOnlyARecordOfTheSameInputs) {
    struct Change {
        const char* name;
        void (*apply)(BlStation&, FlowType&, double& msq, double& re);
    };
    const Change changes[] = {
        {"none", [](BlStation&, FlowType&, double&, double&) {}},
        {"ue", [](BlStation& s, FlowType&, double&, double&) { s.ue = std::nextafter(s.ue, 2.0); }},
        {"theta", [](BlStation& s, FlowType&, double&, double&) { s.theta *= 1.01; }},
        {"dstar", [](BlStation& s, FlowType&, double&, double&) { s.dstar *= 1.01; }},
        {"ctau", [](BlStation& s, FlowType&, double&, double&) { s.ctau += 0.01; }},
        {"dw", [](BlStation& s, FlowType&, double&, double&) { s.dw += 1e-3; }},
        {"is_wake", [](BlStation& s, FlowType&, double&, double&) { s.is_wake = !s.is_wake; }},
        {"flow", [](BlStation&, FlowType& f, double&, double&) {
             f = f == FlowType::Turbulent ? FlowType::Wake : FlowType::Turbulent;
         }},
        {"msq", [](BlStation&, FlowType&, double& msq, double&) { msq += 0.05; }},
        {"re", [](BlStation&, FlowType&, double&, double& re) { re *= 1.5; }},
    };
    for (const StationCase& c : kCases) {
        BlStation base;
        std::memset(static_cast<void*>(&base), 0, sizeof base);   // padding included, for the comparison
        base.xi = 0.3;
        base.ue = kUe;
        base.theta = kTheta;
        base.dstar = dstar_for(c.hk, kTheta, c.msq) + c.dw;
        base.dw = c.dw;
        base.ctau = c.ctau;
        base.is_laminar = c.flow == FlowType::Laminar;
        base.is_wake = c.flow == FlowType::Wake;
        base.is_turbulent = c.flow != FlowType::Laminar;
        const double re0 = reynolds_for(c.rt, kUe, kTheta);
        for (const Change& ch : changes) {
            StationVarsMemo memo;
            BlStation s = base;
            compute_station_vars_memo(s, c.flow, c.msq, re0, memo);
            FlowType flow = c.flow;
            double msq = c.msq;
            double re = re0;
            ch.apply(s, flow, msq, re);   // s keeps the outputs of the unchanged inputs
            BlStation expected = s;
            compute_station_vars(expected, flow, msq, re);
            compute_station_vars_memo(s, flow, msq, re, memo);
            EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0) << c.name << ": " << ch.name;
            // The memo now holds the changed station: asking again gives the same record.
            BlStation again = s;
            compute_station_vars_memo(again, flow, msq, re, memo);
            EXPECT_EQ(std::memcmp(&again, &expected, sizeof again), 0) << c.name << ": " << ch.name << " again";
        }
    }
}
