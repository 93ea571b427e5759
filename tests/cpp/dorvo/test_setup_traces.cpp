// Trace lines of the set-up, the stagnation-point move and the edge velocity
// from the mass defect; traces never change a result.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/diag.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/viscous_setup.hpp"
#include "support/scoped_env.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

using kestrane::test::ScopedEnv;

// Splits text at each newline with getline, so a final newline adds no empty entry: "a\nb\n" gives
// two lines and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Counts lines that start with prefix; rfind from position 0 can only match at the start, so this
// is a starts-with test.
std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t c = 0;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) ++c;
    return c;
}

TEST(SetupTraces, InitialLiftLineOncePerSolve) {
    const kestrane::test::AllSwitchesOff switches_off;  // no other switch may add lines to the captured traces
    const SolverConfig config;
    // Two states built from the same input, so the traced and the untraced set-up start from equal
    // data and their results can be compared exactly.
    auto quiet = init_viscous_state(core::naca4_points(12, 60), 4.0, config);
    auto loud = init_viscous_state(core::naca4_points(12, 60), 4.0, config);
    ASSERT_TRUE(quiet && loud);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(viscal_setup(quiet->state, quiet->setup, config));
    // Without the switch the set-up must write nothing at all to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::string text;
    {
        ScopedEnv env("KESTRANE_CL_DEBUG", "");
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(viscal_setup(loud->state, loud->setup, config));
        text = ::testing::internal::GetCapturedStderr();
    }
    const ViscousState& s = loud->state;
    // Recomputes cl and cm from the traced state's geometry, inviscid speeds and alpha, so the
    // expected line carries the same six-digit exponent values the trace prints.
    const LiftMoment lm = compute_cl_cm(s.x, s.y, s.q_inv, s.alpha);
    EXPECT_EQ(text, "[CL DEBUG] initial inviscid cl=" + core::fmt_e(lm.cl, 6) + " cm=" + core::fmt_e(lm.cm, 6) + "\n");
    // Exact equality with the untraced run shows the trace changed no result, neither cl nor a
    // lower-side station's theta.
    EXPECT_EQ(s.cl, quiet->state.cl);
    EXPECT_EQ(s.stations_lower[7].theta, quiet->state.stations_lower[7].theta);
}

TEST(SetupTraces, StagnationMovePhases) {
    const ViscousState& base = testing::naca_viscous(2412, 2.0).state();
    // The test expects trace lines below even though the variable's value is "0".
    ScopedEnv env("KESTRANE_STMOVE_DEBUG", "0");

    ViscousState same = base;
    ::testing::internal::CaptureStderr();
    stmove(same);
    const auto a = lines_of(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(count_prefix(a, "[STMOVE DEBUG] phase=before_stfind old_ist="), 1u);
    EXPECT_EQ(count_prefix(a, "[STMOVE DEBUG] phase=after_stfind old_ist="), 1u);
    EXPECT_EQ(count_prefix(a, "[STMOVE DEBUG] phase=after_xicalc old_ist="), 1u);
    // With the stagnation point unchanged no shift happens, so only the first three phases are
    // written.
    EXPECT_EQ(count_prefix(a, "[STMOVE DEBUG] phase=after_shift"), 0u);

    ViscousState moved = base;
    // A small positive gamma at ist + 1 makes the stagnation point move; the head line below
    // expects old_ist one above base.ist and new_ist two above, so the trace prints the index one
    // higher than the field.
    moved.gamma[moved.ist + 1] = 1e-3;
    ::testing::internal::CaptureStderr();
    stmove(moved);
    const auto b = lines_of(::testing::internal::GetCapturedStderr());
    for (const char* phase : {"before_stfind", "after_stfind", "after_xicalc", "after_shift", "after_mass"})
        EXPECT_EQ(count_prefix(b, std::string("[STMOVE DEBUG] phase=") + phase + " old_ist="), 1u) << phase;
    const std::string head = "[STMOVE DEBUG] phase=after_mass old_ist=" + std::to_string(base.ist + 1) +
                             " new_ist=" + std::to_string(base.ist + 2) +
                             " nbl_upper=" + std::to_string(moved.nbl_upper) +
                             " iblte_upper=" + std::to_string(moved.iblte_upper) +
                             " nbl_lower=" + std::to_string(moved.nbl_lower) +
                             " iblte_lower=" + std::to_string(moved.iblte_lower);
    EXPECT_EQ(count_prefix(b, head), 1u);
    // per side: stations 1 .. 5 and the last six up to nbl - 1
    EXPECT_EQ(count_prefix(b, "[STMOVE DEBUG] phase=after_mass upper ibl="), 11u);
    EXPECT_EQ(count_prefix(b, "[STMOVE DEBUG] phase=after_mass lower ibl="), 11u);
    // Vector index 2 is printed as ibl=3: station numbers in the trace are one above the vector
    // index.
    const SideStation& st = moved.stations_upper[2];
    const std::string line = std::string("[STMOVE DEBUG] phase=after_mass upper ibl=3 panel=") +
                             std::to_string(st.panel) + " x=" + core::fmt_e(st.x, 8) +
                             " uinv=" + core::fmt_e(st.ue_inv, 8) + " uedg=" + core::fmt_e(st.ue, 8) +
                             " theta=" + core::fmt_e(st.theta, 8) + " dstr=" + core::fmt_e(st.dstar, 8) +
                             " mass=" + core::fmt_e(st.mass, 8) + " dw=" + core::fmt_e(st.dw, 8) +
                             " wake=false lam=" + (st.is_laminar ? "true" : "false") +
                             " turb=" + (st.is_turbulent ? "true" : "false");
    EXPECT_EQ(count_prefix(b, line), 1u) << line;
    // The trailing space stops the prefix from also matching a longer number, such as ibl=120 when
    // nbl_lower is 12.
    const std::string last = "[STMOVE DEBUG] phase=after_mass lower ibl=" + std::to_string(moved.nbl_lower) + " ";
    EXPECT_EQ(count_prefix(b, last), 1u);
}

// One row of a 150 by 150 zero matrix holds three couplings, to panels 3, 140 and 149, whose
// contributions are 0.005, -2e-6 and -0.025, giving 1.25 + 0.005 - 0.000002 - 0.025 = 1.229998.
TEST(SetupTraces, UesetStateAndDetailLines) {
    inviscid::DijMatrix dij = inviscid::DijMatrix::Zero(150, 150);
    dij(0, 3) = 0.5;
    dij(0, 140) = 2e-6;
    dij(0, 149) = 0.25;
    const std::vector<UesetSource> src{{1.0, 3, 0.01}, {-1.0, 140, 1.0}, {-1.0, 149, 0.1}};
    std::string text;
    double ue = 0.0;
    {
        ScopedEnv state("KESTRANE_UESET_STATE_DEBUG", "");
        ScopedEnv detail("KESTRANE_UESET_DETAIL_DEBUG", "");
        ::testing::internal::CaptureStderr();
        // Panel 140 falls below 145 and is reported as lower_airfoil, panel 149 at or above it as
        // lower_wake.
        ue = ueset(1.25, 0, -1.0, 145, src, dij);
        ueset(1.25, 5, -1.0, 145, src, dij);  // not one of the traced nodes
        text = ::testing::internal::GetCapturedStderr();
    }
    double sum = 0.0;
    // Exact equality needs each term formed as the same product and added in source order.
    sum += 1.0 * 1.0 * 0.5 * 0.01;
    sum += 1.0 * -1.0 * 2e-6 * 1.0;
    sum += 1.0 * -1.0 * 0.25 * 0.1;
    EXPECT_EQ(ue, 1.25 + sum);
    const auto l = lines_of(text);
    // One state line and two detail lines are expected; the lower-airfoil source has no detail
    // line here.
    ASSERT_EQ(l.size(), 3u) << text;
    EXPECT_EQ(l[0], "[STATE UESET] panel=0 vti=-1 uinv=" + core::fmt_e(1.25, 8) + " upper=" + core::fmt_e(0.005, 8) +
                        " lower_airfoil=" + core::fmt_e(-2e-6, 8) + " lower_wake=" + core::fmt_e(-0.025, 8) +
                        " uedg=" + core::fmt_e(ue, 8));
    // The upper detail line prints with 12 digits, the wake detail line below with 8.
    EXPECT_EQ(l[1], "[STATE UESET DETAIL UPPER] panel=0 other_panel=3 dij=" + core::fmt_e(0.5, 12) +
                        " mass=" + core::fmt_e(0.01, 12) + " contrib=" + core::fmt_e(0.005, 12));
    EXPECT_EQ(l[2], "[STATE UESET DETAIL WAKE] panel=0 other_panel=149 dij=" + core::fmt_e(0.25, 8) +
                        " mass=" + core::fmt_e(0.1, 8) + " contrib=" + core::fmt_e(-0.025, 8));
}

}  // namespace
}  // namespace kestrane::dorvo
