#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/runtime/fault.hpp"
#include "core/repanel.hpp"
#include "core/spline.hpp"
#include "support/contour_sections.hpp"

using namespace kestrane;
using namespace kestrane::core;

namespace {

CubicSplineCurve curve_of(const PointList& pts) {
    auto c = cubic_spline_curve_new(pts);
    EXPECT_TRUE(c.has_value());
    return *c;
}

std::vector<double> segment_lengths(const PointList& pts) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        out.push_back(std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y));
    return out;
}

const RepanelParams kDefaults{1.0, 0.15, 0.667};

}  // namespace

TEST(Repanel, FewPanelsGiveTheTwoEndPoints) {
    const PointList pts = test::four_digit_section(0.12, 0.0, 0.0, 61);
    const CubicSplineCurve curve = curve_of(pts);
    const Point end = cubic_spline_curve_point(curve, curve.s.back());
    for (std::uint64_t n : {0u, 1u, 2u}) {
        const PointList out = curvature_panel_distribution(curve, n, kDefaults);
        ASSERT_EQ(out.size(), 2u) << n;
        EXPECT_EQ(out[0].x, pts[0].x);
        EXPECT_EQ(out[0].y, pts[0].y);
        EXPECT_EQ(out[1].x, end.x);
        EXPECT_EQ(out[1].y, end.y);
    }
}

// Requested count, first point kept exactly, last point the natural spline at S, and
// the result a clean contour (distinct points, no folds: x falls to the leading edge and rises after it).
TEST(Repanel, CountEndsAndCleanContour) {
    struct Case {
        PointList pts;
        std::uint64_t n;
    };
    const Case cases[] = {
        {test::four_digit_section(0.12, 0.0, 0.0, 123), 160},
        {test::four_digit_section(0.12, 0.0, 0.0, 123), 3},
        {test::four_digit_section(0.09, 0.04, 0.4, 81), 101},
        {test::four_digit_section(0.15, 0.02, 0.3, 40), 7},
        {test::four_digit_section(0.12, 0.0, 0.0, 3), 9},  // five points
        {{{1, 0}, {0, 0.1}, {0, -0.1}, {1, 0.01}}, 5},     // four points: leading edge at s_2
    };
    for (const Case& c : cases) {
        const CubicSplineCurve curve = curve_of(c.pts);
        const PointList out = curvature_panel_distribution(curve, c.n, kDefaults);
        ASSERT_EQ(out.size(), c.n);
        EXPECT_EQ(out.front().x, c.pts.front().x);
        EXPECT_EQ(out.front().y, c.pts.front().y);
        const Point end = cubic_spline_curve_point(curve, curve.s.back());
        EXPECT_EQ(out.back().x, end.x);
        EXPECT_EQ(out.back().y, end.y);
        EXPECT_NEAR(out.back().x, c.pts.back().x, 1e-12);
        EXPECT_NEAR(out.back().y, c.pts.back().y, 1e-12);
        for (double len : segment_lengths(out)) EXPECT_GT(len, 1e-6);
        if (c.pts.size() > 5) {
            std::size_t le = 0;
            for (std::size_t i = 1; i < out.size(); ++i)
                if (out[i].x < out[le].x) le = i;
            for (std::size_t i = 0; i < le; ++i) EXPECT_GT(out[i].x, out[i + 1].x) << i;
            for (std::size_t i = le; i + 1 < out.size(); ++i) EXPECT_LT(out[i].x, out[i + 1].x) << i;
        }
    }
}

TEST(Repanel, SymmetricSectionGivesMirroredPoints) {
    const PointList pts = test::four_digit_section(0.12, 0.0, 0.0, 123);
    const CubicSplineCurve curve = curve_of(pts);
    for (std::uint64_t n : {160u, 161u}) {
        const PointList out = curvature_panel_distribution(curve, n, kDefaults);
        ASSERT_EQ(out.size(), n);
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_NEAR(out[j].x, out[n - 1 - j].x, 1e-9) << n << " " << j;
            EXPECT_NEAR(out[j].y, -out[n - 1 - j].y, 1e-9) << n << " " << j;
        }
        if (n % 2 == 1) {
            EXPECT_NEAR(out[n / 2].x, 0.0, 1e-9);
            EXPECT_NEAR(out[n / 2].y, 0.0, 1e-9);
        }
    }
}

// Points crowd at the leading edge, more so with a larger curvature weight, and the
// trailing-edge spacing follows te_spacing_ratio and te_le_ratio.
TEST(Repanel, ClusteringFollowsItsParameters) {
    const PointList pts = test::four_digit_section(0.12, 0.0, 0.0, 123);
    const CubicSplineCurve curve = curve_of(pts);
    auto spacing = [&](const RepanelParams& p) { return segment_lengths(curvature_panel_distribution(curve, 121, p)); };

    const std::vector<double> base = spacing(kDefaults);
    const double mean = curve.s.back() / 120.0;
    const double at_le = base[59];  // the two panels at the leading edge of 121 points
    EXPECT_NEAR(base[59], base[60], 1e-12);
    EXPECT_LT(at_le, 0.5 * mean);
    EXPECT_LT(at_le, base[30]);  // mid-chord panels are longer than the leading-edge ones

    const std::vector<double> strong = spacing({3.0, 0.15, 0.667});
    const std::vector<double> flat = spacing({0.0, 0.15, 0.667});
    EXPECT_LT(strong[59], at_le);
    EXPECT_GT(flat[59], at_le);
    // without curvature weighting the interior spacing is uniform in arc length (chords
    // away from the leading edge show it)
    for (std::size_t i : {10u, 20u, 40u, 80u, 110u}) EXPECT_NEAR(flat[i], flat[30], 2e-3 * flat[30]) << i;

    // first panel: shorter with a smaller end spacing ratio, and with more trailing-edge curvature
    const std::vector<double> r_one = spacing({1.0, 0.15, 1.0});
    const std::vector<double> r_small = spacing({1.0, 0.15, 0.4});
    EXPECT_LT(r_small[0], base[0]);
    EXPECT_LT(base[0], r_one[0]);
    const std::vector<double> te_heavy = spacing({1.0, 1.0, 0.667});
    EXPECT_LT(te_heavy[0], base[0]);
}

TEST(Repanel, SizesThatCannotBeHeldAreInternalFaults) {
    const CubicSplineCurve curve = curve_of(test::four_digit_section(0.12, 0.0, 0.0, 21));
    EXPECT_THROW(curvature_panel_distribution(curve, UINT64_MAX, kDefaults), InternalFault);
    EXPECT_THROW(curvature_panel_distribution(curve, UINT64_MAX / 5 + 1, kDefaults), InternalFault);
    EXPECT_THROW(curvature_panel_distribution(curve, UINT64_MAX / 5, kDefaults), InternalFault);
    EXPECT_THROW(curvature_panel_distribution(curve, std::uint64_t{1} << 40, kDefaults), InternalFault);
    CubicSplineCurve empty;
    EXPECT_THROW(curvature_panel_distribution(empty, 10, kDefaults), InternalFault);
}

// The memory a repaneling needs: 64 bytes for each of the 5 n - 4 nodes beside the 16-byte
// result points, and later the result points with the caller's objects of them.
TEST(Repanel, MemoryNeedCountsTheNodeArraysAndTheCallersObjects) {
    // n = 1000: 4996 nodes * 64 + 1000 * 16 = 335744 bytes; then 1000 * (16 + extra)
    EXPECT_TRUE(repanel_fits_in(335744, 1000, 0));
    EXPECT_FALSE(repanel_fits_in(335743, 1000, 0));
    EXPECT_TRUE(repanel_fits_in(335744, 1000, 300));
    EXPECT_FALSE(repanel_fits_in(335744, 1000, 400));
    EXPECT_TRUE(repanel_fits_in(416000, 1000, 400));
    // fewer than three panels: the two end points only
    EXPECT_TRUE(repanel_fits_in(2 * 16, 2, 0));
    EXPECT_FALSE(repanel_fits_in(2 * 16 - 1, 0, 0));
    // sizes that cannot be represented never fit
    EXPECT_FALSE(repanel_fits_in(SIZE_MAX, std::uint64_t{1} << 62, 0));
    EXPECT_FALSE(repanel_fits_in(SIZE_MAX, std::uint64_t{1} << 58, 0));
    EXPECT_FALSE(repanel_fits_in(SIZE_MAX, 1000, SIZE_MAX / 100));
}
