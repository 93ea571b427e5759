/*
 * Exercises the assembly of the coupled boundary-layer Newton system on a synthetic operating
 * point: two airfoil sides plus a wake, with a random source-influence matrix DIJ. Scenario holds
 * the stations, the edge-velocity lists and DIJ. prepared_system copies the scenario's layout into
 * a fresh NewtonSystem, inputs_of wraps the scenario's lists as AssemblyInputs, and assemble
 * chains the two through build_newton_system. The assembled blocks are checked three ways: against
 * the per-interval systems of the bl library, against central differences of the assembled
 * residuals, and, for the mass coupling VM, against an entry-by-entry recomputation. Later tests
 * cover forced edge-velocity changes and the operating column, DIJ nodes outside the matrix,
 * faults on inputs that do not fit, workspace reuse keyed by DIJ generation, and trace output
 * under environment switches. Many checks use exact equality on doubles, so the helpers must
 * evaluate the same expressions in the same order as the assembly.
 */
#include "dorvo/assembly.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bl/bldif.hpp"
#include "bl/station.hpp"
#include "bl/transition.hpp"
#include "core/runtime/fault.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/solve.hpp"
#include "support/fd_harness.hpp"
#include "support/fresh_workspace.hpp"
#include "support/scoped_env.hpp"

namespace kestrane::dorvo {
namespace {

using bl::BlStation;
using bl::FlowType;
using coupling::NewtonSystem;
using coupling::Side;
using coupling::Vec3;
namespace fd = kestrane::test::fd;

// Used to poison station values and VM before assembly, so that any value the assembly reads or
// leaves unwritten shows up in the results.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- a synthetic operating point

// Both sides of a small airfoil and its wake: smooth station values of
// plausible size, nodes numbered as the station layout numbers them, and a
// random source-influence matrix with a dominant diagonal.
struct Scenario {
    // The upper list holds stations 0..iblte_upper, so nbl_upper = iblte_upper + 1. The lower list
    // holds 0..iblte_lower followed by nw wake stations, so nbl_lower = iblte_lower + 1 + nw.
    std::size_t iblte_upper = 0, iblte_lower = 0, nbl_upper = 0, nbl_lower = 0;
    // flow() makes station i turbulent once i + 1 >= itran, so the first turbulent station is
    // itran - 1. With itran_upper = 5, for example, stations 4 onward are turbulent.
    std::size_t itran_upper = 0, itran_lower = 0;
    std::vector<BlStation> upper, lower;
    // ue_* is the edge velocity handed to the assembly and mue_* the mass-implied one. Any
    // difference between the two is applied as a forced change. op_* holds the operating-variable
    // sensitivities and stays zero unless a test sets it.
    std::vector<double> ue_upper, ue_lower, mue_upper, mue_lower, op_upper, op_lower;
    inviscid::DijMatrix dij;
    double ncrit = 9.0, msq = 0.04, re = 1.0e6;
    // sa_ist and sa_next become the system's stagnation_arc_d_gamma_ist and
    // stagnation_arc_d_gamma_next. The finite-difference tests move the upper arc lengths by
    // sa_ist * due(upper 1) - sa_next * due(lower 1), and the lower ones by the negative of that.
    double te_gap = 1.0e-3, sa_ist = 0.3, sa_next = -0.25;
    std::optional<double> xforced_upper, xforced_lower;

    // Station 0 of each side carries no line and lines start at 1, so N = (nbl_upper - 1) +
    // (nbl_lower - 1). In the small case this is 6 + 9 = 15.
    std::size_t line_count() const { return nbl_upper + nbl_lower - 2; }
    // Lower station k sits on line nbl_upper - 1 + k, so the first wake station, iblte_lower + 1,
    // sits on nbl_upper + iblte_lower. In the small case this is 7 + 5 = 12.
    std::size_t wake_line() const { return nbl_upper + iblte_lower; }
    std::vector<BlStation>& stations(Side s) { return s == Side::Upper ? upper : lower; }
    std::vector<double>& ue(Side s) { return s == Side::Upper ? ue_upper : ue_lower; }
    std::vector<double>& mass_ue(Side s) { return s == Side::Upper ? mue_upper : mue_lower; }
    // The tests elsewhere assume the coupling numbering puts upper station i on line i and lower
    // station k on line nbl_upper - 1 + k.
    std::size_t line(Side s, std::size_t i) const {
        return s == Side::Upper ? coupling::upper_line(i) : coupling::lower_line(nbl_upper, i);
    }
    FlowType flow(Side s, std::size_t i) const {
        const std::size_t iblte = s == Side::Upper ? iblte_upper : iblte_lower;
        const std::size_t itran = s == Side::Upper ? itran_upper : itran_lower;
        // Stations behind the trailing edge are wake regardless of itran. The order of the tests
        // means a wake station is never reported as Turbulent.
        if (i > iblte) return FlowType::Wake;
        if (i + 1 >= itran) return FlowType::Turbulent;
        return FlowType::Laminar;
    }
    // One regime per line: the list starts at station 1 because station 0 has no interval.
    std::vector<FlowType> regimes(Side s) {
        std::vector<FlowType> r;
        for (std::size_t i = 1; i < stations(s).size(); ++i) r.push_back(flow(s, i));
        return r;
    }
    // Recomputes the secondary values of station i after a change of its primary values.
    void refresh(Side s, std::size_t i) {
        BlStation& st = stations(s)[i];
        const FlowType f = flow(s, i);
        st.is_laminar = f == FlowType::Laminar;
        // Wake stations count as turbulent too. expected_interval relies on this through its
        // is_turbulent test, and its is_wake test keeps the trailing-edge-to-wake interval out of
        // the transition branch.
        st.is_turbulent = f != FlowType::Laminar;
        st.is_wake = f == FlowType::Wake;
        // Recomputes the secondary values from the primary ones. Any test that edits theta, dstar,
        // ue, ctau, ampl or xi must call this before assembling, or the assembly sees stale
        // values.
        bl::compute_station_vars(st, f, msq, re);
    }
    // Edge-velocity lists in step with the stations (no forced changes).
    void sync_ue() {
        for (Side s : {Side::Upper, Side::Lower}) {
            // Setting both lists to the station ue leaves the mass-implied velocity equal to the
            // given one, so the assembly finds no forced change.
            for (std::size_t i = 0; i < stations(s).size(); ++i) ue(s)[i] = mass_ue(s)[i] = stations(s)[i].ue;
        }
    }
};

// The last laminar station of each side carries `last_laminar_ampl` (when
// given), so that the amplification reaches ncrit inside the interval to the
// first turbulent station, as it does in a marched state.
Scenario make_scenario(std::size_t iblte_upper, std::size_t iblte_lower, std::size_t nw, std::size_t itran_upper,
                       std::size_t itran_lower, std::uint32_t seed = 1,
                       std::optional<double> last_laminar_ampl = 8.99) {
    Scenario sc;
    sc.iblte_upper = iblte_upper;
    sc.iblte_lower = iblte_lower;
    sc.nbl_upper = iblte_upper + 1;
    sc.nbl_lower = iblte_lower + 1 + nw;
    sc.itran_upper = itran_upper;
    sc.itran_lower = itran_lower;
    // ist is the panel of upper station 1. Upper panels count down from ist to 0 at the upper
    // trailing edge, and lower panels count up from ist + 1 to n - 1. Small case: ist = 5 and n =
    // 11, so wake station k takes panel 10 + k.
    const std::int64_t ist = static_cast<std::int64_t>(iblte_upper) - 1;
    const std::int64_t n = static_cast<std::int64_t>(iblte_upper + iblte_lower);

    auto surface = [&](Side side, std::size_t iblte, double scale) {
        std::vector<BlStation>& st = sc.stations(side);
        st.resize(iblte + 1);
        for (std::size_t i = 0; i <= iblte; ++i) {
            BlStation& b = st[i];
            const double t = static_cast<double>(i) / static_cast<double>(iblte);
            // xi grows like t^1.6 from 0.002 times the side scale, reaching 1.002 at the upper
            // trailing edge (t = 1). Station 0 gets a tiny positive xi as the stagnation point.
            b.xi = i == 0 ? 1e-6 : scale * (0.002 + std::pow(t, 1.6));
            // The tanh term rises steeply near the leading edge and the last term bends ue down
            // slowly. At xi = 1.002 on the upper side, ue is about 0.02 + 1.25 - 0.25 = 1.02.
            b.ue = 0.02 + scale * 1.25 * std::tanh(30.0 * b.xi) - 0.25 * b.xi;
            // Station 0 gets panel -1, so it maps to no DIJ node.
            b.panel = i == 0 ? -1 : (side == Side::Upper ? ist + 1 - static_cast<std::int64_t>(i)
                                                          : ist + static_cast<std::int64_t>(i));
            if (sc.flow(side, i) == FlowType::Laminar) {
                b.theta = 3e-5 + 2.5e-4 * std::sqrt(b.xi);
                b.dstar = (2.3 + 0.3 * b.xi) * b.theta;
                b.ampl = 3.0 * t;
                // The station just ahead of the first turbulent one gets an amplification just
                // under ncrit (8.99 against 9.0). Transition is then found inside the following
                // interval. Passing nullopt keeps the plain ramp of 3t.
                if (last_laminar_ampl && sc.flow(side, i + 1) != FlowType::Laminar) b.ampl = *last_laminar_ampl;
                b.ctau = 0.03;
            } else {
                b.theta = 2e-4 + 1.5e-3 * b.xi;
                b.dstar = (1.45 + 0.35 * b.xi) * b.theta;
                b.ctau = 0.035 + 0.03 * b.xi;
                b.ampl = 3.0;
            }
        }
    };
    surface(Side::Upper, iblte_upper, 1.0);
    surface(Side::Lower, iblte_lower, 1.02);
    const BlStation ute = sc.upper[iblte_upper];
    const BlStation lte = sc.lower[iblte_lower];  // copies: the lower list grows below
    for (std::size_t k = 1; k <= nw; ++k) {
        BlStation b;
        const double kk = static_cast<double>(k);
        b.xi = lte.xi + 0.05 * std::pow(kk, 1.3);
        b.panel = n + static_cast<std::int64_t>(k) - 1;
        // The first wake theta is close to the sum of the two trailing-edge thetas, the same sum
        // the junction uses as tte, which keeps the junction residual small.
        b.theta = (ute.theta + lte.theta) * (1.0 + 0.02 * kk);
        // The dstar/theta ratio falls from 1.9 towards 1.55 along the wake. At k = 1 it is 1.9 -
        // 0.35 * 0.393, about 1.76.
        b.dstar = (1.9 - 0.35 * (1.0 - std::exp(-0.5 * kk))) * b.theta;
        // dw is the wake gap. The tests subtract it when they rebuild a wake dstar from mass/ue,
        // and the junction residual adds it to the wake dstar.
        b.dw = 0.002 * std::exp(-0.6 * kk);
        b.ctau = 0.04 * std::exp(-0.1 * kk) + 0.01;
        b.ue = 0.9 + 0.08 * (1.0 - std::exp(-0.4 * kk));
        sc.lower.push_back(b);
    }
    for (Side s : {Side::Upper, Side::Lower}) {
        // Refreshes every station, the wake included, before the velocity lists are sized and
        // synchronised.
        for (std::size_t i = 0; i < sc.stations(s).size(); ++i) sc.refresh(s, i);
        sc.ue(s).assign(sc.stations(s).size(), 0.0);
        sc.mass_ue(s).assign(sc.stations(s).size(), 0.0);
    }
    sc.op_upper.assign(sc.upper.size(), 0.0);
    sc.op_lower.assign(sc.lower.size(), 0.0);
    sc.sync_ue();

    // DIJ covers the n surface panels plus the nw wake panels (15 in the small case). Each entry
    // is the identity plus a seeded random term of size at most 0.4 that shrinks with |i - j|, so
    // the same seed always gives the same matrix.
    const std::int64_t points = n + static_cast<std::int64_t>(nw);
    sc.dij.resize(points, points);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::int64_t i = 0; i < points; ++i) {
        for (std::int64_t j = 0; j < points; ++j) {
            sc.dij(i, j) = 0.4 * u(gen) / (1.0 + 0.3 * std::fabs(static_cast<double>(i - j))) + (i == j ? 1.0 : 0.0);
        }
    }
    return sc;
}

// The small case: upper stations 0..6 (4..6 turbulent), lower 0..5 (3..5
// turbulent) and wake stations 6..9; 15 lines, first wake line 12.
Scenario small_scenario() { return make_scenario(6, 5, 4, 5, 4); }

NewtonSystem prepared_system(const Scenario& sc) {
    // Only the layout, the stagnation-arc terms, the gap and the forced positions are set here.
    // build_newton_system fills in every residual and Jacobian block.
    NewtonSystem sys = coupling::make_newton_system(sc.line_count());
    sys.nbl_upper = sc.nbl_upper;
    sys.nbl_lower = sc.nbl_lower;
    sys.iblte_upper = sc.iblte_upper;
    sys.iblte_lower = sc.iblte_lower;
    sys.stagnation_arc_d_gamma_ist = sc.sa_ist;
    sys.stagnation_arc_d_gamma_next = sc.sa_next;
    sys.te_gap_normal = sc.te_gap;
    sys.xforced_upper = sc.xforced_upper;
    sys.xforced_lower = sc.xforced_lower;
    return sys;
}

// The assembly's inputs: the scenario's lists with the regimes ru and rl.
AssemblyInputs inputs_of(const Scenario& sc, std::span<const FlowType> ru, std::span<const FlowType> rl) {
    // The inputs hold spans over the scenario's vectors and over ru and rl, so all of these must
    // outlive the build. Each side lists its stations, its edge velocities, its regimes, its
    // mass-implied velocities and its operating sensitivities, in that order.
    return AssemblyInputs{.upper = {sc.upper, sc.ue_upper, ru, sc.mue_upper, sc.op_upper},
                          .lower = {sc.lower, sc.ue_lower, rl, sc.mue_lower, sc.op_lower},
                          .dij = sc.dij,
                          .ncrit = sc.ncrit,
                          .msq = sc.msq,
                          .re = sc.re};
}

NewtonSystem assemble(Scenario& sc) {
    NewtonSystem sys = prepared_system(sc);
    // The regime vectors are kept as locals because the inputs refer to them for the length of the
    // build_newton_system call.
    const auto ru = sc.regimes(Side::Upper);
    const auto rl = sc.regimes(Side::Lower);
    build_newton_system(sys, inputs_of(sc, ru, rl));
    return sys;
}

void expect_vec3_eq(const Vec3& got, const std::array<double, 3>& want, const std::string& label) {
    // Exact equality per row: the junction entries are simple sums and products that the assembly
    // must reproduce bit for bit.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << label << " row " << k;
}

// The interval system the assembly must use for station q of a side.
bl::IntervalSystem expected_interval(Scenario& sc, Side side, std::size_t q) {
    const std::vector<BlStation>& st = sc.stations(side);
    const FlowType f = sc.flow(side, q);
    if (q == 1) return bl::similarity_station_system(st[1], f, sc.msq);
    const BlStation& a = st[q - 1];
    const BlStation& b = st[q];
    // Only an interval from a non-turbulent station into a turbulent, non-wake station goes
    // through the transition check.
    if (!a.is_turbulent && b.is_turbulent && !b.is_wake) {
        const std::optional<double>& req = side == Side::Upper ? sc.xforced_upper : sc.xforced_lower;
        const std::size_t iblte = side == Side::Upper ? sc.iblte_upper : sc.iblte_lower;
        // Without a requested position, the trailing-edge xi is passed as the forced transition
        // position.
        const double xforce = req ? *req : st[iblte].xi;
        const bl::TransitionCheck tc = bl::trchek(a, b, sc.ncrit, true, xforce, sc.msq, sc.re);
        // A detected transition switches the interval to the combined transition system. Otherwise
        // the interval falls through to bldif with the downstream station's regime.
        if (tc.transition) return bl::transition_interval_system(a, b, tc, sc.ncrit, sc.msq, sc.re);
    }
    return bl::bldif(a, b, f, sc.msq, false, sc.ncrit);
}

void expect_line_holds_interval(const NewtonSystem& sys, const bl::IntervalSystem& is, std::size_t iv, bool first,
                                const std::string& label) {
    // Layout of a line in the system: VA takes VS2 columns 0 and 1 and keeps its third column
    // zero, while dstar, ue and xi sit in separate vectors. The own-xi entry adds vs_xt to VS2's
    // xi column. On the first line every upstream entry is zero because there is no upstream
    // station.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sys.VDEL.residual[iv][k], is.vsrez[k]) << label << " residual " << k;
        EXPECT_EQ(sys.VA[iv][k][0], is.VS2[k][0]) << label;
        EXPECT_EQ(sys.VA[iv][k][1], is.VS2[k][1]) << label;
        EXPECT_EQ(sys.VA[iv][k][2], 0.0) << label;
        EXPECT_EQ(sys.vs2_dstar[iv][k], is.VS2[k][2]) << label;
        EXPECT_EQ(sys.vs2_ue[iv][k], is.VS2[k][3]) << label;
        EXPECT_EQ(sys.vs2_xi[iv][k], is.VS2[k][4] + is.vs_xt[k]) << label;
        EXPECT_EQ(sys.VB[iv][k][0], first ? 0.0 : is.VS1[k][0]) << label;
        EXPECT_EQ(sys.VB[iv][k][1], first ? 0.0 : is.VS1[k][1]) << label;
        EXPECT_EQ(sys.vs1_dstar[iv][k], first ? 0.0 : is.VS1[k][2]) << label;
        EXPECT_EQ(sys.vs1_ue[iv][k], first ? 0.0 : is.VS1[k][3]) << label;
        EXPECT_EQ(sys.vs1_xi[iv][k], first ? 0.0 : is.VS1[k][4]) << label;
    }
}

// ---------------------------------------------------------------- interval equations and junction

TEST(NewtonAssembly, LinesHoldTheirIntervalSystemsWhenEdgeVelocitiesAgree) {
    Scenario sc = small_scenario();
    const NewtonSystem sys = assemble(sc);
    ASSERT_EQ(sys.line_count, 15u);
    const std::size_t w = sc.wake_line();
    for (Side side : {Side::Upper, Side::Lower}) {
        const std::size_t nbl = side == Side::Upper ? sc.nbl_upper : sc.nbl_lower;
        for (std::size_t q = 1; q < nbl; ++q) {
            const std::size_t iv = sc.line(side, q);
            // The first wake line carries the trailing-edge junction instead of an interval; the
            // next test covers it.
            if (iv == w) continue;
            const std::string label = std::string(side == Side::Upper ? "upper " : "lower ") + std::to_string(q);
            expect_line_holds_interval(sys, expected_interval(sc, side, q), iv, q == 1, label);
            // vti is +1 on upper lines and -1 on lower lines. The mass-coupling tests multiply DIJ
            // by it.
            EXPECT_EQ(sys.vti[iv], side == Side::Upper ? 1.0 : -1.0) << label;
        }
    }
    // The sum of the two trailing-edge arc lengths is stored once per system.
    EXPECT_EQ(sys.xi_te_sum, sc.upper[sc.iblte_upper].xi + sc.lower[sc.iblte_lower].xi);
    // The edge velocities equal the mass-implied ones here, so the leading-edge velocity changes
    // are zero.
    EXPECT_EQ(sys.due_le_upper, 0.0);
    EXPECT_EQ(sys.due_le_lower, 0.0);
    for (std::size_t iv = 0; iv <= sys.line_count; ++iv) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sys.VDEL.operating[iv][k], 0.0) << iv;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sys.VM.at(iv, 0, k), 0.0);
    }
}

TEST(NewtonAssembly, FirstWakeLineCarriesTheTrailingEdgeJunction) {
    Scenario sc = small_scenario();
    const NewtonSystem sys = assemble(sc);
    const std::size_t w = sc.wake_line();
    const auto te = tesys_te_state(sys, sc.upper, sc.lower);
    ASSERT_TRUE(te.has_value());
    const BlStation& u = sc.upper[sc.iblte_upper];
    const BlStation& l = sc.lower[sc.iblte_lower];
    const BlStation& wk = sc.lower[sc.iblte_lower + 1];
    // tte is the sum of the trailing-edge thetas, dte is the sum of their dstars plus the
    // trailing-edge gap, and cte is the ctau of the two sides weighted by their thetas.
    EXPECT_EQ(te->tte, u.theta + l.theta);
    EXPECT_EQ(te->dte, u.dstar + l.dstar + sc.te_gap);
    EXPECT_EQ(te->cte, (l.theta * l.ctau + u.theta * u.ctau) / te->tte);

    // The junction rows ask the first wake station to carry the combined ctau, the combined theta,
    // and the combined dstar less its own dw.
    expect_vec3_eq(sys.VDEL.residual[w], {te->cte - wk.ctau, te->tte - wk.theta, te->dte - (wk.dstar + wk.dw)},
                   "junction residual");
    // VA holds the wake station's own ctau and theta columns as an identity on the first two rows.
    // The third row depends on the wake station only through its dstar.
    expect_vec3_eq(sys.VA[w][0], {1.0, 0.0, 0.0}, "VA");
    expect_vec3_eq(sys.VA[w][1], {0.0, 1.0, 0.0}, "VA");
    expect_vec3_eq(sys.VA[w][2], {0.0, 0.0, 0.0}, "VA");
    // VB holds the derivatives with respect to the lower trailing-edge station, the upstream
    // station of this line in the lower numbering.
    expect_vec3_eq(sys.VB[w][0], {-te->cte_ctau_lower, -te->cte_theta_lower, 0.0}, "VB");
    expect_vec3_eq(sys.VB[w][1], {0.0, -1.0, 0.0}, "VB");
    expect_vec3_eq(sys.VB[w][2], {0.0, 0.0, 0.0}, "VB");
    // The dstar row is linear: +1 for the wake dstar and -1 for the lower trailing-edge dstar.
    expect_vec3_eq(sys.vs1_dstar[w], {0.0, 0.0, -1.0}, "vs1_dstar");
    expect_vec3_eq(sys.vs2_dstar[w], {0.0, 0.0, 1.0}, "vs2_dstar");
    for (const auto* c : {&sys.vs1_ue, &sys.vs2_ue, &sys.vs1_xi, &sys.vs2_xi}) expect_vec3_eq((*c)[w], {0, 0, 0}, "0");
    // te_block holds the derivatives with respect to the upper trailing-edge station, which is not
    // adjacent to this line in the line numbering.
    EXPECT_EQ(sys.te_block[0][0], -te->cte_ctau_upper);
    EXPECT_EQ(sys.te_block[0][1], -te->cte_theta_upper);
    EXPECT_EQ(sys.te_block[1][0], 0.0);
    EXPECT_EQ(sys.te_block[1][1], -1.0);
    EXPECT_EQ(sys.te_block[2][0], 0.0);
    EXPECT_EQ(sys.te_block[2][1], 0.0);
}

TEST(NewtonAssembly, TrailingEdgeCombinationFloorsAndAbsence) {
    Scenario sc = small_scenario();
    NewtonSystem sys = prepared_system(sc);
    BlStation& u = sc.upper[sc.iblte_upper];
    BlStation& l = sc.lower[sc.iblte_lower];
    // The thetas sum to 9e-13, below the floor of 1e-12, so tte is floored and every division by
    // tte uses 1e-12.
    u.theta = 4e-13;
    l.theta = 5e-13;
    // The upper ue below 1e-12 and the lower NaN both give 1/1e-12 as the dte mass derivative,
    // which shows that 1e-12 is used as the ue in both cases.
    u.ue = 1e-13;
    l.ue = kNaN;
    auto te = tesys_te_state(sys, sc.upper, sc.lower);
    ASSERT_TRUE(te.has_value());
    EXPECT_EQ(te->tte, 1e-12);
    EXPECT_EQ(te->dte_mass_upper, 1.0 / 1e-12);
    EXPECT_EQ(te->dte_ue_upper, -u.dstar / 1e-12);
    EXPECT_EQ(te->dte_mass_lower, 1.0 / 1e-12);
    EXPECT_EQ(te->cte_ctau_upper, u.theta / 1e-12);
    EXPECT_EQ(te->cte_theta_lower, (l.ctau - te->cte) / 1e-12);

    // No first wake station, or no upper trailing-edge station: nothing.
    EXPECT_FALSE(tesys_te_state(sys, sc.upper, std::span(sc.lower).first(sc.iblte_lower + 1)).has_value());
    EXPECT_TRUE(tesys_te_state(sys, sc.upper, std::span(sc.lower).first(sc.iblte_lower + 2)).has_value());
    // An upper list cut just before its trailing-edge station also gives no state.
    EXPECT_FALSE(tesys_te_state(sys, std::span(sc.upper).first(sc.iblte_upper), sc.lower).has_value());
}

TEST(NewtonAssembly, TransitionIntervalsAndTheirForcedPosition) {
    // Free transition with only the trailing-edge station turbulent: the check
    // runs with the trailing-edge xi as forced position, which lies at the end
    // of the interval, so the interval becomes a forced transition interval.
    {
        // itran_upper = 7 makes only station 6 (i + 1 >= 7), the upper trailing edge, turbulent.
        // Without the amplification boost, station 5 holds 3 * 5/6 = 2.5, far below ncrit, so any
        // transition on this interval comes from the forced position.
        Scenario sc = make_scenario(6, 5, 4, 7, 4, 1, std::nullopt);
        ASSERT_FALSE(sc.upper[5].is_turbulent);
        ASSERT_TRUE(sc.upper[6].is_turbulent);
        const NewtonSystem sys = assemble(sc);
        const bl::IntervalSystem want = expected_interval(sc, Side::Upper, 6);
        expect_line_holds_interval(sys, want, 6, false, "te transition");
        // The residuals must differ from a plain turbulent interval over the same stations, which
        // shows that the transition system was used.
        const bl::IntervalSystem turb = bl::bldif(sc.upper[5], sc.upper[6], FlowType::Turbulent, sc.msq, false, 9.0);
        EXPECT_NE(sys.VDEL.residual[6][1], turb.vsrez[1]);
    }
    // A requested position inside an interval: forced transition there, with
    // the residuals' xt derivatives in the own-xi column.
    {
        Scenario sc = make_scenario(6, 5, 4, 5, 4, 1, std::nullopt);
        sc.xforced_upper = 0.5 * (sc.upper[3].xi + sc.upper[4].xi);
        const NewtonSystem sys = assemble(sc);
        const bl::IntervalSystem want = expected_interval(sc, Side::Upper, 4);
        bool any_xt = false;
        // At least one nonzero xt derivative shows that the combined own-xi column is really
        // tested.
        for (int k = 0; k < 3; ++k) any_xt = any_xt || want.vs_xt[k] != 0.0;
        EXPECT_TRUE(any_xt);
        expect_line_holds_interval(sys, want, 4, false, "forced transition");
    }
}

TEST(NewtonAssembly, NonFiniteJacobianValuesBecomeZeroWhileResidualsStay) {
    Scenario sc = small_scenario();
    // A NaN ue at upper station 3 feeds interval 3 (as downstream station) and interval 4 (as
    // upstream station).
    sc.upper[3].ue = kNaN;
    sc.refresh(Side::Upper, 3);
    sc.sync_ue();
    const NewtonSystem sys = assemble(sc);
    // The Jacobian blocks of every line must stay finite; non-finite values are replaced by zero.
    for (std::size_t iv = 1; iv <= sys.line_count; ++iv) {
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_TRUE(std::isfinite(sys.VA[iv][k][c])) << iv;
                EXPECT_TRUE(std::isfinite(sys.VB[iv][k][c])) << iv;
            }
            for (const auto* col : {&sys.vs1_dstar, &sys.vs1_ue, &sys.vs2_dstar, &sys.vs2_ue, &sys.vs1_xi,
                                    &sys.vs2_xi}) {
                EXPECT_TRUE(std::isfinite((*col)[iv][k])) << iv;
            }
        }
    }
    bool nan3 = false, nan4 = false;
    for (int k = 0; k < 3; ++k) {
        nan3 = nan3 || std::isnan(sys.VDEL.residual[3][k]);
        nan4 = nan4 || std::isnan(sys.VDEL.residual[4][k]);
    }
    // The residuals keep their NaN, so the RMS norm reports the bad point.
    EXPECT_TRUE(nan3);
    EXPECT_TRUE(nan4);
    EXPECT_TRUE(std::isnan(newton_residual_rms(sys)));
}

// ---------------------------------------------------------------- Jacobians against finite differences

// The shear-lag row of a turbulent interval leaves the Rtheta dependence of
// its Hk excess (hka - 1 - 18/rta) undifferentiated, so that row's theta and
// ue columns are only near the finite differences, and on a transition
// interval every column of it through the moving transition point. Those
// entries are held to 5 % of their row's largest value; every other entry to
// the usual tolerance. (With Rtheta a thousand times larger the two agree to
// the usual tolerance.)
bool is_turbulent_line(Scenario& sc, std::size_t iv) {
    // The junction line is not an interval, so it is never loose.
    if (iv == sc.wake_line()) return false;
    // Upper lines below nbl_upper map to the upper station of the same index. A lower line iv maps
    // to station iv - (nbl_upper - 1). Wake stations report FlowType::Wake, so wake lines are
    // never loose.
    if (iv < sc.nbl_upper) return sc.flow(Side::Upper, iv) == FlowType::Turbulent;
    return sc.flow(Side::Lower, iv - (sc.nbl_upper - 1)) == FlowType::Turbulent;
}

template <class F>
::testing::AssertionResult matches_with_loose_entries(F&& f, const fd::Vector& x0, fd::Matrix analytic,
                                                      const std::vector<std::vector<bool>>& loose,
                                                      const std::vector<std::string>& cols, const std::string& label) {
    fd::Matrix noise;
    const fd::Options opt{1e-5, 1e-3};
    // Central differences of f around x0. The noise estimate is passed on so that fd::compare can
    // allow for it.
    const fd::Matrix numeric = fd::jacobian(f, x0, opt, &noise);
    for (std::size_t r = 0; r < analytic.size() && r < numeric.size(); ++r) {
        double scale = 0.0;
        // The loose tolerance is scaled by the largest finite-difference magnitude in the row, not
        // by the entry itself, so near-zero entries in a large row still pass.
        for (double v : numeric[r]) scale = std::fmax(scale, std::fabs(v));
        for (std::size_t c = 0; c < analytic[r].size(); ++c) {
            if (!loose[r][c]) continue;
            if (!(std::fabs(analytic[r][c] - numeric[r][c]) <= 0.05 * scale + 1e-9)) {
                return ::testing::AssertionFailure() << label << ": loose entry row " << r << " col " << c
                                                     << " analytic " << analytic[r][c] << " fd " << numeric[r][c];
            }
            // A loose entry that passed is replaced by its finite difference, so the strict
            // comparison below passes it and checks only the others. analytic is a copy, so the
            // caller's matrix is left unchanged.
            analytic[r][c] = numeric[r][c];
        }
    }
    return fd::compare(analytic, numeric, noise, {2e-5, 1e-9}, {}, cols, label);
}

// Columns 0 (ctau or ampl), 1 (theta), dstar, ue and xi of station q of a
// side against central differences of the assembled residuals of the line of
// q, of the next line of the side and, for the upper trailing edge, of the
// first wake line.
TEST(NewtonAssembly, StationColumnsMatchFiniteDifferencesOfTheResiduals) {
    // One station whose five primary values are varied.
    struct Probe {
        Side side;
        std::size_t q;
    };
    // The probes cover the first line, laminar, transition and turbulent intervals, both trailing
    // edges (upper 6, lower 5) and two wake stations (lower 6 and 8).
    const Probe probes[] = {{Side::Upper, 1}, {Side::Upper, 2}, {Side::Upper, 3}, {Side::Upper, 4},
                            {Side::Upper, 5}, {Side::Upper, 6}, {Side::Lower, 2}, {Side::Lower, 4},
                            {Side::Lower, 5}, {Side::Lower, 6}, {Side::Lower, 8}};
    for (bool forced : {false, true}) {
        Scenario base = small_scenario();
        if (forced) base.xforced_upper = 0.4 * base.upper[3].xi + 0.6 * base.upper[4].xi;
        const NewtonSystem sys = assemble(base);
        const std::size_t w = base.wake_line();
        // The own-xi column of the forced transition interval (line 4) also
        // carries the xt derivatives, which belong to a shift of the forced
        // position with the stations; one station's xi alone moves without them.
        const std::array<double, 3> vs_xt = forced ? expected_interval(base, Side::Upper, 4).vs_xt
                                                   : std::array<double, 3>{0.0, 0.0, 0.0};
        for (const Probe& p : probes) {
            const std::vector<BlStation>& st0 = base.stations(p.side);
            const std::size_t nbl = p.side == Side::Upper ? base.nbl_upper : base.nbl_lower;
            const bool laminar = st0[p.q].is_laminar;
            // A station enters its own line as the downstream station and the next line of its
            // side as the upstream station. For lower station 5 that next line is the junction,
            // whose VB holds the lower trailing-edge derivatives.
            std::vector<std::size_t> lines{base.line(p.side, p.q)};
            if (p.q + 1 < nbl) lines.push_back(base.line(p.side, p.q + 1));
            const bool upper_te = p.side == Side::Upper && p.q == base.iblte_upper;
            // The upper trailing edge reaches the junction line only through te_block.
            if (upper_te) lines.push_back(w);

            auto f = [&](const fd::Vector& x) {
                Scenario sc = base;
                BlStation& b = sc.stations(p.side)[p.q];
                (laminar ? b.ampl : b.ctau) = x[0];
                b.theta = x[1];
                b.dstar = x[2];
                b.ue = x[3];
                b.xi = x[4];
                // Refreshing and then synchronising keeps the perturbed station consistent and
                // free of forced changes, so only the interval equations respond.
                sc.refresh(p.side, p.q);
                sc.sync_ue();
                const NewtonSystem s = assemble(sc);
                fd::Vector out;
                for (std::size_t iv : lines) {
                    for (int k = 0; k < 3; ++k) out.push_back(s.VDEL.residual[iv][k]);
                }
                return out;
            };
            const BlStation& b0 = st0[p.q];
            const fd::Vector x0{laminar ? b0.ampl : b0.ctau, b0.theta, b0.dstar, b0.ue, b0.xi};
            fd::Matrix analytic;
            for (std::size_t li = 0; li < lines.size(); ++li) {
                const std::size_t iv = lines[li];
                for (int k = 0; k < 3; ++k) {
                    if (li == 0) {
                        const double xt = p.side == Side::Upper && iv == 4 ? vs_xt[k] : 0.0;
                        // The residual's derivative is the negative of the stored block, which is
                        // why every analytic entry here is negated.
                        analytic.push_back({-sys.VA[iv][k][0], -sys.VA[iv][k][1], -sys.vs2_dstar[iv][k],
                                            -sys.vs2_ue[iv][k], -(sys.vs2_xi[iv][k] - xt)});
                    } else if (upper_te && iv == w) {
                        // dstar of the upper trailing edge enters dte = dstar_u + dstar_l + gap.
                        analytic.push_back({-sys.te_block[k][0], -sys.te_block[k][1], k == 2 ? 1.0 : 0.0, 0.0, 0.0});
                    } else {
                        analytic.push_back({-sys.VB[iv][k][0], -sys.VB[iv][k][1], -sys.vs1_dstar[iv][k],
                                            -sys.vs1_ue[iv][k], -sys.vs1_xi[iv][k]});
                    }
                }
            }
            std::vector<std::vector<bool>> loose;
            for (std::size_t iv : lines) {
                for (int k = 0; k < 3; ++k) {
                    // Only row 0 of a surface turbulent interval is loose, across every column of
                    // that row.
                    const bool l = k == 0 && is_turbulent_line(base, iv);
                    loose.push_back({l, l, l, l, l});
                }
            }
            const std::string label = std::string(forced ? "forced " : "free ") +
                                      (p.side == Side::Upper ? "upper " : "lower ") + std::to_string(p.q);
            EXPECT_TRUE(matches_with_loose_entries(f, x0, analytic, loose, {"c0", "theta", "dstar", "ue", "xi"},
                                                   label));
        }
    }
}

// A shift of all arc lengths of a side (with its forced position) changes
// each line's residuals by the sum of its two xi columns; on the forced
// transition interval that sum includes the xt derivatives.
TEST(NewtonAssembly, XiColumnsMatchAUniformShiftOfEachSide) {
    // Run both without forced positions and with one on each side (upper between stations 3 and 4,
    // lower between 2 and 3).
    for (bool forced : {false, true}) {
        Scenario base = small_scenario();
        if (forced) {
            base.xforced_upper = 0.4 * base.upper[3].xi + 0.6 * base.upper[4].xi;
            base.xforced_lower = 0.5 * base.lower[2].xi + 0.5 * base.lower[3].xi;
        }
        const NewtonSystem sys = assemble(base);
        auto f = [&](const fd::Vector& x) {
            Scenario sc = base;
            for (Side side : {Side::Upper, Side::Lower}) {
                const double d = x[side == Side::Upper ? 0 : 1];
                // Station 0 keeps its xi; every other station of the side, and the forced position
                // if any, moves by the same d.
                for (std::size_t i = 1; i < sc.stations(side).size(); ++i) sc.stations(side)[i].xi += d;
                std::optional<double>& xf = side == Side::Upper ? sc.xforced_upper : sc.xforced_lower;
                if (xf) *xf += d;
            }
            const NewtonSystem s = assemble(sc);
            fd::Vector out;
            for (std::size_t iv = 1; iv <= s.line_count; ++iv) {
                for (int k = 0; k < 3; ++k) out.push_back(s.VDEL.residual[iv][k]);
            }
            return out;
        };
        fd::Matrix analytic;
        for (std::size_t iv = 1; iv <= sys.line_count; ++iv) {
            const bool upper = iv < base.nbl_upper;
            for (int k = 0; k < 3; ++k) {
                // Shifting a whole side moves both stations of each line together, so the
                // derivative is minus the sum of the upstream and downstream xi columns. Each line
                // responds only to the shift of its own side.
                const double c = -(sys.vs1_xi[iv][k] + sys.vs2_xi[iv][k]);
                analytic.push_back({upper ? c : 0.0, upper ? 0.0 : c});
            }
        }
        EXPECT_TRUE(fd::jacobian_matches(f, {0.0, 0.0}, analytic, {2e-5, 1e-9}, {}, {"shift upper", "shift lower"},
                                         forced ? "forced" : "free", {1e-5, 1e-3}));
    }
}

// Every mass defect moves the edge velocities of all stations through DIJ,
// the displacement thicknesses through dstar = mass/ue (less the wake gap),
// and the arc lengths through the edge velocities at the stagnation point.
// VM must be minus the derivative of the assembled residuals with respect to
// each line's mass.
TEST(NewtonAssembly, MassCouplingMatchesFiniteDifferencesOfTheResiduals) {
  for (bool forced : {false, true}) {
    Scenario base = small_scenario();
    if (forced) base.xforced_upper = 0.4 * base.upper[3].xi + 0.6 * base.upper[4].xi;
    const NewtonSystem sys = assemble(base);
    const std::size_t N = sys.line_count;

    struct LineRef {
        Side side;
        std::size_t i;
    };
    // Maps each line back to its side and station. Entry 0 is a placeholder for the line that has
    // no station.
    std::vector<LineRef> ref(N + 1, {Side::Upper, 0});
    for (std::size_t i = 1; i < base.nbl_upper; ++i) ref[base.line(Side::Upper, i)] = {Side::Upper, i};
    for (std::size_t k = 1; k < base.nbl_lower; ++k) ref[base.line(Side::Lower, k)] = {Side::Lower, k};

    auto f = [&](const fd::Vector& dm) {
        Scenario sc = base;
        std::vector<double> due(N + 1, 0.0);
        for (std::size_t iv = 1; iv <= N; ++iv) {
            const BlStation& s = base.stations(ref[iv].side)[ref[iv].i];
            const double sign_s = ref[iv].side == Side::Upper ? 1.0 : -1.0;
            for (std::size_t jv = 1; jv <= N; ++jv) {
                const BlStation& j = base.stations(ref[jv].side)[ref[jv].i];
                // A unit mass change on line jv moves the ue of line iv by -sign * vti[jv] *
                // DIJ(node of iv, node of jv). With vti = +1 on upper lines and -1 on lower ones,
                // a same-side pair gets -DIJ and a cross-side pair gets +DIJ.
                due[iv] += -sign_s * sys.vti[jv] * base.dij(s.panel, j.panel) * dm[jv - 1];
            }
        }
        const double due_le1 = due[base.line(Side::Upper, 1)];
        const double due_le2 = due[base.line(Side::Lower, 1)];
        // The velocity changes at the two leading-edge stations move the stagnation point. Upper
        // arc lengths gain dxi_upper and lower ones lose it.
        const double dxi_upper = base.sa_ist * due_le1 - base.sa_next * due_le2;
        for (std::size_t iv = 1; iv <= N; ++iv) {
            BlStation& s = sc.stations(ref[iv].side)[ref[iv].i];
            const double mass = s.mass + dm[iv - 1];
            s.ue += due[iv];
            // The mass changes by dm while ue changes by due, so dstar is recomputed from the new
            // mass and ue. A wake station also subtracts its gap dw.
            s.dstar = mass / s.ue - (s.is_wake ? s.dw : 0.0);
            s.xi += ref[iv].side == Side::Upper ? dxi_upper : -dxi_upper;
            sc.refresh(ref[iv].side, ref[iv].i);
        }
        // The upper forced position moves with the upper stations. This test sets no lower forced
        // position.
        if (sc.xforced_upper) *sc.xforced_upper += dxi_upper;
        // The perturbed state is handed in with matching mass-implied velocities, so every change
        // reaches the residuals through the stations and none through forced changes.
        sc.sync_ue();
        const NewtonSystem s = assemble(sc);
        fd::Vector out;
        for (std::size_t iv = 1; iv <= N; ++iv) {
            for (int k = 0; k < 3; ++k) out.push_back(s.VDEL.residual[iv][k]);
        }
        return out;
    };
    fd::Matrix analytic;
    for (std::size_t iv = 1; iv <= N; ++iv) {
        for (int k = 0; k < 3; ++k) {
            fd::Vector row;
            // Row (iv, k) of the Jacobian is minus the VM entries of line iv, row k, across every
            // line jv.
            for (std::size_t jv = 1; jv <= N; ++jv) row.push_back(-sys.VM.at(iv, jv, k));
            analytic.push_back(row);
        }
    }
    std::vector<std::vector<bool>> loose;
    for (std::size_t iv = 1; iv <= N; ++iv) {
        // The shear-lag row of a turbulent interval is loose in every mass column, for the reason
        // given above is_turbulent_line.
        for (int k = 0; k < 3; ++k) loose.push_back(std::vector<bool>(N, k == 0 && is_turbulent_line(base, iv)));
    }
    EXPECT_TRUE(matches_with_loose_entries(f, fd::Vector(N, 0.0), analytic, loose, {},
                                           forced ? "VM forced" : "VM free"));
  }
}

// ---------------------------------------------------------------- forced changes and the operating column

// Stations whose edge velocities differ from the mass-implied ones by due (at
// unchanged mass, so dstar = mass/ue moves, and with the arc lengths moved by
// the stagnation-point terms) must assemble, with the forced changes, to the
// residuals of the stations at the mass-implied velocities, to first order.
// VM entry by entry from its formula, each sum in its written order, on the
// assembled system's Jacobian columns.
std::vector<double> mass_coupling_by_entry(const NewtonSystem& sys, const Scenario& sc) {
    const std::size_t N = sys.line_count;
    const std::size_t n = N + 1;
    struct Line {
        const BlStation* s = nullptr;
        const BlStation* p = nullptr;
        double sign = 1.0;
        bool first = false;
    };
    std::vector<Line> lines(n);
    // Each line keeps its station s, the upstream station p and the side sign. The first line of a
    // side has no upstream contribution. Lines past the stations, such as extra system lines, keep
    // s null and get all-zero entries.
    for (std::size_t i = 1; i < sc.nbl_upper && i <= N; ++i) lines[i] = {&sc.upper[i], &sc.upper[i - 1], 1.0, i == 1};
    for (std::size_t k = 1; k < sc.nbl_lower && sc.nbl_upper - 1 + k <= N; ++k)
        lines[sc.nbl_upper - 1 + k] = {&sc.lower[k], &sc.lower[k - 1], -1.0, k == 1};
    const std::int64_t rows = sc.dij.rows(), cols = sc.dij.cols();
    auto ue_m = [&](const BlStation* st, double sign, std::size_t jv) {
        // ue_m is the ue sensitivity of station st to the mass of line jv. It is zero when jv has
        // no station, or when either node lies outside DIJ; the node-outside case in the next test
        // relies on this.
        if (!st || !lines[jv].s || st->panel < 0 || st->panel >= rows) return 0.0;
        const std::int64_t col = lines[jv].s->panel;
        if (col < 0 || col >= cols) return 0.0;
        return -sign * sys.vti[jv] * sc.dij(st->panel, col);
    };
    // d(mass/ue)/d(ue) = -mass/ue^2. A ue near zero gives zero instead of dividing.
    auto dstar_ue = [](const BlStation& st) { return std::fabs(st.ue) > 1e-20 ? -st.mass / st.ue / st.ue : 0.0; };
    const auto te = tesys_te_state(sys, sc.upper, sc.lower);
    const std::size_t w = sys.nbl_upper + sys.iblte_lower;
    // The junction entries are used only when the trailing-edge state exists, a wake station
    // follows the lower trailing edge, and the first wake line is within the system.
    const bool junction = te.has_value() && sys.iblte_lower + 1 < sc.lower.size() && w <= N;
    const std::size_t te_line_lower = sys.nbl_upper - 1 + sys.iblte_lower;
    const double sa = sys.stagnation_arc_d_gamma_ist, sb = sys.stagnation_arc_d_gamma_next;
    std::vector<double> vm(3 * n * n, 0.0);
    for (std::size_t iv = 1; iv <= N; ++iv) {
        const Line& l = lines[iv];
        if (!l.s) continue;
        for (std::size_t jv = 1; jv <= N; ++jv) {
            if (!lines[jv].s) continue;
            const double u2 = ue_m(l.s, l.sign, jv);
            double d2 = dstar_ue(*l.s) * u2;
            // The line's own mass also enters dstar = mass/ue directly, adding 1/ue on the
            // diagonal.
            if (std::fabs(l.s->ue) > 1e-20 && jv == iv) d2 = d2 + 1.0 / l.s->ue;
            double u1 = 0.0, d1 = 0.0;
            if (junction && iv == w) {
                // dte depends on both trailing-edge stations. Their ue sensitivities go through
                // dte_ue, and their own masses add dte_mass on their own lines: line iblte_upper
                // for the upper station and te_line_lower for the lower one.
                d1 = te->dte_ue_upper * ue_m(&sc.upper[sys.iblte_upper], 1.0, jv) +
                     te->dte_ue_lower * ue_m(&sc.lower[sys.iblte_lower], -1.0, jv);
                if (jv == sys.iblte_upper) d1 = d1 + te->dte_mass_upper;
                if (sys.iblte_lower >= 1 && jv == te_line_lower) d1 = d1 + te->dte_mass_lower;
            } else if (!l.first) {
                u1 = ue_m(l.p, l.sign, jv);
                d1 = dstar_ue(*l.p) * u1;
                // The upstream station's own mass adds 1/ue in column iv - 1, its line in the same
                // numbering.
                if (std::fabs(l.p->ue) > 1e-20 && jv == iv - 1) d1 = d1 + 1.0 / l.p->ue;
            }
            const double ule1 = ue_m(&sc.upper[1], 1.0, jv), ule2 = ue_m(&sc.lower[1], -1.0, jv);
            // Arc lengths move with the leading-edge velocities by the stagnation terms, with
            // opposite signs on the two sides. Their effect on a line is the sum of its two xi
            // columns.
            const double xle = l.sign > 0.0 ? sa * ule1 + (-sb) * ule2 : (-sa) * ule1 + sb * ule2;
            for (std::size_t k = 0; k < 3; ++k) {
                const double cx = sys.vs1_xi[iv][k] + sys.vs2_xi[iv][k];
                vm[(iv * 3 + k) * n + jv] = sys.vs1_dstar[iv][k] * d1 + sys.vs2_ue[iv][k] * u2 +
                                            sys.vs2_dstar[iv][k] * d2 + sys.vs1_ue[iv][k] * u1 + cx * xle;
            }
        }
    }
    return vm;
}

// The assembly forms VM a row at a time and shares the sensitivities of a
// station between the two lines that use them; every entry must still be
// its formula to the bit, whatever VM held before.
TEST(NewtonAssembly, MassCouplingIsEveryEntryByItsFormula) {
    struct Case {
        const char* name;
        Scenario sc;
        std::size_t extra_lines;   // lines without a station
    };
    Case cases[] = {{"small", small_scenario(), 0}, {"large", make_scenario(40, 66, 60, 31, 50, 3), 0},
                    {"node outside DIJ", small_scenario(), 0}, {"lines without stations", small_scenario(), 2}};
    // One node lies beyond DIJ's columns. Another equals the row count, one past the last valid
    // row.
    cases[2].sc.lower[3].panel = cases[2].sc.dij.cols() + 4;
    cases[2].sc.upper[2].panel = cases[2].sc.dij.rows();
    for (Case& c : cases) {
        Scenario& sc = c.sc;
        NewtonSystem sys = coupling::make_newton_system(sc.line_count() + c.extra_lines);
        const NewtonSystem shape = prepared_system(sc);
        sys.nbl_upper = shape.nbl_upper;
        sys.nbl_lower = shape.nbl_lower;
        sys.iblte_upper = shape.iblte_upper;
        sys.iblte_lower = shape.iblte_lower;
        sys.stagnation_arc_d_gamma_ist = shape.stagnation_arc_d_gamma_ist;
        sys.stagnation_arc_d_gamma_next = shape.stagnation_arc_d_gamma_next;
        sys.te_gap_normal = shape.te_gap_normal;
        // Filling VM with NaN first means any entry the assembly leaves unwritten fails the
        // bitwise comparison.
        std::fill(sys.VM.values.begin(), sys.VM.values.end(), kNaN);
        const auto ru = sc.regimes(Side::Upper);
        const auto rl = sc.regimes(Side::Lower);
        build_newton_system(sys, inputs_of(sc, ru, rl));
        const std::vector<double> want = mass_coupling_by_entry(sys, sc);
        ASSERT_EQ(sys.VM.values.size(), want.size()) << c.name;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            // memcmp compares bit patterns, so a NaN matches only the same NaN, and -0.0 and +0.0
            // count as different.
            if (std::memcmp(&sys.VM.values[i], &want[i], sizeof(double)) != 0) ++differ;
        }
        EXPECT_EQ(differ, 0u) << c.name;
    }
}

TEST(NewtonAssembly, ForcedChangesPredictTheResidualsAtTheMassImpliedVelocities) {
    Scenario at_mass = small_scenario();
    const NewtonSystem ref = assemble(at_mass);
    // eps keeps the velocity changes small enough that the first-order prediction can be tested
    // against the residual change itself.
    const double eps = 1e-6;
    Scenario moved = at_mass;
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> due_upper(moved.upper.size(), 0.0), due_lower(moved.lower.size(), 0.0);
    for (auto& d : due_upper) d = eps * u(gen);
    for (auto& d : due_lower) d = eps * u(gen);
    // Station 0 has no line and is left where it is.
    due_upper[0] = due_lower[0] = 0.0;
    const double dxi_upper = at_mass.sa_ist * due_upper[1] - at_mass.sa_next * due_lower[1];
    for (Side side : {Side::Upper, Side::Lower}) {
        std::vector<double>& due = side == Side::Upper ? due_upper : due_lower;
        for (std::size_t i = 1; i < moved.stations(side).size(); ++i) {
            BlStation& s = moved.stations(side)[i];
            // Mass is held at its first value while ue moves, so dstar = mass/ue - dw changes as
            // well.
            const double mass = s.mass;
            s.ue += due[i];
            s.dstar = mass / s.ue - (s.is_wake ? s.dw : 0.0);
            s.xi += side == Side::Upper ? dxi_upper : -dxi_upper;
            moved.refresh(side, i);
        }
    }
    moved.sync_ue();
    // With synchronised lists the assembly applies no forced change. These residuals differ from
    // ref to first order in eps.
    const NewtonSystem plain = assemble(moved);   // no forced changes
    // Restoring the mass-implied velocities to the unmoved ones makes the assembly see due = ue -
    // mue at every station. The forced changes should then bring the residuals back to those of
    // ref.
    moved.mue_upper = at_mass.ue_upper;
    moved.mue_lower = at_mass.ue_lower;
    const NewtonSystem forced = assemble(moved);
    EXPECT_EQ(forced.due_le_upper, moved.ue_upper[1] - at_mass.ue_upper[1]);
    EXPECT_EQ(forced.due_le_lower, moved.ue_lower[1] - at_mass.ue_lower[1]);
    for (std::size_t iv = 1; iv <= ref.line_count; ++iv) {
        for (int k = 0; k < 3; ++k) {
            // The shear-lag rows of turbulent intervals carry the Rtheta
            // approximation of their ue column (see matches_with_loose_entries).
            const double rel = k == 0 && is_turbulent_line(at_mass, iv) ? 5e-2 : 1e-4;
            const double first_order = std::fabs(plain.VDEL.residual[iv][k] - ref.VDEL.residual[iv][k]);
            const double left = std::fabs(forced.VDEL.residual[iv][k] - ref.VDEL.residual[iv][k]);
            EXPECT_LE(left, rel * first_order + 1e-12) << "line " << iv << " row " << k;
        }
    }

    // The same differences handed in as operating-variable sensitivities give
    // the forced changes as the operating column.
    Scenario op = moved;
    // Equal lists remove the forced change, and the same velocity differences are handed in as
    // operating sensitivities instead.
    op.mue_upper = op.ue_upper;
    op.mue_lower = op.ue_lower;
    op.op_upper = due_upper;
    op.op_lower = due_lower;
    for (std::size_t i = 0; i < op.op_upper.size(); ++i) op.op_upper[i] = moved.ue_upper[i] - at_mass.ue_upper[i];
    for (std::size_t i = 0; i < op.op_lower.size(); ++i) op.op_lower[i] = moved.ue_lower[i] - at_mass.ue_lower[i];
    const NewtonSystem with_op = assemble(op);
    for (std::size_t iv = 1; iv <= ref.line_count; ++iv) {
        for (int k = 0; k < 3; ++k) {
            const double change = forced.VDEL.residual[iv][k] - plain.VDEL.residual[iv][k];
            // The operating column must equal the forced change within a relative 1e-9, while the
            // residuals stay those of the plain assembly.
            EXPECT_NEAR(with_op.VDEL.operating[iv][k], change, 1e-9 * std::fabs(plain.VDEL.residual[iv][k]) + 1e-15)
                << "line " << iv << " row " << k;
            EXPECT_EQ(with_op.VDEL.residual[iv][k], plain.VDEL.residual[iv][k]);
        }
    }
}

// ---------------------------------------------------------------- DIJ range and faults

TEST(NewtonAssembly, NodesOutsideTheInfluenceMatrixContributeNoCoupling) {
    // A station whose node lies outside DIJ (beyond it, or negative) couples
    // exactly like a station on a node whose DIJ row and column are zero.
    for (std::int64_t outside : {std::int64_t{1000}, std::int64_t{-5}}) {
        Scenario zeroed = small_scenario();
        // lower[3] is a surface station, so its node lies inside DIJ and its row and column can be
        // zeroed.
        const std::int64_t node = zeroed.lower[3].panel;
        zeroed.dij.row(node).setZero();
        zeroed.dij.col(node).setZero();
        Scenario out = small_scenario();
        out.lower[3].panel = outside;
        const NewtonSystem a = assemble(zeroed);
        const NewtonSystem b = assemble(out);
        EXPECT_EQ(a.VM.values, b.VM.values) << outside;
        // ... and that column of VM holds only the station's own dstar = mass/ue terms.
        const std::size_t jv = zeroed.line(Side::Lower, 3);
        for (std::size_t iv = 1; iv <= a.line_count; ++iv) {
            // Line jv holds the station's own 1/ue term and line jv + 1 holds the upstream 1/ue
            // term. The station's DIJ coupling is zero, so every other line gets nothing.
            if (iv == jv || iv == jv + 1) continue;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(b.VM.at(iv, jv, k), 0.0) << iv;
        }
    }
}

TEST(NewtonAssembly, InputsThatDoNotFitTheSystemAreInternalFaults) {
    Scenario sc = small_scenario();
    const auto ru = sc.regimes(Side::Upper);
    const auto rl = sc.regimes(Side::Lower);
    auto build = [&](NewtonSystem& sys, std::span<const BlStation> up, std::span<const BlStation> lo,
                     std::span<const double> ue_up) {
        AssemblyInputs in = inputs_of(sc, ru, rl);
        // The same shortened or full ue list is used for the given, mass-implied and operating
        // lists of the upper side, so only its length decides whether the inputs fit.
        in.upper = {up, ue_up, ru, ue_up, ue_up};
        in.lower.stations = lo;
        build_newton_system(sys, in);
    };
    {
        NewtonSystem sys = prepared_system(sc);
        // An upper list one station short of nbl_upper, then a lower list one station short of
        // nbl_lower. Both must raise InternalFault instead of being read out of range.
        const std::span<const BlStation> short_upper = std::span(sc.upper).first(sc.nbl_upper - 1);
        EXPECT_THROW(build(sys, short_upper, sc.lower, std::span(sc.ue_upper).first(sc.nbl_upper - 1)),
                     InternalFault);
        EXPECT_THROW(build(sys, sc.upper, std::span(sc.lower).first(sc.nbl_lower - 1), sc.ue_upper), InternalFault);
    }
    {
        NewtonSystem sys = prepared_system(sc);
        // Full station lists with a ue list one entry short must raise too.
        EXPECT_THROW(build(sys, sc.upper, sc.lower, std::span(sc.ue_upper).first(sc.nbl_upper - 1)), InternalFault);
    }
    {
        NewtonSystem sys = prepared_system(sc);
        // A system whose VM storage or whose vs2_xi vector is one element short does not match its
        // line count, and both entry points reject it.
        sys.VM.values.pop_back();
        EXPECT_THROW(build(sys, sc.upper, sc.lower, sc.ue_upper), InternalFault);
        NewtonSystem sys2 = prepared_system(sc);
        sys2.vs2_xi.pop_back();
        EXPECT_THROW(assemble_side_system(sys2, sc.upper, ru, sc.ncrit, sc.msq, sc.re, Side::Upper), InternalFault);
    }
}

TEST(NewtonAssembly, AReusedWorkspaceFollowsTheLinesAndTheMatrixItIsGiven) {
    // The same point count and line count with the stagnation point one panel
    // further on: every line's DIJ row and column move, the matrix stays.
    Scenario before = small_scenario();
    // Moving the trailing-edge split one panel keeps 15 lines and 15 DIJ points, but every
    // station's node shifts. ist becomes 6.
    Scenario moved = make_scenario(7, 4, 4, 5, 4);
    ASSERT_EQ(moved.line_count(), before.line_count());
    auto build = [](Scenario& sc, const inviscid::DijMatrix& dij, std::uint64_t generation, AssemblyWorkspace& ws) {
        NewtonSystem sys = prepared_system(sc);
        const auto ru = sc.regimes(Side::Upper);
        const auto rl = sc.regimes(Side::Lower);
        AssemblyInputs in = inputs_of(sc, ru, rl);
        // The last member is the DIJ generation that the workspace keys its gathered copy on.
        AssemblyInputs with{in.upper, in.lower, dij, in.ncrit, in.msq, in.re, generation};
        build_newton_system(sys, with, ws);
        return sys;
    };
    auto fresh = [&](Scenario& sc, const inviscid::DijMatrix& dij) {
        AssemblyWorkspace ws;
        return build(sc, dij, 0, ws);
    };
    inviscid::DijMatrix dij = before.dij;
    const std::uint64_t first = inviscid::next_dij_generation();
    AssemblyWorkspace reused;
    // All three builds reuse one workspace with the same generation. The results must still match
    // a fresh workspace, so the line layout must also decide when the copy is gathered again.
    EXPECT_EQ(build(before, dij, first, reused).VM.values, fresh(before, dij).VM.values);
    EXPECT_EQ(build(moved, dij, first, reused).VM.values, fresh(moved, dij).VM.values) << "after the move";
    EXPECT_EQ(build(before, dij, first, reused).VM.values, fresh(before, dij).VM.values) << "moved back";
}

// A copy gathered from one generation of the matrix is read only for that
// generation: new values written into the same storage, as a new operating
// point writes them, come with a new generation and are gathered again; with
// generation 0 the copy is always gathered. The same generation does reuse
// the copy (so a caller that changes the values must take a new one), which
// shows that the copy is really kept.
TEST(NewtonAssembly, ALineOrderedCopyIsReadOnlyForTheGenerationItWasGatheredFrom) {
    Scenario sc = small_scenario();
    const auto ru = sc.regimes(Side::Upper);
    const auto rl = sc.regimes(Side::Lower);
    auto build = [&](const inviscid::DijMatrix& dij, std::uint64_t generation, AssemblyWorkspace& ws) {
        NewtonSystem sys = prepared_system(sc);
        AssemblyInputs in = inputs_of(sc, ru, rl);
        AssemblyInputs with{in.upper, in.lower, dij, in.ncrit, in.msq, in.re, generation};
        build_newton_system(sys, with, ws);
        return sys.VM.values;
    };
    auto fresh = [&](const inviscid::DijMatrix& dij) {
        AssemblyWorkspace ws;
        return build(dij, 0, ws);
    };
    inviscid::DijMatrix dij = sc.dij;
    // The storage pointer is kept to show that the scaling below writes the new values in place.
    const double* storage = dij.data();
    const std::vector<double> original = fresh(dij);

    struct Case {
        const char* name;
        bool new_generation;  // the second build comes with a new generation
        bool zero;            // both builds come with generation 0
        bool stale;           // the second build reads the copy of the first values
    };
    const Case cases[] = {
        {"new generation", true, false, false},
        {"generation 0", false, true, false},
        {"same generation", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dij = sc.dij;
        AssemblyWorkspace ws;
        const std::uint64_t g1 = c.zero ? 0 : inviscid::next_dij_generation();
        // Every case first gathers the unscaled matrix into the workspace.
        ASSERT_EQ(build(dij, g1, ws), original);
        // Halving changes every value without moving the storage, so the workspace can tell the
        // values apart only by generation.
        dij *= 0.5;  // new values in the same storage
        ASSERT_EQ(dij.data(), storage);
        const std::vector<double> changed = fresh(dij);
        ASSERT_NE(changed, original);
        // Generation 0 stays 0. Otherwise the second build gets a fresh generation or repeats g1.
        const std::uint64_t g2 = c.zero ? 0 : (c.new_generation ? inviscid::next_dij_generation() : g1);
        if (!c.zero) {
            ASSERT_NE(g2, 0u);
        }
        // Only a repeated nonzero generation reuses the copy of the unscaled values.
        EXPECT_EQ(build(dij, g2, ws), c.stale ? original : changed);
    }
}

TEST(NewtonAssembly, DijGenerationsIncreaseAndAreNeverZero) {
    const std::uint64_t a = inviscid::next_dij_generation();
    const std::uint64_t b = inviscid::next_dij_generation();
    EXPECT_NE(a, 0u);
    EXPECT_GT(b, a);
}

TEST(NewtonAssembly, StationsBeyondASidesCountTakePartInNothing) {
    // The upper list may carry the wake copies behind its trailing edge; they
    // must not reach the lower side's lines.
    Scenario sc = small_scenario();
    const NewtonSystem plain = assemble(sc);
    Scenario longer = sc;
    // The upper list gets copies of the wake stations, a regime for each, and mass-implied
    // velocities that differ from their ue. None of this may reach the system, which is sized from
    // nbl_upper.
    for (std::size_t k = sc.iblte_lower + 1; k < sc.lower.size(); ++k) {
        longer.upper.push_back(sc.lower[k]);
        longer.ue_upper.push_back(sc.lower[k].ue);
        longer.mue_upper.push_back(sc.lower[k].ue + 0.01);  // would be a forced change
        longer.op_upper.push_back(0.0);
    }
    const auto ru = longer.regimes(Side::Upper);
    const auto rl = longer.regimes(Side::Lower);
    NewtonSystem sys = prepared_system(longer);
    build_newton_system(sys, inputs_of(longer, ru, rl));
    // VM, the residuals and VA must equal those of the plain assembly bit for bit.
    EXPECT_EQ(sys.VM.values, plain.VM.values);
    for (std::size_t iv = 0; iv <= sys.line_count; ++iv) {
        EXPECT_EQ(sys.VDEL.residual[iv], plain.VDEL.residual[iv]) << iv;
        EXPECT_EQ(sys.VA[iv], plain.VA[iv]) << iv;
    }
}

// ---------------------------------------------------------------- trace lines

// Switches on for the life of the object.
struct ScopedSwitches {
    // A deque keeps each element in place as more are added, so no ScopedEnv is moved or copied
    // after construction. Each switch is set to an empty value.
    std::deque<kestrane::test::ScopedEnv> on;
    explicit ScopedSwitches(const std::vector<const char*>& names) {
        for (const char* s : names) on.emplace_back(s, "");
    }
};

// Every trace switch the assembly and blsolv read.
const std::vector<const char*> kAssemblySwitches = {
    "KESTRANE_TRANSITION_BRANCH_DEBUG", "KESTRANE_TRANSITION_BLOCK_DEBUG", "KESTRANE_BLDIF_DEBUG",
    "KESTRANE_RAW_RES_DEBUG", "KESTRANE_NEWTON_CMP", "KESTRANE_TRANS_DEBUG", "KESTRANE_NEWTON_DEBUG",
    "KESTRANE_TESYS_DEBUG", "KESTRANE_DUE_DEBUG", "KESTRANE_FORCED_DEBUG", "KESTRANE_FC_DEBUG",
    "KESTRANE_BLSOLV_STEP_DEBUG", "KESTRANE_FINAL_DELTA_DEBUG", "KESTRANE_SOLVE_DEBUG"};

TEST(NewtonAssemblyTrace, SwitchesWriteTheirLinesAndChangeNoResult) {
    // Kept alive for the whole test, so no switch outside this list can add lines to the captured
    // output.
    const kestrane::test::AllSwitchesOff switches_off;  // no other switch may add lines to the captured traces
    // Large enough for the fixed stations and lines of every trace.
    Scenario sc = make_scenario(40, 66, 60, 31, 50, 3);
    // The mass-implied velocity of upper station 2 differs from its ue, so the forced-change
    // traces have something to print.
    sc.mue_upper[2] += 1e-3;  // a forced change to show
    const NewtonSystem quiet = assemble(sc);
    const NewtonSolution quiet_sol = blsolv(quiet);
    ::testing::internal::CaptureStderr();
    NewtonSystem loud;
    NewtonSolution loud_sol;
    {
        ScopedSwitches on(kAssemblySwitches);
        loud = assemble(sc);
        loud_sol = blsolv(loud);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Turning the traces on must leave VM, the residuals and the solution unchanged bit for bit.
    EXPECT_EQ(loud.VM.values, quiet.VM.values);
    for (std::size_t iv = 0; iv <= quiet.line_count; ++iv) {
        EXPECT_EQ(loud.VDEL.residual[iv], quiet.VDEL.residual[iv]);
        EXPECT_EQ(loud_sol.first[iv], quiet_sol.first[iv]);
    }
    const char* prefixes[] = {"[TRANSITION BRANCH] upper[30] flow=Turbulent has_transition=true",
                              "[TRANSITION DERIVS] upper[30] xt_x1=",
                              "[TRANSITION BRANCH] upper[31] flow=Turbulent has_transition=false transition_flag=false "
                              "live_transition=false xt=0.00000000e0 ampl2=0.00000000e0\n",
                              "[KEST TRANSITION REGION BLOCK] lower[61] residuals=[",
                              "[BLDIF DEBUG] upper[1] flow=Laminar x1=",
                              "[BLDIF DEBUG FULL] lower[56] row3 vs1=[",
                              "[RAW RES] lower[3] IV=43: raw=[",
                              "=== Kestrane Newton System at i=2 (DORVO IBL=3) ===\nVS1 (upstream Jacobian, 3x5):\n",
                              "[VSREZ DEBUG] upper[30]: vsrez[0]=",
                              " <-- TRANSITION\n",
                              "\n[NEWTON DEBUG] upper IBL=1 IV=1\n  VA (stored in system):\n    [0]: [",
                              "  [SIMI combining: vs1[1][1]=",
                              "\n[NEWTON DEBUG] Before forced changes:\n  upper IBL=1 IV=1: VDEL=[",
                              "\n[NEWTON DEBUG] After forced changes (FINAL VDEL):\n",
                              "  lower IBL=3 IV=43: VDEL=[",
                              "[TESYS DEBUG] iv=107 wake_ibl=67 upper_te(ctau=",
                              "[DUE DEBUG] Upper surface DUE at first stations:\n  Upper[0]: ue_curr=",
                              "[DUE DEBUG] Lower surface DUE at first stations:\n",
                              "[FORCED DEBUG] upper[20] due1=",
                              "[FORCED DEBUG LOWER UE] lower[56] ue_prev=",
                              "[FORCED DEBUG XI] upper[35] vs_x=[",
                              "[FC DEBUG] upper[2]: due1=",
                              "[FC DEBUG]   forced_change=[",
                              "[KEST BLSOLV STEP] iv=20\n[KEST BLSOLV ROW] row=7 vals=[",
                              "[KEST BLSOLV ROW] row=160 vals=[",
                              "[KEST BLSOLV BACK MASS] iv=27 coef=",
                              "[KEST BLSOLV BACK COEF26] iv=27 vals=[",
                              "[KEST BLSOLV BACK COEF] row=24 col=26 vals=[",
                              "[KEST BLSOLV BACK] iv=100\n",
                              "[KEST FINAL DELTA] iv=156 vals=[",
                              "[SOLVE DEBUG] iv=1 state=[",
                              "[SOLVE DEBUG] iv=5 state=["};
    // Each prefix must appear somewhere in the captured standard error output.
    for (const char* p : prefixes) EXPECT_NE(err.find(p), std::string::npos) << p;
    // The bldif, solve and final-delta traces print only their fixed stations and lines. These
    // neighbours must not appear.
    EXPECT_EQ(err.find("[BLDIF DEBUG] upper[3] "), std::string::npos);
    EXPECT_EQ(err.find("[SOLVE DEBUG] iv=6 "), std::string::npos);
    EXPECT_EQ(err.find("[KEST FINAL DELTA] iv=155 "), std::string::npos);

    // Nothing is written with every switch off.
    ::testing::internal::CaptureStderr();
    // The switches went out of scope with the block above, so a second assembly and solve must
    // print nothing.
    const NewtonSystem again = assemble(sc);
    (void)blsolv(again);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kestrane::dorvo
