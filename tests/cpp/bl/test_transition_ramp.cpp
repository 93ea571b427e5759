// The transition check on an interval whose Rtheta lies inside the onset ramp
// of the amplification rate, so that the rate, and with it xt, depends on ue
// and Re as well as on Hk and theta. Reference records worked out
// independently from the check's formulas pin the Newton iteration's path
// (including each of its step limits) and every sensitivity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bl/closures.hpp"
#include "bl/station.hpp"
#include "bl/transition.hpp"
#include "bl_fixture.hpp"
#include "support/fd_harness.hpp"

using namespace kestrane::bl;
using namespace kestrane::test::bl;
namespace fd = kestrane::test::fd;

namespace {

constexpr double kNcrit = 9.0;

// The interval: Hk 2.9 at Rtheta 85 upstream, Hk 3.1 at Rtheta 75.8
// downstream, both inside the ramp (ramp parameter 0.54 and 0.88).
struct Interval {
    double a1 = 0.0, x1 = 0.30, t1 = 3e-4, d1 = 0.0008885309999999999, u1 = 1.1;
    double x2 = 0.35, t2 = 3.2e-4, d2 = 0.0010124896, u2 = 0.92;
    double msq = 0.1, re = 257575.75757575757;
};

TransitionCheck check(const Interval& p, bool forced, double xforce) {
    const BlStation s1 = make_station(FlowType::Laminar, p.x1, p.u1, p.t1, p.d1, p.a1, 0.0, p.msq, p.re);
    const BlStation s2 = make_station(FlowType::Laminar, p.x2, p.u2, p.t2, p.d2, 0.0, 0.0, p.msq, p.re);
    return trchek(s1, s2, kNcrit, forced, xforce, p.msq, p.re);
}

struct CheckRef {
    const char* name;
    double a1, x2;
    bool forced;
    double xforce;
    std::uint64_t iterations;
    bool transition, is_forced, converged;
    // The check stops once a Newton step in N falls below 5e-5, so xt follows
    // the last iterate, and its finite differences depart from the derivatives
    // at the root by about the size of the last full step. fd marks the rows
    // where that is small enough for a 1e-4 comparison; after the stop at
    // ncrit the last full step is 5e-4.
    bool fd;
    double point[5];  // xt, ampl2, ax, w1, w2
    double vsrez[3];  // the transition interval to a turbulent station 2 with ctau 0.03
    // xt group in its order (ampl1, xi1, theta1, dstar1, ue1, xi2, theta2, dstar2, ue2, msq, Re), then the
    // tt, dt and ut groups in theirs (ampl1, xi1, xi2, theta1, theta2, dstar1, dstar2, ue1, ue2, msq, Re)
    double sens[4][11];
};

const CheckRef kChecks[] = {
    // 4 passes; xt move held to 5 % on pass 1
    {"xt move held to 5 % of the interval", 8.6, 0.35, false, 0.0, 4u, true, false, true, true,
     {0.3201499787673304, 9.592556877152964, 19.851155376295463, 0.5970004246533915, 0.40299957534660846},
     {-0.008579769125185007, 1.037068467117733, -0.11881033152653218},
     {{-0.03979958961633475, 0.9115787844667758, 854.2982231809914, -332.53078613786124,
       -0.05144867129620937, 0.0884212155332243, 282.9848730384804, -107.46600706064925,
       -0.018003130085349577, 0.08364063496190585, -2.840190349933662e-07},
      {-1.5919835846533945e-05, 0.00012583134392535407, -0.000125831343925354, 0.938719713925789,
       0.516193524562001, -0.1330123144551449, -0.04298640282425983, -2.0579468518483806e-05,
       -7.201252034139851e-06, 3.3456253984762434e-05, -1.1360761399734681e-10},
      {-9.867002818830801e-05, 0.0007798938614552687, -0.0007798938614552685, 2.117952234560068,
       0.7015681736605566, -0.22740058947758357, 0.13657285969004407, -0.00012755010531476617,
       -4.463285601995635e-05, 0.00020735952025977838, -7.041320390225749e-10},
      {0.14327852261880517, -1.1324820953281838, 1.1324820953281836, -3075.4736034515704,
       -1018.7455429385298, 1197.110830096301, 386.8776254183375, 0.7822156413197454,
       0.46781084365386694, -0.3011062858628612, 1.0224685259761189e-06}}},
    // 5 passes; N step held to 1 on pass 1, N step held to 1 on pass 2
    {"N step held to 1", 8.6, 0.5, false, 0.0, 5u, true, false, true, true,
     {0.32543709292152295, 11.7450134748814, 15.7250674228256, 0.8728145353923851, 0.1271854646076149},
     {-0.051175353291244105, 1.682327490765528, 0.6804933439801037},
     {{-0.057303741251323224, 0.9856766812653818, 2087.840860532532, -826.6590561102406,
       -0.12223506357139506, 0.014323318734618201, 159.1252670261141, -62.64731002718595,
       -0.0095472427099328, 0.16602437292311895, -5.56116128978259e-07},
      {-5.730374125132337e-06, 1.12862145872997e-05, -1.12862145872997e-05, 1.0815986214456388,
       0.14309799131022635, -0.08266590561102428, -0.006264731002718612, -1.2223506357139539e-05,
       -9.547242709932824e-07, 1.6602437292311937e-05, -5.561161289782604e-11},
      {-3.5516457701381424e-05, 6.995116797706234e-05, -6.995116797706234e-05, 1.2940291504720414,
       0.09862472662591648, 0.36045703902865, 0.08835710038393518, -7.576043675610576e-05,
       -5.9173142009173874e-06, 0.0001029007441671388, -3.446768839278225e-10},
      {0.051573367126190914, -0.10157593128569706, 0.10157593128569706, -1879.0567744792793,
       -143.21274032350274, 743.9931504992168, 56.38257902446737, 0.9828260926066407,
       0.13577798304655442, -0.14942193563080708, 5.005045160804332e-07}}},
    // 4 passes; step stopped at ncrit on pass 1
    {"step from below stopped at ncrit", 8.9, 0.3037, false, 0.0, 4u, true, false, true, false,
     {0.3036493314599638, 9.001388433486849, 27.402399691050448, 0.013694200009793933, 0.9863057999902061},
     {0.00014091095012376114, 0.8382677889093816, -0.34068434118818025},
     {{-0.029203318287565654, 0.7702001312001898, 43.57628670367756, -17.22532074433601,
       -0.0024751270998075105, 0.22979986879981018, 75.1435261034665, -25.62517456906691,
       -0.004573991290276125, 0.008442519955636439, -2.6907469328917155e-08},
      {-0.00015785577452738077, 0.004089221249677786, -0.004089221249677786, 0.2492416957053466,
       1.3924870221711032, -0.09310984186127505, -0.1385144571300904, -1.3379065404364825e-05,
       -2.472427724473563e-05, 4.563524300343987e-05, -1.454457801563079e-10},
      {-0.000978379040616488, 0.025344707060015407, -0.025344707060015407, 1.459906889996335,
       2.517482782391644, -0.5633940821574578, 0.12780289070990591, -8.292251084167478e-05,
       -0.0001532393396634641, 0.0002828440416683098, -9.014627642041842e-10},
      {1.4207019707464237, -36.80299124709999, 36.80299124709999, -2119.9274612599693,
       -3655.630999628065, 837.9885767514734, 1246.6301141708107, 0.13410578864907707,
       1.208824295192826, -0.41071718703095794, 1.3090120214067678e-06}}},
    // 1 passes
    {"no transition", 2.0, 0.35, false, 0.0, 1u, false, false, true, false,
     {0.35, 3.316529483425687, 26.330589668513745, 0.0, 1.0},
     {0.1655193079557681, 1.0368767666536682, -0.10470020182021862},
     {{0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0}}},
    // 2 passes
    {"forced position inside, no natural transition", 2.0, 0.35, true, 0.32, 2u, true, true, true, true,
     {0.32, 2.987466596824026, 19.749331958791352, 0.5999999999999995, 0.40000000000000047},
     {-0.008623906561650657, 1.0370678298642755, -0.11869100983731831},
     {{0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, -0.0002400000000000005, -0.00016000000000000064, 0.5999999999999995,
       0.40000000000000047, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, -0.0014875032000000012, -0.000991668800000003, 0.0,
       0.0, 0.5999999999999995, 0.40000000000000047, 0.0,
       0.0, 0.0, 0.0},
      {0.0, 2.1599999999999993, 1.4400000000000024, 0.0,
       0.0, 0.0, 0.0, 0.5999999999999995,
       0.40000000000000047, 0.0, 0.0}}},
    // 2 passes
    {"natural transition held at the forced weight", 8.6, 0.35, true, 0.31, 2u, true, false, true, true,
     {0.31, 9.443041598748918, 16.86083197497837, 0.7999999999999998, 0.20000000000000023},
     {-0.011570477152909044, 1.0369967704077847, -0.11129493184033777},
     {{0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, -0.00032000000000000084, -8.000000000000032e-05, 0.7999999999999998,
       0.20000000000000023, 0.0, 0.0, 0.0,
       0.0, 0.0, 0.0},
      {0.0, -0.0019833376000000028, -0.0004958344000000013, 0.0,
       0.0, 0.7999999999999998, 0.20000000000000023, 0.0,
       0.0, 0.0, 0.0},
      {-0.0, 2.880000000000001, 0.7200000000000012, -0.0,
       -0.0, -0.0, -0.0, 0.7999999999999998,
       0.20000000000000023, -0.0, -0.0}}},
};

Interval interval_of(const CheckRef& c) {
    Interval p;
    p.a1 = c.a1;
    p.x2 = c.x2;
    return p;
}

std::array<std::array<double, 11>, 4> sensitivities(const TransitionCheck& t) {
    return {{
        {t.xt_a1, t.xt_x1, t.xt_t1, t.xt_d1, t.xt_u1, t.xt_x2, t.xt_t2, t.xt_d2, t.xt_u2, t.xt_ms, t.xt_re},
        {t.tt_a1, t.tt_x1, t.tt_x2, t.tt_t1, t.tt_t2, t.tt_d1, t.tt_d2, t.tt_u1, t.tt_u2, t.tt_ms, t.tt_re},
        {t.dt_a1, t.dt_x1, t.dt_x2, t.dt_t1, t.dt_t2, t.dt_d1, t.dt_d2, t.dt_u1, t.dt_u2, t.dt_ms, t.dt_re},
        {t.ut_a1, t.ut_x1, t.ut_x2, t.ut_t1, t.ut_t2, t.ut_d1, t.ut_d2, t.ut_u1, t.ut_u2, t.ut_ms, t.ut_re},
    }};
}

::testing::AssertionResult close_to(double got, double want, double rel) {
    if (std::fabs(got - want) <= rel * std::fabs(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

}  // namespace

TEST(BlTransitionRamp, ReferenceRecords) {
    const char* point_names[] = {"xt", "ampl2", "ax", "w1", "w2"};
    for (const CheckRef& c : kChecks) {
        const Interval p = interval_of(c);
        const TransitionCheck tc = check(p, c.forced, c.xforce);
        EXPECT_EQ(tc.iterations, c.iterations) << c.name;
        EXPECT_EQ(tc.transition, c.transition) << c.name;
        EXPECT_EQ(tc.forced, c.is_forced) << c.name;
        EXPECT_EQ(tc.converged, c.converged) << c.name;
        EXPECT_EQ(tc.ncrit, kNcrit) << c.name;
        const double point[5] = {tc.xt, tc.ampl2, tc.ax, tc.w1, tc.w2};
        for (int k = 0; k < 5; ++k) {
            EXPECT_TRUE(close_to(point[k], c.point[k], 1e-12)) << c.name << ": " << point_names[k];
        }
        const BlStation s1 = make_station(FlowType::Laminar, p.x1, p.u1, p.t1, p.d1, p.a1, 0.0, p.msq, p.re);
        const BlStation s2 = make_station(FlowType::Turbulent, p.x2, p.u2, p.t2, p.d2, 0.03, 0.0, p.msq, p.re);
        const IntervalSystem sys = transition_interval_system(s1, s2, tc, kNcrit, p.msq, p.re);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(close_to(sys.vsrez[k], c.vsrez[k], 1e-11)) << c.name << ": row " << k;
        const auto s = sensitivities(tc);
        for (int g = 0; g < 4; ++g) {
            for (int k = 0; k < 11; ++k) {
                EXPECT_TRUE(close_to(s[g][k], c.sens[g][k], 1e-10)) << c.name << ": group " << g << " entry " << k;
            }
        }
    }
}

TEST(BlTransitionRamp, SensitivitiesAgainstFiniteDifferences) {
    for (const CheckRef& c : kChecks) {
        if (!c.fd) continue;
        const Interval p = interval_of(c);
        const TransitionCheck tc = check(p, c.forced, c.xforce);
        // every group in the xt group's column order
        constexpr int kFromStateOrder[11] = {0, 1, 3, 5, 7, 2, 4, 6, 8, 9, 10};
        const auto s = sensitivities(tc);
        fd::Matrix analytic(4, fd::Vector(11));
        for (int k = 0; k < 11; ++k) {
            analytic[0][k] = s[0][k];
            for (int g = 1; g < 4; ++g) analytic[g][k] = s[g][kFromStateOrder[k]];
        }
        auto f = [&](const fd::Vector& v) {
            const Interval q = with_check_vars(Interval{}, v);
            const TransitionCheck t = check(q, c.forced, c.xforce);
            return fd::Vector{t.xt, t.w1 * q.t1 + t.w2 * q.t2, t.w1 * q.d1 + t.w2 * q.d2, t.w1 * q.u1 + t.w2 * q.u2};
        };
        EXPECT_TRUE(fd::jacobian_matches(f, check_vars(p), analytic, {1e-4, 1e-12}, {"xt", "theta_t", "dstar_t", "ue_t"},
                                         kCheckVarNames, c.name));
        if (!c.is_forced && c.xforce == 0.0) {
            // inside the ramp the rate moves with ue and Re: so does xt
            EXPECT_NE(tc.xt_u1, 0.0) << c.name;
            EXPECT_NE(tc.xt_u2, 0.0) << c.name;
            EXPECT_NE(tc.xt_re, 0.0) << c.name;
        }
    }
}
