// The stalled wake end: the predicate on the last wake station's Hk and the
// restart of that station from its upstream neighbour.
#include "dorvo/wake_end.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The set-up state of NACA 2412 at 2 degrees, its wake end given theta, dstar
// and the wake gap dw, the station before it Hk `hk_before` (no gap).
ViscousState with_wake_end(double theta, double dstar, double dw, double hk_before = 1.1) {
    ViscousState state = testing::naca_viscous(2412, 2.0).state();
    SideStation& before = state.stations_lower[state.nbl_lower - 2];
    before.theta = 4e-3;
    before.dstar = hk_before * 4e-3;
    before.dw = 0.0;
    SideStation& end = state.stations_lower[state.nbl_lower - 1];
    end.theta = theta;
    end.dstar = dstar;
    end.dw = dw;
    return state;
}

TEST(WakeEnd, StalledFromTheEndsHkWithoutTheGap) {
    struct Case {
        double theta, dstar, dw, msq, hk_before;
        bool stalled;
    };
    const Case cases[] = {
        {4e-3, 1.06 * 4e-3, 0.0, 0.0, 1.1, false},         // a sound far wake
        {4e-3, 2.49 * 4e-3, 0.0, 0.0, 1.1, false},
        {4e-3, 2.5 * 4e-3, 0.0, 0.0, 1.1, true},           // at the bound
        {6.7e-3, 1.0e-1, 0.0, 0.0, 1.084, true},           // m16 at 4 degrees before the mend
        {4e-3, 3.0 * 4e-3, 2.0 * 4e-3, 0.0, 1.1, false},   // Hk 1 once the gap is taken out
        {4e-3, 2.55 * 4e-3, 0.0, 0.0, 1.1, true},
        {4e-3, 2.55 * 4e-3, 0.0, 0.3, 1.1, false},         // Hk (2.55 - 0.087)/1.0339 = 2.38 at Mach^2 0.3
        {4e-3, 2.6 * 4e-3, 0.0, 0.0, 2.67, false},         // a high Hk falling to the end (small chord)
        {4e-3, 2.6 * 4e-3, 0.0, 0.0, 2.6, false},          // level: not rising
        {4e-3, 2.95 * 4e-3, 0.0, 0.0, 2.08, true},         // rising from 2.08
        {4e-3, kNaN, 0.0, 0.0, 1.1, false},                // a NaN Hk is no stall
        {4e-3, 3.0 * 4e-3, 0.0, 0.0, kNaN, false},         // nor a NaN Hk before it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "theta " << c.theta << " dstar " << c.dstar << " dw " << c.dw
                                          << " msq " << c.msq << " Hk before " << c.hk_before);
        EXPECT_EQ(wake_end_stalled(with_wake_end(c.theta, c.dstar, c.dw, c.hk_before), c.msq), c.stalled);
    }
    // Only the last station is looked at: a stalled station before it is not the end.
    ViscousState state = testing::naca_viscous(2412, 2.0).state();
    SideStation& before_end = state.stations_lower[state.nbl_lower - 2];
    before_end.dstar = 10.0 * before_end.theta;
    state.stations_lower.back().dstar = 1.06 * state.stations_lower.back().theta;
    EXPECT_FALSE(wake_end_stalled(state, 0.0));
}

// With the lower side ending at its trailing edge or one wake station behind
// it there is no wake end to judge or restart.
TEST(WakeEnd, FewerThanTwoWakeStations) {
    for (std::size_t wake_stations : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << wake_stations << " wake stations");
        ViscousState state = with_wake_end(4e-3, 0.1, 0.0);
        ASSERT_TRUE(wake_end_stalled(state, 0.0));
        state.nbl_lower = state.iblte_lower + 1 + wake_stations;
        state.stations_lower[state.nbl_lower - 1].dstar = 10.0 * state.stations_lower[state.nbl_lower - 1].theta;
        EXPECT_FALSE(wake_end_stalled(state, 0.0));
        const ViscousState before = state;
        restart_wake_end(state);
        for (std::size_t i = 0; i < state.stations_lower.size(); ++i) {
            EXPECT_EQ(state.stations_lower[i].theta, before.stations_lower[i].theta);
            EXPECT_EQ(state.stations_lower[i].dstar, before.stations_lower[i].dstar);
        }
    }
}

TEST(WakeEnd, RestartFromTheStationBefore) {
    ViscousState state = with_wake_end(6.7e-3, 0.1, 0.0);
    const std::size_t e = state.nbl_lower - 1;
    SideStation& p = state.stations_lower[e - 1];
    p.theta = 5.2e-3;
    p.dstar = 5.7e-3;
    p.ue = 0.84;
    p.ctau = 0.028;
    const ViscousState before = state;

    restart_wake_end(state);
    const SideStation& s = state.stations_lower[e];
    const double r = (s.xi - p.xi) / (10.0 * 5.7e-3);
    EXPECT_EQ(s.theta, 5.2e-3);
    EXPECT_EQ(s.dstar, (5.7e-3 + 5.2e-3 * r) / (1.0 + r));
    EXPECT_EQ(s.ue, 0.84);
    EXPECT_EQ(s.ctau, 0.028);
    EXPECT_EQ(s.mass, s.dstar * s.ue);
    EXPECT_FALSE(wake_end_stalled(state, 0.0));
    // The restarted end lies between the neighbour's dstar and its theta.
    EXPECT_LT(s.dstar, 5.7e-3);
    EXPECT_GT(s.dstar, 5.2e-3);

    // The upper side's copy of the station follows; nothing else changes.
    const std::size_t iu = state.nbl_upper + (e - state.iblte_lower - 1);
    ASSERT_LT(iu, state.stations_upper.size());
    EXPECT_EQ(state.stations_upper[iu].theta, s.theta);
    EXPECT_EQ(state.stations_upper[iu].dstar, s.dstar);
    EXPECT_EQ(state.stations_upper[iu].ue, s.ue);
    EXPECT_EQ(state.stations_upper[iu].mass, s.mass);
    for (std::size_t i = 0; i < e; ++i) EXPECT_EQ(state.stations_lower[i].dstar, before.stations_lower[i].dstar);
    for (std::size_t i = 0; i < iu; ++i) EXPECT_EQ(state.stations_upper[i].dstar, before.stations_upper[i].dstar);
}

}  // namespace
}  // namespace kestrane::dorvo
