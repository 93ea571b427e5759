// The state changes of the rescue's angle continuation against independent
// truths: a fresh start at the set-up's own angle is the set-up's state bit
// for bit, the leading-edge angle zeroes the inviscid vorticity at the
// leading-edge node (and is 0 on a symmetric section), and switching the
// inviscid angle away and back leaves the state as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "dorvo/continuation.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

void expect_same_stations(const std::vector<SideStation>& a, const std::vector<SideStation>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].xi, b[i].xi);
        EXPECT_EQ(a[i].panel, b[i].panel);
        EXPECT_EQ(a[i].ue, b[i].ue);
        EXPECT_EQ(a[i].ue_inv, b[i].ue_inv);
        EXPECT_EQ(a[i].theta, b[i].theta);
        EXPECT_EQ(a[i].dstar, b[i].dstar);
        EXPECT_EQ(a[i].dw, b[i].dw);
    }
}

struct Section {
    std::uint32_t designation;
    double alpha_deg;
};
constexpr Section kSections[] = {{12, 0.0}, {12, 5.0}, {2412, 4.0}, {4412, -2.0}};

std::size_t leading_edge_node(const ViscousState& s) {
    std::size_t ile = 0;
    for (std::size_t i = 1; i < s.x.size(); ++i) {
        const double d = std::hypot(s.x[i] - s.le_x, s.y[i] - s.le_y);
        if (d < std::hypot(s.x[ile] - s.le_x, s.y[ile] - s.le_y)) ile = i;
    }
    return ile;
}

TEST(Continuation, AStartAtTheSetUpsOwnAngleIsTheSetUpsState) {
    for (const Section& c : kSections) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " at " << c.alpha_deg);
        const auto& fx = kestrane::testing::naca_viscous(c.designation, c.alpha_deg);
        ViscousState s = fx.state();
        s.dij.resize(0, 0);
        // another angle first, so that every field must be made afresh
        start_at_angle(s, s.alpha + 3.0 * kDeg);
        start_at_angle(s, fx.state().alpha);
        EXPECT_EQ(s.ist, fx.state().ist);
        EXPECT_EQ(s.stagnation_arc, fx.state().stagnation_arc);
        EXPECT_EQ(s.nbl_upper, fx.state().nbl_upper);
        EXPECT_EQ(s.nbl_lower, fx.state().nbl_lower);
        EXPECT_EQ(s.cl, fx.state().cl);
        EXPECT_EQ(s.gamma, fx.state().gamma);
        expect_same_stations(s.stations_upper, fx.state().stations_upper);
        expect_same_stations(s.stations_lower, fx.state().stations_lower);
    }
}

TEST(Continuation, TheLeadingEdgeAngleStagnatesTheFlowAtTheLeadingEdgeNode) {
    for (const Section& c : kSections) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " at " << c.alpha_deg);
        const ViscousState& s = kestrane::testing::naca_viscous(c.designation, c.alpha_deg).state();
        const double a = leading_edge_angle(s);
        const std::size_t ile = leading_edge_node(s);
        const double g = std::cos(a) * s.gamma_0[ile] + std::sin(a) * s.gamma_90[ile];
        EXPECT_NEAR(g, 0.0, 1e-12 * (std::fabs(s.gamma_0[ile]) + std::fabs(s.gamma_90[ile])));
        EXPECT_LT(std::fabs(a), 10.0 * kDeg);  // near the section's ideal angle
        if (c.designation == 12) {
            EXPECT_NEAR(a, 0.0, 1e-3 * kDeg);  // symmetry
        }
    }
}

TEST(Continuation, SwitchingTheInviscidAngleKeepsTheBoundaryLayerAndComesBack) {
    for (const Section& c : kSections) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " at " << c.alpha_deg);
        const ViscousState& ref = kestrane::testing::naca_viscous(c.designation, c.alpha_deg).state();
        ViscousState s = ref;
        std::vector<double> scratch;
        switch_inviscid_angle(s, ref.alpha + 2.0 * kDeg, scratch);
        EXPECT_EQ(s.gamma, ref.gamma);  // the vorticities are the boundary layer's
        EXPECT_EQ(s.ist, ref.ist);
        EXPECT_NE(s.q_inv, ref.q_inv);
        // the stations' inviscid edge velocities follow the angle: the speed of their node
        for (std::size_t i = 1; i < s.nbl_upper; ++i) {
            const auto p = static_cast<std::size_t>(s.stations_upper[i].panel);
            EXPECT_EQ(s.stations_upper[i].ue_inv, s.q_inv[p]);
            EXPECT_EQ(s.stations_upper[i].theta, ref.stations_upper[i].theta);
        }
        switch_inviscid_angle(s, ref.alpha, scratch);
        EXPECT_EQ(s.q_inv, ref.q_inv);
        EXPECT_EQ(s.q_inv_wake, ref.q_inv_wake);
        expect_same_stations(s.stations_upper, ref.stations_upper);
        expect_same_stations(s.stations_lower, ref.stations_lower);
    }
}

}  // namespace
}  // namespace kestrane::dorvo
