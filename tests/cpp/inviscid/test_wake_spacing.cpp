#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/runtime/fault.hpp"
#include "inviscid/wake_spacing.hpp"

using namespace kestrane::inviscid;

TEST(GeometricSpacing, ExactCases) {
    struct Case {
        double first, total;
        std::size_t count;
        std::vector<double> stations;
    };
    const Case cases[] = {
        {0.3, 7.0, 1, {0.0}},
        {0.3, 7.0, 2, {0.0, 0.3}},                 // two stations ignore the total
        {0.5, 2.0, 5, {0.0, 0.5, 1.0, 1.5, 2.0}},  // uniform: ratio exactly 1, no Newton step
        {0.2, 1.0, 3, {0.0, 0.2, 1.0}},            // three stations: ratio b - 1 = 4
        {0.0, 1.0, 4, {0.0, 0.0, 0.0, 0.0}},       // the floor enters only the ratio
    };
    for (const Case& c : cases) {
        const std::vector<double> s = geometric_spacing(c.first, c.total, c.count);
        ASSERT_EQ(s.size(), c.stations.size());
        for (std::size_t i = 0; i < s.size(); ++i)
            EXPECT_NEAR(s[i], c.stations[i], 1e-15) << c.count << " " << i;
    }
    EXPECT_THROW(geometric_spacing(0.1, 1.0, 0), kestrane::InternalFault);
}

TEST(GeometricSpacing, StretchedStationsReachTheTotal) {
    struct Case {
        double first, total;
        std::size_t count;
    };
    // Growing and shrinking intervals, including the default wake of a
    // 245-node section (30 points over one chord from a 4e-3 step).
    for (const Case c : {Case{0.004, 1.0, 30}, Case{0.01, 1.0, 4}, Case{0.5, 1.0, 10},
                         Case{1e-3, 2.5, 60}}) {
        const std::vector<double> s = geometric_spacing(c.first, c.total, c.count);
        ASSERT_EQ(s.size(), c.count);
        EXPECT_EQ(s[0], 0.0);
        EXPECT_EQ(s[1], c.first);
        const double r = (s[2] - s[1]) / s[1];
        for (std::size_t i = 2; i < c.count; ++i)
            EXPECT_NEAR((s[i] - s[i - 1]) / (s[i - 1] - s[i - 2]), r, 1e-12 * r);
        // The ratio's Newton tolerance bounds the error of the total.
        EXPECT_NEAR(s.back(), c.total, 1e-6 * c.total) << c.count;
        EXPECT_NE(r, 1.0);
    }
}
