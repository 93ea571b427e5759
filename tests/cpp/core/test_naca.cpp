/*
 * Checks naca4_points, which turns a designation and a per-side station count into one contour.
 * The contour runs from the trailing edge over the upper surface to the leading edge, then back
 * along the lower surface. With n stations per side it holds 2n − 1 points, sharing the
 * leading-edge point.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime/fault.hpp"
#include "core/naca.hpp"

using namespace kestrane::core;

namespace {
// The four-digit half-thickness polynomial at x = 1, where every power of x is 1 and dividing by
// 0.2 is the factor 5 t.
double yt_te(double t) { return (0.2969 - 0.126 - 0.3516 + 0.2843 - 0.1015) * t / 0.2; }
}  // namespace

TEST(Naca4, SymmetricSectionLayout) {
    const PointList pts = naca4_points(12, 123);
    ASSERT_EQ(pts.size(), 245u);
    EXPECT_EQ(pts[0].x, 1.0);
    EXPECT_DOUBLE_EQ(pts[0].y, yt_te(0.12));
    EXPECT_EQ(pts[122].x, 0.0);
    EXPECT_EQ(pts[122].y, 0.0);
    for (std::size_t k = 0; k < 122; ++k) {
        EXPECT_EQ(pts[k].x, pts[244 - k].x);
        EXPECT_EQ(pts[k].y, -pts[244 - k].y);
    }
    // stations cluster at both edges
    EXPECT_LT(pts[121].x, 1e-3);
    EXPECT_GT(pts[1].x, 0.998);
}

TEST(Naca4, CamberFormulasAndDigits) {
    const PointList pts = naca4_points(2412, 3);
    ASSERT_EQ(pts.size(), 5u);
    const double x = 1.0 - std::pow(0.5, 1.5) * 1.25 - std::pow(0.5, 2.5);
    // This is the forward camber formula with m = 0.02 and p = 0.4 (2p = 0.8, p² = 0.16), used
    // because this station lies ahead of p.
    const double yc = (0.8 * x - x * x) * (0.02 / 0.16);
    EXPECT_EQ(pts[1].x, x);
    const double yt = pts[1].y - yc;
    // The lower point sits as far below the camber line as the upper point sits above it.
    EXPECT_NEAR(pts[3].y, yc - yt, 1e-16);
    // at the trailing edge (x >= p) the aft formula gives zero camber
    EXPECT_NEAR(pts[0].y + pts[4].y, 0.0, 1e-16);
    // p = 0 ignores the camber digit
    const PointList a = naca4_points(2012, 40);
    const PointList b = naca4_points(12, 40);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].y, b[k].y);
    // everything above the last three digits is the camber: 12345 has t = 0.45
    const PointList c = naca4_points(12345, 5);
    EXPECT_NEAR(c.front().y - c.back().y, 2 * yt_te(0.45), 1e-15);
}

TEST(Naca4, SmallCountsAndDomain) {
    const PointList one = naca4_points(12, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 1.0);
    EXPECT_DOUBLE_EQ(one[0].y, yt_te(0.12));
    // Two per side give three points: one trailing-edge point on each surface and the leading
    // edge.
    EXPECT_EQ(naca4_points(12, 2).size(), 3u);
    EXPECT_THROW(naca4_points(12, 0), kestrane::InternalFault);
    EXPECT_THROW(naca4_points(12, UINT64_MAX), kestrane::InternalFault);
}
