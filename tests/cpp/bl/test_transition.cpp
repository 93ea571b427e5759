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
using kestrane::test::bl::dstar_for;
using kestrane::test::bl::make_station;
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
    return trchek(s1.xi, s2.xi, s1.theta, s2.theta, s1.dstar, s2.dstar, s1.ue, s2.ue, s1.hk, s2.hk, s1.rt, s2.rt,
                  s1.ampl, kNcrit, forced, xforce, p.msq, p.re);
}

bool same_record(const TransitionCheck& a, const TransitionCheck& b) {
    return std::memcmp(&a.ncrit, &b.ncrit, offsetof(TransitionCheck, transition)) == 0 &&
           a.transition == b.transition && a.forced == b.forced && a.converged == b.converged;
}

}  // namespace

TEST(BlTransition, ForcedPositionUpstreamOfIntervalGivesNoWeight) {
    // a forced position upstream of xi1 (a trip the march has already passed)
    // must not pull the transition point, or the state used for the
    // amplification, outside the interval
    for (double a1 : {8.0, 2.0}) {  // with and without natural transition
        const Pair p = amplifying(a1);
        for (double xforce : {0.25, p.x1}) {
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
