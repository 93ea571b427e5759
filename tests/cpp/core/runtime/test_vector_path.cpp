/*
 * Checks how the runtime picks among the Baseline, Avx2 and Avx512 vector paths: a requested name
 * may narrow the widest allowed path but never widen it, and names map to paths and back. It also
 * checks that each listed available path can be made active, and restores the active path the last
 * test found.
 */
#include <gtest/gtest.h>

#include "core/runtime/vector_path.hpp"

using kestrane::core::VectorPath;

namespace {

// Only an exact lower-case name narrows. A null request, an empty string, upper case and a
// trailing space all give back the widest path, and avx512 under an Avx2 widest still yields Avx2.
TEST(VectorPath, RequestNarrowsButNeverWidens) {
    struct Case {
        const char* request;
        VectorPath widest;
        VectorPath expected;
    };
    const Case cases[] = {
        {nullptr, VectorPath::Avx512, VectorPath::Avx512},
        {"baseline", VectorPath::Avx512, VectorPath::Baseline},
        {"avx2", VectorPath::Avx512, VectorPath::Avx2},
        {"avx512", VectorPath::Avx512, VectorPath::Avx512},
        {"avx512", VectorPath::Avx2, VectorPath::Avx2},
        {"avx2", VectorPath::Baseline, VectorPath::Baseline},
        {"baseline", VectorPath::Baseline, VectorPath::Baseline},
        // names that are no path's leave the widest
        {"", VectorPath::Avx2, VectorPath::Avx2},
        {"AVX2", VectorPath::Avx512, VectorPath::Avx512},
        {"baseline ", VectorPath::Avx512, VectorPath::Avx512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kestrane::core::requested_vector_path(c.request, c.widest), c.expected)
            << (c.request ? c.request : "(unset)");
    }
}

TEST(VectorPath, NamesRoundTrip) {
    for (VectorPath p : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
        VectorPath back = VectorPath::Baseline;
        ASSERT_TRUE(kestrane::core::vector_path_named(kestrane::core::vector_path_name(p), back));
        EXPECT_EQ(back, p);
    }
}

TEST(VectorPath, AvailablePathsStartAtBaselineAndEachCanBeSelected) {
    const auto paths = kestrane::core::available_vector_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), VectorPath::Baseline);
    for (std::size_t i = 1; i < paths.size(); ++i)
        EXPECT_LT(static_cast<int>(paths[i - 1]), static_cast<int>(paths[i]));
    // Selecting changes the active path for the whole process, so the path found here is put back
    // at the end.
    const VectorPath before = kestrane::core::active_vector_path();
    for (VectorPath p : paths) {
        ASSERT_TRUE(kestrane::core::select_vector_path(p));
        EXPECT_EQ(kestrane::core::active_vector_path(), p);
    }
    // Any path missing from the list must be refused by select_vector_path.
    for (VectorPath p : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
        bool listed = false;
        for (VectorPath q : paths) listed = listed || q == p;
        if (!listed) {
            EXPECT_FALSE(kestrane::core::select_vector_path(p));
        }
    }
    kestrane::core::select_vector_path(before);
}

}  // namespace
