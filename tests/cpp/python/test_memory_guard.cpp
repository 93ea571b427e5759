// The memory refusal: the point count a refused analysis names is the largest
// whose need is at most 90 % of the budget, so that it still fits when the
// process has grown a little by the next call.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "python/memory_guard.hpp"

namespace {

using kestrane::python::AnalysisKind;

// A Python float with its list slot on a 64-bit interpreter.
constexpr std::size_t kFloatBytes = 40;

// A batch of as many angles as run at once, their results included.
double need(AnalysisKind kind, std::size_t points, std::size_t concurrent) {
    return kestrane::python::analysis_peak_bytes(kind, points) +
           static_cast<double>(concurrent - 1) * kestrane::python::analysis_angle_bytes(kind, points) +
           static_cast<double>(concurrent) * kestrane::python::analysis_result_bytes(kind, points, kFloatBytes);
}

std::size_t named_count(const std::string& text) {
    const std::size_t at = text.rfind("at most ");
    EXPECT_NE(at, std::string::npos) << text;
    return std::stoul(text.substr(at + 8));
}

}  // namespace

TEST(MemoryGuard, ARefusalNamesTheLargestCountWithinNinetyPercentOfTheBudget) {
    struct Case {
        AnalysisKind kind;
        std::size_t points, concurrent, budget;
    };
    const Case cases[] = {
        {AnalysisKind::Viscous, 1501, 1, std::size_t{100} << 20},
        {AnalysisKind::Viscous, 1001, 3, std::size_t{100} << 20},
        {AnalysisKind::Inviscid, 3001, 1, std::size_t{100} << 20},
        {AnalysisKind::Inviscid, 2001, 3, std::size_t{64} << 20},
        {AnalysisKind::Viscous, 20001, 8, std::size_t{4} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.points << " points, " << c.concurrent << " at once");
        const double budget = static_cast<double>(c.budget);
        ASSERT_GT(need(c.kind, c.points, c.concurrent), budget);
        const std::optional<std::string> text =
            kestrane::python::memory_refusal(c.kind, c.points, c.concurrent, c.concurrent, c.budget, kFloatBytes);
        ASSERT_TRUE(text.has_value());
        const std::size_t fits = named_count(*text);
        EXPECT_LE(need(c.kind, fits, c.concurrent), 0.9 * budget);
        EXPECT_GT(need(c.kind, fits + 1, c.concurrent), 0.9 * budget);
        // the named count is accepted against the same budget
        EXPECT_FALSE(kestrane::python::memory_refusal(c.kind, fits, c.concurrent, c.concurrent, c.budget, kFloatBytes).has_value());
    }
}
