// A viscous operating point does not depend on how the section lies in its
// coordinates: turned about the moment reference point (0.25, 0) and met by
// the free stream turned with it, every result is the same. The turn gives
// the trailing-edge gap and the chord line x and y parts, which the panel
// geometry, the wake gap and the transition position all have to combine.
// (Only the friction drag, which sums over x steps of the contour, changes.)
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/oper.hpp"

using namespace kestrane;

namespace {

core::Body turned(std::uint32_t designation, std::uint64_t per_side, double deg) {
    const double c = std::cos(deg * std::numbers::pi / 180.0), s = std::sin(deg * std::numbers::pi / 180.0);
    core::PointList pts;
    for (const core::Point& p : core::naca4_points(designation, per_side))
        pts.push_back({0.25 + (p.x - 0.25) * c - p.y * s, (p.x - 0.25) * s + p.y * c});
    auto body = core::body_new(pts);
    EXPECT_TRUE(body.has_value());
    return *body;
}

}  // namespace

TEST(TurnedSection, ViscousResultsDoNotChange) {
    struct Case {
        std::uint32_t designation;
        double alpha_deg, turn_deg;
    };
    // Free transition on both sides; 2412 at 3 degrees has transitions on both.
    const Case cases[] = {{2412, 3.0, 12.0}, {4415, 5.0, -20.0}};
    const dorvo::SolverConfig config;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.designation) + " turned " + std::to_string(c.turn_deg));
        auto plain = dorvo::solve_faithful(turned(c.designation, 80, 0.0), c.alpha_deg, config);
        auto other = dorvo::solve_faithful(turned(c.designation, 80, c.turn_deg), c.alpha_deg + c.turn_deg, config);
        ASSERT_TRUE(plain.has_value() && other.has_value());
        ASSERT_TRUE(plain->converged);
        EXPECT_EQ(other->converged, plain->converged);
        EXPECT_EQ(other->iterations, plain->iterations);
        EXPECT_NEAR(other->cl, plain->cl, 1e-9);
        EXPECT_NEAR(other->cm, plain->cm, 1e-9);
        EXPECT_NEAR(other->cd, plain->cd, 1e-11);
        EXPECT_NEAR(other->x_tr_upper, plain->x_tr_upper, 1e-9);
        EXPECT_NEAR(other->x_tr_lower, plain->x_tr_lower, 1e-9);
        EXPECT_LT(plain->x_tr_upper, 0.9);
    }
}
