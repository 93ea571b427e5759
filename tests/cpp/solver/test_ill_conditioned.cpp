// Panel systems whose factors assure no digit of the solution are refused by
// both inviscid solvers; systems a little better conditioned are solved.
// A section of thickness t has a system whose reciprocal condition number is
// about 5e-5 t (the rows of facing nodes differ by about t), so sections of
// 1e-13 and 1e-9 chord lie a factor 45 below and 200 above the floor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include <Eigen/Dense>

#include "core/body.hpp"
#include "core/lu_conditioning.hpp"
#include "inviscid/system.hpp"
#include "solver/inviscid.hpp"
#include "support/inviscid_fixture.hpp"

using namespace kestrane;

namespace {

// A symmetric 4-digit thickness form of thickness t with a closed edge on
// 101 cosine-spaced stations per side: 201 points, open (the end point is not
// repeated; the last thickness coefficient -0.1015 leaves a gap of 4e-3 t).
core::PointList thin_section(double t) {
    const int m = 100;
    core::PointList pts;
    for (int i = m; i >= 0; --i) {
        const double x = 0.5 * (1.0 - std::cos(std::numbers::pi * i / m));
        const double y = 5.0 * t *
                         (0.2969 * std::sqrt(x) - 0.126 * x - 0.3516 * x * x + 0.2843 * x * x * x -
                          0.1015 * x * x * x * x);
        pts.push_back({x, y});
    }
    for (int i = 1; i <= m; ++i) pts.push_back({pts[m - i].x, -pts[m - i].y});
    return pts;
}

core::Body body_of(const core::PointList& pts) {
    auto body = core::body_new(pts);
    if (!body) throw std::runtime_error("body failed");
    return *body;
}

}  // namespace

TEST(IllConditioning, EstimateOfKnownMatrices) {
    // Diagonal matrices: the reciprocal condition number in the 1-norm is
    // the ratio of the smallest to the largest diagonal magnitude, and the
    // estimator finds it exactly.
    struct Case {
        double small;
        bool refused;
    };
    for (const Case c : {Case{1.0, false}, Case{1e-15, false}, Case{1e-17, true}, Case{-1e-20, true}}) {
        Eigen::MatrixXd a = Eigen::MatrixXd::Identity(6, 6);
        a(3, 3) = c.small;
        const Eigen::PartialPivLU<Eigen::MatrixXd> lu(a);
        EXPECT_DOUBLE_EQ(lu.rcond(), std::fabs(c.small)) << c.small;
        EXPECT_EQ(core::lu_too_ill_conditioned(lu), c.refused) << c.small;
    }
}

TEST(IllConditioning, ThinSectionsInBothSolvers) {
    struct Case {
        double thickness;
        bool refused;
    };
    const double alpha = 2.0 * 0.017453292519943295;
    for (const Case c : {Case{1e-9, false}, Case{1e-13, true}}) {
        const core::PointList pts = thin_section(c.thickness);
        // Stand-alone solver.
        const auto sol = solver::solve_inviscid(body_of(pts), {alpha, 1.0});
        // Viscous path's system on the same nodes.
        auto geometry = inviscid::build_panel_geometry(pts);
        ASSERT_TRUE(geometry.has_value());
        const auto sys = inviscid::build_inviscid_system(std::move(*geometry));
        if (c.refused) {
            ASSERT_FALSE(sol.has_value()) << c.thickness;
            EXPECT_TRUE(std::holds_alternative<solver::InfluenceMatrixIllConditioned>(sol.error()));
            EXPECT_EQ(solver::solver_error_display(sol.error()),
                      "Influence matrix is too ill-conditioned to solve (check geometry)");
            ASSERT_FALSE(sys.has_value()) << c.thickness;
            EXPECT_TRUE(std::holds_alternative<inviscid::IllConditionedMatrix>(sys.error()));
            EXPECT_EQ(inviscid::inviscid_error_display(sys.error()),
                      "Ill-conditioned influence matrix - check geometry");
        } else {
            // A flat plate: thin-airfoil theory's 2 pi alpha within the
            // discretisation's few per cent.
            ASSERT_TRUE(sol.has_value()) << c.thickness;
            EXPECT_NEAR(sol->cl, 2.0 * std::numbers::pi * alpha, 0.03 * 2.0 * std::numbers::pi * alpha);
            ASSERT_TRUE(sys.has_value()) << c.thickness;
        }
    }
}

TEST(IllConditioning, OrdinarySectionsAreFarAboveTheFloor) {
    // NACA sections at the default and at a fine paneling (245 and 999
    // nodes): reciprocal condition numbers of about 2e-7 and 2e-8, against a
    // floor of 2.2e-16.
    for (const std::uint64_t per_side : {std::uint64_t{123}, std::uint64_t{500}}) {
        const auto sys = inviscid::build_inviscid_system(kestrane::testing::geometry_of(kestrane::testing::naca_nodes(2412, per_side)));
        ASSERT_TRUE(sys.has_value());
        EXPECT_GT(sys->lu.rcond(), 1e6 * core::kMinReciprocalCondition) << per_side << ": " << sys->lu.rcond();
    }
}
