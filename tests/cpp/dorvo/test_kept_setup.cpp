// The set-up a thread keeps between single calls: every call gives the bits of
// the same call on a fresh thread (which keeps nothing), whatever calls came
// before it on its thread; the kept set-up is reused exactly when the nodes are
// the same bits; a failed set-up leaves nothing kept; and the thread keeps no
// more than the workspace cap.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/naca.hpp"
#include "core/runtime/workspace.hpp"
#include "dorvo/kept_setup.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/viscous_workspace.hpp"
#include "support/thread_row_runner.hpp"

namespace {

using namespace kestrane;

// The contours of the call sequences.
enum Contour { A, A_MID, A_LAST, B, C, TOO_FEW };

core::PointList nudged(core::PointList nodes, std::size_t i, bool x) {
    double& v = x ? nodes[i].x : nodes[i].y;
    v = std::nextafter(v, std::numeric_limits<double>::infinity());
    return nodes;
}

const core::PointList& nodes_of(Contour contour) {
    static const core::PointList a = core::naca4_points(2412, 123);
    static const core::PointList a_mid = nudged(a, 60, false);            // one node's y one ulp up
    static const core::PointList a_last = nudged(a, a.size() - 1, true);  // the last coordinate of the key
    static const core::PointList b = core::naca4_points(4412, 123);       // as many points as A
    static const core::PointList c = core::naca4_points(12, 70);  // another point count
    static const core::PointList too_few(a.begin(), a.begin() + 9);  // the set-up refuses 9 nodes
    switch (contour) {
        case A: return a;
        case A_MID: return a_mid;
        case A_LAST: return a_last;
        case B: return b;
        case C: return c;
        case TOO_FEW: return too_few;
    }
    return a;
}

dorvo::SolverConfig config_of(bool valid) {
    dorvo::SolverConfig config;
    config.max_iterations = valid ? 12 : 0;
    return config;
}

// A single call as the module makes one: the set-up (the thread's kept one or
// its own), the operating point, the iteration.
std::expected<dorvo::ViscousResult, dorvo::ViscousError> single_call(const core::PointList& nodes, double alpha,
                                                                     const dorvo::SolverConfig& config,
                                                                     const dorvo::StopCheck& stop = {}) {
    auto setup = dorvo::single_call_setup(nodes, config);
    if (!setup) return std::unexpected(setup.error());
    dorvo::ViscousState state = dorvo::start_operating_point(setup->setup(), alpha);
    return dorvo::viscal_single_call(state, std::move(*setup), config, stop);
}

// Every number of a result as bits, or the error's text.
struct Outcome {
    std::vector<std::uint64_t> bits;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const std::expected<dorvo::ViscousResult, dorvo::ViscousError>& r) {
    if (!r) return {{}, dorvo::viscous_error_display(r.error())};
    Outcome out;
    for (double v : {r->alpha_deg, r->cl, r->cd, r->cm, r->x_tr_upper, r->x_tr_lower, r->residual, r->cd_friction,
                     r->cd_pressure, r->reynolds_eff, static_cast<double>(r->iterations),
                     static_cast<double>(r->converged)})
        out.bits.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

struct Step {
    Contour contour;
    double alpha;
    bool valid_config = true;
};

// The step's call on a thread of its own, which keeps no set-up before it;
// made once per step and remembered.
Outcome fresh(const Step& s) {
    static std::map<std::tuple<Contour, double, bool>, Outcome> made;
    const auto key = std::make_tuple(s.contour, s.alpha, s.valid_config);
    if (const auto it = made.find(key); it != made.end()) return it->second;
    Outcome out;
    std::thread([&] {
        out = outcome_of(single_call(nodes_of(s.contour), s.alpha, config_of(s.valid_config)));
    }).join();
    return made.emplace(key, out).first->second;
}

TEST(KeptSetup, EveryCallGivesTheBitsOfTheSameCallOnAFreshThread) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the same contour again, at the same and another angle", {{A, 4.0}, {A, 4.0}, {A, 2.0}}},
        {"after another contour", {{B, 2.0}, {A, 4.0}, {A, 4.0}}},
        {"alternating two contours", {{A, 4.0}, {B, 4.0}, {A, 4.0}, {B, 4.0}}},
        {"one node one ulp apart", {{A, 4.0}, {A_MID, 4.0}, {A, 4.0}}},
        {"the last coordinate one ulp apart", {{A, 4.0}, {A_LAST, 4.0}}},
        {"other point counts", {{C, 0.0}, {A, 4.0}, {C, 0.0}}},
        {"a set-up that fails between", {{A, 4.0}, {TOO_FEW, 4.0}, {TOO_FEW, 4.0}, {A, 4.0}}},
        {"a configuration that fails after a kept set-up", {{A, 4.0}, {A, 4.0, false}, {A, 4.0}}},
    };
    // Each contour's calls differ from the others', so that a set-up taken for
    // the wrong contour shows.
    ASSERT_NE(fresh({A, 4.0}).bits, fresh({A_MID, 4.0}).bits);
    ASSERT_NE(fresh({A, 4.0}).bits, fresh({A_LAST, 4.0}).bits);
    ASSERT_NE(fresh({A, 4.0}).bits, fresh({B, 4.0}).bits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each sequence on a thread of its own, starting with nothing kept.
        std::thread([&] {
            for (std::size_t k = 0; k < c.steps.size(); ++k) {
                SCOPED_TRACE(::testing::Message() << "call " << k);
                const Step& s = c.steps[k];
                const Outcome got = outcome_of(single_call(nodes_of(s.contour), s.alpha, config_of(s.valid_config)));
                EXPECT_EQ(got, fresh(s));
                // A set-up that failed leaves nothing kept.
                if (s.contour == TOO_FEW) {
                    EXPECT_EQ(dorvo::kept_setup_bytes(), 0u);
                }
            }
        }).join();
    }
}

TEST(KeptSetup, IsReusedExactlyWhenTheNodesAreTheSameBits) {
    struct Case {
        const char* what;
        Contour first, second;
        bool reused;
    };
    const Case cases[] = {
        {"the same nodes", A, A, true},
        {"one node's y one ulp apart", A, A_MID, false},
        {"the last x one ulp apart", A, A_LAST, false},
        {"another section of as many points", A, B, false},
        {"another point count", A, C, false},
    };
    const dorvo::SolverConfig config = config_of(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread([&] {
            const auto first = dorvo::single_call_setup(nodes_of(c.first), config);
            ASSERT_TRUE(first.has_value());
            ASSERT_TRUE(first->kept);
            // A copy of the nodes in storage of its own: the bits count, not the list.
            const core::PointList copy = nodes_of(c.second);
            const auto second = dorvo::single_call_setup(copy, config);
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(&second->setup() == &first->setup(), c.reused);
            EXPECT_EQ(second->setup().system.geometry.n, copy.size());
        }).join();
    }
}

// After every call the thread's workspace and kept set-up stay within the cap:
// a set-up of 739 points (9 MB) is kept, and the workspace buffers (26 MB),
// which alone would stay, are given back; a set-up above the cap (1469 points)
// is not kept.
TEST(KeptSetup, TheThreadKeepsAtMostTheCap) {
    struct Case {
        std::uint64_t per_side;
        bool setup_kept;
        bool buffers_kept;
    };
    for (const Case c : {Case{123, true, true}, Case{370, true, false}, Case{735, false, false}}) {
        SCOPED_TRACE(c.per_side);
        std::thread([c] {
            const core::PointList nodes = core::naca4_points(12, c.per_side);
            dorvo::SolverConfig config;
            config.max_iterations = 1;
            kestrane::testing::ThreadRowRunner rows;
            rows.threads = 3;
            config.rows = rows.runner();
            auto setup = dorvo::single_call_setup(nodes, config);
            ASSERT_TRUE(setup.has_value());
            // The set-up's bytes: at least the factors and the airfoil block,
            // (n+1)^2 + n^2 doubles, and not much more.
            const double n = static_cast<double>(nodes.size());
            const double matrices = 8.0 * ((n + 1) * (n + 1) + n * n);
            const double bytes = static_cast<double>(dorvo::setup_bytes(setup->setup()));
            EXPECT_GE(bytes, matrices);
            EXPECT_LE(bytes, 1.05 * matrices);
            EXPECT_EQ(static_cast<bool>(setup->kept), c.setup_kept);
            EXPECT_EQ(dorvo::kept_setup_bytes() > 0, c.setup_kept);
            // A set-up above the cap is the call's own; its iteration is left
            // out (it is the same for every set-up).
            if (!c.setup_kept) return;

            dorvo::ViscousState state = dorvo::start_operating_point(setup->setup(), 2.0);
            ASSERT_TRUE(dorvo::viscal_single_call(state, std::move(*setup), config).has_value());
            EXPECT_EQ(dorvo::kept_setup_bytes() > 0, c.setup_kept);
            const core::WorkspaceLease<dorvo::ViscousWorkspace> lease;
            EXPECT_LE(dorvo::workspace_bytes(*lease) + dorvo::kept_setup_bytes(), core::kWorkspaceCapBytes);
            EXPECT_EQ(lease->newton.VM.values.capacity() > 0, c.buffers_kept);
            EXPECT_EQ(lease->dij.size() > 0, c.buffers_kept);
        }).join();
    }
}

// A call made from within a call (a signal handler run between passes) on
// another contour: both give the bits of fresh calls, and so do the calls
// after them on either contour.
TEST(KeptSetup, ACallWithinACallLeavesBothSound) {
    std::thread([] {
        const dorvo::SolverConfig config = config_of(true);
        struct Inner {
            bool done = false;
            Outcome outcome;
        } inner;
        const dorvo::StopCheck stop{[](void* context) {
                                        auto* in = static_cast<Inner*>(context);
                                        if (!in->done) {
                                            in->done = true;
                                            in->outcome = outcome_of(single_call(nodes_of(B), 2.0, config_of(true)));
                                        }
                                        return false;
                                    },
                                    &inner};
        EXPECT_EQ(outcome_of(single_call(nodes_of(A), 4.0, config, stop)), fresh({A, 4.0}));
        ASSERT_TRUE(inner.done);
        EXPECT_EQ(inner.outcome, fresh({B, 2.0}));
        EXPECT_EQ(outcome_of(single_call(nodes_of(A), 4.0, config)), fresh({A, 4.0}));
        EXPECT_EQ(outcome_of(single_call(nodes_of(B), 2.0, config)), fresh({B, 2.0}));
    }).join();
}

}  // namespace
