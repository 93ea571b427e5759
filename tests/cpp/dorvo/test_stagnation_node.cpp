// A stagnation point on a contour node: the search settles it there, the node
// carries no station, the move keeps it there, and an operating point with
// its stagnation point on a node converges like its neighbours.
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "dorvo/oper.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/viscous_setup.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

using testing::naca_viscous;

struct SearchCase {
    const char* what;
    std::vector<double> gamma;  // nodes at s = 0, 1, 2, ...: the xi floor is (N - 1) 1e-7
    std::size_t ist_free;       // the search without settling
    double arc_free;
    bool on_node;  // the search that settles within the xi floor
    std::size_t ist_settled;
    bool on_node_clamped;  // the search that settles only where the clamp holds the zero
};

TEST(StagnationOnNode, SearchSettlesOnANearInnerNode) {
    const SearchCase cases[] = {
        {"zero at the panel's first node", {0.5, 0.2, 1e-12, -0.3, -0.5}, 2, 2.0 + 1e-7, true, 2, true},
        {"zero at the panel's second node", {0.5, 0.3, -1e-12, -0.5, -0.6}, 1, 2.0 - 1e-7, true, 2, true},
        // 2e-7 from node 2: inside the xi floor of 4e-7, outside the clamp
        {"zero between the clamp and the floor", {0.5, 0.2, 6e-8, -0.3, -0.5}, 2, 2.0 + 6e-8 / 0.30000006, true, 2,
         false},
        // 1e-6 from node 2, beyond the xi floor of 4e-7: a station there keeps an xi of its own
        {"zero just beyond the floor", {0.5, 0.2, 3e-7, -0.3, -0.5}, 2, 2.0 + 3e-7 / 0.3000003, false, 2, false},
        {"zero at node 0", {1e-12, -0.3, -0.5, -0.6, -0.7}, 0, 1e-7, false, 0, false},
        {"zero at the last node", {0.5, 0.4, 0.3, 0.2, -1e-12}, 3, 4.0 - 1e-7, false, 3, false},
        {"no sign change", {0.0, 0.0, 1.0, 2.0, 3.0}, 1, 1.0 + 1e-7, false, 1, false},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        ViscousState st;
        st.gamma = c.gamma;
        for (std::size_t i = 0; i < c.gamma.size(); ++i) st.s.push_back(static_cast<double>(i));
        ViscousState settled = st;
        ViscousState clamped = st;
        stfind(clamped, NodeSettling::InsideClamp);
        EXPECT_EQ(clamped.stagnation_on_node, c.on_node_clamped);
        EXPECT_EQ(clamped.ist, c.on_node_clamped ? c.ist_settled : c.ist_free);
        stfind(st);
        EXPECT_EQ(st.ist, c.ist_free);
        EXPECT_FALSE(st.stagnation_on_node);
        EXPECT_NEAR(st.stagnation_arc, c.arc_free, 1e-15);
        stfind(settled, NodeSettling::NearFloor);
        EXPECT_EQ(settled.stagnation_on_node, c.on_node);
        EXPECT_EQ(settled.ist, c.ist_settled);
        if (c.on_node) {
            EXPECT_EQ(settled.stagnation_arc, settled.s[settled.ist]);
            EXPECT_EQ(settled.stagnation_arc_d_gamma_ist, 0.0);
            EXPECT_EQ(settled.stagnation_arc_d_gamma_next, 0.0);
        } else {
            EXPECT_EQ(settled.stagnation_arc, st.stagnation_arc);
            EXPECT_EQ(settled.stagnation_arc_d_gamma_ist, st.stagnation_arc_d_gamma_ist);
        }
    }
}

TEST(StagnationOnNode, TheNodeCarriesNoStation) {
    ViscousState s;
    s.x.assign(160, 0.0);
    s.wake_x.assign(5, 0.0);
    s.ist = 80;
    s.stagnation_on_node = true;
    iblpan(s);
    EXPECT_EQ(s.nbl_upper, 81u);
    EXPECT_EQ(s.iblte_upper, 80u);
    EXPECT_EQ(s.iblte_lower, 79u);
    EXPECT_EQ(s.nbl_lower, 85u);
    ASSERT_EQ(s.station_node_upper.size(), 86u);
    EXPECT_EQ(s.station_node_upper[1], 79);
    EXPECT_EQ(s.station_node_upper[80], 0);
    EXPECT_EQ(s.station_node_upper[81], 160);
    EXPECT_EQ(s.station_node_lower[1], 81);

    // NACA 0012 at 0 degrees: the two sides start one node either side of
    // the leading-edge node, at mirror nodes with mirror speeds.
    const ViscousState& z = naca_viscous(12, 0.0).state();
    ASSERT_TRUE(z.stagnation_on_node);
    EXPECT_EQ(z.x[z.ist], 0.0);
    EXPECT_EQ(z.stagnation_arc, z.s[z.ist]);
    ASSERT_EQ(z.iblte_upper, z.iblte_lower);
    for (std::size_t j = 1; j <= z.iblte_upper; ++j) {
        const SideStation& u = z.stations_upper[j];
        const SideStation& l = z.stations_lower[j];
        EXPECT_EQ(u.panel, static_cast<std::int64_t>(z.ist - j)) << j;
        EXPECT_EQ(l.panel, static_cast<std::int64_t>(z.ist + j)) << j;
        EXPECT_NEAR(u.xi, l.xi, 1e-12) << j;
        EXPECT_NEAR(u.ue_inv, l.ue_inv, 1e-9) << j;
    }
    // upper station 1 lies a whole panel from the stagnation point
    EXPECT_EQ(z.stations_upper[1].xi, z.s[z.ist] - z.s[z.ist - 1]);
}

TEST(StagnationOnNode, TheMoveKeepsThePointOnItsNodeUntilTheSignChangeMoves) {
    ViscousState s = naca_viscous(12, 0.0).state();
    const std::size_t p = s.ist;
    for (std::size_t i = 1; i < s.stations_upper.size(); ++i) s.stations_upper[i].theta = 1e-4 * (i + 1.0);
    for (std::size_t i = 1; i < s.stations_lower.size(); ++i) s.stations_lower[i].theta = 2e-4 * (i + 1.0);
    s.itran_upper = 40;
    s.itran_lower = 50;
    // the node's vorticity as the update leaves it: 0, there is no station
    s.gamma[p] = 0.0;
    const ViscousState before = s;
    stmove(s);
    EXPECT_EQ(s.ist, p);
    EXPECT_TRUE(s.stagnation_on_node);
    EXPECT_EQ(s.nbl_upper, before.nbl_upper);
    EXPECT_EQ(s.itran_upper, 40u);
    for (std::size_t i = 1; i < s.nbl_upper; ++i) EXPECT_EQ(s.stations_upper[i].theta, before.stations_upper[i].theta);

    // the node before it turns negative: the stagnation point moves onto the
    // panel before it, off any node; the upper side loses a station at its
    // front, the lower side gains two (the former stagnation node among them)
    s.gamma[p - 1] = -1e-3;
    stmove(s);
    EXPECT_FALSE(s.stagnation_on_node);
    ASSERT_EQ(s.ist, p - 2);
    EXPECT_EQ(s.nbl_upper, before.nbl_upper - 1);
    EXPECT_EQ(s.nbl_lower, before.nbl_lower + 2);
    EXPECT_EQ(s.itran_upper, 39u);
    EXPECT_EQ(s.itran_lower, 52u);
    EXPECT_EQ(s.stations_lower[1].panel, static_cast<std::int64_t>(p - 1));
    EXPECT_EQ(s.stations_lower[2].panel, static_cast<std::int64_t>(p));
    for (std::size_t i = 1; i < s.nbl_upper; ++i)
        EXPECT_EQ(s.stations_upper[i].theta, before.stations_upper[i + 1].theta) << i;
    for (std::size_t j = 3; j < s.nbl_lower; ++j)
        EXPECT_EQ(s.stations_lower[j].theta, before.stations_lower[j - 2].theta) << j;
    EXPECT_EQ(s.stations_lower[1].theta, s.stations_lower[3].theta);
}

// The operating point, with the state it ends in.
struct PointRun {
    ViscousResult result;
    bool on_node;
};

PointRun run(const core::Body& body, double alpha_deg) {
    const SolverConfig config;
    auto start = init_viscous_state(panel_nodes(body), alpha_deg, config);
    EXPECT_TRUE(start.has_value());
    auto r = viscal(start->state, start->setup, config);
    EXPECT_TRUE(r.has_value());
    return {*r, start->state.stagnation_on_node};
}

TEST(StagnationOnNode, ACamberedSectionAtTheAngleItsStagnationPointCrossesANode) {
    // The node next to the stagnation point near -2 degrees, and the angle at
    // which its inviscid vorticity cos(a) gamma_0 + sin(a) gamma_90 is 0.
    const testing::ViscousFixture& f = naca_viscous(2412, -2.0);
    const ViscousState& s = f.state();
    const std::size_t p = s.gamma[s.ist] < -s.gamma[s.ist + 1] ? s.ist : s.ist + 1;
    const double a = std::atan2(-s.gamma_0[p], s.gamma_90[p]) * 180.0 / std::numbers::pi;
    ASSERT_NEAR(a, -2.0, 0.5);
    const PointRun at = run(f.body, a);
    EXPECT_TRUE(at.on_node);
    EXPECT_TRUE(at.result.converged) << at.result.residual;
    for (double d : {-0.01, 0.01}) {
        const PointRun near = run(f.body, a + d);
        EXPECT_FALSE(near.on_node);
        ASSERT_TRUE(near.result.converged);
        EXPECT_NEAR(at.result.cd, near.result.cd, 5e-3 * near.result.cd) << d;
        EXPECT_NEAR(at.result.cl, near.result.cl, 2e-3) << d;
    }
}

}  // namespace
}  // namespace kestrane::dorvo
