/*
 * Checks the state operations of the viscous solver one at a time: the search for the stagnation
 * point (stfind), the mapping of nodes to stations on each side (iblpan), the first values of new
 * stations and of the stagnation station, the wake gap, the xi coordinates, the inviscid edge
 * velocities, the flag reset, the move of the stagnation point (stmove) and the mass-source sum
 * ueset. Small tests build a ViscousState by hand with only the fields the operation reads. The
 * larger ones start from a converged NACA fixture, change one input and compare against a copy
 * taken before the call.
 */
#include "dorvo/state_ops.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/fault.hpp"
#include "support/scoped_env.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

using testing::naca_viscous;

// Put into gamma it must be passed over by the search; put into s it must make the search throw.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only gamma and s are set; every other field keeps its default, which is all stfind reads in
// these cases.
ViscousState gamma_state(std::vector<double> gamma, std::vector<double> s) {
    ViscousState st;
    st.gamma = std::move(gamma);
    st.s = std::move(s);
    return st;
}

TEST(Stagnation, FindsTheSignChangeAndInterpolates) {
    ViscousState a = gamma_state({0.5, 0.2, -0.1, -0.4}, {0, 1, 2, 3});
    stfind(a);
    EXPECT_EQ(a.ist, 1u);
    // The sign change lies between node 1 (0.2) and node 2 (-0.1), so ist is 1 and dg is -0.3;
    // |-0.1| is the smaller, so the arc starts from s = 2: 2 - (-0.1)/(-0.3) = 2 - 1/3 = 1.6667.
    const double dg = -0.1 - 0.2;
    const double sst = 2.0 - (-0.1) * 1.0 / dg;
    EXPECT_EQ(a.stagnation_arc, sst);
    EXPECT_NEAR(a.stagnation_arc, 1.0 + 2.0 / 3.0, 1e-15);
    // Sensitivities of the arc to gamma at ist and ist + 1: (1.6667 - 2)/(-0.3) = 1.111 and (1 -
    // 1.6667)/(-0.3) = 2.222.
    EXPECT_EQ(a.stagnation_arc_d_gamma_ist, (sst - 2.0) / dg);
    EXPECT_EQ(a.stagnation_arc_d_gamma_next, (1.0 - sst) / dg);
    // the interpolation starts from the node of smaller |gamma|
    ViscousState b = gamma_state({0.5, 0.1, -0.2, -0.4}, {0, 1, 2, 3});
    stfind(b);
    // Here node 1 holds the smaller |gamma| (0.1 against 0.2), so the arc starts from s = 1: 1 -
    // 0.1/(-0.3) = 1.3333.
    EXPECT_EQ(b.stagnation_arc, 1.0 - 0.1 * 1.0 / (-0.2 - 0.1));

    // no sign change: default node N/2 - 1, the arc clamped into the panel
    ViscousState c = gamma_state({1, 2, 3, 4, 5}, {0, 1, 2, 3, 4});
    stfind(c);
    // Five nodes give 5/2 - 1 = 1; the arc then sits 1e-7 past s[1] rather than on the node.
    EXPECT_EQ(c.ist, 1u);
    EXPECT_EQ(c.stagnation_arc, 1.0 + 1e-7);
    // equal vorticities: panel midpoint, no sensitivities
    ViscousState d = gamma_state({0.3, 0.3, 0.3, 0.3}, {0, 1, 2, 3.5});
    stfind(d);
    EXPECT_EQ(d.ist, 1u);
    // The midpoint of s[1] = 1 and s[2] = 2; s[3] = 3.5 plays no part.
    EXPECT_EQ(d.stagnation_arc, 1.5);
    EXPECT_EQ(d.stagnation_arc_d_gamma_ist, 0.0);
    EXPECT_EQ(d.stagnation_arc_d_gamma_next, 0.0);
    // a NaN vorticity satisfies neither test of the search
    ViscousState e = gamma_state({0.5, kNaN, -0.1, -0.4, -0.5, -0.6}, {0, 1, 2, 3, 4, 5});
    stfind(e);
    // Comparisons with NaN are false, so the change between NaN and -0.1 is not taken, no other
    // change exists, and six nodes give the default 6/2 - 1 = 2.
    EXPECT_EQ(e.ist, 2u);  // default N/2 - 1
}

// Three inputs stfind rejects by throwing InternalFault: a panel 1e-7 long across the sign change,
// a NaN arc position, and a single node, which has no panel.
TEST(Stagnation, FaultsOnAPanelTooShortOrNotANumber) {
    ViscousState a = gamma_state({0.5, 0.2, -0.1, -0.4}, {0, 1, 1 + 1e-7, 3});
    EXPECT_THROW(stfind(a), InternalFault);
    ViscousState b = gamma_state({0.5, 0.2, -0.1, -0.4}, {0, 1, kNaN, 3});
    EXPECT_THROW(stfind(b), InternalFault);
    ViscousState c = gamma_state({0.5}, {0});
    EXPECT_THROW(stfind(c), InternalFault);
}

// With 160 nodes, 5 wake points and ist = 80, the upper side runs from node 80 down to node 0 in
// stations 1..81, and the lower side runs from node 81 to node 159 in stations 1..79, followed by
// 5 wake stations.
TEST(StationLayout, MapsAndCounts) {
    ViscousState s;
    s.x.assign(160, 0.0);
    s.wake_x.assign(5, 0.0);
    s.ist = 80;
    iblpan(s);
    // nbl_upper is station 0 plus 81 surface stations; nbl_lower is 1 + 79 + 5, so only the lower
    // count includes the wake.
    EXPECT_EQ(s.nbl_upper, 82u);
    EXPECT_EQ(s.iblte_upper, 81u);
    EXPECT_EQ(s.iblte_lower, 79u);
    EXPECT_EQ(s.nbl_lower, 85u);
    // The upper map still has 5 entries for wake nodes 160..164 past nbl_upper, 82 + 5 = 87; the
    // lower map has no such extra entries, only its 85 stations.
    ASSERT_EQ(s.station_node_upper.size(), 87u);
    ASSERT_EQ(s.station_node_lower.size(), 85u);
    // Station 0 on both sides is the stagnation station and maps to no node.
    EXPECT_EQ(s.station_node_upper[0], -1);
    EXPECT_EQ(s.station_node_upper[1], 80);
    EXPECT_EQ(s.station_node_upper[81], 0);
    EXPECT_EQ(s.station_node_upper[82], 160);
    EXPECT_EQ(s.station_node_upper[86], 164);
    EXPECT_EQ(s.station_node_lower[0], -1);
    EXPECT_EQ(s.station_node_lower[1], 81);
    EXPECT_EQ(s.station_node_lower[79], 159);
    EXPECT_EQ(s.station_node_lower[80], 160);
    // At the last node, ist + 1 = 160 falls past the contour, so the lower side would have no
    // surface node.
    s.ist = 159;
    EXPECT_THROW(iblpan(s), InternalFault);
}

TEST(StationLayout, NewStationsAndStagnationStation) {
    // The worked value: 6e6 * 1.2 / 0.04 = 1.8e8 and 0.45 / 1.8e8 = 2.5e-9, so theta = 5e-5, dstar
    // = 1.1e-4 and rt = 1.2 * 5e-5 * 1e6 = 60.
    const SideStation a = init_station(0.04, 0.3, 0.05, 17, 1.2, 0.3, false);
    const double theta = std::sqrt(0.45 / (6.0 * 1.0e6 * 1.2 / 0.04));
    EXPECT_EQ(a.theta, theta);
    EXPECT_EQ(a.dstar, 2.2 * theta);
    EXPECT_EQ(a.ue, 1.2);
    EXPECT_EQ(a.mass, 1.2 * 2.2 * theta);
    EXPECT_EQ(a.ctau, 0.0);
    EXPECT_EQ(a.cf, 0.003);
    EXPECT_EQ(a.rt, 1.2 * theta * 1.0e6);
    EXPECT_TRUE(a.is_laminar);
    EXPECT_FALSE(a.is_wake);
    // a wake station, with a negative and a tiny xi: floors of 0.01 and 1e-6
    const SideStation w = init_station(0.0, 1.2, 0.0, 300, -0.5, 0.0, true);
    EXPECT_EQ(w.theta, std::sqrt(0.45 / (6.0 * 1.0e6 * 0.01 / 1e-6)));
    // A wake station starts turbulent with ctau 0.03 and no wall friction or dissipation.
    EXPECT_EQ(w.ctau, 0.03);
    EXPECT_EQ(w.cf, 0.0);
    EXPECT_EQ(w.di, 0.0);
    EXPECT_TRUE(w.is_wake && w.is_turbulent && !w.is_laminar);

    // Five nodes with ist = 1; the lower side's stagnation station is placed at node ist + 1 = 2,
    // at (0, 0).
    ViscousState s;
    s.x = {1, 0.5, 0, 0.5, 1};
    s.y = {0, 0.1, 0, -0.1, 0};
    s.ist = 1;
    std::vector<SideStation> up{SideStation{}, a};
    // A nonzero theta is put in first so the test shows that the call overwrites it with 0.
    up[0].theta = 5.0;
    init_stagnation_station(up, false, s);
    EXPECT_EQ(up[0].x, a.x);
    EXPECT_EQ(up[0].y, a.y);
    EXPECT_EQ(up[0].panel, -1);
    EXPECT_EQ(up[0].theta, 0.0);
    EXPECT_EQ(up[0].rt, 0.027386127875258306);
    EXPECT_TRUE(up[0].is_laminar);
    std::vector<SideStation> lo{SideStation{}, a};
    init_stagnation_station(lo, true, s);
    EXPECT_EQ(lo[0].x, 0.0);  // node ist + 1
    EXPECT_EQ(lo[0].y, 0.0);
    // With no station 1 to copy from, station 0 is left as it was.
    std::vector<SideStation> one(1);
    one[0].theta = 3.0;
    init_stagnation_station(one, true, s);
    EXPECT_EQ(one[0].theta, 3.0);
}

// From NACA 0012 at 4 degrees, which has a blunt trailing edge: the gap starts at the normal
// trailing-edge gap A, never rises, stays within A and reaches 0 once the wake is 2.5 A past the
// trailing edge.
TEST(WakeGap, CubicFromTheTrailingEdgeGap) {
    const ViscousState& s = naca_viscous(12, 4.0).state();
    const double A = s.te_gap_normal;
    ASSERT_GT(A, 1e-3);
    ASSERT_FALSE(s.sharp_te);
    const std::size_t nw = s.wake_x.size();
    EXPECT_NEAR(s.wake_gap[0], A, 1e-15);
    // Distance along the wake is measured from the xi of the lower trailing-edge station.
    const double xte = s.stations_lower[s.iblte_lower].xi;
    bool reached_zero = false;
    for (std::size_t k = 0; k < nw; ++k) {
        const SideStation& lo = s.stations_lower[s.iblte_lower + 1 + k];
        const SideStation& up = s.stations_upper[s.iblte_upper + 1 + k];
        // The upper side's wake copies must carry the same gap as the lower wake stations.
        EXPECT_EQ(lo.dw, s.wake_gap[k]) << k;
        EXPECT_EQ(up.dw, s.wake_gap[k]) << k;
        // dstar of a wake station is the floored 2.2 theta plus the gap.
        EXPECT_EQ(lo.dstar, std::fmax(2.2 * lo.theta, 1e-12) + lo.dw) << k;
        if (lo.xi - xte >= 2.5 * A) {
            EXPECT_EQ(s.wake_gap[k], 0.0) << k;
            reached_zero = true;
        } else {
            EXPECT_GT(s.wake_gap[k], 0.0) << k;
        }
        if (k > 0) {
            EXPECT_LE(s.wake_gap[k], s.wake_gap[k - 1]) << k;
        }
        EXPECT_LE(s.wake_gap[k], A * (1 + 1e-12)) << k;
    }
    EXPECT_TRUE(reached_zero);

    // re-applying the gap takes the old one out of dstar first
    ViscousState t = s;
    set_wake_gap(t);
    for (std::size_t k = 0; k < nw; ++k)
        EXPECT_NEAR(t.stations_lower[t.iblte_lower + 1 + k].dstar, s.stations_lower[s.iblte_lower + 1 + k].dstar, 1e-17);
}

// A crossed trailing edge (negative normal gap) must not feed a gap that grows
// without bound downstream into the wake's mass defect.
TEST(WakeGap, NoGapForANegativeOrSharpEdge) {
    for (double A : {-0.0025, -1e-13, 1e-13}) {
        ViscousState s = naca_viscous(12, 4.0).state();
        s.te_gap_normal = A;
        // The fixture's gap is removed first, so that before holds the gap-free state and any gap
        // added by set_wake_gap would show in dstar or dw.
        for (std::size_t i = 0; i < s.stations_lower.size(); ++i) {
            if (!s.stations_lower[i].is_wake) continue;
            s.stations_lower[i].dstar -= s.stations_lower[i].dw;
            s.stations_lower[i].dw = 0.0;
        }
        const ViscousState before = s;
        set_wake_gap(s);
        for (std::size_t k = 0; k < s.wake_gap.size(); ++k) EXPECT_EQ(s.wake_gap[k], 0.0) << A << " " << k;
        for (std::size_t i = 0; i < s.stations_lower.size(); ++i) {
            EXPECT_EQ(s.stations_lower[i].dstar, before.stations_lower[i].dstar) << i;
            EXPECT_EQ(s.stations_lower[i].dw, before.stations_lower[i].dw) << i;
        }
    }
    // An edge below the sharp threshold keeps the gap its normal gap gives:
    // the flag changes nothing, so the flow does not step where it flips.
    ViscousState sharp = naca_viscous(12, 4.0).state();
    // 5e-5 is below the sharp threshold; the first gap value must equal it exactly, whichever way
    // the flag is set.
    sharp.te_gap_normal = 5e-5;
    ViscousState blunt = sharp;
    sharp.sharp_te = true;
    blunt.sharp_te = false;
    set_wake_gap(sharp);
    set_wake_gap(blunt);
    ASSERT_FALSE(sharp.wake_gap.empty());
    EXPECT_EQ(sharp.wake_gap.front(), 5e-5);
    EXPECT_EQ(sharp.wake_gap, blunt.wake_gap);
    for (std::size_t i = 0; i < sharp.stations_lower.size(); ++i) {
        EXPECT_EQ(sharp.stations_lower[i].dw, blunt.stations_lower[i].dw) << i;
        EXPECT_EQ(sharp.stations_lower[i].dstar, blunt.stations_lower[i].dstar) << i;
    }
}

TEST(StationLayout, XicalcFollowsTheStagnationArc) {
    ViscousState s = naca_viscous(2412, 2.0).state();
    const ViscousState before = s;
    // The shift is 30 percent of the way from the stagnation arc towards node ist + 1, so the
    // point stays on its panel.
    const double shift = 0.3 * (s.s[s.ist + 1] - s.stagnation_arc);
    s.stagnation_arc += shift;
    xicalc(s);
    for (std::size_t i = 1; i <= s.iblte_upper; ++i)
        EXPECT_NEAR(s.stations_upper[i].xi, before.stations_upper[i].xi + shift, 1e-14) << i;
    // The lower loop runs to nbl_lower and so covers the wake stations as well: their xi is also
    // measured from the stagnation arc.
    for (std::size_t i = 1; i < s.nbl_lower; ++i)
        EXPECT_NEAR(s.stations_lower[i].xi, before.stations_lower[i].xi - shift, 1e-14) << i;
    for (std::size_t i = 1; i < s.stations_upper.size(); ++i) {
        EXPECT_EQ(s.stations_upper[i].panel, before.stations_upper[i].panel);
        EXPECT_EQ(s.stations_upper[i].theta, before.stations_upper[i].theta);
    }
    // a stagnation arc past a station's node gives xi = 1e-7 of the contour length
    s.stagnation_arc = s.s[s.ist + 1] + 1e-3;
    xicalc(s);
    EXPECT_EQ(s.stations_lower[1].xi, std::fabs(s.s.back() - s.s.front()) * 1e-7);
}

TEST(StationLayout, InviscidEdgeVelocities) {
    ViscousState s = naca_viscous(2412, 2.0).state();
    // The sentinel 7 shows which values station_inviscid_ue writes and which it leaves alone.
    for (SideStation& st : s.stations_upper) st.ue_inv = st.ue_inv_d_alpha = 7.0;
    for (SideStation& st : s.stations_lower) st.ue_inv = st.ue_inv_d_alpha = 7.0;
    const std::size_t n = s.x.size();
    station_inviscid_ue(s);
    EXPECT_EQ(s.stations_upper[0].ue_inv, 0.0);
    EXPECT_EQ(s.stations_lower[0].ue_inv_d_alpha, 0.0);
    for (std::size_t i = 1; i < s.nbl_upper; ++i) {
        const std::size_t p = static_cast<std::size_t>(s.station_node_upper[i]);
        EXPECT_EQ(s.stations_upper[i].ue_inv, s.q_inv[p]);
        EXPECT_EQ(s.stations_upper[i].ue_inv_d_alpha, s.q_inv_d_alpha[p]);
    }
    EXPECT_EQ(s.stations_upper[s.nbl_upper].ue_inv, 7.0);  // upper wake copies are not set
    for (std::size_t i = 1; i < s.nbl_lower; ++i) {
        const std::size_t p = static_cast<std::size_t>(s.station_node_lower[i]);
        // Lower stations take the negated speed, from q_inv on the contour and from q_inv_wake
        // past its n nodes.
        const double q = p < n ? s.q_inv[p] : s.q_inv_wake[p - n];
        EXPECT_EQ(s.stations_lower[i].ue_inv, -q);
    }
    // A station with no node (-1) past station 0 is rejected.
    s.station_node_lower[3] = -1;
    EXPECT_THROW(station_inviscid_ue(s), InternalFault);
    ViscousState t = naca_viscous(2412, 2.0).state();
    // A node index past both the contour and the wake arrays gives a speed of 0, with no throw.
    t.station_node_upper[2] = static_cast<std::int64_t>(n + 1000);  // beyond the wake arrays: 0
    station_inviscid_ue(t);
    EXPECT_EQ(t.stations_upper[2].ue_inv, 0.0);
}

TEST(StationFlags, ResetAfterAMove) {
    // Every station starts as a turbulent wake station with a gap in dstar, so the reset has to
    // undo both flags.
    std::vector<SideStation> st(6);
    for (SideStation& s : st) {
        s.dstar = 0.004;
        s.dw = 0.0025;  // as if every station had been a wake station
        s.ctau = 1.7;
        s.ampl = 0.2;
        s.is_wake = true;
        s.is_turbulent = true;
    }
    // Station 2 also gets a negative ctau; the test checks only its flags, its ampl and its dw.
    st[2].ctau = -0.5;
    reset_station_flags(st, 6, 3, 3);  // station 1 laminar, 2..3 turbulent, 4..5 wake
    EXPECT_TRUE(st[1].is_laminar && !st[1].is_turbulent && !st[1].is_wake);
    // Station 1, made laminar, takes its ampl from its former ctau 1.7, while turbulent station 2
    // keeps its ampl of 0.2.
    EXPECT_EQ(st[1].ampl, 1.7);
    EXPECT_TRUE(!st[2].is_laminar && st[2].is_turbulent && !st[2].is_wake);
    EXPECT_EQ(st[2].ampl, 0.2);
    for (int i : {1, 2, 3}) {
        // surface stations lose the gap without touching dstar
        EXPECT_EQ(st[i].dw, 0.0) << i;
        EXPECT_EQ(st[i].dstar, 0.004) << i;
    }
    for (int i : {4, 5}) {
        EXPECT_TRUE(st[i].is_wake && st[i].is_turbulent && !st[i].is_laminar);
        EXPECT_EQ(st[i].dw, 0.0025);
        EXPECT_EQ(st[i].dstar, 0.004);
    }
    EXPECT_TRUE(st[0].is_wake);  // station 0 untouched
    // A list shorter than the count given is treated only up to its own size, with no throw.
    std::vector<SideStation> short_list(3);
    reset_station_flags(short_list, 10, 5, 1);
    EXPECT_TRUE(short_list[2].is_turbulent);
}

// Gives every station values that identify its node, so that a move can be
// checked node by node.
void tag_stations(ViscousState& s) {
    // theta, ctau and ue are built from the panel number, so after a move the values show which
    // node each station came from; mass is not set, so a later check on mass shows that stmove
    // recomputes it.
    auto tag = [](SideStation& st) {
        const double p = static_cast<double>(st.panel);
        st.theta = 1e-4 * (p + 1.0);
        st.ctau = 1e-3 * (p + 1.0);
        st.ue = 0.5 + 1e-3 * p;
        if (!st.is_wake) st.dstar = 2.5 * st.theta;  // wake stations keep the gap in dstar
        else st.dstar = 2.5 * st.theta + st.dw;
    };
    for (std::size_t i = 1; i < s.stations_upper.size(); ++i) tag(s.stations_upper[i]);
    for (std::size_t i = 1; i < s.stations_lower.size(); ++i) tag(s.stations_lower[i]);
}

TEST(StagnationMove, SameNodeRefreshesPositionsOnly) {
    ViscousState s = naca_viscous(2412, 2.0).state();
    tag_stations(s);
    s.itran_upper = 20;
    s.itran_lower = 30;
    // a small change of the vorticity next to the stagnation point
    s.gamma[s.ist] *= 1.5;
    const ViscousState before = s;
    stmove(s);
    EXPECT_EQ(s.ist, before.ist);
    EXPECT_NE(s.stagnation_arc, before.stagnation_arc);
    EXPECT_EQ(s.itran_upper, 20u);
    // With ist unchanged no station moves between sides, so the lower values stay bit for bit and
    // only xi changes.
    for (std::size_t i = 1; i < s.nbl_lower; ++i) {
        EXPECT_EQ(s.stations_lower[i].ue, before.stations_lower[i].ue);
        EXPECT_EQ(s.stations_lower[i].mass, before.stations_lower[i].mass);
        EXPECT_EQ(s.stations_lower[i].theta, before.stations_lower[i].theta);
    }
    EXPECT_NE(s.stations_upper[5].xi, before.stations_upper[5].xi);
}

struct MoveCase {
    int k;  // > 0: the stagnation node moves towards node n - 1
};

// Moves the first sign change of gamma by k nodes.
void move_stagnation(ViscousState& s, int k) {
    const std::size_t o = s.ist;
    if (k > 0) {
        for (std::size_t p = o + 1; p <= o + static_cast<std::size_t>(k); ++p) s.gamma[p] = 1e-3;
    } else {
        for (std::size_t p = o + 1 - static_cast<std::size_t>(-k); p <= o; ++p) s.gamma[p] = -1e-3;
    }
}

TEST(StagnationMove, StationsKeepTheValuesOfTheirNodes) {
    for (int k : {1, 3, -1, -2}) {
        SCOPED_TRACE(k);
        ViscousState s = naca_viscous(2412, 2.0).state();
        tag_stations(s);
        s.itran_upper = 40;
        s.itran_lower = 50;
        const ViscousState before = s;
        const std::size_t o = s.ist;
        move_stagnation(s, k);
        stmove(s);
        // The sum is taken in signed long so a negative k does not wrap before the cast.
        const std::size_t m = static_cast<std::size_t>(static_cast<long>(o) + k);
        ASSERT_EQ(s.ist, m);
        const std::size_t n = s.x.size(), nw = s.wake_x.size();
        // Station 0 plus nodes m down to 0 on the upper side; station 0 plus nodes m+1..n-1 and
        // the wake on the lower side. With n = 160, nw = 5 and m = 80 this gives 82 and 85, as in
        // the layout test.
        EXPECT_EQ(s.nbl_upper, m + 2);
        EXPECT_EQ(s.nbl_lower, n - m + nw);
        EXPECT_EQ(s.stations_upper.size(), s.station_node_upper.size());
        EXPECT_EQ(s.stations_lower.size(), s.station_node_lower.size());
        // Both transition indices move with the renumbering: upper stations gain k at the front
        // and lower stations lose k.
        EXPECT_EQ(s.itran_upper, static_cast<std::size_t>(40 + k));
        EXPECT_EQ(s.itran_lower, static_cast<std::size_t>(50 - k));

        // value of a node before the move, from whichever side carried it
        auto old_value = [&](std::int64_t panel) -> const SideStation* {
            for (std::size_t i = 1; i < before.nbl_upper; ++i)
                if (before.stations_upper[i].panel == panel) return &before.stations_upper[i];
            for (std::size_t i = 1; i < before.nbl_lower; ++i)
                if (before.stations_lower[i].panel == panel) return &before.stations_lower[i];
            return nullptr;
        };
        const std::size_t ku = static_cast<std::size_t>(std::abs(k));
        auto check_side = [&](const std::vector<SideStation>& st, std::size_t nbl, std::size_t first,
                              const char* name) {
            for (std::size_t j = first; j < nbl; ++j) {
                const SideStation* o_st = old_value(st[j].panel);
                ASSERT_NE(o_st, nullptr) << name << j;
                EXPECT_EQ(st[j].theta, o_st->theta) << name << j;
                EXPECT_EQ(st[j].ctau, o_st->ctau) << name << j;
                EXPECT_EQ(st[j].ue, o_st->ue) << name << j;
                EXPECT_EQ(st[j].mass, st[j].dstar * st[j].ue) << name << j;
            }
        };
        // k > 0 gives the upper side k new front stations. They take theta from the first kept
        // station and ue in proportion to xi, scaled from that station.
        if (k > 0) {
            check_side(s.stations_upper, s.nbl_upper, ku + 1, "upper ");
            check_side(s.stations_lower, s.nbl_lower, 1, "lower ");
            const SideStation& ref = s.stations_upper[ku + 1];
            for (std::size_t j = 1; j <= ku; ++j) {
                EXPECT_EQ(s.stations_upper[j].theta, ref.theta) << j;
                EXPECT_EQ(s.stations_upper[j].ue, s.stations_upper[j].xi * (ref.ue / ref.xi)) << j;
            }
        } else {
            check_side(s.stations_lower, s.nbl_lower, ku + 1, "lower ");
            check_side(s.stations_upper, s.nbl_upper, 1, "upper ");
            // For k < 0 the lower side's new front stations copy dstar from the first kept
            // station.
            const SideStation& ref = s.stations_lower[ku + 1];
            for (std::size_t j = 1; j <= ku; ++j) EXPECT_EQ(s.stations_lower[j].dstar, ref.dstar) << j;
        }
        // surface stations carry no gap and a dstar without one; wake stations carry the gap
        for (const auto* side : {&s.stations_upper, &s.stations_lower}) {
            const bool upper = side == &s.stations_upper;
            const std::size_t nbl = upper ? s.nbl_upper : s.nbl_lower;
            const std::size_t iblte = upper ? s.iblte_upper : s.iblte_lower;
            for (std::size_t j = 1; j < nbl; ++j) {
                const SideStation& st = (*side)[j];
                if (j <= iblte) {
                    EXPECT_EQ(st.dw, 0.0) << upper << " " << j;
                    EXPECT_FALSE(st.is_wake);
                    EXPECT_NEAR(st.dstar, 2.5 * st.theta, 1e-15) << upper << " " << j;
                } else {
                    EXPECT_TRUE(st.is_wake);
                    EXPECT_EQ(st.dw, s.wake_gap[j - iblte - 1]);
                    EXPECT_NEAR(st.dstar, 2.5 * st.theta + st.dw, 1e-15) << upper << " " << j;
                }
            }
        }
        // station 0 of both sides at the node of station 1
        EXPECT_EQ(s.stations_upper[0].x, s.x[m]);
        EXPECT_EQ(s.stations_upper[0].y, s.y[m]);
        EXPECT_EQ(s.stations_lower[0].x, s.x[m + 1]);
        EXPECT_EQ(s.stations_upper[0].panel, -1);
    }
}

TEST(StagnationMove, FloorsEdgeVelocitiesAndIgnoresTheEnvironment) {
    ViscousState s = naca_viscous(2412, 2.0).state();
    // q_vis is zeroed so the only nonzero value is the one stmove writes at node p.
    s.q_vis.assign(s.x.size() + s.wake_x.size(), 0.0);
    move_stagnation(s, 1);
    s.stations_lower[5].ue = -0.2;  // lower station 5 becomes lower station 4
    // The node is read before the call, since the move renumbers the lower stations.
    const std::size_t p = static_cast<std::size_t>(s.stations_lower[5].panel);
    stmove(s);
    // The negative ue is floored to 1e-7, and the node's q_vis and gamma take the lower side's
    // sign, -1e-7.
    EXPECT_EQ(s.stations_lower[4].ue, 1e-7);
    EXPECT_EQ(s.q_vis[p], -1e-7);
    EXPECT_EQ(s.gamma[p], -1e-7);

    // whether the point moves is the driver's choice (SolverConfig::move_stagnation), not the environment's
    ViscousState t = naca_viscous(2412, 2.0).state();
    move_stagnation(t, 2);
    const ViscousState before = t;
    {
        // Even with this variable set to "0", the point must still move by the two nodes.
        const kestrane::test::ScopedEnv off_switch("KESTRANE_DISABLE_STMOVE", "0");
        stmove(t);
    }
    EXPECT_EQ(t.ist, before.ist + 2);
}

TEST(Ueset, SumsTheMassSourcesThroughDij) {
    inviscid::DijMatrix dij(3, 4);
    // The comma initialiser fills row by row: row 0 is 1..4, row 1 is 5..8 and row 2 is 9..12.
    dij << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;
    const std::vector<UesetSource> src{{1.0, 0, 0.5}, {-1.0, 2, 0.25}, {-1.0, 3, 2.0}, {-1.0, 7, 100.0}};
    // node 1 on the upper side: -(+1)(+1) 5 0.5 - (+1)(-1) 7 0.25 - (+1)(-1) 8 2
    EXPECT_EQ(ueset(0.9, 1, 1.0, 3, src, dij), 0.9 + (-2.5 + 1.75 + 16.0));
    EXPECT_EQ(ueset(0.9, 1, -1.0, 3, src, dij), 0.9 + (2.5 - 1.75 - 16.0));
    // a row outside DIJ: the inviscid value
    EXPECT_EQ(ueset(0.9, 3, 1.0, 3, src, dij), 0.9);
    // A source node of -1 is rejected, while node 12 is accepted here even though it lies outside
    // the DIJ used above.
    EXPECT_THROW(ueset_source(1.0, -1, 0.0), InternalFault);
    EXPECT_EQ(ueset_source(-1.0, 12, 0.5).node, 12u);
}

// Several nodes at once give each node's ueset to the bit, with its trace
// lines in node order: rows outside DIJ, sources outside it, traced nodes,
// and node counts that do not fill the last group.
TEST(Ueset, ManyNodesAtOnceAreEachNodeAlone) {
    // A fixed seed keeps the matrix, sources and speeds the same on every run. The entries shrink
    // away from the diagonal, and source nodes run to 179, past DIJ's 170 columns.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    inviscid::DijMatrix dij(160, 170);
    for (Eigen::Index i = 0; i < dij.rows(); ++i)
        for (Eigen::Index j = 0; j < dij.cols(); ++j) dij(i, j) = u(gen) / (1.0 + 0.1 * std::fabs(double(i - j)));
    std::vector<UesetSource> src;
    for (std::size_t j = 0; j < 180; j += 1 + j % 3) src.push_back({j % 2 ? 1.0 : -1.0, j, 1e-3 * u(gen)});
    std::vector<std::size_t> nodes;
    // The nodes are 0, 1, 3, 5, ..., 157; node 165 is inserted at position 5.
    for (std::size_t i = 0; i < 159; i += 1 + i % 2) nodes.push_back(i);
    nodes.insert(nodes.begin() + 5, 165);   // a row outside DIJ
    // The shorter counts end the list partway through, so the last group of nodes is not full.
    for (std::size_t count : {nodes.size(), std::size_t{21}, std::size_t{13}, std::size_t{7}, std::size_t{3}}) {
        const std::span<const std::size_t> use(nodes.data(), count);
        std::vector<double> ue_inv(count);
        for (double& v : ue_inv) v = 1.0 + 0.1 * u(gen);
        // With ue_inv 0 on every other node the sums show in full, to their last bit.
        for (std::size_t k = 0; k < count; k += 2) ue_inv[k] = 0.0;
        for (double vti : {1.0, -1.0}) {
            // With the debug variable set, each call writes trace lines to stderr; both runs are
            // captured so their texts can be compared.
            std::optional<kestrane::test::ScopedEnv> traced(std::in_place, "KESTRANE_UESET_STATE_DEBUG", "");
            ::testing::internal::CaptureStderr();
            std::vector<double> want(count);
            for (std::size_t k = 0; k < count; ++k) want[k] = ueset(ue_inv[k], use[k], vti, 145, src, dij);
            const std::string want_text = ::testing::internal::GetCapturedStderr();
            ::testing::internal::CaptureStderr();
            std::vector<double> got(count);
            ueset_many(ue_inv, use, vti, 145, src, dij, got);
            const std::string got_text = ::testing::internal::GetCapturedStderr();
            // The variable is cleared before the checks, so it is unset at the start of the next
            // loop.
            traced.reset();
            // memcmp asks for the same bits, not values within a tolerance.
            EXPECT_EQ(std::memcmp(got.data(), want.data(), count * sizeof(double)), 0) << count;
            EXPECT_EQ(got_text, want_text) << count;
            if (count == nodes.size()) {
                // Node 69 sits at index 36 of the list, so it is in the traced set only when the
                // whole list is used.
                EXPECT_NE(want_text.find("[STATE UESET] panel=69 "), std::string::npos);
            }
        }
    }
    std::vector<double> out(2);
    // Three speeds, the full node list and an output of two do not match in length, so the call
    // throws.
    EXPECT_THROW(ueset_many(std::vector<double>(3, 1.0), nodes, 1.0, 145, src, dij, out), InternalFault);
}

}  // namespace
}  // namespace kestrane::dorvo
