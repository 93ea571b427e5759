// The Newton update: edge velocities from the changed mass defects, node
// speeds from station values, the shape-factor floor, the relaxation and its
// limits, the station step, and whole updates of NACA sections after a real
// assembly and elimination (invariants, wake copy, node speeds, trace lines).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "bl/closures.hpp"
#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/update.hpp"
#include "support/fresh_workspace.hpp"
#include "support/scoped_env.hpp"
#include "support/text_count.hpp"
#include "support/viscous_fixture.hpp"

using kestrane::test::SwitchOn;
using kestrane::test::count_of;

namespace {

using kestrane::InternalFault;
using kestrane::bl::BlStation;
using kestrane::bl::FlowType;
using kestrane::coupling::Vec3;
using namespace kestrane::dorvo;

// Quiet NaN serves two roles below: as an input that must be carried through unchanged, and in the
// shape-factor table as the marker for "dstar must stay exactly as given".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a station from only its node, edge velocity and mass. Everything else comes from value
// initialisation, apart from small fixed theta and dstar. Node -1 is what the cases use for
// station 0, which has no node.
BlStation station(std::int64_t panel, double ue, double mass) {
    BlStation b{};
    b.panel = panel;
    b.ue = ue;
    b.mass = mass;
    b.theta = 1e-3;
    b.dstar = 2e-3;
    return b;
}

// A deterministic set of solution columns with entries of size `scale`.
std::vector<Vec3> column(std::size_t lines, double scale, unsigned seed) {
    // Sized lines + 1 so that the columns can be indexed by line number, which starts at 1. Entry
    // 0 stays zero and is never drawn.
    std::vector<Vec3> c(lines + 1, Vec3{0.0, 0.0, 0.0});
    unsigned s = seed;
    auto next = [&] {
        // Linear congruential step in unsigned arithmetic, where wraparound is defined. A given
        // seed therefore always yields the same columns, so bitwise expectations stay
        // reproducible.
        s = s * 1103515245u + 12345u;
        // Takes 16 bits from bits 8..23 and maps them to [0, 1], then to [-0.5, 0.5], then to
        // [-scale, scale]. For example, 0xffff gives +scale and 0 gives -scale.
        return (static_cast<double>((s >> 8) & 0xffff) / 65535.0 - 0.5) * 2.0 * scale;
    };
    // Braced initialisers evaluate left to right, so each line draws its three entries in a fixed
    // order.
    for (std::size_t i = 1; i <= lines; ++i) c[i] = Vec3{next(), next(), next()};
    return c;
}

// ---------------------------------------------------------------- compute_new_ue

TEST(UpdateNewUe, HandCaseWithInvalidNodesAndShortColumns) {
    // 3 x 3 DIJ; upper station 1 on node 0; lower station 1 on node 1, lower
    // station 2 on node 5 (neither row nor column). Lines: upper 1 -> 1,
    // lower 1 -> 2, lower 2 -> 3; the first column ends at line 2.
    kestrane::inviscid::DijMatrix dij(3, 3);
    // Comma initialisation fills row by row: row 0 is 1 2 3 and row 1 is 4 5 6. So upper station 1
    // (node 0) reads row 0 and lower station 1 (node 1) reads row 1.
    dij << 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0;
    const std::vector<BlStation> up = {station(-1, 0.25, 0.0), station(0, 1.1, 0.1)};
    const std::vector<BlStation> lo = {station(-1, 0.5, 0.0), station(1, 0.9, 0.2), station(5, 0.7, 0.3)};
    const std::vector<Vec3> first = {{0, 0, 0}, {0, 0, 0.01}, {0, 0, 0.02}};
    const std::vector<Vec3> second = {{0, 0, 0}, {0, 0, 0.5}, {0, 0, -0.25}, {0, 0, 9.0}};
    const std::vector<double> uinv_u = {0.0, 1.0}, uinv_l = {0.0, 0.8, 0.6};
    // base_l[2] = 3.0 belongs to the station on node 5. The expectation below shows this base is
    // dropped, not added, when the node is not a row.
    const std::vector<double> base_u = {0.0, 0.125}, base_l = {0.0, -0.5, 3.0};
    const NewUe r = compute_new_ue(up, lo, first, second, 2, dij, uinv_u, uinv_l, base_u, base_l);

    ASSERT_EQ(r.upper.size(), 2u);
    ASSERT_EQ(r.lower.size(), 3u);
    // Station 0 keeps its edge velocity.
    EXPECT_EQ(r.upper[0], 0.25);
    EXPECT_EQ(r.lower[0], 0.5);
    EXPECT_EQ(r.upper_d_op[0], 0.0);
    // Sources: upper node 0 with +(0.1 + 0.01), lower node 1 with -(0.2 + 0.02).
    const double mu = 0.1 + 0.01, ml = 0.2 + 0.02;
    // Sign of each term: a source on the same side as the station counts with -1, one on the other
    // side with +1. Here 1.0 - 0.11 + 2 * 0.22 = 1.33.
    EXPECT_NEAR(r.upper[1], 1.0 + (-1.0 * 1.0 * mu) + (1.0 * 2.0 * ml), 1e-15);
    // Lower station 1 reads row 1: 0.8 + 4 * 0.11 - 5 * 0.22 = 0.14.
    EXPECT_NEAR(r.lower[1], 0.8 + (1.0 * 4.0 * mu) + (-1.0 * 5.0 * ml), 1e-15);
    // d_op: base + the sum with -dm' in place of the mass.
    EXPECT_NEAR(r.upper_d_op[1], 0.125 + (-1.0 * 1.0 * -0.5) + (1.0 * 2.0 * 0.25), 1e-15);
    // Lower station 1: -0.5 + 4 * (-0.5) - 5 * 0.25 = -3.75.
    EXPECT_NEAR(r.lower_d_op[1], -0.5 + (1.0 * 4.0 * -0.5) + (-1.0 * 5.0 * 0.25), 1e-15);
    // A station whose node is not a row keeps its ue, whatever its base.
    EXPECT_EQ(r.lower[2], 0.7);
    EXPECT_EQ(r.lower_d_op[2], 0.0);
}

// Checks compute_new_ue against an independent dense matrix product on real station sets of two
// NACA sections.
TEST(UpdateNewUe, AgreesWithADenseProductOnNacaStations) {
    for (const auto& c : {kestrane::testing::ViscousCase{2412, 2.0}, kestrane::testing::ViscousCase{12, 0.0}}) {
        const ViscousState& st = kestrane::testing::naca_viscous(c.designation, c.alpha_deg).state();
        // Capping at nbl keeps only the stations that have Newton lines. This drops any entries
        // past the side's count.
        const std::size_t cu = std::min(st.stations_upper.size(), st.nbl_upper);
        const std::size_t cl = std::min(st.stations_lower.size(), st.nbl_lower);
        const auto up = build_bl_stations(st.stations_upper, cu, st.iblte_upper, st.itran_upper, 0.0, 1e6);
        const auto lo = build_bl_stations(st.stations_lower, cl, st.iblte_lower, st.itran_lower, 0.0, 1e6);
        // Each side contributes one line per station except station 0, matching the numbering used
        // for the columns.
        const std::size_t lines = (st.nbl_upper - 1) + (st.nbl_lower - 1);
        const auto first = column(lines, 1e-4, 7);
        const auto second = column(lines, 1e-3, 11);
        std::vector<double> uinv_u(cu), uinv_l(cl);
        for (std::size_t i = 0; i < cu; ++i) uinv_u[i] = st.stations_upper[i].ue_inv;
        for (std::size_t i = 0; i < cl; ++i) uinv_l[i] = st.stations_lower[i].ue_inv;
        const std::vector<double> base_u(cu, 0.0), base_l(cl, 0.0);
        const NewUe r = compute_new_ue(up, lo, first, second, st.nbl_upper, st.dij, uinv_u, uinv_l, base_u, base_l);

        // Every node carries exactly one source: signed mass vectors over all DIJ columns.
        const Eigen::Index m = st.dij.cols();
        // w is the signed source strength per DIJ column: upper masses added, lower ones
        // subtracted. wd does the same with the d_op masses taken from the second column.
        Eigen::VectorXd w = Eigen::VectorXd::Zero(m), wd = Eigen::VectorXd::Zero(m);
        for (std::size_t i = 1; i < cu; ++i) {
            w[up[i].panel] += up[i].mass + first[i][2];
            wd[up[i].panel] += -second[i][2];
        }
        for (std::size_t k = 1; k < cl; ++k) {
            const std::size_t line = st.nbl_upper - 1 + k;
            w[lo[k].panel] -= lo[k].mass + first[line][2];
            wd[lo[k].panel] -= -second[line][2];
        }
        // Since the upper station's sign is -1 against an upper source and +1 against a lower one,
        // upper ue = uinv - (DIJ w) and lower ue = uinv + (DIJ w). The 1e-11 tolerance allows for
        // the different summation order.
        const Eigen::VectorXd du = st.dij * w, dd = st.dij * wd;
        for (std::size_t i = 1; i < cu; ++i) {
            EXPECT_NEAR(r.upper[i], uinv_u[i] - du[up[i].panel], 1e-11) << "upper " << i;
            EXPECT_NEAR(r.upper_d_op[i], -dd[up[i].panel], 1e-11) << "upper " << i;
        }
        for (std::size_t k = 1; k < cl; ++k) {
            EXPECT_NEAR(r.lower[k], uinv_l[k] + du[lo[k].panel], 1e-11) << "lower " << k;
            EXPECT_NEAR(r.lower_d_op[k], dd[lo[k].panel], 1e-11) << "lower " << k;
        }
    }
}

// Each station's two sums run over the sources in their order (upper
// stations, then lower ones), term by term; several stations share a pass
// over the sources, which must change no bit and no trace line.
TEST(UpdateNewUe, EachStationSumsItsSourcesInOrderToTheBit) {
    const ViscousState& st = kestrane::testing::naca_viscous(2412, 2.0).state();
    const std::size_t cu = std::min(st.stations_upper.size(), st.nbl_upper);
    const std::size_t cl = std::min(st.stations_lower.size(), st.nbl_lower);
    auto up = build_bl_stations(st.stations_upper, cu, st.iblte_upper, st.itran_upper, 0.0, 1e6);
    auto lo = build_bl_stations(st.stations_lower, cl, st.iblte_lower, st.itran_lower, 0.0, 1e6);
    // A node past both the rows and the columns removes the station as a target and as a source.
    // The same holds for the negative node set next.
    up[7].panel = st.dij.rows() + 3;   // neither a row nor a column
    lo[2].panel = -5;
    const std::size_t lines = (st.nbl_upper - 1) + (st.nbl_lower - 1);
    const auto first = column(lines, 1e-4, 3);
    const auto second = column(lines, 1e-3, 5);
    std::vector<double> uinv_u(cu), uinv_l(cl), base_u(cu), base_l(cl);
    for (std::size_t i = 0; i < cu; ++i) {
        uinv_u[i] = st.stations_upper[i].ue_inv;
        base_u[i] = 0.01 * static_cast<double>(i % 5);
    }
    for (std::size_t i = 0; i < cl; ++i) {
        uinv_l[i] = st.stations_lower[i].ue_inv;
        base_l[i] = -0.02 * static_cast<double>(i % 3);
    }
    // Setting the variable, even to an empty value, must switch the trace on, as the compared text
    // shows. The optional lets the variable be restored right after the call.
    std::optional<kestrane::test::ScopedEnv> traced(std::in_place, "KESTRANE_LE_UPDATE_DEBUG", "");
    ::testing::internal::CaptureStderr();
    const NewUe r = compute_new_ue(up, lo, first, second, st.nbl_upper, st.dij, uinv_u, uinv_l, base_u, base_l);
    const std::string got_text = ::testing::internal::GetCapturedStderr();
    traced.reset();

    // One source per station whose node is a DIJ column: its column, its side's sign, its mass
    // plus the first column's change, and its d_op mass.
    struct Source {
        std::size_t col;
        double sign, mass, mass_d_op;
    };
    std::vector<Source> sources;
    const std::size_t cols = static_cast<std::size_t>(st.dij.cols());
    // Sources are collected upper side first, then lower, in station order. This is the order the
    // sums are expected to follow term by term.
    auto add = [&](const std::vector<BlStation>& s, double sign, std::size_t offset) {
        for (std::size_t j = 1; j < s.size(); ++j) {
            if (s[j].panel < 0 || static_cast<std::size_t>(s[j].panel) >= cols) continue;
            const std::size_t line = j + offset;
            sources.push_back({static_cast<std::size_t>(s[j].panel), sign, s[j].mass + first[line][2], -second[line][2]});
        }
    };
    add(up, 1.0, 0);
    // Lower station j uses line j + nbl_upper - 1, continuing after the upper lines.
    add(lo, -1.0, st.nbl_upper - 1);
    std::string want_text;
    auto check = [&](const std::vector<BlStation>& s, double sign, const std::vector<double>& uinv,
                     const std::vector<double>& base, const std::vector<double>& ue, const std::vector<double>& ue_d) {
        const bool upper = sign > 0.0;
        for (std::size_t i = 1; i < s.size(); ++i) {
            // A station whose node is not a DIJ row keeps its edge velocity and gets d_op 0,
            // whatever its base.
            double want = s[i].ue, want_d = 0.0, sum = 0.0;
            if (s[i].panel >= 0 && s[i].panel < st.dij.rows()) {
                double sum_d = 0.0;
                for (const Source& q : sources) {
                    // Gives -1 for a source on the station's own side and +1 for one on the other
                    // side, as in the hand case.
                    const double sgn = -sign * q.sign;
                    sum += sgn * st.dij(s[i].panel, static_cast<Eigen::Index>(q.col)) * q.mass;
                    sum_d += sgn * st.dij(s[i].panel, static_cast<Eigen::Index>(q.col)) * q.mass_d_op;
                }
                want = uinv[i] + sum;
                want_d = base[i] + sum_d;
                // Only these stations produce a trace line: upper 1, 2, 3, 16 and 40, and lower 1,
                // 2, 3. They must also have a node that is a row.
                const bool traced = upper ? (i <= 3 || i == 16 || i == 40) : i <= 3;
                if (traced)
                    want_text += std::string("[DEBUG compute_new_ue] ") + (upper ? "upper" : "lower") +
                                 " i=" + std::to_string(i) + ": uinv=" + kestrane::core::fmt_f(uinv[i], 6) +
                                 ", dui=" + kestrane::core::fmt_e(sum, 6) + ", ue_new=" +
                                 kestrane::core::fmt_f(want, 6) + ", current_u=" + kestrane::core::fmt_f(s[i].ue, 6) +
                                 "\n";
            }
            // Compares bytes, so results that differ only in the sign of a zero or in a NaN still
            // fail. That is stricter than EXPECT_EQ on doubles.
            EXPECT_EQ(std::memcmp(&ue[i], &want, sizeof want), 0) << (upper ? "upper " : "lower ") << i;
            EXPECT_EQ(std::memcmp(&ue_d[i], &want_d, sizeof want_d), 0) << (upper ? "upper " : "lower ") << i;
        }
    };
    check(up, 1.0, uinv_u, base_u, r.upper, r.upper_d_op);
    check(lo, -1.0, uinv_l, base_l, r.lower, r.lower_d_op);
    // The trace must match exactly, including order, spacing and number formatting.
    EXPECT_EQ(got_text, want_text);
}

// The stations of a side are summed eight at a time in the vector lanes,
// then four at a time, then one by one: for every count of stations left
// over from the lanes (0 .. 7) each station's sums are the plain in-order
// ones, to the bit.
TEST(UpdateNewUe, EveryRemainderOfTheStationGroupsSumsInOrderToTheBit) {
    const ViscousState& st = kestrane::testing::naca_viscous(2412, 2.0).state();
    const std::size_t cu = std::min(st.stations_upper.size(), st.nbl_upper);
    const std::size_t cl = std::min(st.stations_lower.size(), st.nbl_lower);
    const auto up_all = build_bl_stations(st.stations_upper, cu, st.iblte_upper, st.itran_upper, 0.0, 1e6);
    const auto lo = build_bl_stations(st.stations_lower, cl, st.iblte_lower, st.itran_lower, 0.0, 1e6);
    const std::size_t lines = (st.nbl_upper - 1) + (st.nbl_lower - 1);
    const auto first = column(lines, 1e-4, 13);
    const auto second = column(lines, 1e-3, 17);
    std::vector<double> uinv_u(cu), uinv_l(cl), base_u(cu), base_l(cl, 0.0);
    for (std::size_t i = 0; i < cu; ++i) {
        uinv_u[i] = st.stations_upper[i].ue_inv;
        base_u[i] = 0.01 * static_cast<double>(i % 7);
    }
    for (std::size_t i = 0; i < cl; ++i) uinv_l[i] = st.stations_lower[i].ue_inv;
    const std::size_t cols = static_cast<std::size_t>(st.dij.cols());
    // The largest slice below has 16 stations, so the full upper list must be longer than that.
    ASSERT_GT(cu, 20u);
    for (std::size_t rest = 0; rest < 8; ++rest) {
        // Upper stations 1 .. count - 1, all with a node that is a row of DIJ:
        // their number leaves `rest` stations after the groups of eight.
        const std::size_t count = 1 + 8 + rest;
        SCOPED_TRACE("upper stations left over from the lanes: " + std::to_string(rest));
        // Only the station list is cut. nbl_upper and the columns still come from the full state,
        // so the lower stations keep their line numbers.
        const std::vector<BlStation> up(up_all.begin(), up_all.begin() + static_cast<std::ptrdiff_t>(count));
        const NewUe r = compute_new_ue(up, lo, first, second, st.nbl_upper, st.dij, uinv_u, uinv_l, base_u, base_l);
        ASSERT_EQ(r.upper.size(), count);
        for (std::size_t i = 1; i < count; ++i) {
            ASSERT_GE(up[i].panel, 0);
            ASSERT_LT(up[i].panel, st.dij.rows());
            double sum = 0.0, sum_d = 0.0;
            auto add = [&](const std::vector<BlStation>& s, double sign, std::size_t offset) {
                for (std::size_t j = 1; j < s.size(); ++j) {
                    if (s[j].panel < 0 || static_cast<std::size_t>(s[j].panel) >= cols) continue;
                    const std::size_t line = j + offset;
                    // The reference reads a zero change past a column's end rather than indexing
                    // out of range.
                    const double m = s[j].mass + (line < first.size() ? first[line][2] : 0.0);
                    const double md = -(line < second.size() ? second[line][2] : 0.0);
                    // The same sign rule as the previous test, with row up[i].panel and column
                    // s[j].panel.
                    const double a = -1.0 * sign * st.dij(up[i].panel, s[j].panel);
                    sum += a * m;
                    sum_d += a * md;
                }
            };
            add(up, 1.0, 0);
            add(lo, -1.0, st.nbl_upper - 1);
            const double want = uinv_u[i] + sum;
            const double want_d = base_u[i] + sum_d;
            EXPECT_EQ(std::memcmp(&r.upper[i], &want, sizeof want), 0) << "upper " << i;
            EXPECT_EQ(std::memcmp(&r.upper_d_op[i], &want_d, sizeof want_d), 0) << "upper " << i;
        }
    }
}

// Lists of inviscid values or bases shorter than their side's stations must raise an internal
// fault. The first call shortens uinv_u and the second shortens base_l.
TEST(UpdateNewUe, ShortInviscidListIsAnInternalFault) {
    kestrane::inviscid::DijMatrix dij = kestrane::inviscid::DijMatrix::Zero(2, 2);
    const std::vector<BlStation> up = {station(-1, 1, 0), station(0, 1, 0)};
    const std::vector<BlStation> lo = {station(-1, 1, 0), station(1, 1, 0)};
    const std::vector<double> one = {0.0}, two = {0.0, 0.0};
    EXPECT_THROW(compute_new_ue(up, lo, {}, {}, 2, dij, one, two, two, two), InternalFault);
    EXPECT_THROW(compute_new_ue(up, lo, {}, {}, 2, dij, two, two, two, one), InternalFault);
}

// ---------------------------------------------------------------- node speeds

TEST(UpdatePanelVelocity, SidesSignsWakeAndLastNode) {
    // Upper stations sit on nodes 2, 1, 0 in reverse order. Entry 0 of each value list (99) is
    // never read, because station 0 has no node.
    std::vector<BlStation> up = {station(-1, 0, 0), station(2, 0, 0), station(1, 0, 0), station(0, 0, 0)};
    std::vector<BlStation> lo = {station(-1, 0, 0), station(3, 0, 0), station(4, 0, 0), station(5, 0, 0),
                                 station(7, 0, 0)};
    lo[4].is_wake = true;   // wake station on a node below n: skipped all the same
    lo[3].panel = 9;        // beyond n
    const std::vector<double> vu = {99.0, 1.0, 2.0, 3.0};
    const std::vector<double> vl = {99.0, 4.0, 5.0, 6.0, 7.0};
    const std::vector<double> q = panel_velocity_from_stations(up, lo, vu, vl, 8);
    // Upper values go to their nodes as given, lower values negated (nodes 3 and 4). Nodes 5 to 7
    // stay 0: the station beyond n and the wake station are skipped.
    const std::vector<double> expect = {3.0, 2.0, 1.0, -4.0, -5.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(q, expect);

    // The last node reads 0 whatever lies on it; the values may be shorter than the stations.
    lo[2].panel = 7;
    // An upper value list of two entries covers only station 1 (node 2). Station 2 (node 1) has no
    // value and leaves node 1 at 0.
    const std::vector<double> q2 = panel_velocity_from_stations(up, lo, std::vector<double>{0.0, 1.0}, vl, 8);
    EXPECT_EQ(q2[7], 0.0);
    EXPECT_EQ(q2[2], 1.0);
    EXPECT_EQ(q2[1], 0.0);
    EXPECT_TRUE(panel_velocity_from_stations(up, lo, vu, vl, 0).empty());
}

// ---------------------------------------------------------------- shape-factor floor

TEST(UpdateHkFloor, RaisesDstarToTheFloorOnly) {
    // The floor is 1.02 on the airfoil and 1.00005 in the wake. Only stations below it change, and
    // they land on it in one step, even when Hk is the compressible one.
    struct Case {
        bool wake;
        double theta, dstar, msq;
        double hk_expected;   // Hk after the floor (NaN: dstar unchanged)
    };
    const Case cases[] = {
        {false, 0.01, 0.01, 0.0, 1.02},       // H = 1 on the airfoil: 1.02 theta
        {true, 0.01, 0.01, 0.0, 1.00005},     // the wake floor
        {false, 0.01, 0.025, 0.0, kNaN},      // above the floor: left alone
        {false, 0.01, 0.0105, 0.3, 1.02},     // compressible Hk, still one exact step
        {false, 0.0, 0.0, 0.0, 1.02},         // theta floored at 1e-12
    };
    for (const Case& c : cases) {
        BlStation b{};
        b.is_wake = c.wake;
        b.theta = c.theta;
        b.dstar = c.dstar;
        limit_dstar_by_hk(b, c.msq);
        if (std::isnan(c.hk_expected)) {
            EXPECT_EQ(b.dstar, c.dstar);
        } else {
            // The expectation divides by theta floored at 1e-12, as the last case needs: theta 0
            // with dstar 0 still ends at Hk 1.02.
            const double t = std::fmax(c.theta, 1e-12);
            EXPECT_NEAR(kestrane::bl::hkin(b.dstar / t, c.msq).hk, c.hk_expected, 1e-12);
        }
    }
    // At zero Mach squared the floor is checked directly on dstar, without hkin: dstar 0.01
    // becomes 1.02 * 0.01.
    BlStation b{};
    b.theta = 0.01;
    b.dstar = 0.01;
    limit_dstar_by_hk(b, 0.0);
    EXPECT_DOUBLE_EQ(b.dstar, 1.02 * 0.01);
}

// ---------------------------------------------------------------- relaxation

TEST(UpdateRelaxation, StartingValueFromTheLiftChange) {
    // The cases fit rlx = 0.5 / |dac| for |dac| above 0.5 and 1 otherwise: 1.0 gives 0.5, -2 gives
    // 0.25, 4 gives 0.125, and ±0.5 gives 1. NaN gives 1 and infinity gives 0.
    const std::pair<double, double> cases[] = {
        {1.0, 0.5}, {-2.0, 0.25}, {0.0, 1.0}, {1e-12, 1.0}, {-1e-12, 1.0}, {0.4, 1.0},
        {-0.5, 1.0}, {0.5, 1.0}, {4.0, 0.125}, {kNaN, 1.0}, {std::numeric_limits<double>::infinity(), 0.0},
    };
    for (const auto& [dac, rlx] : cases) EXPECT_EQ(starting_relaxation(dac), rlx) << "dac " << dac;
}

TEST(UpdateRelaxation, StationLimits) {
    BlStation turb{};
    turb.is_turbulent = true;
    turb.ctau = 0.1;
    turb.theta = 0.002;
    turb.dstar = 0.003;
    turb.ue = 1.0;
    BlStation lam = turb;
    lam.is_turbulent = false;
    lam.is_laminar = true;

    struct Case {
        const char* what;
        const BlStation* st;
        Vec3 first;
        double u;          // new edge velocity (station ue 1.0)
        double rlx_in, rlx_out;
    };
    // A ctau of 0.1 with d1 = 0.2 cuts rlx from 1 to 0.75. A theta change of -1 or +3 times theta
    // cuts it to 0.5. These cases fit bounds of -0.5 and +1.5 on the normalised change.
    const Case cases[] = {
        {"ctau 0.1, d1 0.2", &turb, {0.2, 0, 0}, 1.0, 1.0, 0.75},
        {"laminar d1 -10", &lam, {-10.0, 0, 0}, 1.0, 1.0, 0.5},
        {"laminar d1 +15 is the bound", &lam, {15.0, 0, 0}, 1.0, 1.0, 1.0},
        {"ue change +0.5", &turb, {0, 0, 0.5 * 0.003}, 1.5, 1.0, 0.75},
        {"ue change -0.5", &turb, {0, 0, -0.5 * 0.003}, 0.5, 1.0, 0.75},
        {"theta halves", &turb, {0, -0.002, 0}, 1.0, 1.0, 0.5},
        {"theta grows 3x", &turb, {0, 0.006, 0}, 1.0, 1.0, 0.5},
        {"mass change at fixed ue", &turb, {0, 0, 0.009}, 1.0, 1.0, 0.5},
        {"already smaller rlx", &turb, {0.2, 0, 0}, 1.0, 0.3, 0.3},
        {"NaN change", &turb, {kNaN, kNaN, kNaN}, kNaN, 0.8, 0.8},
    };
    // No second column and a zero multiple, so each change comes from the first column and the new
    // edge velocity alone.
    for (const Case& c : cases) {
        const StationChange ch = station_change(*c.st, c.first, Vec3{0, 0, 0}, 0.0, c.u, 0.0);
        // limit_relaxation only lowers rlx. An input of 0.3 is already below what d1 asks for and
        // stays, and NaN changes leave 0.8 as it is.
        EXPECT_NEAR(limit_relaxation(c.rlx_in, normalised_changes(*c.st, ch)), c.rlx_out, 1e-15) << c.what;
    }

    // A zero ctau normalises with 0.03; zero theta and D give no normalised change.
    BlStation blank = turb;
    blank.ctau = 0.0;
    blank.theta = 0.0;
    blank.dstar = 0.0;
    // d1 = 0.06 over the fallback 0.03 gives dn1 = 2. The zero theta and dstar make the other two
    // changes 0 rather than a division by zero.
    const StationChange ch = station_change(blank, Vec3{0.06, 1.0, 1.0}, Vec3{0, 0, 0}, 0.0, 1.0, 0.0);
    const NormalisedChanges dn = normalised_changes(blank, ch);
    EXPECT_DOUBLE_EQ(dn.dn1, 2.0);
    EXPECT_EQ(dn.dn2, 0.0);
    EXPECT_EQ(dn.dn3, 0.0);
}

TEST(UpdateRelaxation, ChangeCombinesBothColumnsAndTheWakeGap) {
    BlStation w{};
    w.is_wake = true;
    w.is_turbulent = true;
    w.ue = 0.8;
    w.dstar = 0.05;
    w.dw = 0.01;
    // The arguments are the first column, the second column, the multiple t of the second
    // subtracted from the first, the new edge velocity, and its d_op value. For example, d1 = 1.0
    // - 0.1 * 0.5 and due = 0.9 + 0.1 * 2.0 - 0.8.
    const StationChange c = station_change(w, Vec3{1.0, 2.0, 3.0}, Vec3{0.5, -1.0, 2.0}, 0.1, 0.9, 2.0);
    EXPECT_DOUBLE_EQ(c.d1, 1.0 - 0.1 * 0.5);
    EXPECT_DOUBLE_EQ(c.d2, 2.0 + 0.1);
    EXPECT_DOUBLE_EQ(c.d3, 3.0 - 0.2);
    EXPECT_DOUBLE_EQ(c.due, 0.9 + 0.1 * 2.0 - 0.8);
    // dd is D, the displacement thickness with the wake gap: 0.05 + 0.01.
    EXPECT_DOUBLE_EQ(c.dd, 0.06);
}

// ---------------------------------------------------------------- station step

TEST(UpdateStep, ShearLagBoundAmplificationAndWakeGap) {
    BlStation turb{};
    turb.is_turbulent = true;
    turb.ctau = 0.2;
    turb.theta = 0.001;
    turb.dstar = 0.002;
    turb.ue = 1.0;
    // The fifth field is D, equal to dstar here. d1 = 0.1 raises ctau from 0.2 to 0.3, and the
    // step bounds that at 0.25.
    StationChange c{0.1, 0.0, 0.0, 0.0, 0.002};
    apply_station_change(turb, c, 1.0, 0.0);
    EXPECT_EQ(turb.ctau, 0.25);

    BlStation lam = turb;
    lam.is_turbulent = false;
    lam.is_laminar = true;
    lam.ampl = 3.0;
    lam.ctau = 0.03;
    // On a laminar station d1 moves the amplification (3 + 20 = 23), while ctau stays as it was.
    c = StationChange{20.0, 0.0, 0.0, 0.0, 0.002};
    apply_station_change(lam, c, 1.0, 0.0);
    EXPECT_EQ(lam.ampl, 23.0);
    EXPECT_EQ(lam.ctau, 0.03);

    // A NaN shear-lag change is carried on, not bounded away.
    BlStation nan_st = turb;
    apply_station_change(nan_st, StationChange{kNaN, 0.0, 0.0, 0.0, 0.002}, 1.0, 0.0);
    EXPECT_TRUE(std::isnan(nan_st.ctau));

    // Wake: dw 0.02 and D_new 0.12 that the limiter leaves alone store dstar 0.1.
    BlStation w{};
    w.is_wake = true;
    w.is_turbulent = true;
    w.ctau = 0.05;
    w.theta = 0.01;
    w.ue = 1.0;
    w.dw = 0.02;
    w.dstar = 0.08;
    // D = 0.08 + 0.02 = 0.1. With ue 1 and no due, D_new = 0.1 + 0.02 = 0.12 and theta = 0.01 +
    // 0.001.
    const StationChange wc = station_change(w, Vec3{0, 0.001, 0.02}, Vec3{0, 0, 0}, 0.0, 1.0, 0.0);
    apply_station_change(w, wc, 1.0, 0.0);
    EXPECT_DOUBLE_EQ(w.dstar, 0.1);
    EXPECT_DOUBLE_EQ(w.theta, 0.011);
    std::vector<SideStation> side(1);
    // The side record stores dstar with the gap again, so 0.1 + 0.02 gives 0.12.
    store_bl_stations(side, std::vector<BlStation>{w});
    EXPECT_DOUBLE_EQ(side[0].dstar, 0.12);

    // The wake's Hk floor holds for dstar without the gap, D_new - dw: a gap
    // wider than theta leaves a station with Hk well above the floor alone,
    // and one below the floor ends at 1.00005 theta (theta 0.01, dw 0.02).
    struct WakeCase {
        double d_new;   // D_new, with the gap
        double stored;  // dstar after the step, without the gap
    };
    for (const WakeCase& wc2 : {WakeCase{0.05, 0.03}, WakeCase{0.045, 0.025}, WakeCase{0.0301, 0.0101},
                                WakeCase{0.029, 1.00005 * 0.01}}) {
        BlStation w2{};
        w2.is_wake = true;
        w2.is_turbulent = true;
        w2.theta = 0.01;
        w2.ue = 1.0;
        w2.dw = 0.02;
        w2.dstar = 0.03;  // D = 0.05
        // With ue 1, rlx 1 and no due, D_new is the given value and the stored dstar is D_new -
        // 0.02. Hk 1.01 (0.0101) stays, while 0.009 is below the floor and rises to 1.00005 *
        // 0.01.
        apply_station_change(w2, StationChange{0, 0, wc2.d_new - 0.05, 0, 0.05}, 1.0, 0.0);
        EXPECT_NEAR(w2.dstar, wc2.stored, 1e-15) << "D_new " << wc2.d_new;
    }

    // Airfoil station whose new dstar equals theta ends with 1.02 theta.
    BlStation a{};
    a.is_turbulent = true;
    a.ctau = 0.05;
    a.theta = 0.01;
    a.ue = 2.0;
    a.dstar = 0.02;
    // D_new = 0.02 + (d3 - 0)/2 = 0.01 with d3 = -0.02.
    apply_station_change(a, StationChange{0, 0, -0.02, 0.0, 0.02}, 1.0, 0.0);
    EXPECT_DOUBLE_EQ(a.dstar, 1.02 * 0.01);

    // The edge velocity moves by rlx due and the mass step uses the old ue.
    BlStation u{};
    u.is_turbulent = true;
    u.ctau = 0.05;
    u.theta = 0.01;
    u.ue = 2.0;
    u.dstar = 0.03;
    // With rlx 0.5, ue becomes 2 + 0.5 * 0.5. D grows by rlx (d3 - due D) / ue using the old ue 2,
    // which is the mass change turned into a change of D.
    apply_station_change(u, StationChange{0, 0, 0.04, 0.5, 0.03}, 0.5, 0.0);
    EXPECT_DOUBLE_EQ(u.ue, 2.25);
    EXPECT_DOUBLE_EQ(u.dstar, 0.03 + 0.5 * (0.04 - 0.5 * 0.03) / 2.0);
}

TEST(UpdateStationVars, FlowTypeFromFlagsAndFirstStationUntouched) {
    std::vector<BlStation> list(4);
    for (auto& b : list) {
        b.ue = 0.9;
        b.theta = 2e-3;
        b.dstar = 4e-3;
        b.ctau = 0.04;
        b.dw = 1e-3;
    }
    list[1].is_laminar = true;
    list[2].is_turbulent = true;
    list[3].is_turbulent = true;
    list[3].is_wake = true;
    std::vector<BlStation> ref = list;
    // The reference applies compute_station_vars with the flow type that each station's flags
    // select: laminar, turbulent, or turbulent with wake.
    kestrane::bl::compute_station_vars(ref[1], FlowType::Laminar, 0.1, 2e6);
    kestrane::bl::compute_station_vars(ref[2], FlowType::Turbulent, 0.1, 2e6);
    kestrane::bl::compute_station_vars(ref[3], FlowType::Wake, 0.1, 2e6);
    // Station 0 has no flags. Its derived fields stay at their initial 0, so the recompute skips
    // it.
    recompute_station_vars(list, 0.1, 2e6, {});
    EXPECT_EQ(list[0].h, 0.0);
    EXPECT_EQ(list[0].mass, 0.0);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(list[i].hk, ref[i].hk) << i;
        EXPECT_EQ(list[i].cf, ref[i].cf) << i;
        EXPECT_EQ(list[i].di, ref[i].di) << i;
        EXPECT_EQ(list[i].mass, ref[i].mass) << i;
    }
}

// ---------------------------------------------------------------- whole update

struct Iterated {
    ViscousState state;
    ViscousState before;   // the state as setbl left it
    NewtonSolution solution;
    UpdateSummary summary;
};

// The fixture state is copied, assembled by setbl, then solved. The snapshot is taken after setbl,
// so that comparisons against it see only what newton_update changed.
Iterated one_iteration(const kestrane::testing::ViscousFixture& f) {
    Iterated it{f.state(), {}, {}, {}};
    const auto system = setbl(it.state, f.config.reynolds, f.config.ncrit, f.config.mach, 1, f.config.xstrip_upper,
                              f.config.xstrip_lower);
    it.solution = blsolv(system);
    it.before = it.state;
    it.summary = newton_update(it.state, it.solution, f.config.mach * f.config.mach, f.config.reynolds);
    return it;
}

// Bytewise equality, so signed zeros and NaN payloads count as different. The whole-update tests
// rely on this for their "to the bit" checks.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares only the stored boundary-layer values. Position, node and flags are checked separately
// where needed.
void expect_same_station(const SideStation& a, const SideStation& b, const std::string& where) {
    EXPECT_TRUE(same_bits(a.ue, b.ue)) << where;
    EXPECT_TRUE(same_bits(a.theta, b.theta)) << where;
    EXPECT_TRUE(same_bits(a.dstar, b.dstar)) << where;
    EXPECT_TRUE(same_bits(a.mass, b.mass)) << where;
    EXPECT_TRUE(same_bits(a.ctau, b.ctau)) << where;
    EXPECT_TRUE(same_bits(a.ampl, b.ampl)) << where;
    EXPECT_TRUE(same_bits(a.hk, b.hk)) << where;
    EXPECT_TRUE(same_bits(a.dw, b.dw)) << where;
}

TEST(UpdateNaca, FirstIterationKeepsItsBoundsAndConsistency) {
    for (const auto& c : kestrane::testing::kViscousCases) {
        SCOPED_TRACE(std::to_string(c.designation) + " at " + std::to_string(c.alpha_deg));
        const auto& f = kestrane::testing::naca_viscous(c.designation, c.alpha_deg);
        const Iterated it = one_iteration(f);
        const ViscousState& s = it.state;

        // The operating column is zero: no lift sensitivity, dac the plain lift change.
        EXPECT_EQ(it.summary.cl_ac, 0.0);
        EXPECT_EQ(it.summary.dac, it.summary.cl_new - it.before.cl);
        EXPECT_TRUE(std::isfinite(it.summary.cl_new));
        EXPECT_TRUE(std::isfinite(it.summary.cl_a));
        EXPECT_GE(it.summary.rlx, 0.0);
        // The limits only lower rlx, so it can never exceed the starting value that dac gives.
        EXPECT_LE(it.summary.rlx, starting_relaxation(it.summary.dac));

        // Relaxed changes stay inside their bounds: theta and the edge
        // velocity of every station with a line, ctau at most 0.25.
        auto check_side = [&](const std::vector<SideStation>& now, const std::vector<SideStation>& was,
                              std::size_t nbl, const char* name) {
            for (std::size_t i = 1; i < nbl; ++i) {
                const SideStation& a = now[i];
                const SideStation& b = was[i];
                const std::string where = std::string(name) + " " + std::to_string(i);
                ASSERT_TRUE(std::isfinite(a.ue) && std::isfinite(a.theta) && std::isfinite(a.dstar) &&
                            std::isfinite(a.mass) && std::isfinite(a.hk))
                    << where;
                const double t0 = std::fmax(b.theta, 1e-12);
                // The theta bounds 0.5 and 2.5 times the old (floored) theta are the -0.5 and +1.5
                // normalised limits after relaxation. The 1e-12 factors allow for rounding.
                EXPECT_GE(a.theta, 0.5 * t0 * (1 - 1e-12)) << where;
                EXPECT_LE(a.theta, 2.5 * t0 * (1 + 1e-12)) << where;
                // The new edge velocity may differ by at most 0.375 from the old magnitude,
                // floored at 1e-9.
                EXPECT_LE(std::fabs(a.ue - std::fmax(std::fabs(b.ue), 1e-9)), 1.5 / 4.0 + 1e-12) << where;
                if (!a.is_laminar) {
                    EXPECT_LE(a.ctau, 0.25) << where;
                }
                EXPECT_GE(a.hk, (a.is_wake ? 1.00005 : 1.02) - 1e-9) << where;
                // The mass is stored as ue times dstar of the updated station.
                EXPECT_DOUBLE_EQ(a.mass, a.ue * a.dstar) << where;
            }
        };
        check_side(s.stations_upper, it.before.stations_upper, s.nbl_upper, "upper");
        check_side(s.stations_lower, it.before.stations_lower, s.nbl_lower, "lower");

        // Station 0 of each side has no Newton line: the update leaves it as
        // it was, not as its floored station record.
        const std::vector<SideStation>* now_side[] = {&s.stations_upper, &s.stations_lower};
        const std::vector<SideStation>* was_side[] = {&it.before.stations_upper, &it.before.stations_lower};
        for (int k = 0; k < 2; ++k) {
            const SideStation& a = (*now_side[k])[0];
            const SideStation& b = (*was_side[k])[0];
            expect_same_station(a, b, "station 0 of side " + std::to_string(k));
            // Station 0 keeps its derived skin friction, shape factor and Reynolds number as well,
            // and keeps node -1 and xi 0.
            EXPECT_TRUE(same_bits(a.cf, b.cf) && same_bits(a.h, b.h) && same_bits(a.rt, b.rt)) << k;
            EXPECT_EQ(a.is_laminar, b.is_laminar) << k;
            EXPECT_EQ(a.panel, -1);
            EXPECT_EQ(a.xi, 0.0);
        }

        // The upper wake copies equal the lower wake stations but for x and node.
        const std::size_t nw = s.wake_x.size();
        ASSERT_GT(nw, 0u);
        for (std::size_t j = 0; j < nw; ++j) {
            // Upper wake copies follow the upper side's nbl stations. The lower wake starts just
            // after the lower trailing-edge station.
            const SideStation& u = s.stations_upper[s.nbl_upper + j];
            const SideStation& l = s.stations_lower[s.iblte_lower + 1 + j];
            expect_same_station(u, l, "wake " + std::to_string(j));
            EXPECT_EQ(u.xi, l.xi);
            EXPECT_EQ(u.y, l.y);
            EXPECT_EQ(u.x, it.before.stations_upper[s.nbl_upper + j].x);
            EXPECT_EQ(u.panel, it.before.stations_upper[s.nbl_upper + j].panel);
            EXPECT_TRUE(u.is_wake && u.is_turbulent && !u.is_laminar);
        }

        // Node speeds and vorticity follow the new edge velocities.
        const std::size_t n = s.x.size();
        // One node speed per airfoil node plus one per wake point.
        ASSERT_EQ(s.q_vis.size(), n + nw);
        for (std::size_t i = 1; i < s.nbl_upper; ++i)
            EXPECT_EQ(s.q_vis[s.station_node_upper[i]], s.stations_upper[i].ue);
        for (std::size_t k = 1; k < s.nbl_lower; ++k)
            EXPECT_EQ(s.q_vis[s.station_node_lower[k]], -s.stations_lower[k].ue);
        ASSERT_EQ(s.gamma.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(s.gamma[i], s.q_vis[i]);
    }
}

// The driver hands the update the station records the set-up assembled
// from; the update must be the one that builds them afresh, to the bit.
TEST(UpdateNaca, StationRecordsOfTheSetUpGiveTheSameUpdate) {
    for (const auto& c : kestrane::testing::kViscousCases) {
        SCOPED_TRACE(std::to_string(c.designation) + " at " + std::to_string(c.alpha_deg));
        const auto& f = kestrane::testing::naca_viscous(c.designation, c.alpha_deg);
        const Iterated want = one_iteration(f);
        ViscousState s = f.state();
        kestrane::coupling::NewtonSystem system;
        std::vector<BlStation> upper, lower;
        // setbl_into also returns the station records it assembled from. These are passed to
        // newton_update in place of the ones it would otherwise build.
        setbl_into(s, f.config.reynolds, f.config.ncrit, f.config.mach, 1, f.config.xstrip_upper,
                   f.config.xstrip_lower, system, upper, lower);
        const NewtonSolution sol = blsolv(system);
        const UpdateSummary got = newton_update(s, sol, f.config.mach * f.config.mach, f.config.reynolds, upper, lower);
        EXPECT_TRUE(same_bits(got.cl_new, want.summary.cl_new));
        EXPECT_TRUE(same_bits(got.rlx, want.summary.rlx));
        ASSERT_EQ(s.stations_upper.size(), want.state.stations_upper.size());
        ASSERT_EQ(s.stations_lower.size(), want.state.stations_lower.size());
        for (std::size_t i = 0; i < s.stations_upper.size(); ++i)
            expect_same_station(s.stations_upper[i], want.state.stations_upper[i], "upper " + std::to_string(i));
        for (std::size_t i = 0; i < s.stations_lower.size(); ++i)
            expect_same_station(s.stations_lower[i], want.state.stations_lower[i], "lower " + std::to_string(i));
        EXPECT_EQ(s.gamma, want.state.gamma);
        EXPECT_EQ(s.q_vis, want.state.q_vis);
    }
    // Records that do not fit the state's counts are an internal fault.
    const auto& f = kestrane::testing::naca_viscous(2412, 2.0);
    ViscousState s = f.state();
    std::vector<BlStation> upper(3), lower(3);
    // sized_newton_system gives a solution sized to the state, so only the three-station records
    // fail to fit.
    const NewtonSolution sol = blsolv(sized_newton_system(s));
    EXPECT_THROW(newton_update(s, sol, 0.0, f.config.reynolds, upper, lower), InternalFault);
}

TEST(UpdateNaca, ZeroSolutionMovesEdgeVelocitiesTowardsTheMassImpliedOnes) {
    // With no Newton changes the stations move only by the gap between their
    // edge velocity and the one their mass implies; theta and ctau stay.
    const auto& f = kestrane::testing::naca_viscous(12, 4.0);
    ViscousState s = f.state();
    const auto system = setbl(s, f.config.reynolds, f.config.ncrit, 0.0, 1, 1.0, 1.0);
    NewtonSolution zero;
    // One zero change per line plus the unused entry 0, as the solver numbers lines from 1.
    zero.first.assign(system.line_count + 1, Vec3{0, 0, 0});
    zero.second = zero.first;
    const ViscousState before = s;
    // The target is taken from the state before the update, with each side capped at its station
    // count as the update does.
    const MassImpliedUe target =
        mass_implied_ue(before, std::min(before.nbl_upper, before.stations_upper.size()),
                        std::min(before.nbl_lower, before.stations_lower.size()));
    const UpdateSummary u = newton_update(s, zero, 0.0, f.config.reynolds);
    ASSERT_GT(u.rlx, 0.0);
    for (std::size_t i = 1; i < s.nbl_upper; ++i) {
        // The old edge velocity enters through its magnitude floored at 1e-9, the same floor as in
        // the bounds test.
        const double ue0 = std::fmax(std::fabs(before.stations_upper[i].ue), 1e-9);
        // Only the mass terms differ between mass_implied_ue and compute_new_ue
        // here (dstar ue of the stored station against the floored record).
        EXPECT_NEAR(s.stations_upper[i].ue, ue0 + u.rlx * (target.upper[i] - ue0), 1e-9) << i;
        EXPECT_DOUBLE_EQ(s.stations_upper[i].theta, std::fmax(before.stations_upper[i].theta, 1e-12)) << i;
    }
}

TEST(UpdateNaca, OperatingColumnActsAsMinusItsMultipleOfTheFirst) {
    // ue_new of (first, second) moves by t ue_new_d_op when the first column
    // becomes first - t second, so cl_ac is the derivative of cl_new along that
    // line; dac then divides the lift change by 1 - cl_ac.
    const auto& f = kestrane::testing::naca_viscous(2412, 2.0);
    ViscousState s = f.state();
    const auto system = setbl(s, f.config.reynolds, f.config.ncrit, 0.0, 1, 1.0, 1.0);
    NewtonSolution sol = blsolv(system);
    sol.second = column(system.line_count, 2e-2, 3);
    // Only the mass entry of a line moves the edge velocities. With the other two zeroed, shifting
    // the first column by t times the second changes nothing else the lift depends on.
    for (auto& v : sol.second) v[0] = v[1] = 0.0;

    auto cl_new_along = [&](double t) {
        // Each call starts from a fresh copy of the state, so the evaluations for different t do
        // not build on one another.
        ViscousState c = s;
        NewtonSolution shifted = sol;
        for (std::size_t i = 0; i < shifted.first.size(); ++i)
            for (std::size_t k = 0; k < 3; ++k) shifted.first[i][k] -= t * sol.second[i][k];
        // With the second column zeroed, cl_new is the lift of the shifted first column alone. At
        // t = 0 it must match the full update exactly.
        shifted.second.assign(shifted.first.size(), Vec3{0, 0, 0});
        return newton_update(c, shifted, 0.0, f.config.reynolds).cl_new;
    };
    ViscousState c = s;
    const UpdateSummary u = newton_update(c, sol, 0.0, f.config.reynolds);
    const double h = 1e-3;
    // Central difference with step 1e-3. The guard after it keeps the relative tolerance
    // meaningful by refusing a near-zero slope.
    const double fd = (cl_new_along(h) - cl_new_along(-h)) / (2 * h);
    ASSERT_GT(std::fabs(fd), 1e-3);
    EXPECT_NEAR(u.cl_ac, fd, 1e-4 * std::fabs(fd) + 1e-8);
    EXPECT_EQ(u.cl_new, cl_new_along(0.0));
    // dac is the lift change divided by 1 - cl_ac, as used for the starting relaxation.
    EXPECT_DOUBLE_EQ(u.dac, (u.cl_new - s.cl) / (1.0 - u.cl_ac));
}

TEST(UpdateTrace, LinesAppearAndChangeNoResult) {
    const auto& f = kestrane::testing::naca_viscous(2412, 2.0);
    const Iterated quiet = one_iteration(f);
    std::string err;
    Iterated loud;
    {
        SwitchOn a("KESTRANE_UPDATE_DEBUG"), b("KESTRANE_LE_UPDATE_DEBUG");
        testing::internal::CaptureStderr();
        // Both variables stay switched on only inside this block, so the quiet run before it and
        // the tests after it print no trace.
        loud = one_iteration(f);
        err = testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(same_bits(quiet.summary.rlx, loud.summary.rlx));
    for (std::size_t i = 0; i < quiet.state.stations_upper.size(); ++i)
        expect_same_station(quiet.state.stations_upper[i], loud.state.stations_upper[i], "upper");
    for (std::size_t i = 0; i < quiet.state.stations_lower.size(); ++i)
        expect_same_station(quiet.state.stations_lower[i], loud.state.stations_lower[i], "lower");

    EXPECT_EQ(count_of(err, "[UPDATE DEBUG] cl_new="), 1u);
    // Six update lines per side, with stations 0 and 1 among them, as the searches below show.
    EXPECT_EQ(count_of(err, "[UPDATE DEBUG] upper["), 6u);
    EXPECT_EQ(count_of(err, "[UPDATE DEBUG] lower["), 6u);
    // Five upper lines (stations 1, 2, 3, 16 and 40) and three lower ones (1, 2, 3), the same
    // selection the in-order test builds.
    EXPECT_EQ(count_of(err, "[DEBUG compute_new_ue] upper i="), 5u);
    EXPECT_EQ(count_of(err, "[DEBUG compute_new_ue] lower i="), 3u);
    EXPECT_NE(err.find("[DEBUG compute_new_ue] upper i=40: uinv="), std::string::npos);
    EXPECT_NE(err.find("[UPDATE DEBUG] upper[0] u=" + kestrane::core::fmt_e(loud.state.stations_upper[0].ue, 6) +
                       " theta=" + kestrane::core::fmt_e(loud.state.stations_upper[0].theta, 6) + " dstar="),
              std::string::npos);
    EXPECT_NE(err.find("[UPDATE DEBUG] upper[1] u=" + kestrane::core::fmt_e(loud.state.stations_upper[1].ue, 6) +
                       " theta=" + kestrane::core::fmt_e(loud.state.stations_upper[1].theta, 6) + " dstar="),
              std::string::npos);
    // On the first iteration cl_ac is exactly 0, so its field is checked as fixed text.
    const std::string head = "[UPDATE DEBUG] cl_new=" + kestrane::core::fmt_e(loud.summary.cl_new, 6) +
                             " cl_a=" + kestrane::core::fmt_e(loud.summary.cl_a, 6) + " cl_ac=0.000000e0 dac=" +
                             kestrane::core::fmt_e(loud.summary.dac, 6) +
                             " rlx=" + kestrane::core::fmt_e(loud.summary.rlx, 6) + "\n";
    EXPECT_NE(err.find(head), std::string::npos) << err.substr(0, 300);
}

}  // namespace
