// Whether a repeated first point closes a sharp edge or ends a base written
// out across a blunt one.
#include "core/trailing_edge_form.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/naca.hpp"
#include "support/contour_sections.hpp"

using namespace kestrane;
using core::TrailingEdgeForm;

namespace {

core::Body body_of(const core::PointList& pts) {
    auto body = core::body_new(pts);
    EXPECT_TRUE(body.has_value());
    return *body;
}

core::PointList with_first_repeated(core::PointList pts) {
    pts.push_back(pts.front());
    return pts;
}

// Both trailing-edge points of a blunt generated section moved onto (1, 0).
core::PointList pinched(std::uint32_t designation, std::uint64_t per_side) {
    core::PointList pts = core::naca4_points(designation, per_side);
    pts.front() = {1.0, 0.0};
    pts.back() = pts.front();
    return pts;
}

}  // namespace

TEST(TrailingEdgeForm, SharpEdgesBasesAndOpenContours) {
    struct Case {
        std::string name;
        core::PointList points;
        TrailingEdgeForm expected;
    };
    const Case cases[] = {
        {"open 2412", core::naca4_points(2412, 123), TrailingEdgeForm::Open},
        {"open within 1e-9", [] {
             core::PointList p = test::closed_four_digit_section(0.12, 0.0, 0.0, 81);
             p.back().y -= 1e-9;
             return p;
         }(), TrailingEdgeForm::Open},
        {"sharp 0012", test::closed_four_digit_section(0.12, 0.0, 0.0, 81), TrailingEdgeForm::Sharp},
        {"sharp 4412", test::closed_four_digit_section(0.12, 0.04, 0.4, 81), TrailingEdgeForm::Sharp},
        {"sharp 0030", test::closed_four_digit_section(0.30, 0.0, 0.0, 41), TrailingEdgeForm::Sharp},
        {"Karman-Trefftz 18 degrees", test::karman_trefftz_section(1.9, 0.1, 0.05, 120).points, TrailingEdgeForm::Sharp},
        {"Joukowski cusp", test::karman_trefftz_section(2.0, 0.1, 0.05, 120).points, TrailingEdgeForm::Sharp},
        // A blunt edge pinched onto one point meets it at up to 90 degrees,
        // but the lower surface bends into it: still sharp.
        {"0012 pinched, 123 per side", pinched(12, 123), TrailingEdgeForm::Sharp},
        {"2412 pinched, 40 per side", pinched(2412, 40), TrailingEdgeForm::Sharp},
        {"closed triangle", {{1, 0}, {0, 0.1}, {0, -0.1}, {1, 0}}, TrailingEdgeForm::Sharp},
        {"2412 with its base", with_first_repeated(core::naca4_points(2412, 123)), TrailingEdgeForm::Base},
        {"0012 with its base, 30 per side", with_first_repeated(core::naca4_points(12, 30)), TrailingEdgeForm::Base},
        {"0030 with its base", with_first_repeated(core::naca4_points(30, 123)), TrailingEdgeForm::Base},
        {"6409 with its base", with_first_repeated(core::naca4_points(6409, 123)), TrailingEdgeForm::Base},
        {"1% gap with its base", with_first_repeated(test::four_digit_section(0.12, 0.02, 0.4, 81, -0.0953)),
         TrailingEdgeForm::Base},
        {"diamond", {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}}, TrailingEdgeForm::Base},
        // The lower corner 0.0005 ahead of the upper one: the base leans by 11
        // degrees and turns the contour by 25 degrees more at its upper end.
        {"0012 with a leaning base", [] {
             core::PointList p = core::naca4_points(12, 123);
             p.back().x -= 0.0005;
             return with_first_repeated(p);
         }(), TrailingEdgeForm::Base},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::trailing_edge_form(body_of(c.points)), c.expected) << c.name;
    }
}

// The open contour of a base contour is the body of its points without the
// repeated one, field by field.
TEST(TrailingEdgeForm, WithoutBaseIsTheOpenBody) {
    const core::PointList open = core::naca4_points(2412, 60);
    const core::Body expected = body_of(open);
    const core::Body trimmed = core::without_base(body_of(with_first_repeated(open)));
    EXPECT_EQ(trimmed.name, expected.name);
    EXPECT_EQ(trimmed.te_panel_end, expected.te_panel_end);
    EXPECT_EQ(trimmed.te_panel_start, expected.te_panel_start);
    EXPECT_EQ(trimmed.le_index, expected.le_index);
    ASSERT_EQ(trimmed.panels.size(), expected.panels.size());
    for (std::size_t i = 0; i < expected.panels.size(); ++i) {
        const core::Panel& a = trimmed.panels[i];
        const core::Panel& b = expected.panels[i];
        EXPECT_TRUE(a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.length == b.length &&
                    a.tx == b.tx && a.ty == b.ty && a.nx == b.nx && a.ny == b.ny && a.xm == b.xm && a.ym == b.ym)
            << i;
    }
}
