// The per-iteration set-up: march order on the first and later passes, the
// trailing-edge hand-over, the mass-implied edge velocities against a dense
// DIJ product, the size and contents of the Newton system, forced transition,
// and the trace lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "core/runtime/fault.hpp"
#include "dorvo/march.hpp"
#include "dorvo/setbl.hpp"
#include "support/fresh_workspace.hpp"
#include "support/scoped_env.hpp"
#include "support/text_count.hpp"
#include "support/viscous_fixture.hpp"

using kestrane::test::SwitchOn;
using kestrane::test::count_of;

namespace {

using kestrane::InternalFault;
using kestrane::coupling::NewtonSystem;
using kestrane::coupling::Vec3;
using namespace kestrane::dorvo;

// This compares bytes, not values, so the replayed marches must reproduce the set-up exactly,
// including signed zeros.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_stations(const std::vector<SideStation>& a, const std::vector<SideStation>& b, const char* side) {
    ASSERT_EQ(a.size(), b.size()) << side;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string where = std::string(side) + " " + std::to_string(i);
        EXPECT_TRUE(same_bits(a[i].ue, b[i].ue)) << where;
        EXPECT_TRUE(same_bits(a[i].theta, b[i].theta)) << where;
        EXPECT_TRUE(same_bits(a[i].dstar, b[i].dstar)) << where;
        EXPECT_TRUE(same_bits(a[i].mass, b[i].mass)) << where;
        EXPECT_TRUE(same_bits(a[i].ctau, b[i].ctau)) << where;
        EXPECT_TRUE(same_bits(a[i].ampl, b[i].ampl)) << where;
        EXPECT_TRUE(same_bits(a[i].dw, b[i].dw)) << where;
        EXPECT_EQ(a[i].is_laminar, b[i].is_laminar) << where;
        EXPECT_EQ(a[i].is_wake, b[i].is_wake) << where;
    }
}

// All single-section tests share the NACA 2412 fixture at 2 degrees.
const kestrane::testing::ViscousFixture& fixture() { return kestrane::testing::naca_viscous(2412, 2.0); }

// The xu and xl default to 1.0, which the forced-transition test shows leaves both sides without
// forced transition.
NewtonSystem run_setbl(ViscousState& s, std::uint64_t iteration, double xu = 1.0, double xl = 1.0) {
    const SolverConfig& c = fixture().config;
    return setbl(s, c.reynolds, c.ncrit, c.mach, iteration, xu, xl);
}

// The marches of one pass by hand, in the order the set-up runs them: the
// direct/inverse march incompressible, the mixed-mode march with Mach number
// squared msq.
void replay_pass(ViscousState& s, bool first, double msq = 0.0) {
    const SolverConfig& c = fixture().config;
    const double re = c.reynolds;
    // Each side's march sees the other side's trailing-edge triple as that
    // side stands at that moment.
    auto upper = [&] {
        // The side structures are rebuilt on each call. The lower march therefore sees the upper
        // trailing-edge triple as the upper march just left it, in the same order as in setbl.
        return MarchSide{1, s.stations_upper.size(), s.nbl_upper, s.iblte_upper,
                         trailing_edge_triple(s.stations_lower, s.iblte_lower), s.te_gap_normal};
    };
    auto lower = [&] {
        return MarchSide{2, s.stations_lower.size(), s.nbl_lower, s.iblte_lower,
                         trailing_edge_triple(s.stations_upper, s.iblte_upper), s.te_gap_normal};
    };
    const MarchFlow flow{re, c.ncrit, 1.0};
    // Only the first pass runs the direct/inverse march, and the mixed-mode march then starts from
    // its transition index.
    if (first) {
        auto r = mrchue(s.stations_upper, upper(), flow);
        s.itran_upper = r.itran;
        s.xi_transition_upper = r.xi_tr;
        s.te_forcing_upper = r.te_forcing;
        r = mrchue(s.stations_lower, lower(), flow);
        s.itran_lower = r.itran;
        s.xi_transition_lower = r.xi_tr;
        s.te_forcing_lower = r.te_forcing;
    }
    auto r = march_mixed_mode(s.stations_upper, upper(), s.itran_upper, flow, msq);
    s.itran_upper = r.itran;
    s.xi_transition_upper = r.xi_tr;
    s.te_forcing_upper = r.te_forcing;
    r = march_mixed_mode(s.stations_lower, lower(), s.itran_lower, flow, msq);
    s.itran_lower = r.itran;
    s.xi_transition_lower = r.xi_tr;
    s.te_forcing_lower = r.te_forcing;
    // The masses are recomputed only after both sides have marched, matching the state setbl
    // leaves behind.
    recompute_mass(s);
}

void expect_same_sides(const ViscousState& a, const ViscousState& b) {
    expect_same_stations(a.stations_upper, b.stations_upper, "upper");
    expect_same_stations(a.stations_lower, b.stations_lower, "lower");
    EXPECT_EQ(a.itran_upper, b.itran_upper);
    EXPECT_EQ(a.itran_lower, b.itran_lower);
    EXPECT_TRUE(same_bits(a.xi_transition_upper, b.xi_transition_upper));
    EXPECT_TRUE(same_bits(a.xi_transition_lower, b.xi_transition_lower));
    EXPECT_EQ(a.te_forcing_upper, b.te_forcing_upper);
    EXPECT_EQ(a.te_forcing_lower, b.te_forcing_lower);
}

TEST(SetblMarches, FirstPassRunsBothMarchesLaterPassesOnlyTheMixedOne) {
    ViscousState s = fixture().state();
    // A fresh fixture state has no boundary layer yet, so iteration 1 must take the first-pass
    // path.
    ASSERT_FALSE(s.bl_initialised);
    ViscousState replay = s;
    run_setbl(s, 1);
    EXPECT_TRUE(s.bl_initialised);
    replay_pass(replay, true);
    expect_same_sides(s, replay);

    // Second pass: the mixed-mode march alone, from the stored solution.
    ViscousState second = s;
    ViscousState replay2 = s;
    run_setbl(second, 2);
    EXPECT_TRUE(second.bl_initialised);
    replay_pass(replay2, false);
    expect_same_sides(second, replay2);
    // A second direct march would have started over from the similarity
    // estimate and moved the stations.
    ViscousState both = s;
    replay_pass(both, true);
    // It is enough that one of the two sampled stations differs to show the extra direct march
    // would change the result.
    EXPECT_FALSE(same_bits(both.stations_upper[5].theta, second.stations_upper[5].theta) &&
                 same_bits(both.stations_lower[s.iblte_lower + 3].theta,
                           second.stations_lower[s.iblte_lower + 3].theta));
}

TEST(SetblMarches, CompressiblePassesMarchMixedModeWithTheMachNumberOfTheNewtonSystem) {
    // With an incompressible mixed-mode march the compressible residuals of
    // the Newton system could never vanish: it gets Mach^2 of the assembly.
    // The first pass's direct/inverse march stays incompressible.
    const SolverConfig& c = fixture().config;
    const double mach = 0.3;
    ViscousState s = fixture().state();
    ViscousState replay = s;
    ViscousState incompressible = s;
    // Mach 0.3 gives msq 0.09 for the replay. The incompressible replay must then differ, proving
    // that the Mach number actually reaches the mixed-mode march.
    setbl(s, c.reynolds, c.ncrit, mach, 1, 1.0, 1.0);
    replay_pass(replay, true, mach * mach);
    replay_pass(incompressible, true, 0.0);
    expect_same_sides(s, replay);
    EXPECT_FALSE(same_bits(s.stations_upper[10].theta, incompressible.stations_upper[10].theta));

    ViscousState second = s;
    // The replay state already equals s after the first pass, so continuing it with a second pass
    // mirrors setbl's iteration 2.
    setbl(second, c.reynolds, c.ncrit, mach, 2, 1.0, 1.0);
    replay_pass(replay, false, mach * mach);
    expect_same_sides(second, replay);
}

TEST(SetblMarches, TrailingEdgeTripleAndItsDefault) {
    std::vector<SideStation> st(4);
    st[3].theta = 0.002;
    st[3].dstar = 0.005;
    st[3].ctau = 0.07;
    const TeTriple t = trailing_edge_triple(st, 3);
    EXPECT_EQ(t.theta, 0.002);
    EXPECT_EQ(t.dstar, 0.005);
    EXPECT_EQ(t.ctau, 0.07);
    // Index 4 is one past the end of a four-station side and 9 lies further out. Both give zero
    // thickness and a ctau of 0.03.
    for (std::size_t iblte : {4u, 9u}) {
        const TeTriple d = trailing_edge_triple(st, iblte);
        EXPECT_EQ(d.theta, 0.0);
        EXPECT_EQ(d.dstar, 0.0);
        EXPECT_EQ(d.ctau, 0.03);
    }
    EXPECT_EQ(trailing_edge_triple(std::vector<SideStation>{}, 0).ctau, 0.03);
}

// Dense reference of the mass-implied edge velocities: one signed mass per DIJ column.
void dense_mass_ue(const ViscousState& s, std::vector<double>& up, std::vector<double>& lo) {
    Eigen::VectorXd m = Eigen::VectorXd::Zero(s.dij.cols());
    for (std::size_t i = 1; i < s.nbl_upper; ++i)
        m[s.stations_upper[i].panel] += s.stations_upper[i].dstar * s.stations_upper[i].ue;
    for (std::size_t k = 1; k < s.nbl_lower; ++k)
        m[s.stations_lower[k].panel] -= s.stations_lower[k].dstar * s.stations_lower[k].ue;
    const Eigen::VectorXd d = s.dij * m;
    up.assign(s.nbl_upper, 0.0);
    lo.assign(s.nbl_lower, 0.0);
    up[0] = s.stations_upper[0].ue;
    lo[0] = s.stations_lower[0].ue;
    for (std::size_t i = 1; i < s.nbl_upper; ++i) up[i] = s.stations_upper[i].ue_inv - d[s.stations_upper[i].panel];
    for (std::size_t k = 1; k < s.nbl_lower; ++k) lo[k] = s.stations_lower[k].ue_inv + d[s.stations_lower[k].panel];
}

TEST(SetblMassUe, AgreesWithADenseProductAndChangesNothing) {
    ViscousState s = fixture().state();
    run_setbl(s, 1);
    // The snapshot lets the test show that mass_implied_ue only reads the state.
    const ViscousState before = s;
    const MassImpliedUe r = mass_implied_ue(s, s.nbl_upper, s.nbl_lower);
    expect_same_stations(s.stations_upper, before.stations_upper, "upper");
    expect_same_stations(s.stations_lower, before.stations_lower, "lower");

    std::vector<double> up, lo;
    dense_mass_ue(s, up, lo);
    ASSERT_EQ(r.upper.size(), s.nbl_upper);
    ASSERT_EQ(r.lower.size(), s.nbl_lower);
    EXPECT_EQ(r.upper[0], s.stations_upper[0].ue);
    EXPECT_EQ(r.lower[0], s.stations_lower[0].ue);
    // A tolerance rather than bit equality, since the dense product may sum in another order.
    for (std::size_t i = 1; i < s.nbl_upper; ++i) EXPECT_NEAR(r.upper[i], up[i], 1e-11) << i;
    for (std::size_t k = 1; k < s.nbl_lower; ++k) EXPECT_NEAR(r.lower[k], lo[k], 1e-11) << k;

    // The upper side's wake copies are no sources.
    ViscousState w = s;
    // Huge values beyond nbl_upper would shift every result if those stations were counted as
    // sources. The exact equality below shows they are not.
    for (std::size_t i = w.nbl_upper; i < w.stations_upper.size(); ++i) {
        w.stations_upper[i].dstar = 1e3;
        w.stations_upper[i].ue = 1e3;
    }
    const MassImpliedUe rw = mass_implied_ue(w, w.nbl_upper, w.nbl_lower);
    EXPECT_EQ(rw.upper, r.upper);
    EXPECT_EQ(rw.lower, r.lower);

    // An upper count beyond the stored stations is rejected with an InternalFault rather than read
    // out of range.
    EXPECT_THROW(mass_implied_ue(s, s.stations_upper.size() + 1, 1), InternalFault);
}

TEST(SetblSystem, SizedForTheCountsWithFiniteStagnationSensitivities) {
    ViscousState s;
    s.nbl_upper = 40;
    s.nbl_lower = 70;
    s.iblte_upper = 39;
    s.iblte_lower = 50;
    s.te_gap_normal = 0.0025;
    s.stagnation_arc_d_gamma_ist = std::numeric_limits<double>::quiet_NaN();
    s.stagnation_arc_d_gamma_next = -std::numeric_limits<double>::infinity();
    const NewtonSystem sys = sized_newton_system(s);
    // The line count is (40 - 1) + (70 - 1) = 108. Arrays carry one more entry, 109, because lines
    // are indexed from 1.
    EXPECT_EQ(sys.line_count, 108u);
    for (std::size_t size : {sys.VA.size(), sys.VB.size(), sys.VDEL.residual.size(), sys.VDEL.operating.size(),
                             sys.vti.size(), sys.vs1_dstar.size(), sys.vs1_ue.size(), sys.vs2_dstar.size(),
                             sys.vs2_ue.size(), sys.vs1_xi.size(), sys.vs2_xi.size()})
        EXPECT_EQ(size, 109u);
    EXPECT_EQ(sys.VM.size, 109u);
    // VM holds three values for every pair of the 109 indices.
    EXPECT_EQ(sys.VM.values.size(), 3u * 109u * 109u);
    for (double v : sys.vti) EXPECT_EQ(v, 1.0);
    EXPECT_EQ(sys.xi_te_sum, 1.0);
    EXPECT_FALSE(sys.xforced_upper.has_value());
    EXPECT_FALSE(sys.xforced_lower.has_value());
    EXPECT_EQ(sys.nbl_upper, 40u);
    EXPECT_EQ(sys.nbl_lower, 70u);
    EXPECT_EQ(sys.iblte_upper, 39u);
    EXPECT_EQ(sys.iblte_lower, 50u);
    EXPECT_EQ(sys.te_gap_normal, 0.0025);
    // Non-finite stagnation sensitivities enter the system as zero, while the state keeps its NaN.
    // Finite values such as 0.125 and -0.5 pass through unchanged.
    EXPECT_EQ(sys.stagnation_arc_d_gamma_ist, 0.0);
    EXPECT_EQ(sys.stagnation_arc_d_gamma_next, 0.0);
    EXPECT_TRUE(std::isnan(s.stagnation_arc_d_gamma_ist));

    s.stagnation_arc_d_gamma_ist = 0.125;
    s.stagnation_arc_d_gamma_next = -0.5;
    const NewtonSystem sys2 = sized_newton_system(s);
    EXPECT_EQ(sys2.stagnation_arc_d_gamma_ist, 0.125);
    EXPECT_EQ(sys2.stagnation_arc_d_gamma_next, -0.5);

    ViscousState empty;
    // A default state has no stations, and sizing a system for it throws.
    EXPECT_THROW(sized_newton_system(empty), InternalFault);
}

TEST(SetblSystem, AssembledSystemOnNacaSectionsIsFiniteAndConsistent) {
    for (const auto& c : kestrane::testing::kViscousCases) {
        SCOPED_TRACE(std::to_string(c.designation) + " at " + std::to_string(c.alpha_deg));
        const auto& f = kestrane::testing::naca_viscous(c.designation, c.alpha_deg);
        ViscousState s = f.state();
        const NewtonSystem sys = setbl(s, f.config.reynolds, f.config.ncrit, f.config.mach, 1, 1.0, 1.0);
        // There is one Newton line per station after the stagnation station on each side.
        const std::size_t lines = (s.nbl_upper - 1) + (s.nbl_lower - 1);
        ASSERT_EQ(sys.line_count, lines);
        ASSERT_EQ(sys.VA.size(), lines + 1);
        ASSERT_EQ(sys.VM.size, lines + 1);
        EXPECT_EQ(sys.nbl_upper, s.nbl_upper);
        EXPECT_EQ(sys.iblte_lower, s.iblte_lower);
        for (std::size_t iv = 1; iv <= lines; ++iv) {
            for (std::size_t k = 0; k < 3; ++k) {
                ASSERT_TRUE(std::isfinite(sys.VDEL.residual[iv][k])) << iv;
                EXPECT_EQ(sys.VDEL.operating[iv][k], 0.0) << iv;
                for (std::size_t j = 0; j < 3; ++j) {
                    ASSERT_TRUE(std::isfinite(sys.VA[iv][k][j]) && std::isfinite(sys.VB[iv][k][j])) << iv;
                }
            }
            // The sign is +1 on upper lines (iv below nbl_upper) and -1 on lower lines, matching
            // the signed masses of the dense reference.
            EXPECT_EQ(sys.vti[iv], iv < s.nbl_upper ? 1.0 : -1.0) << iv;
        }
        for (double v : sys.VM.values) ASSERT_TRUE(std::isfinite(v));
        EXPECT_FALSE(sys.xforced_upper.has_value());
        EXPECT_FALSE(sys.xforced_lower.has_value());

        // The forced change of station 1 is its edge velocity less the mass-implied one.
        std::vector<double> up, lo;
        dense_mass_ue(s, up, lo);
        EXPECT_NEAR(sys.due_le_upper, s.stations_upper[1].ue - up[1], 1e-11);
        EXPECT_NEAR(sys.due_le_lower, s.stations_lower[1].ue - lo[1], 1e-11);
    }
}

// A system kept from an earlier pass keeps its storage; whatever it holds,
// the assembled system is that of a fresh record.
TEST(SetblSystem, ReusedSystemAssemblesAsAFreshOne) {
    const auto& f = fixture();
    ViscousState fresh_state = f.state();
    const NewtonSystem fresh = run_setbl(fresh_state, 1);
    ViscousState s = f.state();
    NewtonSystem reused = sized_newton_system(s);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Poisoning the reused storage with NaN means any entry that setbl_into fails to overwrite
    // would show up in the byte and value comparisons below.
    std::fill(reused.VM.values.begin(), reused.VM.values.end(), nan);
    for (auto& b : reused.VA) b[0] = {nan, nan, nan};
    for (auto& v : reused.vs2_xi) v = {nan, nan, nan};
    reused.vti.assign(reused.vti.size(), nan);
    const SolverConfig& c = f.config;
    std::vector<kestrane::bl::BlStation> upper, lower;
    SetblWorkspace workspace;
    // Only reynolds, ncrit and mach are named, so the other conditions take their defaults. fresh,
    // built by run_setbl at iteration 1 with xu and xl of 1.0, is expected to match.
    setbl_into(s, SetblConditions{.reynolds = c.reynolds, .ncrit = c.ncrit, .mach = c.mach}, reused, upper, lower,
               workspace);
    ASSERT_EQ(reused.VM.values.size(), fresh.VM.values.size());
    EXPECT_EQ(std::memcmp(reused.VM.values.data(), fresh.VM.values.data(), fresh.VM.values.size() * sizeof(double)), 0);
    for (std::size_t iv = 0; iv <= fresh.line_count; ++iv) {
        EXPECT_EQ(reused.VA[iv], fresh.VA[iv]) << iv;
        EXPECT_EQ(reused.vs2_xi[iv], fresh.vs2_xi[iv]) << iv;
        EXPECT_EQ(reused.vti[iv], fresh.vti[iv]) << iv;
        EXPECT_EQ(reused.VDEL.residual[iv], fresh.VDEL.residual[iv]) << iv;
    }
}

TEST(SetblSystem, ForcedTransitionOnlyBelowTheFreeTransitionBound) {
    struct Case {
        double xu, xl;
        bool upper_present, lower_present;
    };
    // The cases put the bound between 0.9999999989, which forces transition, and 0.999999999,
    // which does not. A value of 1.0 forces nothing, and 0.5 or 0.9 force.
    const Case cases[] = {{1.0, 1.0, false, false}, {0.999999999, 0.5, false, true}, {0.9, 0.9999999989, true, true}};
    for (const Case& c : cases) {
        ViscousState s = fixture().state();
        const NewtonSystem sys = run_setbl(s, 1, c.xu, c.xl);
        EXPECT_EQ(sys.xforced_upper.has_value(), c.upper_present) << c.xu;
        EXPECT_EQ(sys.xforced_lower.has_value(), c.lower_present) << c.xl;
        if (c.upper_present) {
            EXPECT_EQ(*sys.xforced_upper, forced_transition_xi(s.stations_upper, s.nbl_upper, s.iblte_upper, c.xu));
            // A forced upper transition must lie ahead of the trailing-edge station.
            EXPECT_LT(*sys.xforced_upper, s.stations_upper[s.iblte_upper].xi);
        }
        if (c.lower_present) {
            EXPECT_EQ(*sys.xforced_lower, forced_transition_xi(s.stations_lower, s.nbl_lower, s.iblte_lower, c.xl));
        }
    }
}

TEST(SetblTrace, LinesAppearWhereTheyShouldAndChangeNoResult) {
    ViscousState quiet = fixture().state();
    const NewtonSystem q1 = run_setbl(quiet, 1);
    // Both passes run on the same state, so the second is a true iteration 2.
    const NewtonSystem q2 = run_setbl(quiet, 2);

    ViscousState loud = fixture().state();
    std::string err1, err2;
    NewtonSystem l1, l2;
    {
        // The switches are scoped to this block, so later tests run with tracing off again.
        SwitchOn a("KESTRANE_SETBL_DEBUG"), b("KESTRANE_SETBL_HANDOFF_DEBUG");
        testing::internal::CaptureStderr();
        l1 = run_setbl(loud, 1);
        err1 = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        l2 = run_setbl(loud, 2);
        err2 = testing::internal::GetCapturedStderr();
    }
    // The traced run must leave the same stations and residuals as the quiet one, so tracing
    // changes no result.
    expect_same_sides(quiet, loud);
    for (std::size_t iv = 1; iv <= q2.line_count; ++iv)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(q2.VDEL.residual[iv][k], l2.VDEL.residual[iv][k]));

    // The hand-over lines come once, for the last three upper surface stations.
    EXPECT_EQ(count_of(err1, "[SETBL AFTER MRCHUE] upper["), 3u);
    EXPECT_NE(err1.find("[SETBL AFTER MRCHUE] upper[" + std::to_string(loud.nbl_upper - 1) + "] panel=0 x="),
              std::string::npos);
    EXPECT_EQ(count_of(err2, "[SETBL AFTER MRCHUE]"), 0u);

    // The station-record lines of every pass; the stagnation station's node
    // prints as 2^64 - 1.
    for (const auto& [err, iter] : {std::pair{err1, 1}, std::pair{err2, 2}}) {
        const std::string it = "iter=" + std::to_string(iter);
        EXPECT_NE(err.find("[SETBL DEBUG] " + it + " upper[0] panel=18446744073709551615 x=0.000000e0 u=1.000000e-9"),
                  std::string::npos);
        // The per-pass counts are fixed, so both iterations must print the same number of each
        // kind of trace line.
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " upper["), 6u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " lower["), 6u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG EXACT] " + it + " upper["), 6u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG EXACT TAIL] " + it + " upper["), 6u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " upper_transition["), 4u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " lower_tail["), 5u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " lower_mid["), 5u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " upper_mass_ue["), 6u);
        EXPECT_EQ(count_of(err, "[SETBL DEBUG] " + it + " lower_mass_ue["), 6u);
        EXPECT_NE(err.find("[SETBL DEBUG] " + it + " upper_mass_ue[0] ue=0.000000e0\n"), std::string::npos);
    }
    EXPECT_NE(err1.find(" wake=false turb=false\n"), std::string::npos);
    // One first-pass line must name lower_tail station 60.
    EXPECT_NE(err1.find(" lower_tail[60] "), std::string::npos);
}

// A pass's conditions come from the solver's configuration, its effective
// Reynolds number, the pass and the guard's options, each in its own field.
TEST(SetblConditions, EachFieldComesFromItsOwnSource) {
    struct Case {
        double ncrit, mach, xstrip_upper, xstrip_lower, re_eff;
        std::uint64_t iteration;
        MarchOptions march;
    };
    // The two cases differ in every field, so a field copied from the wrong source would fail at
    // least one comparison.
    const Case cases[] = {
        {9.0, 0.3, 0.25, 0.75, 2.5e6, 7, {true, false}},
        {4.5, 0.0, 1.0, 0.125, 8e5, 1, {false, true}},
    };
    for (const Case& c : cases) {
        SolverConfig config;
        config.reynolds = 1.0;  // the pass's effective number is the one that counts
        config.ncrit = c.ncrit;
        config.mach = c.mach;
        config.xstrip_upper = c.xstrip_upper;
        config.xstrip_lower = c.xstrip_lower;
        const SetblConditions got = setbl_conditions(config, c.re_eff, c.iteration, c.march);
        EXPECT_EQ(got.reynolds, c.re_eff);
        EXPECT_EQ(got.ncrit, c.ncrit);
        EXPECT_EQ(got.mach, c.mach);
        EXPECT_EQ(got.iteration, c.iteration);
        EXPECT_EQ(got.xstrip_upper, c.xstrip_upper);
        EXPECT_EQ(got.xstrip_lower, c.xstrip_lower);
        EXPECT_EQ(got.march.own_hk_reference_on_return, c.march.own_hk_reference_on_return);
        EXPECT_EQ(got.march.hold_transition, c.march.hold_transition);
    }
}

}  // namespace
