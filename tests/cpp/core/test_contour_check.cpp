// The checks that refuse contours which are no counter-clockwise loop from the
// trailing edge, and let every usable contour pass.
#include "core/contour_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/flap.hpp"
#include "core/naca.hpp"
#include "core/repanel.hpp"
#include "core/spline.hpp"
#include "support/contour_sections.hpp"

using namespace kestrane;

namespace {

const std::string kOrder =
    "points must run from the upper trailing edge over the leading edge to the lower trailing edge";

core::PointList section() { return core::naca4_points(2412, 123); }  // 245 points, leading edge at 122

core::PointList repaneled(const core::PointList& pts) {
    return core::curvature_panel_distribution(*core::cubic_spline_curve_new(pts), 160, core::RepanelParams{});
}

core::PointList inserted(core::PointList pts, std::size_t after, core::Point p) {
    pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(after) + 1, p);
    return pts;
}

std::string refusal(const core::PointList& pts) {
    auto body = core::analysis_body_new(pts);
    return body ? std::string("accepted") : core::geometry_error_fmt(body.error());
}

core::PointList turned(const core::PointList& pts, double deg, double scale, double shift) {
    const double c = std::cos(deg * M_PI / 180.0), s = std::sin(deg * M_PI / 180.0);
    core::PointList out;
    for (const core::Point& p : pts)
        out.push_back({scale * (0.25 + (p.x - 0.25) * c - p.y * s) + shift, scale * ((p.x - 0.25) * s + p.y * c) - shift});
    return out;
}

}  // namespace

TEST(ContourCheck, RefusedContoursSayWhatIsWrong) {
    const core::PointList p = section();
    core::PointList reversed(p.rbegin(), p.rend());
    core::PointList mirrored;
    for (const core::Point& q : p) mirrored.push_back({q.x, -q.y});
    core::PointList from_nose(p.begin() + 122, p.end());
    from_nose.insert(from_nose.end(), p.begin() + 1, p.begin() + 123);
    core::PointList count_line = p;
    count_line.insert(count_line.begin(), core::Point{61.0, 61.0});
    core::PointList header = p;
    header.insert(header.begin(), core::Point{-2.0, 3.0});
    core::PointList short_lower(p.begin(), p.end() - 30);  // lower surface stops at 86% chord
    core::PointList crossed = p;  // the two trailing-edge points swapped: the edge crosses itself
    std::swap(crossed.front(), crossed.back());
    // A tail of no thickness: the last panel runs back along the first.
    const core::PointList tail{{1, 0}, {0.5, 0}, {0.1, 0.1}, {0, 0}, {0.1, -0.1}, {0.5, 0}, {1, 0}};

    struct Case {
        const char* name;
        core::PointList points;
        std::string text;
    };
    const Case cases[] = {
        {"clockwise", reversed, "Contour runs clockwise or encloses no area: " + kOrder + ", counter-clockwise"},
        {"mirrored", mirrored, "Contour runs clockwise or encloses no area: " + kOrder + ", counter-clockwise"},
        {"flat plate out and back", {{1, 0}, {0, 0}, {1, 0}, {0.5, 0}},
         "Contour runs clockwise or encloses no area: " + kOrder + ", counter-clockwise"},
        {"starting at the leading edge", from_nose,
         "Contour starts and ends at its leading edge: point 0, of smallest x, lies next to its first and last "
         "points; " + kOrder},
        {"count line first", count_line,
         "Contour does not start and end at its trailing edge: point 245 lies well short of point 0, the farthest "
         "from the leading edge (point 130); " + kOrder},
        {"header line first", header,
         "Contour does not start and end at its trailing edge: point 0 lies well short of point 245, the farthest "
         "from the leading edge (point 0); " + kOrder},
        {"lower surface cut short", short_lower,
         "Contour does not start and end at its trailing edge: point 214 lies well short of point 0, the farthest "
         "from the leading edge (point 122); " + kOrder},
        {"fold-back of 1e-7 on the upper surface", inserted(p, 50, {p[50].x + 1e-7, p[50].y}),
         "Contour folds back on itself at point 50: the panels before and after it run back over each other; " +
             kOrder + " without turning back"},
        {"fold-back of 1e-3 near the nose", inserted(p, 124, {p[124].x - 1e-3, p[124].y}),
         "Contour folds back on itself at point 124: the panels before and after it run back over each other; " +
             kOrder + " without turning back"},
        {"first panel turned back", inserted(p, 0, {p[0].x + 1e-4, p[0].y}),
         "Contour folds back on itself at point 1: the panels before and after it run back over each other; " +
             kOrder + " without turning back"},
        {"crossing at the trailing edge", crossed,
         "Contour crosses or overlaps itself: the segments from point 0 and from point 243 meet; " + kOrder +
             " without crossing itself"},
        {"tail of no thickness", tail,
         "Contour crosses or overlaps itself: the segments from point 0 and from point 5 meet; " + kOrder +
             " without crossing itself"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.points), c.text) << c.name;
}

TEST(ContourCheck, UsableContoursPass) {
    const core::PointList p = section();
    core::PointList almost = test::closed_four_digit_section(0.12, 0.0, 0.0, 81);
    almost.back().y += 1e-9;  // crosses the first panel by a hair
    core::PointList based = p;
    based.push_back(p.front());
    // a thick, highly cambered section whose base, written out, turns back from
    // its lower surface: checked as the open contour, as it is analysed
    core::PointList based_9940 = core::naca4_points(9940, 123);
    based_9940.push_back(based_9940.front());
    core::PointList pinched = p;
    pinched.front() = {1.0, 0.0};
    pinched.back() = pinched.front();
    core::PointList rounded;  // coordinates to four decimals
    for (const core::Point& q : p) rounded.push_back({std::round(q.x * 1e4) / 1e4, std::round(q.y * 1e4) / 1e4});
    const core::PointList plain[] = {
        p,
        core::naca4_points(12, 30),
        core::naca4_points(30, 123),
        test::closed_four_digit_section(0.12, 0.04, 0.4, 81),
        almost,
        based,
        based_9940,
        pinched,
        rounded,
        test::karman_trefftz_section(2.0, 0.1, 0.05, 160).points,
        test::karman_trefftz_section(1.9, 0.1, 0.05, 160).points,
        repaneled(p),
        {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}},
        {{1, 0}, {0, 0.1}, {0, -0.1}, {1, -0.01}},
    };
    for (std::size_t i = 0; i < std::size(plain); ++i) {
        EXPECT_EQ(refusal(plain[i]), "accepted") << "contour " << i;
        for (double deg : {-45.0, -20.0, 12.0, 60.0})
            for (auto [scale, shift] : {std::pair{1.0, 0.0}, std::pair{1e-3, 0.0}, std::pair{1e3, -1e6}})
                EXPECT_EQ(refusal(turned(plain[i], deg, scale, shift)), "accepted")
                    << "contour " << i << " turned " << deg << " scaled " << scale;
    }
    // A thick section with a base of a third of the chord, its flap deflected:
    // the base leans, so one corner lies well short of the other along the chord.
    const core::PointList flatback = test::four_digit_section(0.30, 0.0, 0.0, 81, 0.0);
    EXPECT_EQ(refusal(flatback), "accepted");
    // the flap's own refusals are deflect_flap's; these deflections all give a contour
    const auto flapped = [](const core::PointList& p, double hinge, double deg) {
        auto r = core::deflect_flap_geometry(p, hinge, 0.5, deg);
        EXPECT_TRUE(r.has_value()) << "flap at " << hinge << " by " << deg;
        return r ? *r : core::PointList{};
    };
    for (double deg : {-30.0, -15.0, 15.0, 30.0})
        EXPECT_EQ(refusal(flapped(flatback, 0.7, deg)), "accepted") << "flatback " << deg;
    for (std::uint32_t designation : {12u, 2412u, 6409u})
        for (double hinge : {0.6, 0.7, 0.8, 0.9})
            for (double deg = -30.0; deg <= 30.0; deg += 5.0)
                EXPECT_EQ(refusal(flapped(core::naca4_points(designation, 123), hinge, deg)),
                          "accepted")
                    << designation << " flap at " << hinge << " by " << deg;
}

// Contours the checks leave to the solvers: too few panels.
TEST(ContourCheck, TooFewPanelsPass) {
    EXPECT_EQ(refusal({{0, 0}, {1, 0}, {0, 1}}), "accepted");
    EXPECT_EQ(refusal({{1, 0}, {1, 0}, {0, 0}}), "Degenerate panel at index 0 (zero length)");
}

// A coordinate that is not a finite number is refused, naming the point and
// its value, before any panel is built (a NaN x has no order for the leading edge).
TEST(ContourCheck, NonFiniteCoordinatesAreRefusedByName) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::size_t point;
        bool in_x;
        double value;
        std::string shown;
    };
    const Case cases[] = {{5, false, nan, "(0.9797678330566189, NaN)"},
                          {5, false, inf, "(0.9797678330566189, inf)"},
                          {5, true, nan, "(NaN, 0.005389779895832675)"},
                          {0, true, -inf, "(-inf, 0.0012599999999999777)"},
                          {244, false, nan, "(1.0, NaN)"}};
    for (const Case& c : cases) {
        core::PointList p = section();
        (c.in_x ? p[c.point].x : p[c.point].y) = c.value;
        EXPECT_EQ(refusal(p), "Coordinates must be finite numbers: point " + std::to_string(c.point) + " is " + c.shown)
            << c.point << " " << c.value;
    }
    // the first such point is named, also when a panel before it is degenerate
    core::PointList p = section();
    p[3] = p[2];
    p[7].y = nan;
    p[9].x = nan;
    EXPECT_EQ(refusal(p), "Coordinates must be finite numbers: point 7 is (0.9668233308041518, NaN)");
}

namespace {

// The crossing test of a point list, run by one sweep: "accepted" or the text.
std::string crossing(const core::PointList& pts, core::CrossingSweep how) {
    auto body = core::body_new(pts);
    if (!body) return core::geometry_error_fmt(body.error());
    auto checked = core::check_crossings_of(*body, how);
    return checked ? std::string("accepted") : core::geometry_error_fmt(checked.error());
}

// A star-shaped loop of n points around (0.5, 0), counter-clockwise from angle 0,
// its radii drawn at random: simple by construction.
core::PointList star(std::size_t n, std::uint32_t seed) {
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    core::PointList pts;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        const double r = 0.2 + 0.3 * uniform();
        pts.push_back({0.5 + r * std::cos(t), r * std::sin(t)});
    }
    return pts;
}

}  // namespace

// The status-line sweep refuses exactly the contours that the comparison of
// pairs refuses, and names the same pair where a contour crosses itself once.
TEST(ContourCheck, StatusLineSweepAgreesWithThePairs) {
    std::vector<core::PointList> contours;
    const core::PointList p = section();
    contours.push_back(p);
    core::PointList crossed = p;
    std::swap(crossed.front(), crossed.back());
    contours.push_back(crossed);
    contours.push_back({{1, 0}, {0.5, 0}, {0.1, 0.1}, {0, 0}, {0.1, -0.1}, {0.5, 0}, {1, 0}});
    core::PointList almost = test::closed_four_digit_section(0.12, 0.0, 0.0, 81);
    almost.back().y += 1e-9;  // the exempt first and last panels cross by a hair
    contours.push_back(almost);
    core::PointList based = p;
    based.push_back(p.front());
    contours.push_back(based);
    contours.push_back(turned(p, 90.0, 1.0, 0.0));  // swept along y
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        core::PointList s = star(30 + seed, seed);
        contours.push_back(s);
        // one point pulled across the loop: crossings, one or several
        core::PointList pulled = s;
        pulled[seed % pulled.size()] = {1.0 - pulled[seed % pulled.size()].x, -pulled[seed % pulled.size()].y};
        contours.push_back(pulled);
        // a point moved onto a non-adjacent segment's midpoint: a touch
        core::PointList touched = s;
        const std::size_t j = (seed * 7) % (s.size() - 4) + 2;
        touched[0] = {(s[j].x + s[j + 1].x) / 2.0, (s[j].y + s[j + 1].y) / 2.0};
        contours.push_back(touched);
        // a point put on another, non-adjacent one: the loop passes that point twice
        core::PointList twice = s;
        twice[j + 2] = s[(j + 2 + s.size() / 2) % s.size()];
        contours.push_back(twice);
    }
    std::size_t refused = 0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const std::string pairs = crossing(contours[i], core::CrossingSweep::Pairs);
        const std::string status = crossing(contours[i], core::CrossingSweep::StatusLine);
        EXPECT_EQ(pairs == "accepted", status == "accepted") << "contour " << i << ": " << pairs << " / " << status;
        if (pairs != "accepted") ++refused;
        if (i < 6) {
            EXPECT_EQ(status, pairs) << "contour " << i;
        }
    }
    EXPECT_GT(refused, 40u);  // the table holds crossings, not only simple loops
}

// A comb of strokes that all overlap along the sweep: the pairs would take
// quadratic time; the check hands over to the status line and stays fast.
TEST(ContourCheck, CombOfOverlappingStrokesIsCheckedInNLogN) {
    core::PointList comb{{1.0, 0.0}};
    const std::size_t strokes = 100000;
    for (std::size_t k = 0; k < strokes; ++k) {
        const double y = 1e-4 * static_cast<double>(k + 1);
        const bool leftwards = k % 2 == 0;
        comb.push_back({leftwards ? 0.95 : 0.05, y});
        comb.push_back({leftwards ? 0.05 : 0.95, y});
    }
    comb.push_back({1.0, 1e-4 * static_cast<double>(strokes + 1)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(crossing(comb, core::CrossingSweep::Auto), "accepted");
    core::PointList crossed = comb;
    crossed[1000].x = 1.5;  // a stroke end pulled across its neighbours
    EXPECT_NE(crossing(crossed, core::CrossingSweep::Auto), "accepted");
    // quadratic, this would take minutes; the sweep takes a fraction of a second
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
}
