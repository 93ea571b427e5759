// Whole viscous solves on every vector path this build and processor have:
// the results and final states must agree bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/vector_path.hpp"
#include "dorvo/oper.hpp"
#include "support/viscous_fixture.hpp"

using kestrane::core::VectorPath;

namespace {

// The numbers of a result and of the final stations, as raw bits.
std::vector<double> outcome(std::uint32_t designation, double alpha) {
    const kestrane::testing::ViscousFixture& fx = kestrane::testing::naca_viscous(designation, alpha);
    // The solve works on a local copy of the fixture's state, so each call starts from the same
    // state whatever path ran before.
    kestrane::dorvo::ViscousState state = fx.state();
    auto r = kestrane::dorvo::viscal(state, fx.start.setup, fx.config);
    EXPECT_TRUE(r.has_value());
    // A failed solve yields an empty vector, which the size checks in the test then reject.
    if (!r) return {};
    std::vector<double> v{r->cl, r->cd, r->cm, r->x_tr_upper, r->x_tr_lower, r->residual, r->cd_friction,
                          r->cd_pressure, static_cast<double>(r->iterations), r->converged ? 1.0 : 0.0};
    // Station values, eight per station, follow the ten result numbers, upper side first; the
    // order is fixed so the byte comparison lines up value for value.
    for (const auto* side : {&state.stations_upper, &state.stations_lower}) {
        for (const auto& s : *side) {
            for (double x : {s.ue, s.theta, s.dstar, s.mass, s.ctau, s.ampl, s.cf, s.hk}) v.push_back(x);
        }
    }
    return v;
}

TEST(VectorPaths, ViscousSolvesGiveTheSameBitsOnEveryPath) {
    const auto paths = kestrane::core::available_vector_paths();
    const VectorPath before = kestrane::core::active_vector_path();
    for (const auto& c : kestrane::testing::kViscousCases) {
        ASSERT_TRUE(kestrane::core::select_vector_path(VectorPath::Baseline));
        const std::vector<double> reference = outcome(c.designation, c.alpha_deg);
        // More than 100 values means stations were appended, not only the ten result numbers.
        ASSERT_GT(reference.size(), 100u);
        for (VectorPath path : paths) {
            ASSERT_TRUE(kestrane::core::select_vector_path(path));
            const std::vector<double> v = outcome(c.designation, c.alpha_deg);
            ASSERT_EQ(v.size(), reference.size());
            // memcmp compares raw bytes, so NaNs and the sign of zero must match as well, where ==
            // would reject equal NaNs and accept -0.0 against 0.0.
            EXPECT_EQ(std::memcmp(v.data(), reference.data(), v.size() * sizeof(double)), 0)
                << "NACA " << c.designation << " at " << c.alpha_deg << " on "
                << kestrane::core::vector_path_name(path);
        }
    }
    // Puts back the path that was active before the test.
    kestrane::core::select_vector_path(before);
}

}  // namespace
