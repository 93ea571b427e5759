// Calls that reuse the calling thread's workspaces give the bits of calls on a
// fresh thread, whatever the workspaces held before: every buffer of the
// workspaces is filled with NaN before each call, and the calls run through
// contours of several sizes (larger, then smaller, then the first again), so
// that every reused buffer entry that a call reads before writing shows.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "core/runtime/workspace.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/viscous_workspace.hpp"
#include "solver/inviscid.hpp"
#include "support/viscous_fixture.hpp"

namespace {

using namespace kestrane;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void poison(std::vector<double>& v) { std::fill(v.begin(), v.end(), kNaN); }
void poison(std::vector<coupling::Vec3>& v) {
    for (auto& e : v) e.fill(kNaN);
}
void poison(std::vector<coupling::Block3>& v) {
    for (auto& b : v)
        for (auto& row : b) row.fill(kNaN);
}
template <class M>
void poison_matrix(M& m) {
    m.setConstant(kNaN);
}

// Every number buffer of the calling thread's viscous workspace.
void poison_viscous_workspace() {
    const core::WorkspaceLease<dorvo::ViscousWorkspace> lease;
    dorvo::ViscousWorkspace& ws = *lease;
    coupling::NewtonSystem& s = ws.newton;
    poison(s.VA);
    poison(s.VB);
    poison(s.VM.values);
    poison(s.VDEL.residual);
    poison(s.VDEL.operating);
    poison(s.vti);
    for (auto* v : {&s.vs1_dstar, &s.vs1_ue, &s.vs2_dstar, &s.vs2_ue, &s.vs1_xi, &s.vs2_xi}) poison(*v);
    poison(ws.blsolv.A);
    for (auto* v : {&ws.blsolv.M, &ws.blsolv.mass_r, &ws.blsolv.mass_s}) poison(*v);
    poison(ws.solution.first);
    poison(ws.solution.second);
    dorvo::SetblWorkspace& b = ws.setbl;
    for (auto* v : {&b.ue_upper, &b.ue_lower, &b.mass_ue.upper, &b.mass_ue.lower, &b.mass_ue_scratch.ue_inv,
                    &b.mass_ue_scratch.ue, &b.op_upper, &b.op_lower, &b.assembly.ule1, &b.assembly.ule2,
                    &b.assembly.xle_upper, &b.assembly.xle_lower, &b.assembly.u2, &b.assembly.d2, &b.assembly.u1,
                    &b.assembly.d1, &b.assembly.ute, &b.assembly.lte, &b.assembly.due_upper, &b.assembly.due_lower})
        poison(*v);
    dorvo::UpdateWorkspace& u = ws.update;
    for (auto* v : {&u.ue_inv_upper, &u.ue_inv_lower, &u.base_upper, &u.base_lower, &u.ue.upper, &u.ue.lower,
                    &u.ue.upper_d_op, &u.ue.lower_d_op, &u.q_new, &u.q_new_d_op, &u.trial})
        poison(*v);
    poison_matrix(ws.dij);
}

void poison_inviscid_workspace() {
    const core::WorkspaceLease<solver::InviscidWorkspace> lease;
    poison_matrix(lease->a);
    poison_matrix(lease->rhs);
}

// Runs f on a thread of its own, whose workspaces are fresh.
template <class F>
auto on_fresh_thread(F f) {
    decltype(f()) out;
    std::thread([&] { out = f(); }).join();
    return out;
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

// Every number of a viscous result, as bits.
std::vector<std::uint64_t> viscous_bits(const std::expected<dorvo::ViscousResult, dorvo::ViscousError>& r) {
    if (!r) return {};
    return bits_of({r->alpha_deg, r->cl, r->cd, r->cm, r->x_tr_upper, r->x_tr_lower, r->residual, r->cd_friction,
                    r->cd_pressure, r->reynolds_eff, static_cast<double>(r->iterations),
                    static_cast<double>(r->converged)});
}

std::vector<std::uint64_t> inviscid_bits(const std::expected<solver::InviscidSolution, solver::SolverError>& s) {
    if (!s) return {};
    std::vector<double> all = s->gamma;
    all.insert(all.end(), s->cp.begin(), s->cp.end());
    all.insert(all.end(), {s->cl, s->cm, s->psi0});
    return bits_of(all);
}

struct Section {
    std::uint32_t designation;
    std::uint64_t per_side;
    double alpha;
};

// A contour, a larger one, a smaller one, and the first again.
constexpr Section kSections[] = {{2412, 123, 4.0}, {4412, 160, 2.0}, {12, 70, 0.0}, {2412, 123, 4.0}};

core::Body naca_body(const Section& c) {
    auto body = core::body_new(core::naca4_points(c.designation, c.per_side));
    if (!body) throw std::runtime_error("NACA body failed");
    return std::move(*body);
}

TEST(WorkspaceReuse, ViscousCallsOverPoisonedWorkspacesGiveTheBitsOfFreshOnes) {
    dorvo::SolverConfig config;
    config.max_iterations = 12;
    for (const Section& c : kSections) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << ", " << c.per_side << " per side");
        const core::Body body = naca_body(c);
        // The whole call: set-up and iteration.
        const auto fresh = on_fresh_thread([&] { return viscous_bits(dorvo::solve_faithful(body, c.alpha, config)); });
        ASSERT_FALSE(fresh.empty());
        poison_viscous_workspace();
        EXPECT_EQ(viscous_bits(dorvo::solve_faithful(body, c.alpha, config)), fresh);
        // The iteration alone over a set-up made before, so that the poisoned
        // mass coupling is not overwritten by a set-up first.
        const auto& fx = kestrane::testing::naca_viscous(c.designation, c.alpha, c.per_side);
        const auto fresh_pass = on_fresh_thread(
            [&] { return viscous_bits(dorvo::solve_operating_point(fx.start.setup, c.alpha, config)); });
        EXPECT_EQ(fresh_pass, fresh);
        poison_viscous_workspace();
        EXPECT_EQ(viscous_bits(dorvo::solve_operating_point(fx.start.setup, c.alpha, config)), fresh);
    }
}

TEST(WorkspaceReuse, InviscidCallsOverPoisonedWorkspacesGiveTheBitsOfFreshOnes) {
    for (const Section& c : kSections) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << ", " << c.per_side << " per side");
        const core::Body body = naca_body(c);
        const solver::InviscidOperatingPoint op{c.alpha * 0.017453292519943295, 1.0};
        const auto fresh = on_fresh_thread([&] { return inviscid_bits(solver::solve_inviscid(body, op)); });
        ASSERT_FALSE(fresh.empty());
        poison_inviscid_workspace();
        EXPECT_EQ(inviscid_bits(solver::solve_inviscid(body, op)), fresh);
    }
}

// A workspace above the cap is given back when its lease ends; one below it
// is kept, and a lease taken inside another gets a workspace of its own.
struct CountedWorkspace {
    std::vector<double> buffer;
};
std::size_t workspace_bytes(const CountedWorkspace& w) { return w.buffer.capacity() * sizeof(double); }

TEST(WorkspaceReuse, LeasesKeepSmallWorkspacesAndGiveBackLargeOnes) {
    const std::size_t cap_doubles = core::kWorkspaceCapBytes / sizeof(double);
    {
        const core::WorkspaceLease<CountedWorkspace> lease;
        lease->buffer.assign(cap_doubles, 1.0);
    }
    {
        const core::WorkspaceLease<CountedWorkspace> lease;
        EXPECT_EQ(lease->buffer.size(), cap_doubles);  // at the cap: kept
        lease->buffer.assign(cap_doubles + 1, 1.0);
        const core::WorkspaceLease<CountedWorkspace> nested;
        EXPECT_NE(&*nested, &*lease);
        EXPECT_TRUE(nested->buffer.empty());
    }
    const core::WorkspaceLease<CountedWorkspace> lease;
    EXPECT_TRUE(lease->buffer.empty());  // above the cap: given back
    EXPECT_EQ(lease->buffer.capacity(), 0u);
}


// Every matrix of the viscous workspace counts towards its size, so that a
// workspace whose matrices together pass the cap is given back: the mass
// coupling, the elimination's copy of it, DIJ's storage and the assembly's
// line-ordered copy of DIJ, each alone.
TEST(WorkspaceReuse, EveryMatrixOfTheViscousWorkspaceCountsTowardsItsSize) {
    using Fill = void (*)(dorvo::ViscousWorkspace&);
    struct Case {
        const char* what;
        Fill fill;
    };
    constexpr std::size_t kDoubles = 1000;
    const Case cases[] = {
        {"mass coupling", [](dorvo::ViscousWorkspace& w) { w.newton.VM.values.reserve(kDoubles); }},
        {"elimination copy", [](dorvo::ViscousWorkspace& w) { w.blsolv.M.reserve(kDoubles); }},
        {"DIJ storage", [](dorvo::ViscousWorkspace& w) { w.dij.resize(10, 100); }},
        {"line-ordered DIJ", [](dorvo::ViscousWorkspace& w) { w.setbl.assembly.line_dij.reserve(kDoubles); }},
    };
    EXPECT_EQ(dorvo::workspace_bytes(dorvo::ViscousWorkspace{}), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dorvo::ViscousWorkspace w;
        c.fill(w);
        EXPECT_EQ(dorvo::workspace_bytes(w), kDoubles * sizeof(double));
    }
}

// A thread that ran a viscous call of 879 points keeps none of its matrices:
// together they pass the cap (the line-ordered copy of DIJ among them, without
// which they stay below it), so the lease gave them back. A call of 245 points
// keeps them for the next.
TEST(WorkspaceReuse, AViscousCallAboveTheCapLeavesItsThreadNoMatrices) {
    struct Case {
        std::uint32_t per_side;
        bool kept;
    };
    for (const Case c : {Case{440, false}, Case{123, true}}) {
        SCOPED_TRACE(c.per_side);
        std::thread([c] {
            const auto body = core::body_new(core::naca4_points(12, c.per_side));
            ASSERT_TRUE(body.has_value());
            dorvo::SolverConfig config;
            config.max_iterations = 1;
            ASSERT_TRUE(dorvo::solve_faithful(*body, 2.0, config).has_value());
            const core::WorkspaceLease<dorvo::ViscousWorkspace> lease;
            const dorvo::ViscousWorkspace& w = *lease;
            EXPECT_EQ(w.newton.VM.values.capacity() > 0, c.kept);
            // the elimination works on the system itself, so its copy may stay empty
            if (!c.kept) {
                EXPECT_EQ(w.blsolv.M.capacity(), 0u);
            }
            EXPECT_EQ(w.dij.size() > 0, c.kept);
            EXPECT_EQ(w.setbl.assembly.line_dij.capacity() > 0, c.kept);
        }).join();
    }
}

}  // namespace
