#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "core/dorvo_spline.hpp"
#include "core/runtime/fault.hpp"
#include "core/flap.hpp"
#include "core/naca.hpp"
#include "support/contour_sections.hpp"

using namespace kestrane;
using namespace kestrane::core;

namespace {

bool all_finite(const PointList& pts) {
    for (const Point& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

PointList with_point_repeated(const PointList& pts, std::size_t i) {
    PointList out = pts;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), pts[i]);
    return out;
}

void expect_same_points(const PointList& a, const PointList& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
    }
}

}  // namespace

// A repeated point, common in coordinate files, must neither poison the contour
// splines nor be dropped: the result is the flap of the contour without the repeat,
// with the repeated point still doubled.
TEST(Flap, RepeatedPointsAreKeptAndDoNotSpoilTheResult) {
    const PointList base = test::four_digit_section(0.12, 0.0, 0.0, 81);  // 161 points, leading edge at 80
    for (double deg : {10.0, -10.0}) {
        const PointList expected_base = deflect_flap_geometry(base, 0.75, 0.5, deg).value();
        ASSERT_TRUE(all_finite(expected_base));
        for (std::size_t dup : {80u, 40u, 3u, 0u, 157u, 160u}) {
            const PointList pts = with_point_repeated(base, dup);
            const PointList out = deflect_flap_geometry(pts, 0.75, 0.5, deg).value();
            ASSERT_TRUE(all_finite(out)) << "repeat at " << dup << ", " << deg << " deg";
            ASSERT_EQ(out.size(), expected_base.size() + 1) << dup;
            // find the doubled point and remove it: the rest is the flap of the plain contour
            std::size_t twins = 0, at = 0;
            for (std::size_t i = 0; i + 1 < out.size(); ++i)
                if (out[i].x == out[i + 1].x && out[i].y == out[i + 1].y) {
                    ++twins;
                    at = i;
                }
            ASSERT_EQ(twins, 1u) << dup;
            PointList rest = out;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
            expect_same_points(rest, expected_base);
        }
    }
}

namespace {

// NACA 0012-like section of 161 points, leading edge at index 80.
const PointList& section() {
    static const PointList pts = test::four_digit_section(0.12, 0.0, 0.0, 81);
    return pts;
}

double half_thickness(double x) {
    return 5.0 * 0.12 * (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x - 0.1015 * x * x * x * x);
}

double cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }

// True when no two non-adjacent segments of the open polyline cross or touch. A sweep
// over the segments in order of their smallest x compares only segments whose x ranges
// overlap.
bool simple_polyline(const PointList& p) {
    auto orient = [](const Point& a, const Point& b, const Point& c) { return cross(minus(b, a), minus(c, a)); };
    if (p.size() < 4) return true;
    const std::size_t m = p.size() - 1;  // segments i: p[i] to p[i + 1]
    auto lo = [&](std::size_t i) { return std::fmin(p[i].x, p[i + 1].x); };
    auto hi = [&](std::size_t i) { return std::fmax(p[i].x, p[i + 1].x); };
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lo(a) < lo(b); });
    for (std::size_t u = 0; u < m; ++u) {
        const std::size_t i = order[u];
        for (std::size_t v = u + 1; v < m && lo(order[v]) <= hi(i); ++v) {
            const std::size_t j = order[v];
            if (i + 1 >= j && j + 1 >= i) continue;  // the same or adjacent segments
            if (std::fmax(p[i].y, p[i + 1].y) < std::fmin(p[j].y, p[j + 1].y) ||
                std::fmax(p[j].y, p[j + 1].y) < std::fmin(p[i].y, p[i + 1].y))
                continue;
            const double d1 = orient(p[i], p[i + 1], p[j]);
            const double d2 = orient(p[i], p[i + 1], p[j + 1]);
            const double d3 = orient(p[j], p[j + 1], p[i]);
            const double d4 = orient(p[j], p[j + 1], p[i + 1]);
            if (d1 * d2 <= 0 && d3 * d4 <= 0) return false;
        }
    }
    return true;
}

// Position in `out` where the block of input points [first, last] stands unchanged, or -1.
std::ptrdiff_t unchanged_block(const PointList& in, std::size_t first, std::size_t last, const PointList& out) {
    for (std::size_t k = 0; k + (last - first) < out.size(); ++k) {
        bool same = true;
        for (std::size_t j = 0; same && j <= last - first; ++j)
            same = out[k + j].x == in[first + j].x && out[k + j].y == in[first + j].y;
        if (same) return static_cast<std::ptrdiff_t>(k);
    }
    return -1;
}

}  // namespace

TEST(Flap, ShortInputsAndTinyDeflectionsComeBackUnchanged) {
    const PointList five{{1, 0}, {0.5, 0.05}, {0, 0}, {0.5, -0.05}, {1, 0.001}};
    expect_same_points(deflect_flap_geometry(five, 0.75, 0.5, 10.0).value(), five);
    expect_same_points(deflect_flap_geometry(section(), 0.75, 0.5, 0.0).value(), section());
    expect_same_points(deflect_flap_geometry(section(), 0.75, 0.5, 5e-11).value(), section());
    expect_same_points(deflect_flap_geometry(section(), 0.75, 0.5, -5e-11).value(), section());
    // all points coinciding: no contour to deflect
    EXPECT_TRUE(deflect_flap_geometry(PointList(8, Point{0.3, 0.1}), 0.75, 0.5, 10.0).value().empty());
}

// For both signs and every hinge height: the part ahead of the hinge is bit-identical,
// the flap moves rigidly by the full deflection about the hinge at 75 % chord, and
// the new contour is clean (finite, no crossing segments, no coincident neighbours).
TEST(Flap, FixedPartStaysAndFlapRotatesRigidlyAboutTheHinge) {
    const PointList& in = section();
    const std::size_t n = in.size();
    std::size_t first = n, last = 0;  // the input points ahead of x = 0.65
    for (std::size_t i = 0; i < n; ++i)
        if (in[i].x < 0.65) {
            first = std::min(first, i);
            last = std::max(last, i);
        }
    for (double deg : {10.0, -10.0, 25.0, -4.0}) {
        for (double yfrac : {0.0, 0.5, 1.0, -0.5, 1.5}) {
            SCOPED_TRACE(testing::Message() << deg << " deg, hinge_y_frac " << yfrac);
            const PointList out = deflect_flap_geometry(in, 0.75, yfrac, deg).value();
            ASSERT_TRUE(all_finite(out));
            EXPECT_GE(unchanged_block(in, first, last, out), 0);
            EXPECT_TRUE(simple_polyline(out));
            for (std::size_t i = 0; i + 1 < out.size(); ++i)
                EXPECT_GT(std::hypot(out[i + 1].x - out[i].x, out[i + 1].y - out[i].y), 1e-6) << i;

            // rigid motion of the trailing-edge points
            const double a = deg * M_PI / 180.0;
            const Point A = in[0], B = in[4], C = in[n - 1];
            const Point A2 = out[0], B2 = out[4], C2 = out.back();
            const double turn = std::atan2(cross(minus(B, A), minus(B2, A2)), (B.x - A.x) * (B2.x - A2.x) + (B.y - A.y) * (B2.y - A2.y));
            EXPECT_NEAR(turn, -a, 1e-12);
            EXPECT_NEAR(std::hypot(A2.x - C2.x, A2.y - C2.y), std::hypot(A.x - C.x, A.y - C.y), 1e-14);
            EXPECT_NEAR(std::hypot(B2.x - C2.x, B2.y - C2.y), std::hypot(B.x - C.x, B.y - C.y), 1e-14);
            EXPECT_EQ(out[0].y < in[0].y, deg > 0);  // positive deflection turns the trailing edge down

            // centre of the rotation: (I - R) H = A2 - R A, R the turn by -a
            const double co = std::cos(-a), si = std::sin(-a);
            const double rx = A2.x - (co * A.x - si * A.y), ry = A2.y - (si * A.x + co * A.y);
            const double m11 = 1 - co, m12 = si, m21 = -si, m22 = 1 - co;
            const double det = m11 * m22 - m12 * m21;
            const double hx = (rx * m22 - m12 * ry) / det, hy = (m11 * ry - m21 * rx) / det;
            const double frac = std::fmin(std::fmax(yfrac, 0.0), 1.0);
            EXPECT_NEAR(hx, 0.75, 1e-9);
            EXPECT_NEAR(hy, -half_thickness(0.75) + 2.0 * half_thickness(0.75) * frac, 1e-5);
        }
    }
}

// With the hinge inside and a positive deflection the upper surface opens (nothing
// inserted or removed there, the fixed part keeps its indices) and the lower surface
// closes (buried points removed, a corner inserted); a negative deflection mirrors it.
TEST(Flap, OpeningAndClosingSurfaces) {
    const PointList& in = section();
    const std::size_t n = in.size();
    std::size_t first = n, last = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (in[i].x < 0.65) {
            first = std::min(first, i);
            last = std::max(last, i);
        }
    const PointList down = deflect_flap_geometry(in, 0.75, 0.5, 10.0).value();
    EXPECT_EQ(unchanged_block(in, first, last, down), static_cast<std::ptrdiff_t>(first));

    const PointList up = deflect_flap_geometry(in, 0.75, 0.5, -10.0).value();
    const std::ptrdiff_t at = unchanged_block(in, first, last, up);
    ASSERT_GE(at, 0);
    EXPECT_NE(at, static_cast<std::ptrdiff_t>(first));
    // the lower surface of the upward flap opens: it keeps its point count
    EXPECT_EQ(up.size() - (static_cast<std::size_t>(at) + (last - first)), n - last);

    // the symmetric section gives mirror images for the two signs
    ASSERT_EQ(up.size(), down.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
        EXPECT_NEAR(up[i].x, down[down.size() - 1 - i].x, 1e-9) << i;
        EXPECT_NEAR(up[i].y, -down[down.size() - 1 - i].y, 1e-9) << i;
    }
}

TEST(Flap, BreakPoints) {
    const PointList& in = section();
    std::vector<double> s{0.0}, x{in[0].x}, y{in[0].y};
    for (std::size_t i = 1; i < in.size(); ++i) {
        s.push_back(s.back() + std::hypot(in[i].x - in[i - 1].x, in[i].y - in[i - 1].y));
        x.push_back(in[i].x);
        y.push_back(in[i].y);
    }
    const DorvoSpline X = *dorvo_spline_new(s, x), Y = *dorvo_spline_new(s, y);
    const double s_top = spline_invert(X, in[0].x - 0.75, 0.75);
    const double s_bot = spline_invert(X, s.back() - (in.back().x - 0.75), 0.75);
    const double xh = 0.75, yh = 0.0;
    auto radius = [&](double u) { return std::hypot(dorvo_spline_eval(X, u) - xh, dorvo_spline_eval(Y, u) - yh); };
    auto angle = [&](double u1, double u2) {
        const Point p1{dorvo_spline_eval(X, u1) - xh, dorvo_spline_eval(Y, u1) - yh};
        const Point p2{dorvo_spline_eval(X, u2) - xh, dorvo_spline_eval(Y, u2) - yh};
        return std::fabs(std::atan2(cross(p1, p2), p1.x * p2.x + p1.y * p2.y));
    };
    // large-angle and small-angle branches: equal hinge distances, included angle alpha,
    // s1 on the fixed side and s2 on the flap side
    for (double alpha : {0.35, 0.1, 0.015}) {
        const auto [u1, u2] = flap_break_points(s_top, alpha, xh, yh, X, Y, 1);
        EXPECT_GT(u1, u2);
        EXPECT_NEAR(radius(u1), radius(u2), 1e-7) << alpha;
        EXPECT_NEAR(angle(u1, u2), alpha, 1e-5) << alpha;
        const auto [l1, l2] = flap_break_points(s_bot, alpha, xh, yh, X, Y, 2);
        EXPECT_LT(l1, l2);
        EXPECT_NEAR(radius(l1), radius(l2), 1e-7) << alpha;
        EXPECT_NEAR(angle(l1, l2), alpha, 1e-5) << alpha;
    }
    const auto [z1, z2] = flap_break_points(s_top, 0.0, xh, yh, X, Y, 1);
    EXPECT_EQ(z1, z2);
    // the foot of the perpendicular from the hinge to the surface
    const double foot = (dorvo_spline_eval(X, z1) - xh) * dorvo_spline_d1(X, z1) +
                        (dorvo_spline_eval(Y, z1) - yh) * dorvo_spline_d1(Y, z1);
    EXPECT_NEAR(foot, 0.0, 1e-9);
    // hinge on the surface
    const double yh_on = dorvo_spline_eval(Y, s_top);
    const auto [h1, h2] = flap_break_points(s_top, 0.2, dorvo_spline_eval(X, s_top), yh_on, X, Y, 1);
    EXPECT_EQ(h1, s_top);
    EXPECT_EQ(h2, s_top);
}

// A splinter segment next to a long one collapses into its midpoint; the zero-length
// segment of a repeated point stays.
TEST(Flap, SplintersAreMergedIntoTheirMidpoint) {
    PointList pts = section();
    const Point p = pts[40];
    const Point q{p.x - 1e-4, p.y + 0.12 * 1e-4 * 0.2};  // 1e-4 further along the upper surface
    pts.insert(pts.begin() + 41, q);
    pts.insert(pts.begin() + 100, pts[100]);
    const PointList out = deflect_flap_geometry(pts, 0.75, 0.5, 10.0).value();
    const Point mid{(p.x + q.x) / 2.0, (p.y + q.y) / 2.0};
    bool found_mid = false, found_p = false, found_q = false, found_twin = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        found_mid |= out[i].x == mid.x && out[i].y == mid.y;
        found_p |= out[i].x == p.x && out[i].y == p.y;
        found_q |= out[i].x == q.x && out[i].y == q.y;
        if (i + 1 < out.size()) found_twin |= out[i].x == out[i + 1].x && out[i].y == out[i + 1].y;
    }
    EXPECT_TRUE(found_mid);
    EXPECT_FALSE(found_p);
    EXPECT_FALSE(found_q);
    EXPECT_TRUE(found_twin);
}

TEST(Flap, CoordinatesThatAreNotNumbersAreInternalFaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PointList bad_x = section();
    bad_x[50].x = nan;
    EXPECT_THROW(deflect_flap_geometry(bad_x, 0.75, 0.5, 10.0).value(), InternalFault);
    PointList bad_y = section();
    bad_y[120].y = nan;
    EXPECT_THROW(deflect_flap_geometry(bad_y, 0.75, 0.5, -10.0).value(), InternalFault);
}

// A break point beyond the end of the contour (here: a hinge just short of the trailing
// edge, on the upper surface, with a large deflection) leaves the break indices outside
// the corner that would be inserted: no point of that flap surface meets the fixed part,
// and the deflection is refused rather than building a corner without points.
TEST(Flap, BreakPointBeyondTheContourIsRefused) {
    const PointList coarse = naca4_points(12, 6);
    const auto refused = deflect_flap_geometry(coarse, 0.999, 1.0, 30.0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<FlapTooShort>(refused.error()));
    // a hinge within the chord places every corner point
    const PointList out = deflect_flap_geometry(coarse, 0.75, 0.5, 10.0).value();
    EXPECT_TRUE(all_finite(out));
    std::size_t at_origin = 0;
    for (const Point& p : out) at_origin += (p.x == 0.0 && p.y == 0.0) ? 1 : 0;
    EXPECT_EQ(at_origin, 1u);  // the leading edge alone
}

namespace {

struct ContourSplineSet {
    DorvoSpline X, Y;
};

ContourSplineSet splines_of(const PointList& in) {
    std::vector<double> s{0.0}, x{in[0].x}, y{in[0].y};
    for (std::size_t i = 1; i < in.size(); ++i) {
        s.push_back(s.back() + std::hypot(in[i].x - in[i - 1].x, in[i].y - in[i - 1].y));
        x.push_back(in[i].x);
        y.push_back(in[i].y);
    }
    return {*dorvo_spline_new(s, x), *dorvo_spline_new(s, y)};
}

}  // namespace

// On these sections the Newton search settles on the right isosceles pair with the two
// labels exchanged; the pair must come back with s1 on the fixed side (towards the
// leading edge) and s2 on the flap side.
TEST(Flap, BreakPointsComeBackOnTheirOwnSides) {
    struct Case {
        std::uint32_t designation;
        double hinge_x;
        double alpha_deg;
        int side;
    };
    for (const Case c : {Case{2415, 0.79, 20.0, 1}, Case{4412, 0.74, 20.0, 1}, Case{6409, 0.2666, 10.0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.designation << " hinge " << c.hinge_x << " side " << c.side);
        const PointList in = naca4_points(c.designation, 123);
        const ContourSplineSet sp = splines_of(in);
        // hinge halfway between the surface points below it
        const double s_top = spline_invert(sp.X, in[0].x - c.hinge_x, c.hinge_x);
        const double s_bot = spline_invert(sp.X, sp.X.s.back() - (in.back().x - c.hinge_x), c.hinge_x);
        const double y_bot = dorvo_spline_eval(sp.Y, s_bot);
        const Point H{c.hinge_x, (dorvo_spline_eval(sp.Y, s_top) - y_bot) * 0.5 + y_bot};
        const double s0 = c.side == 1 ? s_top : s_bot;
        const double alpha = c.alpha_deg * M_PI / 180.0;
        const auto [s1, s2] = flap_break_points(s0, alpha, H.x, H.y, sp.X, sp.Y, c.side);
        const Point p1{dorvo_spline_eval(sp.X, s1) - H.x, dorvo_spline_eval(sp.Y, s1) - H.y};
        const Point p2{dorvo_spline_eval(sp.X, s2) - H.x, dorvo_spline_eval(sp.Y, s2) - H.y};
        // the pair itself: equal hinge distances and the included angle alpha
        EXPECT_NEAR(std::hypot(p1.x, p1.y), std::hypot(p2.x, p2.y), 1e-7);
        EXPECT_NEAR(std::fabs(std::atan2(cross(p1, p2), p1.x * p2.x + p1.y * p2.y)), alpha, 1e-5);
        // and its labels: the fixed break ahead of the flap break
        EXPECT_LT(p1.x, p2.x);
        if (c.side == 1) EXPECT_GT(s1, s2);
        else EXPECT_LT(s1, s2);
    }
}

// Ordinary hinges and deflections give a clean contour: no internal fault, no crossing
// segments, the part ahead of the hinge untouched. The first four cases are ones that
// once faulted or folded back; the scan covers sections of several cambers and
// thicknesses at two point densities.
TEST(Flap, OrdinaryHingesGiveSimpleContours) {
    struct Case {
        std::uint32_t designation;
        std::uint64_t per_side;
        double hinge_x;
        double deg;
    };
    std::vector<Case> cases{{2415, 123, 0.79, -20.0}, {4415, 123, 0.9107, -30.0}, {6409, 123, 0.2666, 10.0},
                            {4412, 123, 0.74, -20.0}};
    for (std::uint32_t d : {12u, 6u, 18u, 2412u, 2415u, 4412u, 4415u, 6409u, 6412u})
        for (std::uint64_t per_side : {123u, 61u})
            for (int h = 60; h <= 90; h += 3)
                for (int deg = 5; deg <= 40; deg += 5) {
                    cases.push_back({d, per_side, h / 100.0, static_cast<double>(deg)});
                    cases.push_back({d, per_side, h / 100.0, -static_cast<double>(deg)});
                }
    // Deflections whose splinter merge leaves a panel turned back at both ends
    // (a Z-fold at the upper break that crosses nothing): refused as a fold.
    const auto folds = [](const Case& c) { return c.designation == 6412u && c.hinge_x == 0.87 && c.deg == -30.0; };
    std::size_t bad = 0;
    for (const Case& c : cases) {
        const PointList in = naca4_points(c.designation, c.per_side);
        PointList out;
        try {
            const auto flapped = deflect_flap_geometry(in, c.hinge_x, 0.5, c.deg);
            if (folds(c)) {
                EXPECT_TRUE(!flapped && std::holds_alternative<FlapFoldsIntoFixedPart>(flapped.error()))
                    << c.designation << "/" << c.per_side << " hinge " << c.hinge_x << ", " << c.deg;
                continue;
            }
            if (!flapped) {
                ADD_FAILURE() << c.designation << "/" << c.per_side << " hinge " << c.hinge_x << ", " << c.deg
                              << " deg refused: " << flap_error_fmt(flapped.error());
                ++bad;
                continue;
            }
            out = *flapped;
        } catch (const InternalFault& e) {
            ADD_FAILURE() << c.designation << "/" << c.per_side << " hinge " << c.hinge_x << ", " << c.deg
                          << " deg: " << e.what();
            ++bad;
            continue;
        }
        const bool clean = all_finite(out) && simple_polyline(out);
        // the points ahead of the hinge stand unchanged in the result
        std::size_t first = in.size(), last = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            if (in[i].x < c.hinge_x - 0.1) {
                first = std::min(first, i);
                last = std::max(last, i);
            }
        const bool kept = unchanged_block(in, first, last, out) >= 0;
        if (!clean || !kept) {
            ADD_FAILURE() << c.designation << "/" << c.per_side << " hinge " << c.hinge_x << ", " << c.deg
                          << " deg: " << (clean ? "fixed part moved" : "contour not simple");
            ++bad;
        }
        if (bad > 10) break;
    }
}

// A hinge at or behind the trailing edge leaves no flap: the contour comes back as it
// was, as for a deflection of zero. A hinge just ahead of it still deflects a small flap.
TEST(Flap, HingeAtOrBehindTheTrailingEdgeLeavesTheContour) {
    for (std::uint32_t d : {12u, 2412u, 4415u}) {
        const PointList in = naca4_points(d, 123);
        for (double deg : {10.0, -10.0, 30.0, -30.0}) {
            for (double h : {1.0, 1.3}) {
                SCOPED_TRACE(testing::Message() << d << " hinge " << h << ", " << deg << " deg");
                PointList out;
                ASSERT_NO_THROW(out = deflect_flap_geometry(in, h, 0.5, deg).value());
                expect_same_points(out, in);
            }
            for (double h : {0.99, 0.999}) {
                if (h == 0.999 && std::fabs(deg) > 10.0) continue;
                SCOPED_TRACE(testing::Message() << d << " hinge " << h << ", " << deg << " deg");
                const PointList out = deflect_flap_geometry(in, h, 0.5, deg).value();
                ASSERT_TRUE(all_finite(out));
                EXPECT_TRUE(simple_polyline(out));
                // the trailing edge turns with the flap; the section ahead of x = 0.9 stays
                EXPECT_EQ(out[0].y < in[0].y, deg > 0);
                EXPECT_EQ(out.back().y < in.back().y, deg > 0);
                std::size_t first = in.size(), last = 0;
                for (std::size_t i = 0; i < in.size(); ++i)
                    if (in[i].x < 0.9) {
                        first = std::min(first, i);
                        last = std::max(last, i);
                    }
                EXPECT_GE(unchanged_block(in, first, last, out), 0);
                // and nothing moves further than the flap is long
                for (const Point& p : out) {
                    double nearest = 1.0;
                    for (const Point& q : in) nearest = std::fmin(nearest, std::hypot(p.x - q.x, p.y - q.y));
                    EXPECT_LT(nearest, 1.0 - h + 0.002);
                }
            }
        }
    }
}

// A flap whose deflected contour folds back without crossing itself (a panel
// turned by more than 100 degrees at both ends, which every analysis refuses)
// is refused as a fold, not returned.
TEST(Flap, ZFoldedContourIsRefused) {
    struct Case {
        std::uint32_t designation;
        double hinge_x, hinge_y, deg;
    };
    for (const Case& c : {Case{12, 0.00988, 1.0, 17.45}, Case{6412, 0.87, 0.5, -30.0}}) {
        const auto flapped = deflect_flap_geometry(naca4_points(c.designation, 123), c.hinge_x, c.hinge_y, c.deg);
        ASSERT_FALSE(flapped.has_value()) << c.designation << " at " << c.hinge_x;
        EXPECT_EQ(flap_error_fmt(flapped.error()),
                  flap_error_fmt(FlapFoldsIntoFixedPart{c.hinge_x, c.deg}));
    }
}
