#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/flap.hpp"
#include "core/naca.hpp"
#include "core/repanel.hpp"
#include "core/spline.hpp"
#include "support/contour_sections.hpp"

// Reference outputs of the contour tools. The NACA values come from a separate
// transcription of the section formulas; the repaneling and flap values are the
// outputs of a reviewed build, pinned tightly so that refactors and speed work keep
// them: each case is chosen so that a wrong constant or a wrong sign in the step it
// exercises moves some of its points by far more than the tolerance (by 2e-5 to
// 7e-2). A change meant to move them re-pins the tables with
//   python tests/pins/contour_reference.py build/dev/kestrane_tests
// which runs these tests with KESTRANE_TEST_PRINT_PINS set: they then print the
// points they computed.

using namespace kestrane;
using namespace kestrane::core;

namespace {

constexpr double kPinned = 1e-12;

// With KESTRANE_TEST_PRINT_PINS set: "PIN <what>", then "PIN x y" for each of the
// `count` points from `first`, in the shortest form that reads back exactly.
void print_pins(const PointList& got, std::size_t first, std::size_t count, const char* what) {
    if (std::getenv("KESTRANE_TEST_PRINT_PINS") == nullptr) return;
    auto text = [](double v) {
        char buf[64];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    };
    std::string out = std::string("PIN ") + what + "\n";
    for (std::size_t k = first; k < first + count && k < got.size(); ++k)
        out += "PIN " + text(got[k].x) + " " + text(got[k].y) + "\n";
    std::fputs(out.c_str(), stdout);
}

void expect_points(const PointList& got, const std::vector<Point>& want, std::size_t first, const char* what) {
    print_pins(got, first, want.size(), what);
    ASSERT_GE(got.size(), first + want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(got[first + k].x, want[k].x, kPinned) << what << " point " << first + k;
        EXPECT_NEAR(got[first + k].y, want[k].y, kPinned) << what << " point " << first + k;
    }
}

// x = 0.5 + 0.5 cos t, y = b sin t for t = 2 pi i / (n - 1): a closed, blunt contour
// whose scaled curvature stays below 10 everywhere.
PointList ellipse(double b, std::size_t n) {
    PointList pts;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1);
        pts.push_back({0.5 + 0.5 * std::cos(t), b * std::sin(t)});
    }
    return pts;
}

}  // namespace

// Five stations per side (f = 0, 1/4, 1/2, 3/4, 1) put x = 0.734375 behind the camber
// maximum, so the aft camber line and its scale m / (1 - p)^2 are pinned there (at the
// trailing edge the aft camber is zero for any scale). For p = 0.3 the middle station
// lies behind p too.
TEST(ContourReference, NacaSectionsMatchTheFormulas) {
    struct Station {
        double x, y_upper, y_lower;
    };
    struct Case {
        std::uint32_t designation;
        std::vector<Station> stations;  // leading edge to trailing edge
    };
    const Case cases[] = {
        {2412,
         {{0.0, 0.0, 0.0},
          {0.10691130234729762, 0.05721605555318766, -0.038691301726126955},
          {0.3812815664617709, 0.07862878414183246, -0.03871637908036374},
          {0.734375, 0.04700183856653317, -0.019424798635977614},  // camber 0.013788519965277777
          {1.0, 0.0012599999999999777, -0.0012599999999999777}}},
        {6309,
         {{0.0, 0.0, 0.0},
          {0.10691130234729762, 0.0711097622055985, -0.0008207557538874519},
          {0.3812815664617709, 0.1031954533863057, 0.015186580969658574},  // aft: camber 0.05919101717798214
          {0.734375, 0.06180611458869664, 0.011986136686813562},
          {1.0, 0.0009449999999999832, -0.0009449999999999832}}},
    };
    for (const Case& c : cases) {
        const PointList pts = naca4_points(c.designation, 5);
        ASSERT_EQ(pts.size(), 9u);
        for (std::size_t i = 0; i < 5; ++i) {
            const Point& up = pts[4 - i];
            const Point& lo = pts[4 + i];
            EXPECT_DOUBLE_EQ(up.x, c.stations[i].x) << c.designation << " station " << i;
            EXPECT_DOUBLE_EQ(lo.x, c.stations[i].x) << c.designation << " station " << i;
            EXPECT_NEAR(up.y, c.stations[i].y_upper, 1e-16) << c.designation << " station " << i;
            EXPECT_NEAR(lo.y, c.stations[i].y_lower, 1e-16) << c.designation << " station " << i;
        }
    }
}

// Three repanelings, each leaning on one step:
// - NACA 0012 into 9 points: k_avg is above 20, so lambda is the floor 0.25 / (0.5 N)
//   = 1/18 of the odd N, not 0.25 / (N div 2) = 1/16;
// - NACA 2412 into 24 points: its leading edge lies between two knots, so both rows
//   around it carry the held leading-edge weight on their right sides; the node
//   iteration runs until its largest step is below 0.001, past 0.01;
// - a blunt ellipse (thickness 0.5) into 12 points: its averaged leading-edge
//   curvature is below 10, so the trailing-edge weight is 10 te_le_ratio;
// - a thinner ellipse (thickness 0.36): the leading-edge curvature is below 20, so the
//   seven averaging points spread over L / 20 on each side, and k_avg sets k_te;
// - NACA 2412 into 15 points with a strong curvature weight (4) and end spacing ratio
//   0.6: the under-relaxation holds some spacings at 0.2 of their old value.
TEST(ContourReference, RepanelingOutputs) {
    struct Case {
        const char* what;
        PointList contour;
        std::uint64_t n;
        RepanelParams params;
        std::vector<Point> want;
    };
    const RepanelParams defaults{1.0, 0.15, 0.667};
    const Case cases[] = {
        {"NACA 0012, 9 points", naca4_points(12, 41), 9, defaults,
         {
            {1.0, 0.0012599999999999777},  // 0
            {0.6888746548824113, 0.03771274743811097},  // 1
            {0.27970318128626176, 0.05992302604872864},  // 2
            {0.052389676340831845, 0.03625859336378726},  // 3
            {0.0, 0.0},  // 4
            {0.052389676340831956, -0.0362585933637873},  // 5
            {0.27970318128626154, -0.05992302604872864},  // 6
            {0.6888746548824114, -0.03771274743811096},  // 7
            {1.0, -0.0012599999999999777},  // 8
         }},
        {"NACA 2412, 24 points", naca4_points(2412, 41), 24, defaults,
         {
            {1.0, 0.0012599999999999777},  // 0
            {0.9198972239529503, 0.0169543983628878},  // 1
            {0.8068949666971134, 0.03626633993535876},  // 2
            {0.6929063828628433, 0.05255932389314986},  // 3
            {0.5788232797922885, 0.06555889480905319},  // 4
            {0.4651366809139014, 0.07476697947380899},  // 5
            {0.3532758485910431, 0.07914450545735427},  // 6
            {0.24456239426220888, 0.07624664902158786},  // 7
            {0.14092119402678213, 0.06409297876857141},  // 8
            {0.05672665195307845, 0.04276186195593357},  // 9
            {0.01707854594933359, 0.023600191360413286},  // 10
            {0.002486974080521046, 0.00894703498903336},  // 11
            {0.0005788482969985298, -0.004164989446866159},  // 12
            {0.010949869332821409, -0.016707996243778545},  // 13
            {0.03908824302758282, -0.02823452355621454},  // 14
            {0.10949103790582995, -0.03890353926118004},  // 15
            {0.21587587944081527, -0.04243833552997849},  // 16
            {0.3304261009636323, -0.0404197944669598},  // 17
            {0.44704777167721194, -0.03608058107145547},  // 18
            {0.5639811829255557, -0.02997533425635114},  // 19
            {0.6816857200295903, -0.02280538724154366},  // 20
            {0.7997214212407175, -0.015138543547906008},  // 21
            {0.9171767042892854, -0.007176397913446322},  // 22
            {1.0, -0.0012599999999999777},  // 23
         }},
        {"ellipse, 12 points", ellipse(0.25, 41), 12, defaults,
         {
            {1.0, 0.0},  // 0
            {0.9299573749316773, 0.12763084677244949},  // 1
            {0.6983602995045843, 0.22948601464931143},  // 2
            {0.3313390095326017, 0.2353478835061677},  // 3
            {0.08825760206383146, 0.14183623544732865},  // 4
            {0.007693830570056196, 0.04369391285603069},  // 5
            {0.007693830570055618, -0.04369391285602917},  // 6
            {0.08825760206382939, -0.14183623544732715},  // 7
            {0.3313390095325965, -0.23534788350616676},  // 8
            {0.6983602995045801, -0.22948601464931243},  // 9
            {0.9299573749316756, -0.127630846772451},  // 10
            {1.0, -5.908901840045999e-17},  // 11
         }},
        {"ellipse 0.36, 12 points", ellipse(0.18, 41), 12, defaults,
         {
            {1.0, 0.0},  // 0
            {0.9111460167213149, 0.10243918670727296},  // 1
            {0.6406292383982047, 0.1727339981879797},  // 2
            {0.2873992248393311, 0.16291813176107175},  // 3
            {0.0708343965431395, 0.09236525446198893},  // 4
            {0.006102210794644945, 0.028034949192878106},  // 5
            {0.006102210794644711, -0.028034949192877655},  // 6
            {0.07083439654313849, -0.09236525446198833},  // 7
            {0.2873992248393278, -0.1629181317610712},  // 8
            {0.6406292383982007, -0.17273399818798013},  // 9
            {0.911146016721314, -0.10243918670727348},  // 10
            {1.0, -4.434386885465713e-17},  // 11
         }},
        {"NACA 2412, 15 points, strong weighting", naca4_points(2412, 41), 15, {4.0, 0.15, 0.6},
         {
            {1.0, 0.0012599999999999777},  // 0
            {0.8199953591780289, 0.034190014128994396},  // 1
            {0.4694270836798239, 0.07449646578768979},  // 2
            {0.17617009552823917, 0.06951575871316949},  // 3
            {0.05532771333421684, 0.04225170927402394},  // 4
            {0.021511920968601453, 0.02649961680998391},  // 5
            {0.006077390003151003, 0.014025312065434824},  // 6
            {0.00011346741957734436, 0.001885552143434067},  // 7
            {0.00345429985631446, -0.009860940979638324},  // 8
            {0.01671972319724065, -0.020075775200103327},  // 9
            {0.04311068545911182, -0.02927107734463155},  // 10
            {0.11878270090278888, -0.03959853157539641},  // 11
            {0.416977523742532, -0.03737072898329135},  // 12
            {0.8053589078213238, -0.014764361256543132},  // 13
            {1.0, -0.0012599999999999777},  // 14
         }},
    };
    for (const Case& c : cases) {
        const auto curve = cubic_spline_curve_new(c.contour);
        ASSERT_TRUE(curve.has_value()) << c.what;
        const PointList out = curvature_panel_distribution(*curve, c.n, c.params);
        ASSERT_EQ(out.size(), c.n) << c.what;
        expect_points(out, c.want, 0, c.what);
    }
}

// Positive deflections about a hinge at 75 % chord close the lower surface: the
// points around its corner are the moved neighbour on the fixed part (a third of
// the spacing from the break), the corner (the fixed break point) and the rotated
// neighbour on the flap. Points 66 .. 69 and 73 .. 76 frame them unchanged.
TEST(ContourReference, FlapCornerPoints) {
    struct Case {
        const char* what;
        PointList contour;
        double deflection_deg;
        std::size_t count;
        std::vector<Point> want;  // points 66 .. 76
    };
    const Case cases[] = {
        {"NACA 0012, 10 deg", naca4_points(12, 41), 10.0, 82,
         {
            {0.591050984993239, -0.046362167326612726},  // 66
            {0.6271270055105477, -0.043344968183552324},  // 67
            {0.6631506271343227, -0.04012772628214767},  // 68
            {0.6989590852986611, -0.03674025912160903},  // 69
            {0.733345820004747, -0.033318227346207145},  // 70
            {0.750533155991836, -0.031547545862179935},  // 71
            {0.7663280926772394, -0.03263861703109624},  // 72
            {0.7979245670618065, -0.03472269538793034},  // 73
            {0.831044538360938, -0.03676608962303151},  // 74
            {0.8628476932981288, -0.03859044264768605},  // 75
            {0.8929941233389133, -0.04019190887031795},  // 76
         }},
        {"NACA 2412, 8 deg", naca4_points(2412, 41), 8.0, 82,
         {
            {0.591050984993239, -0.028389971708106438},  // 66
            {0.6271270055105477, -0.026210894663118347},  // 67
            {0.6631506271343227, -0.023974851424435853},  // 68
            {0.6989590852986611, -0.02170562215953193},  // 69
            {0.7328889935965788, -0.0195211412162602},  // 70
            {0.74985325540069, -0.018418194972386344},  // 71
            {0.7661674732842073, -0.01963132366066889},  // 72
            {0.7987971984436576, -0.022040169799598566},  // 73
            {0.8317543119457279, -0.024449105569529797},  // 74
            {0.8633806264665879, -0.026735896094175662},  // 75
            {0.8933408482501007, -0.028876243289694365},  // 76
         }},
    };
    for (const Case& c : cases) {
        const PointList out = deflect_flap_geometry(c.contour, 0.75, 0.5, c.deflection_deg).value();
        ASSERT_EQ(out.size(), c.count) << c.what;
        expect_points(out, c.want, 66, c.what);
    }
}

// A segment shorter than 0.2 times the segment before or after it collapses into its
// midpoint; at 0.21 times both it stays. The extra point q is put on the straight
// segment from point 40 to point 41 of the fixed upper surface (x near 0.5), either
// near its start (the short segment is 40-q, compared with 39-40) or near its end
// (q-41, compared with 41-42).
TEST(ContourReference, FlapMergesSegmentsBelowOneFifthOfANeighbour) {
    const PointList base = test::four_digit_section(0.12, 0.0, 0.0, 81);
    auto length = [&](std::size_t i) { return std::hypot(base[i + 1].x - base[i].x, base[i + 1].y - base[i].y); };
    struct Case {
        double ratio;      // short segment over its compared neighbour
        bool near_start;   // q next to point 40 (else next to point 41)
        bool merged;
    };
    const Case cases[] = {{0.19, true, true}, {0.21, true, false}, {0.19, false, true}, {0.21, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << (c.near_start ? " before" : " after"));
        const Point p = base[40], r = base[41];
        const double f = c.near_start ? c.ratio * length(39) / length(40) : 1.0 - c.ratio * length(41) / length(40);
        const Point q{p.x + f * (r.x - p.x), p.y + f * (r.y - p.y)};
        PointList pts = base;
        pts.insert(pts.begin() + 41, q);
        const PointList out = deflect_flap_geometry(pts, 0.75, 0.5, 10.0).value();
        const Point a = c.near_start ? p : q, b = c.near_start ? q : r;
        const Point mid{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
        auto has = [&](const Point& u) {
            for (const Point& v : out)
                if (v.x == u.x && v.y == u.y) return true;
            return false;
        };
        EXPECT_EQ(has(mid), c.merged);
        EXPECT_EQ(has(a), !c.merged);
        EXPECT_EQ(has(b), !c.merged);
        EXPECT_EQ(out.size(), deflect_flap_geometry(base, 0.75, 0.5, 10.0).value().size() + (c.merged ? 0 : 1));
    }
}
