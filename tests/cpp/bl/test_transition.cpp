#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bl/bldif.hpp"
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

// Primary variables of the two stations of an interval.
struct Pair {
    double a1, x1, t1, d1, u1;  // upstream (laminar): ampl, xi, theta, dstar, ue
    double c2, x2, t2, d2, u2;  // downstream (turbulent): ctau, xi, theta, dstar, ue
    double msq, re;
};

// An amplifying laminar interval whose exponent reaches ncrit about 60 % of
// the way along when it starts at 8.0.
Pair amplifying(double a1) {
    const double msq = 0.1;
    return {a1, 0.30, 3.0e-4, dstar_for(2.9, 3.0e-4, msq), 1.10, 0.03, 0.35, 3.3e-4, dstar_for(3.1, 3.3e-4, msq),
            1.08, msq, 3e6};
}

BlStation upstream(const Pair& p) {
    return make_station(FlowType::Laminar, p.x1, p.u1, p.t1, p.d1, p.a1, 0.0, p.msq, p.re);
}
BlStation downstream(const Pair& p) {
    return make_station(FlowType::Turbulent, p.x2, p.u2, p.t2, p.d2, p.c2, 0.0, p.msq, p.re);
}
// The downstream station as a laminar one, as the check sees it before transition.
BlStation downstream_laminar(const Pair& p) {
    return make_station(FlowType::Laminar, p.x2, p.u2, p.t2, p.d2, 0.0, 0.0, p.msq, p.re);
}

TransitionCheck check(const Pair& p, bool forced, double xforce) {
    const BlStation s1 = upstream(p);
    const BlStation s2 = downstream_laminar(p);
    return trchek(s1, s2, kNcrit, forced, xforce, p.msq, p.re);
}

bool same_record(const TransitionCheck& a, const TransitionCheck& b) {
    return std::memcmp(&a.ncrit, &b.ncrit, offsetof(TransitionCheck, transition)) == 0 &&
           a.transition == b.transition && a.forced == b.forced && a.converged == b.converged;
}

}  // namespace

TEST(BlTransition, ForcedPositionUpstreamOfIntervalGivesNoWeight) {
    // a forced position upstream of xi1 (a trip the march has already passed)
    // must not pull the transition point, or the state used for the
    // amplification, outside the interval: the check is the unforced one
    for (double a1 : {8.0, 2.0}) {  // with and without natural transition
        const Pair p = amplifying(a1);
        for (double xforce : {0.25, p.x1 - 1e-9}) {
            const TransitionCheck tc = check(p, true, xforce);
            EXPECT_GE(tc.w2, 0.0) << a1 << " " << xforce;
            EXPECT_LE(tc.w2, 1.0) << a1 << " " << xforce;
            EXPECT_GE(tc.xt, p.x1) << a1 << " " << xforce;
            EXPECT_LE(tc.xt, p.x2) << a1 << " " << xforce;
            EXPECT_FALSE(tc.forced);
            EXPECT_TRUE(same_record(tc, check(p, false, xforce))) << a1 << " " << xforce;
        }
    }
}

TEST(BlTransition, ForcedPositionAtIntervalStartHoldsTheWeightAtZero) {
    // xforce = xi1 is a forced weight of 0, the limit of a position just
    // inside the interval: xt stays at xi1 instead of jumping to the natural
    // point (or to xi2) when xforce reaches xi1
    struct Case {
        double a1;
        bool natural;  // N2, formed from the upstream state alone, reaches ncrit
    };
    for (const Case c : {Case{8.0, true}, Case{2.0, false}}) {
        const Pair p = amplifying(c.a1);
        const TransitionCheck at = check(p, true, p.x1);
        const TransitionCheck inside = check(p, true, p.x1 + 1e-9);
        EXPECT_EQ(at.w2, 0.0) << c.a1;
        EXPECT_EQ(at.w1, 1.0) << c.a1;
        EXPECT_EQ(at.xt, p.x1) << c.a1;
        EXPECT_NEAR(at.xt, inside.xt, 2e-9) << c.a1;
        // the forced record needs xi1 < xforce: a natural record at xi1, or none
        EXPECT_FALSE(at.forced) << c.a1;
        EXPECT_EQ(at.transition, c.natural) << c.a1;
        EXPECT_EQ(at.ampl2 >= kNcrit, c.natural) << c.a1;
    }
}

namespace {

// xt and the state there, as functions of the check's variables.
fd::Vector point_of(const TransitionCheck& tc, const Pair& p) {
    return {tc.xt, tc.w1 * p.t1 + tc.w2 * p.t2, tc.w1 * p.d1 + tc.w2 * p.d2, tc.w1 * p.u1 + tc.w2 * p.u2};
}

// The record's sensitivities, every group in the xt group's column order.
fd::Matrix point_sensitivities(const TransitionCheck& t) {
    return {
        {t.xt_a1, t.xt_x1, t.xt_t1, t.xt_d1, t.xt_u1, t.xt_x2, t.xt_t2, t.xt_d2, t.xt_u2, t.xt_ms, t.xt_re},
        {t.tt_a1, t.tt_x1, t.tt_t1, t.tt_d1, t.tt_u1, t.tt_x2, t.tt_t2, t.tt_d2, t.tt_u2, t.tt_ms, t.tt_re},
        {t.dt_a1, t.dt_x1, t.dt_t1, t.dt_d1, t.dt_u1, t.dt_x2, t.dt_t2, t.dt_d2, t.dt_u2, t.dt_ms, t.dt_re},
        {t.ut_a1, t.ut_x1, t.ut_t1, t.ut_d1, t.ut_u1, t.ut_x2, t.ut_t2, t.ut_d2, t.ut_u2, t.ut_ms, t.ut_re},
    };
}

double max_abs(const fd::Matrix& m) {
    double r = 0.0;
    for (const auto& row : m) {
        for (double v : row) r = std::fmax(r, std::fabs(v));
    }
    return r;
}

}  // namespace

TEST(BlTransition, UpstreamExponentPastNcritPutsTheTransitionAtTheIntervalStart) {
    // A laminar upstream station whose exponent is already past ncrit (the
    // Newton update does not bound it) would put the natural point upstream
    // of the interval, where the interpolated theta turns negative and the
    // interval equations are not numbers. The point stays at xi1, the limit of
    // an exponent that reaches ncrit just inside the interval.
    const TransitionCheck just_below = check(amplifying(kNcrit - 1e-9), false, 0.0);
    EXPECT_NEAR(just_below.xt, amplifying(kNcrit).x1, 1e-9);
    for (double a1 : {kNcrit + 1e-9, 9.7, 14.3}) {
        SCOPED_TRACE(a1);
        const Pair p = amplifying(a1);
        const TransitionCheck tc = check(p, false, 0.0);
        EXPECT_TRUE(tc.transition);
        EXPECT_FALSE(tc.forced);
        EXPECT_EQ(tc.w2, 0.0);
        EXPECT_EQ(tc.w1, 1.0);
        EXPECT_EQ(tc.xt, p.x1);
        // pinned at xi1, the point moves with xi1 alone, and the state there is station 1's
        const fd::Matrix sens = point_sensitivities(tc);
        EXPECT_EQ(sens[0][1], 1.0);
        for (int v = 0; v < 11; ++v)
            if (v != 1) {
                EXPECT_EQ(sens[0][v], 0.0) << v;
            }
        EXPECT_EQ(tc.tt_t1, 1.0);
        EXPECT_EQ(tc.tt_t2, 0.0);

        const IntervalSystem sys =
            transition_interval_system(upstream(p), downstream(p), tc, kNcrit, p.msq, p.re);
        for (int r = 0; r < 3; ++r) {
            EXPECT_TRUE(std::isfinite(sys.vsrez[r])) << r;
            for (int c = 0; c < 5; ++c) {
                EXPECT_TRUE(std::isfinite(sys.VS1[r][c])) << r << " " << c;
                EXPECT_TRUE(std::isfinite(sys.VS2[r][c])) << r << " " << c;
            }
        }
    }
}

TEST(BlTransition, CheckSensitivitiesAgainstFiniteDifferences) {
    struct Case { const char* name; double a1; bool forced; double xforce; bool expect_forced; };
    const Case cases[] = {
        {"natural", 8.0, false, 0.0, false},
        {"natural, forced position downstream", 8.0, true, 0.36, false},
        {"natural held at the forced weight", 8.0, true, 0.31, false},
        {"forced only", 2.0, true, 0.32, true},
    };
    for (const Case& c : cases) {
        const Pair p = amplifying(c.a1);
        const TransitionCheck tc = check(p, c.forced, c.xforce);
        ASSERT_TRUE(tc.transition) << c.name;
        EXPECT_EQ(tc.forced, c.expect_forced) << c.name;
        EXPECT_TRUE(tc.converged) << c.name;
        auto f = [&](const fd::Vector& v) {
            const Pair q = with_check_vars(p, v);
            return point_of(check(q, c.forced, c.xforce), q);
        };
        EXPECT_TRUE(fd::jacobian_matches(f, check_vars(p), point_sensitivities(tc), {1e-5, 1e-12},
                                         {"xt", "theta_t", "dstar_t", "ue_t"}, kCheckVarNames, c.name));
    }
}

TEST(BlTransition, CheckDecisions) {
    const Pair amp = amplifying(8.0);  // natural transition about 60 % along
    const Pair weak = amplifying(2.0); // N stays far below ncrit
    const double dx = amp.x2 - amp.x1;

    // no transition: xt at xi2 (w = 1), no sensitivities
    const TransitionCheck none = check(weak, true, 2.0);
    EXPECT_FALSE(none.transition);
    EXPECT_FALSE(none.forced);
    EXPECT_TRUE(none.converged);
    EXPECT_LT(none.ampl2, kNcrit);
    EXPECT_GT(none.ampl2, weak.a1);
    EXPECT_EQ(none.xt, weak.x2);
    EXPECT_EQ(none.w2, 1.0);
    EXPECT_EQ(none.w1, 0.0);
    EXPECT_EQ(none.ncrit, kNcrit);
    EXPECT_EQ(max_abs(point_sensitivities(none)), 0.0);

    // natural transition: N2 above ncrit, xt inside the interval
    const TransitionCheck nat = check(amp, false, 0.0);
    EXPECT_TRUE(nat.transition);
    EXPECT_FALSE(nat.forced);
    EXPECT_GE(nat.ampl2, kNcrit);
    EXPECT_GT(nat.xt, amp.x1 + 0.3 * dx);
    EXPECT_LT(nat.xt, amp.x1 + 0.9 * dx);
    EXPECT_DOUBLE_EQ(nat.xt, nat.w1 * amp.x1 + nat.w2 * amp.x2);
    EXPECT_GE(nat.iterations, 1u);
    EXPECT_LE(nat.iterations, 30u);

    // forced only: xt at the forced position, only the interval-end and own-variable sensitivities
    const TransitionCheck frc = check(weak, true, 0.32);
    const double u = (0.32 - weak.x1) / dx;
    EXPECT_TRUE(frc.transition);
    EXPECT_TRUE(frc.forced);
    EXPECT_EQ(frc.xt, 0.32);
    EXPECT_EQ(frc.w2, u);
    EXPECT_EQ(frc.w1, 1.0 - u);
    const fd::Matrix s = point_sensitivities(frc);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(s[0][k], 0.0) << kCheckVarNames[k];
    // non-zero entries: xi1, xi2 and the own variable of each of theta, dstar, ue
    const int own[3][2] = {{2, 6}, {3, 7}, {4, 8}};
    for (int q = 0; q < 3; ++q) {
        for (int k = 0; k < 11; ++k) {
            const bool expected_nonzero = k == 1 || k == 5 || k == own[q][0] || k == own[q][1];
            EXPECT_EQ(s[q + 1][k] != 0.0, expected_nonzero) << q << " " << kCheckVarNames[k];
        }
    }

    // forced position upstream of the natural point: the weight is held at the
    // forced one, N2 still reaches ncrit, and the natural record sits at xforce
    // with the position sensitivities of the forced weight
    const TransitionCheck held = check(amp, true, 0.31);
    EXPECT_TRUE(held.transition);
    EXPECT_FALSE(held.forced);
    EXPECT_NEAR(held.xt, 0.31, 1e-15);
    const TransitionCheck as_forced = check(weak, true, 0.31);  // forced record at the same position
    const fd::Matrix hs = point_sensitivities(held);
    const fd::Matrix fs = point_sensitivities(as_forced);
    for (int q = 1; q < 4; ++q) {
        for (int k : {1, 5}) EXPECT_NEAR(hs[q][k], fs[q][k], 1e-12 * std::fabs(fs[q][k]) + 1e-15) << q << " " << k;
    }
    EXPECT_NEAR(max_abs({hs[0]}), 0.0, 1e-12);

    // forced position exactly at xi2: no forced weight; the forced record only
    // while N2 stays below ncrit
    const TransitionCheck at_end_weak = check(weak, true, weak.x2);
    EXPECT_TRUE(at_end_weak.forced);
    EXPECT_EQ(at_end_weak.xt, weak.x2);
    EXPECT_EQ(at_end_weak.w2, 1.0);
    const TransitionCheck at_end_amp = check(amp, true, amp.x2);
    EXPECT_TRUE(at_end_amp.transition);
    EXPECT_FALSE(at_end_amp.forced);
    EXPECT_TRUE(same_record(at_end_amp, nat));

    // forced position downstream of the natural point: natural record
    EXPECT_TRUE(same_record(check(amp, true, 0.345), nat));
}

TEST(BlTransition, NaturalTransitionAtConstantRate) {
    // the same state at both ends: xt = xi1 + (ncrit - N1)/rate
    Pair p = amplifying(8.3);
    p.t2 = p.t1;
    p.d2 = p.d1;
    p.u2 = p.u1;
    const TransitionCheck tc = check(p, false, 0.0);
    ASSERT_TRUE(tc.transition);
    EXPECT_NEAR(tc.xt, p.x1 + (kNcrit - 8.3) / tc.ax, 1e-9 * (p.x2 - p.x1));
    EXPECT_NEAR(tc.ax, interval_amplification_rate(upstream(p).hk, p.t1, upstream(p).rt, 8.3, upstream(p).hk, p.t1,
                                                   upstream(p).rt, kNcrit, kNcrit).ax,
                1e-12 * tc.ax);
    // the state at xt does not move with the weight
    EXPECT_EQ(tc.tt_a1, 0.0);
    EXPECT_EQ(tc.tt_t1 + tc.tt_t2, 1.0);
}

TEST(BlTransition, DegenerateInterval) {
    Pair p = amplifying(8.0);
    for (double x2 : {p.x1, p.x1 - 0.01}) {
        p.x2 = x2;
        const TransitionCheck tc = check(p, true, p.x1);
        TransitionCheck zero{};
        EXPECT_TRUE(same_record(tc, zero));
        EXPECT_EQ(tc.iterations, 0u);

        // the transition interval then falls back to the turbulent interval
        const BlStation s1 = upstream(p);
        const BlStation s2 = downstream(p);
        const IntervalSystem a = transition_interval_system(s1, s2, tc, kNcrit, p.msq, p.re);
        const IntervalSystem b = bldif(s1, s2, FlowType::Turbulent, p.msq, false, 9.0);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
}

TEST(BlTransition, InitialShearLag) {
    // sensitivities against finite differences away from the floors
    for (double hk : {1.6, 2.4, 3.2}) {
        const double theta = 4e-4;
        const double re = 2e6;
        auto at = [&](const fd::Vector& x) {
            return make_station(FlowType::Turbulent, 0.3, x[2], x[0], x[1], 0.0, 0.0, 0.0, re);
        };
        const fd::Vector x0 = {theta, hk * theta, 1.05};
        const InitialShearLag s = initial_shear_lag(at(x0));
        EXPECT_GT(s.ctau, 1e-4);
        auto f = [&](const fd::Vector& x) { return fd::Vector{initial_shear_lag(at(x)).ctau}; };
        EXPECT_TRUE(fd::jacobian_matches(f, x0, {{s.ctau_theta, s.ctau_dstar, s.ctau_ue}}, {1e-6, 1e-14}, {"ctau"},
                                         {"theta", "dstar", "ue"}, "initial shear lag"));
    }
    // Hk - 1 at or below 0.1: g = 0.1, the value floored at 1e-4, and the
    // sensitivities kept in their unfloored form
    const BlStation t = make_station(FlowType::Turbulent, 0.3, 1.0, 4e-4, 1.08 * 4e-4, 0.0, 0.0, 0.0, 2e6);
    const InitialShearLag s = initial_shear_lag(t);
    EXPECT_EQ(s.ctau, 1e-4);
    const double e = 1.8 * std::exp(-3.3 / 0.1);
    const double ctau_hk = t.cq * e * 3.3 / (0.1 * 0.1);
    EXPECT_DOUBLE_EQ(s.ctau_theta, e * t.deriv.cq_theta + ctau_hk * (-(t.h / t.theta) * t.deriv.hk_h));
    EXPECT_DOUBLE_EQ(s.ctau_dstar, e * t.deriv.cq_dstar + ctau_hk * (t.deriv.hk_h / t.theta));
    EXPECT_DOUBLE_EQ(s.ctau_ue, e * t.deriv.cq_ue);
    EXPECT_NE(s.ctau_theta, 0.0);
}

namespace {

const std::vector<std::string> kSysRows = {"rez0", "rez1", "rez2"};
const std::vector<std::string> kSysCols = {"ampl1", "theta1", "dstar1", "ue1", "xi1",
                                           "ctau2", "theta2", "dstar2", "ue2", "xi2"};

fd::Vector system_vars(const Pair& p) { return {p.a1, p.t1, p.d1, p.u1, p.x1, p.c2, p.t2, p.d2, p.u2, p.x2}; }

Pair with_system_vars(Pair p, const fd::Vector& v) {
    p.a1 = v[0];
    p.t1 = v[1];
    p.d1 = v[2];
    p.u1 = v[3];
    p.x1 = v[4];
    p.c2 = v[5];
    p.t2 = v[6];
    p.d2 = v[7];
    p.u2 = v[8];
    p.x2 = v[9];
    return p;
}

// The whole path the callers take: stations, check, transition interval.
IntervalSystem transition_system(const Pair& p, bool forced, double xforce, TransitionCheck* out = nullptr) {
    const BlStation s1 = upstream(p);
    const BlStation s2 = downstream(p);
    const TransitionCheck tc = trchek(s1, s2, kNcrit, forced, xforce, p.msq, p.re);
    if (out) *out = tc;
    return transition_interval_system(s1, s2, tc, kNcrit, p.msq, p.re);
}

fd::Vector residuals(const IntervalSystem& s) { return {-s.vsrez[0], -s.vsrez[1], -s.vsrez[2]}; }

// The turbulent station at xt, built as the transition interval builds it.
BlStation turbulent_point(const Pair& p, const TransitionCheck& tc) {
    const double ue = tc.w1 * p.u1 + tc.w2 * p.u2;
    const double th = tc.w1 * p.t1 + tc.w2 * p.t2;
    const double ds = tc.w1 * p.d1 + tc.w2 * p.d2;
    const BlStation first = make_station(FlowType::Turbulent, tc.xt, ue, th, ds, 0.0, 0.0, p.msq, p.re);
    return make_station(FlowType::Turbulent, tc.xt, ue, th, ds, initial_shear_lag(first).ctau, 0.0, p.msq, p.re);
}

// d(shear-lag residual)/d(rt fields of the turbulent part's two stations):
// the dependence the shear-lag row leaves undifferentiated.
fd::Vector undifferentiated_rt(const BlStation& tt, const BlStation& s2, double msq) {
    auto rez0 = [&](const fd::Vector& rt) {
        BlStation a = tt;
        BlStation b = s2;
        a.rt = rt[0];
        b.rt = rt[1];
        return fd::Vector{-bldif(a, b, FlowType::Turbulent, msq, false, 9.0).vsrez[0]};
    };
    const fd::Matrix d = fd::jacobian(rez0, {tt.rt, s2.rt});
    return {d[0][0], d[0][1]};
}

}  // namespace

TEST(BlTransition, TransitionIntervalSystemAgainstFiniteDifferences) {
    struct Case { const char* name; double a1; bool forced; double xforce; };
    const Case cases[] = {
        {"natural", 8.0, false, 0.0},
        {"natural held at the forced weight", 8.0, true, 0.31},
        {"forced", 2.0, true, 0.32},
    };
    for (const Case& c : cases) {
        const Pair p = amplifying(c.a1);
        TransitionCheck tc;
        const IntervalSystem sys = transition_system(p, c.forced, c.xforce, &tc);
        ASSERT_TRUE(tc.transition) << c.name;

        fd::Matrix analytic(3, fd::Vector(10));
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 5; ++k) {
                analytic[r][k] = sys.VS1[r][k];
                analytic[r][5 + k] = sys.VS2[r][k];
            }
        }
        // add the shear-lag row's undifferentiated Rtheta dependence, through
        // the state at xt and through station 2
        const BlStation tt = turbulent_point(p, tc);
        const fd::Vector d = undifferentiated_rt(tt, downstream(p), p.msq);
        const double tt_v[10] = {tc.tt_a1, tc.tt_t1, tc.tt_d1, tc.tt_u1, tc.tt_x1, 0.0, tc.tt_t2, tc.tt_d2, tc.tt_u2, tc.tt_x2};
        const double ut_v[10] = {tc.ut_a1, tc.ut_t1, tc.ut_d1, tc.ut_u1, tc.ut_x1, 0.0, tc.ut_t2, tc.ut_d2, tc.ut_u2, tc.ut_x2};
        for (int k = 0; k < 10; ++k) analytic[0][k] += d[0] * p.re * (tt.ue * tt_v[k] + tt.theta * ut_v[k]);
        analytic[0][6] += d[1] * p.re * p.u2;
        analytic[0][8] += d[1] * p.re * p.t2;

        auto f = [&](const fd::Vector& v) { return residuals(transition_system(with_system_vars(p, v), c.forced, c.xforce)); };
        EXPECT_TRUE(fd::jacobian_matches(f, system_vars(p), analytic, {1e-5, 1e-10}, kSysRows, kSysCols, c.name));

        if (!tc.forced) {
            EXPECT_EQ(sys.vs_xt[0], 0.0);
            EXPECT_EQ(sys.vs_xt[1], 0.0);
            EXPECT_EQ(sys.vs_xt[2], 0.0);
            continue;
        }
        // forced: the derivative with respect to the forced position is vs_xt
        const double dx = p.x2 - p.x1;
        fd::Matrix analytic_xt = {{sys.vs_xt[0] + d[0] * p.re * (tt.ue * (p.t2 - p.t1) / dx + tt.theta * (p.u2 - p.u1) / dx)},
                                  {sys.vs_xt[1]},
                                  {sys.vs_xt[2]}};
        auto g = [&](const fd::Vector& x) { return residuals(transition_system(p, true, x[0])); };
        EXPECT_TRUE(fd::jacobian_matches(g, {c.xforce}, analytic_xt, {1e-5, 1e-10}, kSysRows, {"xforce"}, c.name));
        EXPECT_NE(sys.vs_xt[0], 0.0);
    }
}

TEST(BlTransition, TransitionIntervalWithoutTransitionIsTheTurbulentInterval) {
    const Pair p = amplifying(2.0);
    TransitionCheck tc;
    const IntervalSystem a = transition_system(p, true, 2.0, &tc);
    ASSERT_FALSE(tc.transition);
    const IntervalSystem b = bldif(upstream(p), downstream(p), FlowType::Turbulent, p.msq, false, 9.0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(BlTransition, TransitionIntervalIsTheSumOfItsParts) {
    // rows 1 and 2 are the laminar part up to xt plus the turbulent part after
    // it; row 0 is the turbulent shear-lag row alone
    const Pair p = amplifying(8.0);
    TransitionCheck tc;
    const IntervalSystem sys = transition_system(p, false, 0.0, &tc);
    const BlStation s1 = upstream(p);
    const BlStation s2 = downstream(p);
    const BlStation tt = turbulent_point(p, tc);
    BlStation tl = make_station(FlowType::Laminar, tc.xt, tt.ue, tt.theta, tt.dstar, kNcrit, 0.0, p.msq, p.re);
    const IntervalSystem lam = bldif(s1, tl, FlowType::Laminar, p.msq, false, 9.0);
    const IntervalSystem turb = bldif(tt, s2, FlowType::Turbulent, p.msq, false, 9.0);
    EXPECT_EQ(sys.vsrez[0], turb.vsrez[0]);
    EXPECT_EQ(sys.vsrez[1], lam.vsrez[1] + turb.vsrez[1]);
    EXPECT_EQ(sys.vsrez[2], lam.vsrez[2] + turb.vsrez[2]);
    EXPECT_GE(tt.ctau, 1e-4);
}
