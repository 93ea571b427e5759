// Boundary-layer marches: the 4 x 4 solve, the forced-transition position,
// the station builder and writer, both marches on synthetic sides (flat
// plate, decelerating flow) and on the stations of NACA sections, and their
// trace lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bl/closures.hpp"
#include "core/runtime/fault.hpp"
#include "dorvo/march.hpp"
#include "support/scoped_env.hpp"
#include "support/viscous_fixture.hpp"

using kestrane::test::SwitchOn;

namespace {

using kestrane::InternalFault;
using kestrane::bl::BlStation;
using kestrane::bl::FlowType;
using kestrane::dorvo::forced_transition_xi;
using kestrane::dorvo::make_bl_station;
using kestrane::dorvo::march_mixed_mode;
using kestrane::dorvo::MarchFlow;
using kestrane::dorvo::MarchSide;
using kestrane::dorvo::MarchResult;
using kestrane::dorvo::Matrix4;
using kestrane::dorvo::mrchue;
using kestrane::dorvo::SideStation;
using kestrane::dorvo::solve_4x4;
using kestrane::dorvo::store_station;
using kestrane::dorvo::TeTriple;
using kestrane::dorvo::Vector4;
using kestrane::dorvo::ViscousState;

// ---------------------------------------------------------------- solve_4x4

Vector4 multiply(const Matrix4& a, const Vector4& x) {
    // Starts from a zeroed vector and accumulates row i of a times x, so multiply(a0, x_true) is
    // the right-hand side whose exact solution is x_true.
    Vector4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i] += a[i][j] * x[j];
    return r;
}

TEST(MarchSolve4x4, SolvesKnownSystemsIncludingOnesThatNeedRowSwaps) {
    const Vector4 x_true{1.5, -2.0, 0.25, 3.0};
    const Matrix4 cases[] = {
        // diagonally dominant: no swap
        {{{4.0, 1.0, 0.5, 0.0}, {1.0, 5.0, 1.0, 0.5}, {0.0, 1.0, 6.0, 1.0}, {0.5, 0.0, 1.0, 3.0}}},
        // zero leading pivot: row 0 must be swapped away
        {{{0.0, 2.0, 1.0, 1.0}, {3.0, 1.0, 0.0, 2.0}, {1.0, 0.0, 4.0, 1.0}, {2.0, 1.0, 1.0, 0.0}}},
        // tiny pivots that only partial pivoting survives
        {{{1e-20, 1.0, 0.0, 0.0}, {1.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1e-18, 1.0}, {0.0, 0.0, 1.0, 2.0}}},
        // the shape of a station system: trailing-edge identity rows and a unit fourth row
        {{{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}}},
    };
    // Each case keeps its matrix a0 untouched and builds b from it, because solve_4x4 works in
    // place: it overwrites both a and b, and the solution comes back in b.
    for (const Matrix4& a0 : cases) {
        Matrix4 a = a0;
        Vector4 b = multiply(a0, x_true);
        solve_4x4(a, b);
        // The tolerance is relative to the component's size: for x_true[3] = 3.0 the bound is
        // 1e-12 × 4 = 4e-12.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], x_true[i], 1e-12 * (1.0 + std::fabs(x_true[i]))) << i;
    }
}

TEST(MarchSolve4x4, ColumnWithoutPivotGivesZeroComponentAndNoNaN) {
    // column 2 is zero everywhere: the solve leaves that unknown at 0 and
    // still solves the others where the equations allow it
    Matrix4 a{{{2.0, 0.0, 0.0, 1.0}, {0.0, 3.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 4.0}}};
    Vector4 b{3.0, 6.0, 0.0, 5.0};
    solve_4x4(a, b);
    // Rows 0 and 3 give 2 x0 + x3 = 3 and x0 + 4 x3 = 5, so x0 = x3 = 1, and row 1 gives 3 x1 = 6,
    // so x1 = 2.
    EXPECT_DOUBLE_EQ(b[0], 1.0);
    EXPECT_DOUBLE_EQ(b[1], 2.0);
    // EXPECT_EQ rather than a near test: the unknown with no usable pivot must come out as exactly
    // 0.
    EXPECT_EQ(b[2], 0.0);
    EXPECT_DOUBLE_EQ(b[3], 1.0);

    // An all-zero matrix has no usable pivot in any column, so every component of the right-hand
    // side must come back as exactly 0, not as a NaN or an infinity.
    Matrix4 z{};
    Vector4 zb{1.0, 2.0, 3.0, 4.0};
    solve_4x4(z, zb);
    for (double v : zb) EXPECT_EQ(v, 0.0);
}

// Gaussian elimination with every entry of the eliminated columns formed,
// as the reference: solve_4x4 leaves out only entries it never reads again,
// so the solutions agree to the bit.
void reference_solve_4x4(Matrix4& a, Vector4& b) {
    // Pivoting runs over columns 0 to 2 only, because column 3 has no row below it to eliminate.
    for (int k = 0; k < 3; ++k) {
        int p = k;
        // The strict comparison keeps the first row of largest magnitude when two rows tie, so the
        // reference and the solve pick the same pivot row.
        for (int r = k + 1; r < 4; ++r)
            if (std::fabs(a[r][k]) > std::fabs(a[p][k])) p = r;
        if (p != k) {
            std::swap(a[k], a[p]);
            std::swap(b[k], b[p]);
        }
        // The negated comparison also skips a NaN pivot, and it skips any pivot below 1e-30 in
        // magnitude. The rows below are then left as they stand for this column.
        if (!(std::fabs(a[k][k]) >= 1e-30)) continue;
        for (int j = k + 1; j < 4; ++j) {
            // The multiplier is read before the row update, because at c = k the loop overwrites
            // a[j][k].
            const double ajk = a[j][k];
            // The product is formed before the division, in this order, so that the result can
            // match solve_4x4 bit for bit. Starting c at k also writes the eliminated column
            // entries, which only this reference does.
            for (int c = k; c < 4; ++c) a[j][c] -= a[k][c] * ajk / a[k][k];
            b[j] -= b[k] * ajk / a[k][k];
        }
    }
    for (int k = 3; k >= 0; --k) {
        // Back substitution applies the same 1e-30 floor. An unknown whose pivot is below it is
        // set to 0 and then enters the rows above it as 0.
        if (std::fabs(a[k][k]) < 1e-30) {
            b[k] = 0.0;
            continue;
        }
        double sum = 0.0;
        for (int c = k + 1; c < 4; ++c) sum += a[k][c] * b[c];
        b[k] = (b[k] - sum) / a[k][k];
    }
}

TEST(MarchSolve4x4, MatchesTheFullEliminationToTheBit) {
    // The fixed seed makes all 500 trials the same on every run, so a failing trial number can be
    // reproduced.
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 500; ++trial) {
        Matrix4 a;
        Vector4 b;
        for (auto& row : a)
            for (double& v : row) v = trial % 7 == 0 && u(gen) > 0.3 ? 0.0 : u(gen) * std::pow(10.0, 3.0 * u(gen));
        for (double& v : b) v = u(gen);
        // Every eleventh trial copies row 0 into row 1, which makes the matrix singular so the
        // zero-pivot paths are compared too.
        if (trial % 11 == 0) a[1] = a[0];   // singular
        Matrix4 ra = a;
        Vector4 rb = b;
        reference_solve_4x4(ra, rb);
        solve_4x4(a, b);
        // memcmp compares bit patterns, so a 0.0 against a -0.0, or any last-bit rounding
        // difference, fails the trial.
        EXPECT_EQ(std::memcmp(b.data(), rb.data(), sizeof b), 0) << trial;
    }
}

// ------------------------------------------------------ forced_transition_xi

// A side whose station k sits at x = x[k] with xi = 10 x (so interpolated
// values are easy to read).
std::vector<SideStation> side_at(const std::vector<double>& x) {
    std::vector<SideStation> s(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        s[k].x = x[k];
        // The code sets xi = 10 x + 0.5, so x = 0.3 has xi = 3.5 and x = 1.0 has xi = 10.5.
        s[k].xi = 10.0 * x[k] + 0.5;
    }
    return s;
}

TEST(MarchForcedTransition, PositionsAndFallbacks) {
    const std::vector<SideStation> up = side_at({0.0, 0.1, 0.3, 0.6, 1.0, 1.2});
    const std::vector<SideStation> down = side_at({1.0, 0.7, 0.4, 0.2, 0.0});
    struct Case {
        const std::vector<SideStation>* s;
        std::size_t count, iblte;
        double xstrip, expected;
        const char* what;
    };
    // Expected values on up, whose xi run 0.5, 1.5, 3.5, 6.5, 10.5, 12.5. The free-transition
    // cases return station iblte = 4, xi 10.5. A strip at x = 0.5 lies between x = 0.3 and x =
    // 0.6, giving 3.5 + 3 × 0.2 / 0.3 = 5.5. A trip at or ahead of station 1 gives 1.5 + 1e-6 ×
    // (3.5 − 1.5). Where nothing is found, 1.0 is returned. On down, x = 0.5 lies between 0.7 (xi
    // 7.5) and 0.4 (xi 4.5), giving 5.5.
    const Case cases[] = {
        {&up, 6, 4, 1.0, 10.5, "free transition: the trailing-edge xi"},
        {&up, 6, 4, 0.999999999, 10.5, "the free-transition bound itself"},
        {&up, 6, 4, 0.5, 0.5 + 3.0 + 3.0 * (0.5 - 0.3) / 0.3, "interpolated in x inside interval 2..3"},
        {&up, 6, 4, 0.3, 3.5, "on a station: the first interval that holds it"},
        {&up, 6, 4, 0.0, 1.5 + 1e-6 * 2.0, "at station 0: tripped just past station 1"},
        {&up, 6, 4, 0.05, 1.5 + 1e-6 * 2.0, "between stations 0 and 1: tripped just past station 1"},
        {&up, 6, 4, 0.1, 1.5 + 1e-6 * 2.0, "on station 1: tripped just past it"},
        {&up, 6, 1, 0.5, 1.5, "iblte <= 1: the trailing-edge xi"},
        {&up, 4, 5, 0.99, 1.0, "iblte beyond the count: 1.0 when not found"},
        {&up, 4, 5, 0.5, 0.5 + 3.0 + 3.0 * (0.5 - 0.3) / 0.3, "iblte beyond the count, found below it"},
        {&up, 6, 4, -0.2, 1.5 + 1e-6 * 2.0, "ahead of the side: tripped just past station 1"},
        {&up, 6, 4, 1.1, 10.5, "beyond the trailing edge: the trailing-edge xi"},
        {&up, 6, 4, std::nan(""), 10.5, "NaN position: not found"},
        {&down, 5, 4, 0.5, 7.5 + (4.5 - 7.5) * (0.5 - 0.7) / (0.4 - 0.7), "decreasing x"},
        {&up, 1, 4, 0.5, 1.0, "a single station: no interval"},
        {&up, 0, 4, 0.5, 1.0, "no station"},
    };
    for (const Case& c : cases) {
        // Every case is held to 1e-12, absolute.
        EXPECT_NEAR(forced_transition_xi(*c.s, c.count, c.iblte, c.xstrip), c.expected, 1e-12) << c.what;
    }
    // two stations at the same x: no division by zero; the position sits at
    // station 1 and so trips just past it
    const std::vector<SideStation> flat = side_at({0.5, 0.5, 1.0});
    // In flat, stations 0 and 1 share x = 0.5 with xi 5.5, and station 2 has xi 10.5, so the
    // expected value is 5.5 + 1e-6 × 5.0, compared exactly.
    EXPECT_EQ(forced_transition_xi(flat, 3, 2, 0.5), flat[1].xi + 1e-6 * (flat[2].xi - flat[1].xi));
    const std::vector<SideStation> level = side_at({0.2, 0.5, 0.5, 1.0});
    // In level, stations 1 and 2 share both x and xi (5.5), so the step past station 1 is zero and
    // the result is exactly 5.5.
    EXPECT_EQ(forced_transition_xi(level, 4, 3, 0.5), level[1].xi + 1e-6 * (level[2].xi - level[1].xi));
    // A count of 7 is larger than the six stations of up, and that must raise an InternalFault
    // instead of reading past the list.
    EXPECT_THROW(forced_transition_xi(up, 7, 4, 0.5), InternalFault);
}

// ------------------------------------------------ station builder and writer

TEST(MarchStation, BuilderFloorsAndFlags) {
    // A ue of -0.0, a theta of -1.0 and a dstar of 0.0 are raised to the floors 1e-6, 1e-12 and
    // 1e-12. Whatever the first argument, the record's x and panel stay 0.
    const BlStation s = make_bl_station(0.2, -0.0, -1.0, 0.0, 0.0, 0.05, 1.5, FlowType::Laminar, 1e6);
    EXPECT_EQ(s.ue, 1e-6);
    EXPECT_EQ(s.theta, 1e-12);
    EXPECT_EQ(s.dstar, 1e-12);
    EXPECT_EQ(s.x, 0.0);
    EXPECT_EQ(s.panel, 0);
    EXPECT_TRUE(s.is_laminar);
    EXPECT_FALSE(s.is_turbulent);
    EXPECT_FALSE(s.is_wake);

    const BlStation t = make_bl_station(0.5, -0.9, 1e-3, 1.6e-3, 0.0, 0.05, 2.0, FlowType::Turbulent, 1e6);
    // The record takes the magnitude of ue: -0.9 is stored as 0.9.
    EXPECT_EQ(t.ue, 0.9);
    EXPECT_TRUE(t.is_turbulent && !t.is_laminar && !t.is_wake);
    // h is dstar / theta = 1.6e-3 / 1e-3, and rt is re × |ue| × theta = 1e6 × 0.9 × 1e-3 = 900.
    EXPECT_DOUBLE_EQ(t.h, 1.6);
    EXPECT_DOUBLE_EQ(t.rt, 1e6 * 0.9 * 1e-3);
    EXPECT_EQ(t.ctau, 0.05);
    EXPECT_EQ(t.ampl, 2.0);

    const BlStation w = make_bl_station(1.2, 0.8, 2e-3, 3e-3, 1e-3, 0.02, 0.0, FlowType::Wake, 1e6);
    EXPECT_TRUE(w.is_turbulent && w.is_wake && !w.is_laminar);
    // For a wake record, mass is ue times the sum of dstar and the fifth argument: 0.8 × (3e-3 +
    // 1e-3) = 3.2e-3.
    EXPECT_DOUBLE_EQ(w.mass, 0.8 * (3e-3 + 1e-3));
}

TEST(MarchStation, WriterKeepsPositionsAndChoosesTheSlot) {
    const BlStation lam = make_bl_station(0.3, 1.1, 4e-4, 1.0e-3, 0.0, 0.03, 2.5, FlowType::Laminar, 1e6);
    SideStation st;
    st.x = 0.31;
    st.y = 0.02;
    st.panel = 17;
    st.ue_inv = 1.2;
    st.ue_inv_d_alpha = 0.4;
    st.dw = 7.0;  // a stale gap on a surface station is cleared
    // x, y, panel, ue_inv and ue_inv_d_alpha are set beforehand so the checks below can show the
    // write keeps them. With i = 4 and itran = 10, i + 1 < itran, so the station is laminar and
    // the call returns true.
    EXPECT_TRUE(store_station(lam, st, 1.0e-3, 1.1, 0.03, 2.5, 4, 10, false));
    EXPECT_EQ(st.x, 0.31);
    EXPECT_EQ(st.y, 0.02);
    EXPECT_EQ(st.panel, 17);
    EXPECT_EQ(st.ue_inv, 1.2);
    EXPECT_EQ(st.ue_inv_d_alpha, 0.4);
    EXPECT_EQ(st.ctau, 2.5);  // laminar: the slot holds ampl
    EXPECT_EQ(st.ampl, 2.5);
    EXPECT_EQ(st.dw, 0.0);
    EXPECT_EQ(st.hk, lam.hk);
    EXPECT_EQ(st.deriv.di_dstar, lam.deriv.di_dstar);
    EXPECT_EQ(st.deriv.de_dstar, lam.deriv.de_dstar);
    // mass is the product of the third and fourth arguments, 1.0e-3 × 1.1, not anything taken from
    // the record.
    EXPECT_DOUBLE_EQ(st.mass, 1.0e-3 * 1.1);
    EXPECT_TRUE(st.is_laminar && !st.is_turbulent && !st.is_wake);

    // i + 1 >= itran: turbulent, slot holds ctau
    EXPECT_FALSE(store_station(lam, st, 1.0e-3, 1.1, 0.07, 2.5, 9, 10, false));
    EXPECT_EQ(st.ctau, 0.07);
    EXPECT_TRUE(st.is_turbulent && !st.is_laminar);

    // wake: dstar keeps the gap the caller passes, dw from the record
    const BlStation w = make_bl_station(1.2, 0.8, 2e-3, 3e-3, 1e-3, 0.02, 0.0, FlowType::Wake, 1e6);
    // A wake write with i = 30 and itran = 40 is still flagged turbulent. It returns false, like
    // the turbulent surface write above.
    EXPECT_FALSE(store_station(w, st, 4e-3, 0.8, 0.02, 0.0, 30, 40, true));
    EXPECT_EQ(st.dstar, 4e-3);
    EXPECT_EQ(st.dw, 1e-3);
    EXPECT_TRUE(st.is_wake && st.is_turbulent && !st.is_laminar);
}

// ------------------------------------------------------- synthetic sides

// A side with station 0 at xi = 0 and stations 1 .. n - 1 at xi from xi1 to
// xi_end (geometric growth), x = xi, edge velocity from ue(xi).
template <class F>
std::vector<SideStation> side(std::size_t n, double xi1, double xi_end, F ue) {
    // The ratio r spreads stations 1 to n − 1 over n − 2 equal factors. For n = 90, xi1 = 1e-4 and
    // xi_end = 1, r = 1e4^(1/88) ≈ 1.11, so each station lies about 11 % further on. The calls
    // here use n of 5 or 90.
    std::vector<SideStation> s(n);
    const double r = std::pow(xi_end / xi1, 1.0 / static_cast<double>(n - 2));
    double xi = xi1;
    for (std::size_t k = 1; k < n; ++k) {
        s[k].xi = xi;
        s[k].x = xi;
        s[k].panel = static_cast<std::int64_t>(k);
        s[k].ue = ue(xi);
        // ue_inv starts equal to the prescribed ue, so on these sides the inviscid and prescribed
        // edge velocities agree.
        s[k].ue_inv = s[k].ue;
        xi *= r;
    }
    // Station 0 keeps its default values apart from panel −1. It sits at xi = 0 and is never
    // marched or checked.
    s[0].panel = -1;
    return s;
}

bool all_finite(const std::vector<SideStation>& s, std::size_t nbl) {
    // Only stations 1 to nbl − 1 are checked. Station 0 and any station at or beyond nbl are
    // ignored.
    for (std::size_t i = 1; i < nbl; ++i) {
        const SideStation& t = s[i];
        for (double v : {t.ue, t.theta, t.dstar, t.ctau, t.ampl, t.mass, t.hk, t.cf, t.di})
            if (!std::isfinite(v)) return false;
    }
    return true;
}

TEST(MarchFlatPlate, DirectMarchReachesBlasiusValues) {
    const double re = 2e5;  // low enough that no natural transition occurs before the end
    const std::size_t n = 90;
    auto s = side(n, 1e-4, 1.0, [](double) { return 1.0; });
    const std::size_t iblte = n - 1;
    // MarchSide is given in the order first_pass uses: side number, station count, nbl, iblte, the
    // other side's trailing-edge triple and the gap. MarchFlow is Reynolds number, ncrit and strip
    // position. A strip at 1.0 is the free-transition case.
    const MarchResult r = mrchue(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, MarchFlow{re, 9.0, 1.0});
    ASSERT_TRUE(all_finite(s, n));
    // no natural transition: the forced record at the trailing-edge station
    EXPECT_EQ(r.itran, iblte + 1);
    EXPECT_DOUBLE_EQ(r.xi_tr, s[iblte].xi);
    // The loop stops at iblte − 2, so the last surface stations ahead of the trailing edge are
    // left out of these per-station checks.
    for (std::size_t i = 1; i + 1 < iblte; ++i) {
        EXPECT_TRUE(s[i].is_laminar) << i;
        EXPECT_EQ(s[i].ue, 1.0) << "direct mode keeps the prescribed ue at " << i;
        EXPECT_EQ(s[i].ctau, s[i].ampl) << "a laminar slot holds ampl at " << i;
        EXPECT_GE(s[i].ampl, 0.0);
    }
    EXPECT_EQ(s[1].ampl, 0.0);
    for (std::size_t i = 1; i < iblte; ++i) {
        // Stations ahead of xi = 0.05 are not checked against Blasius. At xi = 1 the reference is
        // theta = 0.664 × sqrt(1 / 2e5) ≈ 1.48e-3, and theta must lie within 2 % of it.
        if (s[i].xi < 0.05) continue;
        const double blasius = 0.664 * std::sqrt(s[i].xi / re);
        EXPECT_NEAR(s[i].theta / blasius, 1.0, 0.02) << "theta at xi " << s[i].xi;
        EXPECT_NEAR(s[i].hk, 2.59, 0.05) << "Hk at xi " << s[i].xi;
        EXPECT_NEAR(s[i].cf * std::sqrt(re * s[i].xi), 0.664, 0.03) << "Cf at xi " << s[i].xi;
    }
}

TEST(MarchFlatPlate, TrailingEdgeForcingIsFlaggedOnlyForFreeTransition) {
    // Without natural transition a side ends in the forced record of its
    // last interval. Only the forcing at the trailing-edge station that
    // stands for free transition is flagged; a strip inside the last interval
    // (or anywhere else) is a real transition.
    const double re = 2e5;
    const std::size_t n = 90;
    const std::size_t iblte = n - 1;
    const auto plate = side(n, 1e-4, 1.0, [](double) { return 1.0; });
    // last is the midpoint of the final surface interval, iblte − 1 to iblte: a strip there is
    // inside that interval rather than at the trailing-edge station.
    const double last = 0.5 * (plate[iblte - 1].x + plate[iblte].x);
    struct Case {
        double xstrip;
        bool te_forcing;
    };
    // Strips at 1.0 and 0.999999999 both count as free transition and set te_forcing. A strip at
    // 0.9999999 is already treated as a real strip, as are the midpoint and 0.3.
    for (const Case c : {Case{1.0, true}, Case{0.999999999, true}, Case{0.9999999, false}, Case{last, false},
                         Case{0.3, false}}) {
        auto s = plate;
        const MarchResult d = mrchue(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, MarchFlow{re, 9.0, c.xstrip});
        // The mixed march is handed the direct march's itran, and it runs on the stations the
        // direct march has just written.
        const MarchResult m = march_mixed_mode(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, d.itran,
                                               MarchFlow{re, 9.0, c.xstrip});
        for (const MarchResult& r : {d, m}) {
            EXPECT_EQ(r.te_forcing, c.te_forcing) << c.xstrip;
            // xi_tr must equal, bit for bit, the forced position computed from the marched
            // stations for the same strip.
            EXPECT_EQ(r.xi_tr, forced_transition_xi(s, n, iblte, c.xstrip)) << c.xstrip;
        }
    }
}

TEST(MarchFlatPlate, MixedMarchFromTheDirectSolutionKeepsIt) {
    const double re = 2e5;
    const std::size_t n = 90;
    auto s = side(n, 1e-4, 1.0, [](double) { return 1.0; });
    const std::size_t iblte = n - 1;
    const MarchResult r1 = mrchue(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, MarchFlow{re, 9.0, 1.0});
    // The copy is taken before the mixed march overwrites s, so the two solutions can be compared
    // station by station.
    const std::vector<SideStation> direct = s;
    const MarchResult r2 = march_mixed_mode(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, r1.itran,
                                            MarchFlow{re, 9.0, 1.0});
    EXPECT_EQ(r2.itran, r1.itran);
    EXPECT_DOUBLE_EQ(r2.xi_tr, r1.xi_tr);
    ASSERT_TRUE(all_finite(s, n));
    for (std::size_t i = 1; i < n; ++i) {
        EXPECT_NEAR(s[i].ue, direct[i].ue, 1e-4) << i;
        EXPECT_NEAR(s[i].theta / direct[i].theta, 1.0, 1e-3) << i;
        EXPECT_NEAR(s[i].dstar / direct[i].dstar, 1.0, 1e-3) << i;
        EXPECT_EQ(s[i].is_laminar, direct[i].is_laminar) << i;
    }
}

TEST(MarchDeceleratingFlow, LaminarSeparationIsSolvedInInverseModeAndTransitionFollows) {
    // ue falls from 1 to 0.5: the laminar layer separates, the direct march
    // switches to prescribed Hk, and natural transition follows downstream
    const double re = 1e6;
    const std::size_t n = 90;
    // ue = 1 − 0.5 xi falls from 1 at the leading edge to 0.5 at xi = 1.
    auto s = side(n, 1e-4, 1.0, [](double xi) { return 1.0 - 0.5 * xi; });
    const std::vector<SideStation> given = s;
    const std::size_t iblte = n - 1;
    const MarchResult r = mrchue(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, MarchFlow{re, 9.0, 1.0});
    ASSERT_TRUE(all_finite(s, n));
    ASSERT_LT(r.itran, iblte + 1) << "natural transition before the trailing edge";
    EXPECT_FALSE(r.te_forcing);
    // The transition station is itran − 1, and xi_tr must lie in the interval that ends at it:
    // above the previous station's xi and at most its own.
    const std::size_t it = r.itran - 1;  // the transition station
    EXPECT_GT(r.xi_tr, s[it - 1].xi);
    EXPECT_LE(r.xi_tr, s[it].xi);

    bool laminar_inverse = false;
    for (std::size_t i = 1; i < n; ++i) {
        // Station i counts as laminar exactly when i + 1 < itran, that is up to itran − 2, one
        // station ahead of the transition station.
        const bool laminar = i + 1 < r.itran;
        EXPECT_EQ(s[i].is_laminar, laminar) << i;
        // A laminar station whose ue no longer matches the prescribed one was solved in inverse
        // mode, and it must have been held at Hk of at least 3.8.
        if (laminar && s[i].ue != given[i].ue) {
            laminar_inverse = true;
            EXPECT_GE(s[i].hk, 3.8 - 1e-3) << "a laminar inverse station is held at Hk >= 3.8, at " << i;
        }
        if (!laminar) {
            EXPECT_GE(s[i].ctau, 1e-7) << i;
            EXPECT_LE(s[i].ctau, 0.3) << i;
        }
        // On every marched station dstar / theta stays at or above 1.02. The 1e-12 margin allows
        // for rounding.
        EXPECT_GE(s[i].dstar / s[i].theta, 1.02 - 1e-12) << i;
    }
    EXPECT_TRUE(laminar_inverse) << "no laminar station was solved in inverse mode";

    // the mixed march from this solution keeps the transition station
    const MarchResult m = march_mixed_mode(s, MarchSide{1, n, n, iblte, TeTriple{}, 0.0}, r.itran,
                                           MarchFlow{re, 9.0, 1.0});
    EXPECT_EQ(m.itran, r.itran);
    EXPECT_NEAR(m.xi_tr, r.xi_tr, 1e-6);
    ASSERT_TRUE(all_finite(s, n));
}

TEST(MarchFallback, AStationThatDoesNotSettleIsRebuiltFromItsNeighbours) {
    const double re = 1e6;
    const std::size_t n = 90;
    const std::size_t at = 40;
    auto plate = [](double) { return 1.0; };

    // direct/inverse march: a prescribed ue a thousand times too small cannot be
    // reached in 25 relaxed steps
    auto s = side(n, 1e-4, 1.0, plate);
    // The neighbours are prescribed ue = 1.0, and station 40 is prescribed 1e-3.
    s[at].ue = 1e-3;
    mrchue(s, MarchSide{1, n, n, n - 1, TeTriple{}, 0.0}, MarchFlow{re, 9.0, 1.0});
    ASSERT_TRUE(all_finite(s, n));
    // sc scales theta and dstar with the square root of the xi ratio. The rebuilt station must
    // equal the previous station's values times sc exactly.
    const double sc = std::sqrt(s[at].xi / s[at - 1].xi);
    // In the direct/inverse march the rebuilt ue is the mean of the two neighbouring stations' ue.
    EXPECT_EQ(s[at].ue, 0.5 * (s[at - 1].ue + s[at + 1].ue));
    EXPECT_EQ(s[at].theta, s[at - 1].theta * sc);
    EXPECT_EQ(s[at].dstar, s[at - 1].dstar * sc);
    EXPECT_TRUE(s[at].is_laminar);

    // mixed march: a stored ue ten thousand times too large
    const MarchResult r = mrchue(s, MarchSide{1, n, n, n - 1, TeTriple{}, 0.0}, MarchFlow{re, 9.0, 1.0});
    s[at].ue *= 1e4;
    march_mixed_mode(s, MarchSide{1, n, n, n - 1, TeTriple{}, 0.0}, r.itran, MarchFlow{re, 9.0, 1.0});
    ASSERT_TRUE(all_finite(s, n));
    // In the mixed march the rebuilt station copies the previous station's ue rather than
    // averaging its neighbours, and it scales theta and dstar by the same sc.
    EXPECT_EQ(s[at].ue, s[at - 1].ue);
    EXPECT_EQ(s[at].theta, s[at - 1].theta * sc);
    EXPECT_EQ(s[at].dstar, s[at - 1].dstar * sc);
    EXPECT_NEAR(s[at + 1].ue, 1.0, 1e-3) << "the march recovers behind the rebuilt station";
}

TEST(MarchEdgeCases, FewerThanTwoStationsChangeNothing) {
    auto s = side(5, 1e-3, 1.0, [](double) { return 1.0; });
    const std::vector<SideStation> before = s;
    // nbl is set to 0 and then 1 on a five-station list. In both cases each march returns the
    // iblte passed, 3, as itran and 0 as xi_tr, and it writes nothing.
    for (std::size_t nbl : {0u, 1u}) {
        const MarchResult a = mrchue(s, MarchSide{1, 5, nbl, 3, TeTriple{}, 0.0}, MarchFlow{1e6, 9.0, 1.0});
        const MarchResult b = march_mixed_mode(s, MarchSide{2, 5, nbl, 3, TeTriple{}, 0.0}, 4,
                                               MarchFlow{1e6, 9.0, 1.0});
        EXPECT_EQ(a.itran, 3u);
        EXPECT_EQ(a.xi_tr, 0.0);
        EXPECT_EQ(b.itran, 3u);
        EXPECT_EQ(b.xi_tr, 0.0);
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].theta, before[i].theta);
        EXPECT_EQ(s[i].dstar, before[i].dstar);
        EXPECT_EQ(s[i].ue, before[i].ue);
    }
}

TEST(MarchEdgeCases, StationListShorterThanNblIsAnInternalFault) {
    auto s = side(5, 1e-3, 1.0, [](double) { return 1.0; });
    // An nbl of 6 on a five-station list must raise an InternalFault.
    EXPECT_THROW(mrchue(s, MarchSide{1, 5, 6, 4, TeTriple{}, 0.0}, MarchFlow{1e6, 9.0, 1.0}), InternalFault);
    EXPECT_THROW(march_mixed_mode(s, MarchSide{1, 5, 6, 4, TeTriple{}, 0.0}, 5, MarchFlow{1e6, 9.0, 1.0}),
                 InternalFault);
    // A station count of 6 larger than the actual list of 5 is an InternalFault too, even with nbl
    // = 5.
    EXPECT_THROW(mrchue(s, MarchSide{1, 6, 5, 4, TeTriple{}, 0.0}, MarchFlow{1e6, 9.0, 1.0}), InternalFault);
}

// ------------------------------------------------------ NACA sections

// The trailing-edge triple of a side's station iblte, or (0, 0, 0.03) when the
// list does not reach it.
TeTriple te_of(const std::vector<SideStation>& s, std::size_t iblte) {
    // The default triple is returned when the list is too short to hold station iblte.
    if (s.size() <= iblte) return TeTriple{0.0, 0.0, 0.03};
    return TeTriple{s[iblte].theta, s[iblte].dstar, s[iblte].ctau};
}

// Holds the state after all four marches, their results, and copies of both station lists taken
// between the direct and the mixed marches.
struct FirstPass {
    ViscousState state;
    MarchResult direct_upper, direct_lower, mixed_upper, mixed_lower;
    std::vector<SideStation> direct_stations_upper, direct_stations_lower;
};

// The marches of a solve's first Newton pass, in its order: direct/inverse
// upper, then lower with the freshly marched upper trailing edge, then the
// mixed-mode marches likewise.
FirstPass first_pass(std::uint32_t designation, double alpha_deg, double xstrip_upper = 1.0,
                     double xstrip_lower = 1.0) {
    const auto& fx = kestrane::testing::naca_viscous(designation, alpha_deg);
    // p.state is its own ViscousState built from the fixture's state, and all four marches write
    // into it.
    FirstPass p{fx.state(), {}, {}, {}, {}, {}, {}};
    ViscousState& st = p.state;
    const double re = fx.config.reynolds;
    const double ncrit = fx.config.ncrit;
    auto& up = st.stations_upper;
    auto& lo = st.stations_lower;
    // Each side's march sees the other side's trailing-edge triple as that
    // side stands at that moment.
    auto upper = [&] {
        return MarchSide{1, up.size(), st.nbl_upper, st.iblte_upper, te_of(lo, st.iblte_lower), st.te_gap_normal};
    };
    auto lower = [&] {
        return MarchSide{2, lo.size(), st.nbl_lower, st.iblte_lower, te_of(up, st.iblte_upper), st.te_gap_normal};
    };
    p.direct_upper = mrchue(up, upper(), MarchFlow{re, ncrit, xstrip_upper});
    p.direct_lower = mrchue(lo, lower(), MarchFlow{re, ncrit, xstrip_lower});
    // These snapshots are the direct solutions. The mixed marches that follow overwrite up and lo
    // in place.
    p.direct_stations_upper = up;
    p.direct_stations_lower = lo;
    // Each mixed march starts from its side's direct itran. Mixed upper already sees the lower
    // side after its direct march.
    p.mixed_upper = march_mixed_mode(up, upper(), p.direct_upper.itran, MarchFlow{re, ncrit, xstrip_upper});
    p.mixed_lower = march_mixed_mode(lo, lower(), p.direct_lower.itran, MarchFlow{re, ncrit, xstrip_lower});
    return p;
}

TEST(MarchNaca, SymmetricSectionTransitionsAtTheSameXiOnBothSides) {
    const FirstPass p = first_pass(12, 0.0);
    const ViscousState& st = p.state;
    for (const MarchResult* r : {&p.direct_upper, &p.mixed_upper}) {
        EXPECT_LT(r->itran, st.iblte_upper + 1) << "natural transition on the upper side";
    }
    for (const MarchResult* r : {&p.direct_lower, &p.mixed_lower}) {
        EXPECT_LT(r->itran, st.iblte_lower + 1) << "natural transition on the lower side";
    }
    // the sides differ only by the stagnation point's offset from the leading-edge node
    EXPECT_NEAR(p.direct_upper.xi_tr, p.direct_lower.xi_tr, 1e-5);
    EXPECT_NEAR(p.mixed_upper.xi_tr, p.mixed_lower.xi_tr, 1e-5);
    // Transition on the upper side must lie between x = 0.4 and x = 0.9, and on the lower side at
    // the same x to within 1e-3.
    const double x_tr = st.stations_upper[p.mixed_upper.itran - 1].x;
    EXPECT_GT(x_tr, 0.4);
    EXPECT_LT(x_tr, 0.9);
    EXPECT_NEAR(st.stations_lower[p.mixed_lower.itran - 1].x, x_tr, 1e-3);
}

TEST(MarchNaca, ForcedTransitionIsHonoured) {
    // natural transition lies near x = 0.65: a strip at 0.3 (upper) and 0.5
    // (lower) moves it forward to exactly the strip's arc length
    const FirstPass p = first_pass(12, 0.0, 0.3, 0.5);
    const ViscousState& st = p.state;
    struct SideCase {
        const std::vector<SideStation>& s;
        std::size_t iblte;
        double xstrip;
        MarchResult direct, mixed;
    };
    const SideCase sides[] = {
        {st.stations_upper, st.iblte_upper, 0.3, p.direct_upper, p.mixed_upper},
        {st.stations_lower, st.iblte_lower, 0.5, p.direct_lower, p.mixed_lower},
    };
    for (const SideCase& c : sides) {
        // The count is the full list size, so the search may run past iblte into the wake
        // stations.
        const double xforce = forced_transition_xi(c.s, c.s.size(), c.iblte, c.xstrip);
        for (const MarchResult& r : {c.direct, c.mixed}) {
            // Exact equality: both marches must report the forced position unchanged.
            EXPECT_EQ(r.xi_tr, xforce);
            const std::size_t it = r.itran - 1;
            // The transition station is the first whose x reaches the strip, and its interval
            // holds xforce in xi.
            EXPECT_LT(c.s[it - 1].xi, xforce);
            EXPECT_LE(xforce, c.s[it].xi);
            EXPECT_LT(c.s[it - 1].x, c.xstrip);
            EXPECT_GE(c.s[it].x, c.xstrip);
        }
        EXPECT_EQ(c.direct.itran, c.mixed.itran);
        // Every surface station up to iblte is laminar exactly when it lies ahead of itran − 1.
        for (std::size_t i = 1; i <= c.iblte; ++i) EXPECT_EQ(c.s[i].is_laminar, i + 1 < c.mixed.itran) << i;
    }
}

TEST(MarchNaca, FirstPassIsFiniteBoundedAndBothMarchesAgree) {
    for (const auto& vc : kestrane::testing::kViscousCases) {
        SCOPED_TRACE("NACA " + std::to_string(vc.designation) + " at " + std::to_string(vc.alpha_deg));
        const FirstPass p = first_pass(vc.designation, vc.alpha_deg);
        const ViscousState& st = p.state;
        EXPECT_EQ(p.mixed_upper.itran, p.direct_upper.itran);
        EXPECT_EQ(p.mixed_lower.itran, p.direct_lower.itran);
        // The first two lists are the mixed results and the last two the direct snapshots, paired
        // below by index with their nbl and iblte.
        const std::vector<SideStation>* marched[] = {&st.stations_upper, &st.stations_lower,
                                                     &p.direct_stations_upper, &p.direct_stations_lower};
        const std::size_t nbl[] = {st.nbl_upper, st.nbl_lower, st.nbl_upper, st.nbl_lower};
        const std::size_t iblte[] = {st.iblte_upper, st.iblte_lower, st.iblte_upper, st.iblte_lower};
        for (int k = 0; k < 4; ++k) {
            const std::vector<SideStation>& s = *marched[k];
            ASSERT_TRUE(all_finite(s, nbl[k]));
            for (std::size_t i = 1; i < nbl[k]; ++i) {
                // Stations beyond iblte are wake stations.
                const bool wake = i > iblte[k];
                EXPECT_EQ(s[i].is_wake, wake);
                EXPECT_GT(s[i].theta, 0.0);
                // The thickness ratio is taken after removing dw. It is floored at 1.00005 in the
                // wake and at 1.02 on the surface.
                EXPECT_GE((s[i].dstar - s[i].dw) / s[i].theta, (wake ? 1.00005 : 1.02) - 1e-12) << k << " " << i;
                if (s[i].is_turbulent) {
                    EXPECT_GE(s[i].ctau, 1e-7);
                    EXPECT_LE(s[i].ctau, 0.3);
                }
            }
        }
        // the first wake station starts from (and, its rows being identities, keeps)
        // the combined trailing-edge momentum thickness
        const std::size_t w = st.iblte_lower + 1;
        const SideStation& ute = p.direct_stations_upper[st.iblte_upper];
        const SideStation& lte = p.direct_stations_lower[st.iblte_lower];
        // tte and dte are the sums of the two direct trailing-edge values, dte including the gap.
        // cte is the theta-weighted mean of the two ctau values.
        const double tte = lte.theta + ute.theta;
        const double dte = lte.dstar + ute.dstar + st.te_gap_normal;
        const double cte = (lte.theta * lte.ctau + ute.theta * ute.ctau) / tte;
        EXPECT_EQ(p.direct_stations_lower[w].theta, tte);
        EXPECT_NEAR(p.direct_stations_lower[w].dstar, dte, 1e-12);
        EXPECT_NEAR(p.direct_stations_lower[w].ctau, cte, 1e-4);
        // The direct march's ue at w must equal the ue_inv stored in the final state.
        EXPECT_EQ(p.direct_stations_lower[w].ue, p.state.stations_lower[w].ue_inv) << "ue kept at the first wake station";
        // the mixed march holds ue by its fixed fourth row at station 1 and at the first wake station
        EXPECT_EQ(st.stations_lower[w].ue, p.direct_stations_lower[w].ue);
        EXPECT_EQ(st.stations_upper[1].ue, p.direct_stations_upper[1].ue);
        EXPECT_EQ(st.stations_lower[1].ue, p.direct_stations_lower[1].ue);

        // where the layer is laminar the mixed march only polishes the direct solution
        for (int side = 0; side < 2; ++side) {
            const std::vector<SideStation>& a = side == 0 ? st.stations_upper : st.stations_lower;
            const std::vector<SideStation>& b = side == 0 ? p.direct_stations_upper : p.direct_stations_lower;
            const std::size_t itran = side == 0 ? p.mixed_upper.itran : p.mixed_lower.itran;
            // i + 3 < itran stops at itran − 4, so the last two laminar stations ahead of the
            // transition station are not compared.
            for (std::size_t i = 1; i + 3 < itran; ++i) {
                EXPECT_NEAR(a[i].ue / b[i].ue, 1.0, 1e-5) << side << " " << i;
                EXPECT_NEAR(a[i].theta / b[i].theta, 1.0, 1e-4) << side << " " << i;
                EXPECT_NEAR(a[i].dstar / b[i].dstar, 1.0, 1e-4) << side << " " << i;
            }
        }
    }
}

// ------------------------------------------------------------ trace lines

std::vector<std::string> lines_starting(const std::string& text, const std::string& tag) {
    // The text is split on '\n'. A last line without a newline is still read, and a trailing
    // newline adds no empty line.
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // rfind(tag, 0) == 0 is a prefix test: it only matches tag at the start of the line.
        if (line.rfind(tag, 0) == 0) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

bool same_bits(const std::vector<SideStation>& a, const std::vector<SideStation>& b) {
    // Lists of different length never match. Otherwise eight fields of every station, station 0
    // included, are compared by memcmp, so 0.0 and -0.0 differ.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (auto f : {&SideStation::ue, &SideStation::theta, &SideStation::dstar, &SideStation::ctau,
                       &SideStation::ampl, &SideStation::mass, &SideStation::hk, &SideStation::di}) {
            if (std::memcmp(&(a[i].*f), &(b[i].*f), sizeof(double)) != 0) return false;
        }
    }
    return true;
}

TEST(MarchTrace, SwitchedLinesAppearWhereTheyShouldAndChangeNoResult) {
    // The quiet pass runs before stderr is captured and with no switch set, as the baseline for
    // the traced pass.
    const FirstPass quiet = first_pass(12, 0.0);
    testing::internal::CaptureStderr();
    FirstPass loud = [] {
        // The SwitchOn objects live only inside the lambda, around the one traced pass.
        SwitchOn a("KESTRANE_WAKE_MARCH_DEBUG");
        SwitchOn b("KESTRANE_TRCHEK_DEBUG");
        SwitchOn c("KESTRANE_WAKE_ITER_DEBUG");
        SwitchOn d("KESTRANE_TAIL_ITER_DEBUG");
        return first_pass(12, 0.0);
    }();
    const std::string err = testing::internal::GetCapturedStderr();
    // The traced pass must give bit-identical stations and the same lower transition station as
    // the quiet one.
    EXPECT_TRUE(same_bits(quiet.state.stations_upper, loud.state.stations_upper));
    EXPECT_TRUE(same_bits(quiet.state.stations_lower, loud.state.stations_lower));
    EXPECT_TRUE(same_bits(quiet.direct_stations_lower, loud.direct_stations_lower));
    EXPECT_EQ(quiet.mixed_lower.itran, loud.mixed_lower.itran);

    const ViscousState& st = loud.state;
    // stations iblte .. iblte + 3 of each side that exist: 1 upper (no wake) + 4 lower, per march
    const auto direct = lines_starting(err, "[WAKE MARCH] ");
    const auto mixed = lines_starting(err, "[WAKE MARCH UE] ");
    // Five lines each: direct[0] is upper station iblte, and direct[1] to direct[4] are lower
    // stations iblte to iblte + 3.
    ASSERT_EQ(direct.size(), 5u);
    ASSERT_EQ(mixed.size(), 5u);
    // The line for upper station iblte is a surface line, and direct[2], for lower station iblte +
    // 1, is a wake line.
    EXPECT_EQ(direct[0].rfind("[WAKE MARCH] ibl=" + std::to_string(st.iblte_upper) + " x=", 0), 0u) << direct[0];
    EXPECT_NE(direct[0].find(" wake=false"), std::string::npos);
    EXPECT_EQ(direct[2].rfind("[WAKE MARCH] ibl=" + std::to_string(st.iblte_lower + 1) + " x=", 0), 0u)
        << direct[2];
    EXPECT_NE(direct[2].find(" wake=true"), std::string::npos);

    // the transition check is traced by the mixed march only, once per check
    const auto checks = lines_starting(err, "[TRCHEK DU] ");
    EXPECT_FALSE(checks.empty());
    // The first check is on side 1 at station 2. It prints itran as iblte_upper + 1 and itrold as
    // the direct upper march's itran.
    EXPECT_NE(checks[0].find("[TRCHEK DU] side=1 ibl=2 itran=" + std::to_string(st.iblte_upper + 1) +
                             " itrold=" + std::to_string(loud.direct_upper.itran) + " x1="),
              std::string::npos)
        << checks[0];
    EXPECT_NE(checks[0].find(" xforced=Some("), std::string::npos);

    // per-iteration lines: wake station iblte + 2 (lower only), tail stations
    // iblte - 2 .. iblte of both sides, iterations counted from 1
    const auto wake_iter = lines_starting(err, "[WAKE ITER] ");
    ASSERT_FALSE(wake_iter.empty());
    // The first wake-iteration line is for lower station iblte + 2, at iteration 1.
    EXPECT_EQ(wake_iter[0].rfind("[WAKE ITER] ibl=" + std::to_string(st.iblte_lower + 2) + " it=1 theta=", 0), 0u);
    const auto tail = lines_starting(err, "[TAIL ITER DU] ");
    ASSERT_FALSE(tail.empty());
    // The first tail-iteration line is for upper station iblte − 2, at iteration 1, and it carries
    // the right-hand side.
    EXPECT_EQ(tail[0].rfind("[TAIL ITER DU] side=1 ibl=" + std::to_string(st.iblte_upper - 2) + " it=1 ", 0), 0u);
    EXPECT_NE(tail[0].find(" rhs=["), std::string::npos);
    // a 1.0 in the exponent forms carries 12 digits: no "e+" and no padded exponent
    EXPECT_EQ(err.find("e+"), std::string::npos);
}

}  // namespace
