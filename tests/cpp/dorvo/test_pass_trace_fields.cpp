// Trace lines of one Newton pass field by field: each line rebuilt from the
// values it reports (station records, Newton system, solution, updated
// state), its station or line window; every write a run of whole lines, and
// no line lost or mixed when passes run on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime/diag.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/update.hpp"
#include "support/fresh_workspace.hpp"
#include "support/scoped_env.hpp"
#include "support/viscous_fixture.hpp"

namespace kestrane::dorvo {
namespace {

using core::fmt_e;

// Environment variables that Switches sets for a pass; each name selects one family of trace lines
// whose prefix the tests below look for.
const char* const kPassSwitches[] = {
    "KESTRANE_SETBL_DEBUG",  "KESTRANE_RAW_RES_DEBUG",     "KESTRANE_TRANS_DEBUG",  "KESTRANE_NEWTON_DEBUG",
    "KESTRANE_TESYS_DEBUG",  "KESTRANE_DUE_DEBUG",         "KESTRANE_SOLVE_DEBUG",  "KESTRANE_FINAL_DELTA_DEBUG",
    "KESTRANE_UPDATE_DEBUG", "KESTRANE_WAKE_MARCH_DEBUG",  "KESTRANE_BLDIF_DEBUG",  "KESTRANE_TRANSITION_BRANCH_DEBUG"};

// Switches on for the life of the object.
struct Switches {
    // A deque, because emplace_back on it never moves the ScopedEnv objects already stored, so
    // each one stays where it was built for the whole life of the Switches.
    std::deque<kestrane::test::ScopedEnv> on;
    Switches() {
        // Each name in kPassSwitches gets one ScopedEnv with the value "0", built in list order.
        for (const char* s : kPassSwitches) on.emplace_back(s, "0");
    }
};

// One Newton pass of the NACA 2412 set-up at 2 degrees: the state after the
// assembly, the station records it was assembled from, the system, the
// solution and the state after the update.
struct Pass {
    // Copied from updated right after setbl_into, so it keeps the state as the assembly left it,
    // before newton_update changes updated.
    ViscousState assembled;
    std::vector<bl::BlStation> upper, lower;
    coupling::NewtonSystem system;
    NewtonSolution solution;
    // Starts as the fixture's state, is assembled in place by setbl_into and is then changed by
    // newton_update.
    ViscousState updated;
    UpdateSummary summary;
};

// Builds a fresh Pass on every call from the shared fixture, so repeated calls (the quiet run, the
// socket run, the two threads) can be compared with each other and with the traced one.
Pass run_pass() {
    const testing::ViscousFixture& f = testing::naca_viscous(2412, 2.0);
    Pass p;
    p.updated = f.state();
    const double re = f.config.reynolds;
    // Fills system and the upper and lower station records from the state and may change the state
    // too, which is why assembled is copied only after this call.
    setbl_into(p.updated, re, f.config.ncrit, 0.0, 1, 1.0, 1.0, p.system, p.upper, p.lower);
    p.assembled = p.updated;
    p.solution = blsolv(p.system);
    // newton_update gets copies of the station records, so p.upper and p.lower keep the records as
    // assembled, which the expected trace lines are rebuilt from.
    std::vector<bl::BlStation> up = p.upper, lo = p.lower;
    p.summary = newton_update(p.updated, p.solution, 0.0, re, up, lo);
    return p;
}

// The pass with every switch of the list on, and what it wrote.
struct TracedPass {
    Pass pass;
    std::string text;
};

// Every test shares this one traced pass, so the switches are set and standard error is captured
// only once per process.
const TracedPass& traced_pass() {
    // A function-local static initialised by a lambda: the language runs the lambda once, on first
    // use, even when several threads call traced_pass at the same time.
    static const TracedPass t = [] {
        TracedPass r;
        Switches on;
        ::testing::internal::CaptureStderr();
        r.pass = run_pass();
        // The Switches object is still alive here and is destroyed when the lambda returns, after
        // the text has been taken.
        r.text = ::testing::internal::GetCapturedStderr();
        return r;
    }();
    return t;
}

// Splits text at line breaks and drops the breaks; a last line without a break is kept, and empty
// text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Keeps, in their original order, the lines whose first characters are prefix; rfind with position
// 0 can only match at the start.
std::vector<std::string> starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(text))
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// Formats the three parts of a Vec3 as "[a, b, c]" with fmt_e at the given digit count, the form
// the traces use for vectors.
std::string vec3_e(const coupling::Vec3& v, int digits) {
    return "[" + fmt_e(v[0], digits) + ", " + fmt_e(v[1], digits) + ", " + fmt_e(v[2], digits) + "]";
}

// Prints a panel index as unsigned 64-bit, so a negative index such as -1 shows as
// 18446744073709551615.
std::string node(std::int64_t panel) { return std::to_string(static_cast<std::uint64_t>(panel)); }

// Flags appear in the traces as the words true and false, not as 1 and 0.
const char* tf(bool v) { return v ? "true" : "false"; }

TEST(PassTraceFields, TrailingEdgeJunctionLine) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    // The trailing-edge station index of each side, taken from the system; the first wake station
    // follows the lower trailing edge.
    const std::size_t ite_u = p.system.iblte_upper, ite_l = p.system.iblte_lower;
    const bl::BlStation& u = p.upper[ite_u];
    const bl::BlStation& l = p.lower[ite_l];
    // The first wake station is the lower record just after the lower trailing edge.
    const bl::BlStation& w = p.lower[ite_l + 1];
    // the junction combines the two trailing-edge stations: momentum
    // thicknesses add, ctau is their theta-weighted mean
    const auto te = tesys_te_state(p.system, p.upper, p.lower);
    ASSERT_TRUE(te.has_value());
    // Exact equality on purpose: theta_u + theta_l is a single rounded addition, so it can be
    // required to match tte bit for bit.
    EXPECT_EQ(te->tte, u.theta + l.theta);
    EXPECT_NEAR(te->cte, (u.ctau * u.theta + l.ctau * l.theta) / (u.theta + l.theta), 1e-15);
    // If cte and tte were close, a trace that swapped them would still pass the string check, so
    // the fixture has to keep them at least 1e-3 apart.
    ASSERT_GT(std::fabs(te->cte - te->tte), 1e-3) << "the fixture must tell cte from tte";
    // The Newton line of the junction: the upper lines come first, then lower station ite_l is
    // counted on from nbl_upper.
    const std::size_t line = p.system.nbl_upper + ite_l;
    // The base changes are the junction values minus the first wake station's values, with dte
    // compared against the wake's dstar plus its gap dw.
    const coupling::Vec3 base{te->cte - w.ctau, te->tte - w.theta, te->dte - (w.dstar + w.dw)};
    const std::string want =
        "[TESYS DEBUG] iv=" + std::to_string(line) + " wake_ibl=" + std::to_string(ite_l + 1) +
        " upper_te(ctau=" + fmt_e(u.ctau, 12) + ", theta=" + fmt_e(u.theta, 12) + ", dstar=" + fmt_e(u.dstar, 12) +
        ", u=" + fmt_e(u.ue, 12) + ") lower_te(ctau=" + fmt_e(l.ctau, 12) + ", theta=" + fmt_e(l.theta, 12) +
        ", dstar=" + fmt_e(l.dstar, 12) + ", u=" + fmt_e(l.ue, 12) + ") wake(ctau=" + fmt_e(w.ctau, 12) +
        ", theta=" + fmt_e(w.theta, 12) + ", dstar=" + fmt_e(w.dstar, 12) + ", dw=" + fmt_e(w.dw, 12) +
        ", u=" + fmt_e(w.ue, 12) + ") cte=" + fmt_e(te->cte, 12) + " tte=" + fmt_e(te->tte, 12) +
        " dte=" + fmt_e(te->dte, 12) + " base_vdel=" + vec3_e(base, 12);
    const auto got = starting(t.text, "[TESYS DEBUG]");
    // The junction line must be written exactly once per pass.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], want);
}

TEST(PassTraceFields, StationRecordLinesAndTheirWindows) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    // Builds the shared front of a station-record line: tag, iteration 1, side name and index,
    // panel, then xi, ue, theta, dstar and mass at d digits.
    auto head = [](const char* tag, const char* name, std::size_t i, const bl::BlStation& b, int d) {
        return std::string(tag) + " iter=1 " + name + "[" + std::to_string(i) + "] panel=" + node(b.panel) +
               " x=" + fmt_e(b.xi, d) + " u=" + fmt_e(b.ue, d) + " theta=" + fmt_e(b.theta, d) +
               " dstar=" + fmt_e(b.dstar, d) + " mass=" + fmt_e(b.mass, d);
    };
    // The shared end: ampl and ctau, followed by the wake and turbulent flags only for the lines
    // that carry them.
    auto tail = [](const bl::BlStation& b, int d, bool with_flags) {
        return " ampl=" + fmt_e(b.ampl, d) + " ctau=" + fmt_e(b.ctau, d) +
               (with_flags ? std::string(" wake=") + tf(b.is_wake) + " turb=" + tf(b.is_turbulent) : "");
    };
    std::vector<std::string> want;
    // The expected lines follow the order of the whole trace: six-digit upper 0..5 and lower 0..5,
    // twelve-digit upper 0..5, the last six upper stations, the transition window, the lower
    // windows and the mass-implied velocities.
    for (std::size_t i = 0; i <= 5; ++i)
        want.push_back(head("[SETBL DEBUG]", "upper", i, p.upper[i], 6) + tail(p.upper[i], 6, true));
    for (std::size_t i = 0; i <= 5; ++i)
        want.push_back(head("[SETBL DEBUG]", "lower", i, p.lower[i], 6) + tail(p.lower[i], 6, true));
    for (std::size_t i = 0; i <= 5; ++i)
        want.push_back(head("[SETBL DEBUG EXACT]", "upper", i, p.upper[i], 12) + tail(p.upper[i], 12, false));
    // The last six upper records; their dw is read from the assembled state, not from the station
    // record.
    for (std::size_t i = p.upper.size() - 6; i < p.upper.size(); ++i)
        want.push_back(head("[SETBL DEBUG EXACT TAIL]", "upper", i, p.upper[i], 12) + " dw=" +
                       fmt_e(p.assembled.stations_upper[i].dw, 12) + tail(p.upper[i], 12, false));
    // Upper stations 28 to 31 make a fixed window written under the upper_transition name.
    for (std::size_t i = 28; i <= 31; ++i)
        want.push_back(head("[SETBL DEBUG]", "upper_transition", i, p.upper[i], 6) + tail(p.upper[i], 6, true));
    // The lower window lines put dw between the front and the end of the line and take it from the
    // station record itself.
    auto lower_line = [&](const char* name, std::size_t i) {
        return head("[SETBL DEBUG]", name, i, p.lower[i], 6) + " dw=" + fmt_e(p.lower[i].dw, 6) +
               tail(p.lower[i], 6, true);
    };
    // The window at 60..64 is written before the one at 54..58, so the expected list keeps that
    // order.
    for (std::size_t i = 60; i <= 64; ++i) want.push_back(lower_line("lower_tail", i));
    for (std::size_t i = 54; i <= 58; ++i) want.push_back(lower_line("lower_mid", i));
    // The mass-implied edge velocities are recomputed from the assembled state, with the record
    // counts as the station counts.
    const MassImpliedUe mass_ue = mass_implied_ue(p.assembled, p.upper.size(), p.lower.size());
    for (const bool upper : {true, false})
        for (std::size_t i = 0; i <= 5; ++i)
            want.push_back(std::string("[SETBL DEBUG] iter=1 ") + (upper ? "upper" : "lower") + "_mass_ue[" +
                           std::to_string(i) + "] ue=" + fmt_e((upper ? mass_ue.upper : mass_ue.lower)[i], 6));
    // The prefix without its closing bracket also takes in the EXACT and EXACT TAIL variants, so
    // every station-record line has to appear, in order and with no extra ones.
    EXPECT_EQ(starting(t.text, "[SETBL DEBUG"), want);
    // Checks that the first line's panel field is the unsigned form of -1 and that it begins right
    // after "[SETBL DEBUG] iter=1 upper[0]".
    EXPECT_EQ(want[0].find(" panel=18446744073709551615 "), std::string("[SETBL DEBUG] iter=1 upper[0]").size());
}

// The residual lines of stations 1 .. 3 carry the Newton line of the station
// (lower station k is line nbl_upper - 1 + k); the residuals they show are the
// ones the per-station block prints before the forced changes.
TEST(PassTraceFields, ResidualAndBlockLinesCarryTheirLines) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    const auto raw = starting(t.text, "[RAW RES]");
    // Three stations on each of two sides give six residual lines.
    ASSERT_EQ(raw.size(), 6u);
    const std::size_t off = p.system.nbl_upper - 1;
    const std::string text = t.text;
    for (std::size_t k = 1; k <= 3; ++k) {
        for (const bool upper : {true, false}) {
            const std::string side = upper ? "upper" : "lower";
            // Upper stations keep their own index as their line number.
            const std::size_t iv = upper ? k : off + k;
            const std::string tag =
                "[RAW RES] " + side + "[" + std::to_string(k) + "] IV=" + std::to_string(iv) + ": raw=[";
            const auto line =
                std::find_if(raw.begin(), raw.end(), [&](const std::string& l) { return l.rfind(tag, 0) == 0; });
            ASSERT_NE(line, raw.end()) << tag;
            // the block of the same station shows the same three residuals
            const std::string block =
                "\n[NEWTON DEBUG] " + side + " IBL=" + std::to_string(k) + " IV=" + std::to_string(iv) + "\n";
            // The block header is looked for with a line break before and after it, so IBL=1
            // cannot match the start of IBL=10.
            const std::size_t at = text.find(block);
            ASSERT_NE(at, std::string::npos) << block;
            std::vector<double> shown;
            for (const char* key : {"res_ampl : ", "res_mom  : ", "res_shape: "}) {
                const std::size_t q = text.find(key, at);
                ASSERT_NE(q, std::string::npos);
                // Reads at most 14 characters after each label; the next label is then searched
                // from the block start again, not from the last match.
                shown.push_back(std::stod(text.substr(q + std::string(key).size(), 14)));
            }
            // The expected residual line is the tag without its "[" followed by the three block
            // values printed at six digits, so both traces have to agree to that precision.
            const std::string want_raw = tag.substr(0, tag.size() - 1) + "[" + fmt_e(shown[0], 6) + ", " +
                                         fmt_e(shown[1], 6) + ", " + fmt_e(shown[2], 6) + "]";
            EXPECT_EQ(*line, want_raw);
            // the stored diagonal and previous-station blocks, columns 0 and 1
            auto w12 = [](double v) { return core::pad_left(fmt_e(v, 6), 12); };
            std::string rows = "  VA (stored in system):\n";
            for (int r = 0; r < 3; ++r)
                rows += "    [" + std::to_string(r) + "]: [" + w12(p.system.VA[iv][r][0]) + ", " +
                        w12(p.system.VA[iv][r][1]) + "]\n";
            rows += "  VB (stored in system):\n";
            for (int r = 0; r < 3; ++r)
                rows += "    [" + std::to_string(r) + "]: [" + w12(p.system.VB[iv][r][0]) + ", " +
                        w12(p.system.VB[iv][r][1]) + "]\n";
            // The VA and VB rows have to follow the header directly; compare returns 0 only when
            // that whole stretch is equal.
            EXPECT_EQ(text.compare(at + block.size(), rows.size(), rows), 0) << block << rows;
        }
    }
    // no block beyond station 5
    EXPECT_EQ(text.find("[NEWTON DEBUG] upper IBL=6 "), std::string::npos);
    // The lower side still writes a block at station 5, on line off + 5.
    EXPECT_NE(text.find("[NEWTON DEBUG] lower IBL=5 IV=" + std::to_string(off + 5) + "\n"), std::string::npos);
}

// The interval lines of the fixed station windows show the two station
// records of the interval (the first interval is a similarity interval on
// station 1 alone) and the residuals the residual line shows; the full block
// lines come in three rows for the inner windows.
TEST(PassTraceFields, IntervalLinesAndTheirWindows) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    // Wake comes first because a wake station may also carry the turbulent flag; the flow name is
    // taken from the second station of the interval.
    auto flow = [](const bl::BlStation& b) { return b.is_wake ? "Wake" : b.is_turbulent ? "Turbulent" : "Laminar"; };
    std::vector<std::string> heads;
    std::vector<std::string> full;
    auto add = [&](const std::vector<bl::BlStation>& rec, const char* side, std::size_t lo, std::size_t hi,
                   bool with_rows) {
        for (std::size_t q = lo; q <= hi; ++q) {
            ASSERT_LT(q, rec.size());
            // Interval q joins stations q-1 and q, except q = 1, where both ends are station 1,
            // the similarity interval.
            const bl::BlStation& s1 = q == 1 ? rec[1] : rec[q - 1];
            const bl::BlStation& s2 = rec[q];
            // Only the front of each line up to "vrez=[" is fixed here; the residual values are
            // checked further down.
            const std::string head = std::string(side) + "[" + std::to_string(q) + "]";
            heads.push_back("[BLDIF DEBUG] " + head + " flow=" + flow(s2) + " x1=" + fmt_e(s1.xi, 6) +
                            " x2=" + fmt_e(s2.xi, 6) + " ampl1=" + fmt_e(s1.ampl, 6) + " ampl2=" + fmt_e(s2.ampl, 6) +
                            " ctau1=" + fmt_e(s1.ctau, 6) + " ctau2=" + fmt_e(s2.ctau, 6) + " vrez=[");
            // Only windows with with_rows set expect three FULL lines per interval, rows 1 to 3,
            // each checked up to "vs1=[".
            if (with_rows)
                for (int r = 1; r <= 3; ++r)
                    full.push_back("[BLDIF DEBUG FULL] " + head + " row" + std::to_string(r) + " vs1=[");
        }
    };
    // The windows below are listed in the order the trace writes them; an interval outside them
    // must write no line, since the counts must match exactly.
    add(p.upper, "upper", 1, 2, false);
    add(p.upper, "upper", 20, 23, false);
    add(p.upper, "upper", 24, 29, true);
    add(p.upper, "upper", 30, 35, false);
    add(p.upper, "upper", 99, 105, true);
    add(p.lower, "lower", 56, 63, true);
    const auto got = starting(t.text, "[BLDIF DEBUG] ");
    // Equal counts together with the prefix check on each line below make the expected windows the
    // only intervals that are traced.
    ASSERT_EQ(got.size(), heads.size());
    // rfind at position 0 succeeds only when the actual line begins with the expected front.
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].rfind(heads[k], 0), 0u) << got[k] << "\n" << heads[k];
    const auto rows = starting(t.text, "[BLDIF DEBUG FULL] ");
    ASSERT_EQ(rows.size(), full.size());
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k].rfind(full[k], 0), 0u) << rows[k];
    // residuals of upper stations 1 and 2 as the residual lines show them
    for (std::size_t q = 1; q <= 2; ++q) {
        const auto raw = starting(t.text, "[RAW RES] upper[" + std::to_string(q) + "] ");
        ASSERT_EQ(raw.size(), 1u);
        // Everything after "raw=" on the residual line, brackets included, must appear as the vrez
        // field of that interval's line.
        const std::string shown = raw[0].substr(raw[0].find("raw=") + 4);
        EXPECT_NE(got[q - 1].find(" vrez=" + shown + " vs2_row1=["), std::string::npos) << got[q - 1];
    }

    // the transition branch lines of upper stations 30, 31 and lower 61, 62
    const auto branch = starting(t.text, "[TRANSITION BRANCH] ");
    ASSERT_EQ(branch.size(), 4u);
    // Exactly these four stations write a branch line, in this order; only the front up to
    // has_transition= is checked.
    const std::pair<const char*, std::size_t> at[] = {{"upper", 30}, {"upper", 31}, {"lower", 61}, {"lower", 62}};
    for (std::size_t k = 0; k < 4; ++k) {
        const bl::BlStation& b = (k < 2 ? p.upper : p.lower)[at[k].second];
        const std::string head = std::string("[TRANSITION BRANCH] ") + at[k].first + "[" +
                                 std::to_string(at[k].second) + "] flow=" + flow(b) + " has_transition=";
        EXPECT_EQ(branch[k].rfind(head, 0), 0u) << branch[k];
    }
}

// The transition-region residual lines run from two stations ahead of the
// first non-laminar station to five behind it, marked at that station, and
// show that station record's ctau and cq.
TEST(PassTraceFields, TransitionRegionWindow) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    for (const bool upper : {true, false}) {
        const std::vector<bl::BlStation>& rec = upper ? p.upper : p.lower;
        const std::string side = upper ? "upper" : "lower";
        // Index of the first station that is not laminar, found by scanning from 0.
        std::size_t first = 0;
        while (first < rec.size() && rec[first].is_laminar) ++first;
        // first must be above 3 so that the window start, first - 2, is at least 2, away from
        // station 0 and the similarity interval.
        ASSERT_GT(first, 3u);
        // The window ends at first + 5, so that station has to exist.
        ASSERT_LT(first + 5, rec.size());
        const auto got = starting(t.text, "[VSREZ DEBUG] " + side + "[");
        // Eight lines per side: from first - 2 up to first + 5.
        ASSERT_EQ(got.size(), 8u) << side;
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Line k belongs to station first - 2 + k; with first = 30, for example, the lines run
            // from 28 to 35 and the mark falls on k = 2.
            const std::size_t q = first - 2 + k;
            const std::string tag = "[VSREZ DEBUG] " + side + "[" + std::to_string(q) + "]: vsrez[0]=";
            EXPECT_EQ(got[k].rfind(tag, 0), 0u) << got[k];
            // Only the station at first carries the transition mark; ctau and cq are printed at
            // four digits.
            const std::string end = ", ctau=" + fmt_e(rec[q].ctau, 4) + ", cq=" + fmt_e(rec[q].cq, 4) +
                                    (q == first ? " <-- TRANSITION" : "");
            ASSERT_GE(got[k].size(), end.size());
            EXPECT_EQ(got[k].substr(got[k].size() - end.size()), end) << got[k];
        }
    }
}

// Edge velocity minus the mass-implied one, at the first five stations of each side.
TEST(PassTraceFields, EdgeVelocityDifferenceLines) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    // Recomputed from the assembled state, the state the DUE lines are written from.
    const MassImpliedUe mass_ue = mass_implied_ue(p.assembled, p.upper.size(), p.lower.size());
    std::string want;
    bool nonzero = false;
    for (const bool upper : {true, false}) {
        // Current edge velocities come from the assembled state's side stations, not from the
        // station records.
        const std::vector<SideStation>& st = upper ? p.assembled.stations_upper : p.assembled.stations_lower;
        const std::vector<double>& m = upper ? mass_ue.upper : mass_ue.lower;
        want += std::string("[DUE DEBUG] ") + (upper ? "Upper" : "Lower") + " surface DUE at first stations:\n";
        for (std::size_t j = 0; j < 5; ++j) {
            want += std::string("  ") + (upper ? "Upper" : "Lower") + "[" + std::to_string(j) +
                    "]: ue_curr=" + core::fmt_f(st[j].ue, 6) + ", ue_mass=" + core::fmt_f(m[j], 6) +
                    ", DUE=" + fmt_e(st[j].ue - m[j], 6) + "\n";
            // A difference above 1e-4 at any of the ten stations shows that the line really
            // subtracts the mass-implied value.
            nonzero = nonzero || std::fabs(st[j].ue - m[j]) > 1e-4;
        }
    }
    EXPECT_TRUE(nonzero) << "the fixture must show a difference";
    // Both sides must appear as one unbroken stretch of text: header, five lines, header, five
    // lines.
    EXPECT_NE(t.text.find(want), std::string::npos) << want;
}

TEST(PassTraceFields, SolutionLines) {
    const TracedPass& t = traced_pass();
    const Pass& p = t.pass;
    auto dbg = [](const coupling::Vec3& v) {
        return "[" + core::fmt_debug(v[0]) + ", " + core::fmt_debug(v[1]) + ", " + core::fmt_debug(v[2]) + "]";
    };
    std::vector<std::string> want;
    for (std::size_t iv = 1; iv <= 5; ++iv)
        want.push_back("[SOLVE DEBUG] iv=" + std::to_string(iv) + " state=" + dbg(p.solution.first[iv]) +
                       " operating=" + dbg(p.solution.second[iv]));
    EXPECT_EQ(starting(t.text, "[SOLVE DEBUG]"), want);

    // line_count is also used as the last line index, so the final-delta window runs from 156 to n
    // inclusive.
    const std::size_t n = p.system.line_count;
    // Keeps the final-delta window non-empty and longer than a few lines.
    ASSERT_GT(n, 160u);
    std::vector<std::string> last;
    for (std::size_t iv = 156; iv <= n; ++iv)
        last.push_back("[KEST FINAL DELTA] iv=" + std::to_string(iv) + " vals=" + vec3_e(p.solution.first[iv], 12));
    EXPECT_EQ(starting(t.text, "[KEST FINAL DELTA]"), last);
}

TEST(PassTraceFields, UpdateStationLines) {
    const TracedPass& t = traced_pass();
    const ViscousState& s = t.pass.updated;
    std::vector<std::string> want;
    for (const bool upper : {true, false}) {
        const std::vector<SideStation>& st = upper ? s.stations_upper : s.stations_lower;
        for (std::size_t i = 0; i <= 5; ++i)
            want.push_back(std::string("[UPDATE DEBUG] ") + (upper ? "upper" : "lower") + "[" + std::to_string(i) +
                           "] u=" + fmt_e(st[i].ue, 6) + " theta=" + fmt_e(st[i].theta, 6) +
                           " dstar=" + fmt_e(st[i].dstar, 6) + " mass=" + fmt_e(st[i].mass, 6) +
                           " ctau=" + fmt_e(st[i].ctau, 6) + " ampl=" + fmt_e(st[i].ampl, 6));
    }
    // The first UPDATE line is the summary line, followed by six lines for each side.
    auto got = starting(t.text, "[UPDATE DEBUG] ");
    // 13 = one cl_new line plus stations 0..5 of each of the two sides.
    ASSERT_EQ(got.size(), 13u);
    EXPECT_EQ(got[0].rfind("[UPDATE DEBUG] cl_new=" + fmt_e(t.pass.summary.cl_new, 6) + " ", 0), 0u);
    // Once the summary line is checked by its prefix it is dropped, so the rest can be compared as
    // a list.
    got.erase(got.begin());
    EXPECT_EQ(got, want);
}

// The mixed-mode march writes stations iblte .. iblte + 3 of each side with
// the values it stores: xi, ue, theta, the displacement thickness with and
// without the wake gap, the gap, ctau, ampl and the wake flag.
TEST(PassTraceFields, MixedMarchTrailingEdgeAndWakeLines) {
    const TracedPass& t = traced_pass();
    const ViscousState& s = t.pass.assembled;
    std::vector<std::string> want;
    for (const bool upper : {true, false}) {
        const std::vector<SideStation>& st = upper ? s.stations_upper : s.stations_lower;
        const std::size_t ite = upper ? s.iblte_upper : s.iblte_lower;
        const std::size_t nbl = upper ? s.nbl_upper : s.nbl_lower;
        // A side whose stations end before ite + 3 writes fewer lines; the bound on nbl stops the
        // loop there.
        for (std::size_t i = ite; i <= ite + 3 && i < nbl; ++i) {
            const SideStation& b = st[i];
            // dsi_total is the stored dstar, which includes the wake gap, and delta_star is that
            // value minus dw.
            want.push_back("[WAKE MARCH UE] ibl=" + std::to_string(i) + " x=" + fmt_e(b.xi, 8) + " u=" +
                           fmt_e(b.ue, 8) + " theta=" + fmt_e(b.theta, 8) + " dsi_total=" + fmt_e(b.dstar, 8) +
                           " delta_star=" + fmt_e(b.dstar - b.dw, 8) + " dw=" + fmt_e(b.dw, 8) +
                           " ctau=" + fmt_e(b.ctau, 8) + " ampl=" + fmt_e(b.ampl, 8) + " wake=" + tf(b.is_wake));
        }
    }
    // Both sides together write five lines for this fixture; a different count means the window or
    // the station counts have changed.
    ASSERT_EQ(want.size(), 5u);
    // With a zero gap, dsi_total and delta_star would print the same and the test could not tell
    // them apart.
    ASSERT_GT(s.stations_lower[s.iblte_lower + 1].dw, 0.0) << "the first wake station must carry a gap";
    EXPECT_EQ(starting(t.text, "[WAKE MARCH UE]"), want);
}

// Every write of a pass's traces holds whole lines: with standard error on a
// socket that keeps message boundaries, each message the pass writes ends
// with a line break, and the messages together are the pass's text.
TEST(PassTraceFields, EveryWriteHoldsWholeLines) {
    int sv[2];
    // SOCK_SEQPACKET keeps each write as a separate message, so the reader sees exactly where
    // every write ended.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    // A 4 MiB send buffer, so that the pass's writes can queue while the reader catches up.
    const int big = 1 << 22;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::vector<std::string> messages;
    std::thread reader([&] {
        // 1 MiB per recv; a longer message is cut to that size.
        std::vector<char> buf(1 << 20);
        for (;;) {
            // With MSG_TRUNC, recv returns the full length of the message even when it is longer
            // than the buffer, which is why the copy below is clipped to the buffer size. A return
            // of 0 means every sending end has closed.
            const ssize_t n = ::recv(sv[1], buf.data(), buf.size(), MSG_TRUNC);
            if (n <= 0) break;
            messages.emplace_back(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), buf.size()));
        }
    });
    // Anything still buffered in stderr is written first, so it lands on the old descriptor 2 and
    // not in the socket.
    std::fflush(stderr);
    // The old descriptor 2 is kept so it can be put back; after dup2 the socket is reachable only
    // through descriptor 2.
    const int saved = ::dup(2);
    ::dup2(sv[0], 2);
    ::close(sv[0]);
    {
        Switches on;
        (void)run_pass();
    }
    // Flushing before descriptor 2 is restored sends the pass's last buffered bytes into the
    // socket.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Joining only after descriptor 2 is restored: that closes the last sending end, so recv
    // returns 0 and the reader leaves its loop instead of waiting for ever.
    reader.join();
    ::close(sv[1]);

    std::string all;
    for (const std::string& m : messages) {
        EXPECT_TRUE(!m.empty() && m.back() == '\n') << "a write ends inside a line: " << m;
        all += m;
    }
    // The messages joined together must equal the captured text of the traced pass, so splitting
    // the output into separate writes loses and changes nothing.
    EXPECT_EQ(all, traced_pass().text);
}

// Passes on two threads at once, while a third thread writes marker lines as
// fast as it can, lose and mix no line: apart from the markers, the lines
// they write together are twice the lines of one pass.
TEST(PassTraceFields, ConcurrentPassesWriteWholeLines) {
    // How many times each distinct line appears in one traced pass; the order of lines across
    // threads is not compared.
    std::map<std::string, int> one;
    for (const std::string& l : lines_of(traced_pass().text)) ++one[l];
    // Requires enough distinct lines that lost or mixed lines would show up in the counts.
    ASSERT_GT(one.size(), 300u);
    const std::string marker = "[MARKER]";
    std::string text;
    {
        Switches on;
        ::testing::internal::CaptureStderr();
        // Counts the passes still running; the marker thread stops once both have finished.
        std::atomic<int> running{2};
        // Writes marker lines through core::trace without a pause, so they compete with the
        // passes' writes the whole time.
        std::thread hammer([&] {
            while (running.load() > 0) core::trace(marker + "\n");
        });
        std::vector<std::thread> passes;
        for (int k = 0; k < 2; ++k)
            passes.emplace_back([&] {
                (void)run_pass();
                // Each pass lowers the count once it finishes; the second one brings it to 0.
                --running;
            });
        for (std::thread& th : passes) th.join();
        hammer.join();
        // Taken only after every thread has been joined, so the capture holds all the writes.
        text = ::testing::internal::GetCapturedStderr();
    }
    std::map<std::string, int> two;
    std::size_t markers = 0;
    // Exact marker lines are only counted; a marker run into another line would leave that line in
    // two and make the maps differ.
    for (const std::string& l : lines_of(text)) {
        if (l == marker)
            ++markers;
        else
            ++two[l];
    }
    EXPECT_GT(markers, 0u);
    // Each line of one pass should appear exactly twice when two passes run.
    for (auto& [line, count] : one) count *= 2;
    // Map equality needs the same set of lines with the same counts: a lost line, a mixed line or
    // an extra line each make it fail.
    EXPECT_TRUE(two == one) << "lines lost or mixed";
}

TEST(PassTraceFields, SwitchesChangeNoResult) {
    // Run without the Switches object, so its output comes from a pass with none of the variables
    // set by it.
    const Pass quiet = run_pass();
    const Pass& loud = traced_pass().pass;
    // Both solutions have to have the same number of lines before they are compared line by line.
    EXPECT_EQ(quiet.solution.first.size(), loud.solution.first.size());
    for (std::size_t iv = 0; iv < quiet.solution.first.size(); ++iv) {
        // Exact equality: turning on the traces must not change a single bit of any solution line.
        EXPECT_EQ(quiet.solution.first[iv], loud.solution.first[iv]) << iv;
        EXPECT_EQ(quiet.solution.second[iv], loud.solution.second[iv]) << iv;
    }
    EXPECT_EQ(quiet.summary.rlx, loud.summary.rlx);
    EXPECT_EQ(quiet.summary.cl_new, loud.summary.cl_new);
    for (std::size_t i = 0; i < quiet.updated.stations_lower.size(); ++i) {
        EXPECT_EQ(quiet.updated.stations_lower[i].theta, loud.updated.stations_lower[i].theta) << i;
        EXPECT_EQ(quiet.updated.stations_lower[i].ctau, loud.updated.stations_lower[i].ctau) << i;
    }
}

}  // namespace
}  // namespace kestrane::dorvo
