/*
 * Checks the boundary-layer interval equations built by bldif and similarity_station_system, the
 * upwind weight, and flat-plate marches that use them. Each Jacobian case turns a state vector of
 * five values per station (v0, theta, dstar, ue, xi) into BlStation values through make_station.
 * It compares the VS1/VS2 blocks with fd::jacobian of the negated residual vector. For turbulent
 * and wake intervals, the shear-lag row leaves out part of its Rtheta dependence, so that part is
 * measured numerically and added to the analytic row first. The march tests solve each downstream
 * station by Newton's method on VS2 and vsrez.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <string>
#include <vector>

#include "bl/bldif.hpp"
#include "bl/closures.hpp"
#include "bl/station.hpp"
#include "bl_fixture.hpp"
#include "support/fd_harness.hpp"

using namespace kestrane::bl;
using kestrane::test::bl::dstar_for;
using kestrane::test::bl::make_station;
namespace fd = kestrane::test::fd;

namespace {

// Labels used by jacobian_matches in its reports. The column order must match the state layout
// that side_by_side and station_from use: five columns per station, upstream first.
const std::vector<std::string> kRows = {"rez0", "rez1", "rez2"};
const std::vector<std::string> kCols = {"v0_1", "theta1", "dstar1", "ue1", "xi1",
                                        "v0_2", "theta2", "dstar2", "ue2", "xi2"};
const fd::Tolerance kIntervalTol{1e-5, 1e-10};

// One interval to test. hk is a target shape factor that dstar_for turns into dstar. v0 goes into
// make_station's slot that solve_downstream fills with ampl for laminar flow and with ctau
// otherwise. dw is nonzero only in the wake cases.
struct IntervalCase {
    const char* name;
    FlowType flow;
    double xi1, xi2, ue1, ue2, theta1, theta2, hk1, hk2, v01, v02, dw1, dw2, msq, re;
};

const IntervalCase kIntervals[] = {
    {"laminar attached", FlowType::Laminar, 0.10, 0.12, 1.05, 1.07, 2.0e-4, 2.2e-4, 2.5, 2.62, 1.2, 1.9, 0, 0, 0.0, 2e6},
    {"laminar onset ramp", FlowType::Laminar, 0.10, 0.12, 1.05, 1.07, 2.0e-4, 2.2e-4, 2.55, 2.6, 0.0, 0.1, 0, 0, 0.0, 1.35e6},
    {"laminar near separation", FlowType::Laminar, 0.30, 0.33, 1.2, 1.15, 3.0e-4, 3.6e-4, 3.4, 3.9, 7.8, 8.6, 0, 0, 0.2, 3e6},
    {"laminar low Rtheta", FlowType::Laminar, 0.01, 0.015, 0.6, 0.7, 1e-4, 1.1e-4, 2.3, 2.4, 0.0, 0.0, 0, 0, 0.0, 5e5},
    {"turbulent attached", FlowType::Turbulent, 0.5, 0.55, 1.1, 1.08, 1e-3, 1.1e-3, 1.5, 1.55, 0.03, 0.035, 0, 0, 0.2, 5e6},
    {"turbulent near separation", FlowType::Turbulent, 0.7, 0.75, 1.0, 0.97, 1.5e-3, 1.8e-3, 2.2, 2.6, 0.08, 0.1, 0, 0, 0.0, 1e6},
    {"turbulent low Rtheta", FlowType::Turbulent, 0.2, 0.22, 1.0, 1.01, 1e-4, 1.05e-4, 1.25, 1.28, 0.02, 0.022, 0, 0, 0.0, 6e5},
    {"wake", FlowType::Wake, 1.1, 1.2, 0.9, 0.92, 2e-3, 2.1e-3, 1.9, 1.7, 0.06, 0.05, 3e-3, 3.5e-3, 0.1, 1.5e6},
    {"wake near separation", FlowType::Wake, 1.05, 1.1, 0.85, 0.87, 2e-3, 2.2e-3, 3.0, 2.6, 0.09, 0.08, 2e-3, 2.2e-3, 0.0, 1e6},
};

// The critical amplification exponent passed to every bldif and interval_amplification_rate call
// in this file.
constexpr double kNcrit = 9.0;

// Reorders a five-value slice (v0, theta, dstar, ue, xi) into make_station's argument order (xi,
// ue, theta, dstar, v0). v must point at five readable values.
BlStation station_from(FlowType flow, const double* v, double dw, double msq, double re) {
    // v = (v0, theta, dstar, ue, xi)
    return make_station(flow, v[4], v[3], v[1], v[2], v[0], dw, msq, re);
}

// Jacobian rows of an interval system side by side: [VS1 | VS2].
fd::Matrix side_by_side(const IntervalSystem& s) {
    // A 3x10 matrix: VS1 fills columns 0-4 and VS2 fills columns 5-9, matching kCols.
    fd::Matrix m(3, fd::Vector(10));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            m[r][c] = s.VS1[r][c];
            m[r][5 + c] = s.VS2[r][c];
        }
    }
    return m;
}

// vsrez holds the negated residual, which is the right-hand side solve_downstream passes to VS2.
// Negating it again gives the residual itself, whose Jacobian the VS blocks should equal.
fd::Vector residuals(const IntervalSystem& s) { return {-s.vsrez[0], -s.vsrez[1], -s.vsrez[2]}; }

// The shear-lag row does not differentiate its equilibrium term's dependence
// on the mean Rtheta. That part of the total derivative, through the
// stations' rt fields, is measured here and added to the analytic row so
// that the comparison checks everything else.
void add_undifferentiated_rt_term(fd::Matrix& analytic, const BlStation& s1, const BlStation& s2, FlowType flow,
                                  double msq, double re) {
    // Only the rt fields of copies change, while every other station field stays fixed. The finite
    // difference is therefore the partial derivative of row 0 with respect to rt1 and rt2 alone.
    auto rez0 = [&](const fd::Vector& rt) {
        BlStation a = s1;
        BlStation b = s2;
        a.rt = rt[0];
        b.rt = rt[1];
        return fd::Vector{-bldif(a, b, flow, msq, false, kNcrit).vsrez[0]};
    };
    const fd::Matrix d = fd::jacobian(rez0, {s1.rt, s2.rt});
    // Chain rule through rt = re*ue*theta (the form of rt_t and rt_u in the closure tests): d rt/d
    // theta = re*ue, d rt/d ue = re*theta. With re = 2e6 and ue = 1.05, column 1 gains d*2.1e6.
    // Columns 6 and 8 are station 2's theta and ue.
    analytic[0][1] += d[0][0] * re * s1.ue;
    analytic[0][3] += d[0][0] * re * s1.theta;
    analytic[0][6] += d[0][1] * re * s2.ue;
    analytic[0][8] += d[0][1] * re * s2.theta;
}

}  // namespace

TEST(BlBldif, JacobiansAgainstFiniteDifferences) {
    for (const IntervalCase& c : kIntervals) {
        // dstar is the unknown the equations are written in, so each case's target Hk is converted
        // to dstar before it enters the state vector.
        const fd::Vector x0 = {c.v01, c.theta1, dstar_for(c.hk1, c.theta1, c.msq), c.ue1, c.xi1,
                               c.v02, c.theta2, dstar_for(c.hk2, c.theta2, c.msq), c.ue2, c.xi2};
        const BlStation s1 = station_from(c.flow, &x0[0], c.dw1, c.msq, c.re);
        const BlStation s2 = station_from(c.flow, &x0[5], c.dw2, c.msq, c.re);
        const IntervalSystem sys = bldif(s1, s2, c.flow, c.msq, false, kNcrit);
        // With the similarity flag off, all these intervals are expected to have an exactly zero
        // vs_xt column.
        EXPECT_EQ(sys.vs_xt[0], 0.0);
        EXPECT_EQ(sys.vs_xt[1], 0.0);
        EXPECT_EQ(sys.vs_xt[2], 0.0);

        // Each evaluation rebuilds both stations from the perturbed state, so hk, rt and the
        // closures are recomputed and the difference measures total derivatives.
        auto f = [&](const fd::Vector& x) {
            const BlStation a = station_from(c.flow, &x[0], c.dw1, c.msq, c.re);
            const BlStation b = station_from(c.flow, &x[5], c.dw2, c.msq, c.re);
            return residuals(bldif(a, b, c.flow, c.msq, false, kNcrit));
        };
        fd::Matrix analytic = side_by_side(sys);
        // Laminar intervals are skipped because row 0 is then the amplification equation rather
        // than the shear-lag row.
        if (c.flow != FlowType::Laminar) add_undifferentiated_rt_term(analytic, s1, s2, c.flow, c.msq, c.re);
        EXPECT_TRUE(fd::jacobian_matches(f, x0, analytic, kIntervalTol, kRows, kCols, c.name));
    }
}

TEST(BlBldif, UndifferentiatedTermOnlyWhereDocumented) {
    // the measured Rtheta term is zero where the equilibrium term does not see
    // Rtheta: wake intervals and turbulent ones whose term is floored at 0.01
    for (const IntervalCase& c : kIntervals) {
        if (c.flow == FlowType::Laminar) continue;
        const BlStation s1 = make_station(c.flow, c.xi1, c.ue1, c.theta1, dstar_for(c.hk1, c.theta1, c.msq), c.v01,
                                          c.dw1, c.msq, c.re);
        const BlStation s2 = make_station(c.flow, c.xi2, c.ue2, c.theta2, dstar_for(c.hk2, c.theta2, c.msq), c.v02,
                                          c.dw2, c.msq, c.re);
        fd::Matrix m(3, fd::Vector(10, 0.0));
        add_undifferentiated_rt_term(m, s1, s2, c.flow, c.msq, c.re);
        // Repeats the floor condition on the mean values. For "turbulent low Rtheta", rt is about
        // 60 and 63.6 and mean Hk is 1.265, so 0.265 - 18/61.8 ≈ -0.026 < 0.01: floored. For
        // "turbulent attached", rt is about 5500, so the term is well above the floor.
        const bool floored = 0.5 * (s1.hk + s2.hk) - 1.0 - 18.0 / (0.5 * (s1.rt + s2.rt)) < 0.01;
        if (c.flow == FlowType::Wake || floored) {
            EXPECT_EQ(m[0][1], 0.0) << c.name;
            // m starts at zero, so any nonzero entry can only have come from the measured Rtheta
            // term.
            EXPECT_EQ(m[0][8], 0.0) << c.name;
        } else {
            EXPECT_NE(m[0][1], 0.0) << c.name;
        }
    }
}

TEST(BlBldif, SimilarityStationAgainstFiniteDifferences) {
    struct Case { const char* name; FlowType flow; double xi, ue, theta, hk, v0, msq, re; };
    const Case cases[] = {
        {"laminar stagnation", FlowType::Laminar, 2e-3, 0.08, 3e-5, 2.25, 0.0, 0.0, 1e6},
        {"laminar compressible", FlowType::Laminar, 2e-3, 0.08, 3e-5, 2.3, 0.5, 0.3, 1e6},
        {"turbulent", FlowType::Turbulent, 2e-3, 0.2, 2e-4, 1.6, 0.04, 0.1, 1.3e7},
    };
    for (const Case& c : cases) {
        const fd::Vector x0 = {c.v0, c.theta, dstar_for(c.hk, c.theta, c.msq), c.ue, c.xi};
        const BlStation s = station_from(c.flow, x0.data(), 0.0, c.msq, c.re);
        // A similarity station has no upstream station, so every VS1 entry must be exactly zero.
        const IntervalSystem sys = similarity_station_system(s, c.flow, c.msq);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 5; ++k) EXPECT_EQ(sys.VS1[r][k], 0.0) << c.name;
        }
        fd::Matrix analytic(3, fd::Vector(5));
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 5; ++k) analytic[r][k] = sys.VS2[r][k];
        }
        // The same Rtheta correction as add_undifferentiated_rt_term, applied to the single
        // station's columns 1 (theta) and 3 (ue).
        if (c.flow != FlowType::Laminar) {
            auto rez0 = [&](const fd::Vector& rt) {
                BlStation a = s;
                a.rt = rt[0];
                return fd::Vector{-similarity_station_system(a, c.flow, c.msq).vsrez[0]};
            };
            const fd::Matrix d = fd::jacobian(rez0, {s.rt});
            analytic[0][1] += d[0][0] * c.re * s.ue;
            analytic[0][3] += d[0][0] * c.re * s.theta;
        }
        auto f = [&](const fd::Vector& x) {
            return residuals(similarity_station_system(station_from(c.flow, x.data(), 0.0, c.msq, c.re), c.flow, c.msq));
        };
        EXPECT_TRUE(fd::jacobian_matches(f, x0, analytic, kIntervalTol, kRows,
                                         {"v0", "theta", "dstar", "ue", "xi"}, c.name));
        // For laminar flow, row 0 just pins v0: residual v0, derivative 1 with respect to v0 and 0
        // with respect to every other unknown.
        if (c.flow == FlowType::Laminar) {
            EXPECT_EQ(sys.vsrez[0], -c.v0);
            EXPECT_EQ(sys.VS2[0][0], 1.0);
            for (int k = 1; k < 5; ++k) EXPECT_EQ(sys.VS2[0][k], 0.0);
        }
    }
}

TEST(BlBldif, UpwindWeight) {
    // equal Hk: plain averaging
    EXPECT_EQ(upwind_weight(2.4, 2.4, FlowType::Laminar).w, 0.5);
    EXPECT_EQ(upwind_weight(1.7, 1.7, FlowType::Wake).w, 0.5);

    for (FlowType flow : {FlowType::Laminar, FlowType::Wake}) {
        // Unequal Hk pairs in both orders and on both sides of 1.5. The weight must lean towards
        // station 2 without reaching 1, and its returned partials must match finite differences.
        for (auto [hk1, hk2] : {std::pair{2.4, 2.9}, {3.5, 2.6}, {1.3, 1.6}, {1.4, 1.2}}) {
            const UpwindWeight u = upwind_weight(hk1, hk2, flow);
            EXPECT_GT(u.w, 0.5);
            EXPECT_LT(u.w, 1.0);
            auto f = [&](const fd::Vector& x) { return fd::Vector{upwind_weight(x[0], x[1], flow).w}; };
            EXPECT_TRUE(fd::jacobian_matches(f, {hk1, hk2}, {{u.w_hk1, u.w_hk2}}, {1e-6, 1e-14}, {"w"},
                                             {"hk1", "hk2"}, flow_type_name(flow)));
        }
    }

    // a large change of Hk drives w towards 1 with L^2 held at 15; the
    // derivatives keep the L E hd factor there
    const double hk1 = 1.02, hk2 = 2.5;
    const UpwindWeight u = upwind_weight(hk1, hk2, FlowType::Laminar);
    // Worked numbers: hd = 5/6.25 = 0.8, l = ln(1.5/0.02) = ln 75 ≈ 4.32, so l² ≈ 18.6 is past the
    // clamp, and e = exp(-12).
    const double hd = 5.0 / (hk2 * hk2);
    const double l = std::log((hk2 - 1.0) / (hk1 - 1.0));
    ASSERT_GT(l * l, 15.0);
    const double e = std::exp(-15.0 * hd);
    EXPECT_DOUBLE_EQ(u.w, 1.0 - 0.5 * e);
    EXPECT_DOUBLE_EQ(u.w_hk1, -l * e * hd / (hk1 - 1.0));
    EXPECT_DOUBLE_EQ(u.w_hk2, l * e * hd / (hk2 - 1.0) - (2.0 * hd / hk2) * (0.5 * e * 15.0));
    // continuous where the clamp starts
    const double hk1_edge = 1.0 + (hk2 - 1.0) * std::exp(-std::sqrt(15.0));
    EXPECT_NEAR(upwind_weight(hk1_edge * (1 - 1e-12), hk2, FlowType::Laminar).w,
                upwind_weight(hk1_edge * (1 + 1e-12), hk2, FlowType::Laminar).w, 1e-12);
}

TEST(BlBldif, ResidualForms) {
    const double re = 2e6;
    // laminar: row 0 is ampl2 - ampl1 - ax dx with xi columns ax and -ax
    const BlStation l1 = make_station(FlowType::Laminar, 0.10, 1.05, 2.0e-4, 5.0e-4, 1.2, 0.0, 0.0, re);
    const BlStation l2 = make_station(FlowType::Laminar, 0.12, 1.07, 2.2e-4, 5.7e-4, 1.9, 0.0, 0.0, re);
    const IntervalSystem lam = bldif(l1, l2, FlowType::Laminar, 0.0, false, kNcrit);
    // The interval rate is recomputed from the stations' own fields, so the expected residual uses
    // the same ax that bldif uses.
    const IntervalAmplification ax =
        interval_amplification_rate(l1.hk, l1.theta, l1.rt, l1.ampl, l2.hk, l2.theta, l2.rt, l2.ampl, kNcrit);
    EXPECT_GT(ax.ax, 0.0);
    // Worked residual: -(1.9 - 1.2 - ax*0.02), with amplification exponents 1.2 and 1.9 and dx =
    // 0.02.
    EXPECT_DOUBLE_EQ(lam.vsrez[0], -(1.9 - 1.2 - ax.ax * (0.12 - 0.10)));
    EXPECT_EQ(lam.VS1[0][4], ax.ax);
    EXPECT_EQ(lam.VS2[0][4], -ax.ax);

    // wake: no skin friction anywhere, so the momentum row holds only the
    // thickness growth and the pressure term with the wake-gap share
    const double msq = 0.2;
    const BlStation w1 = make_station(FlowType::Wake, 1.1, 0.9, 2e-3, 3.8e-3, 0.06, 3e-3, msq, re);
    const BlStation w2 = make_station(FlowType::Wake, 1.2, 0.92, 2.1e-3, 3.6e-3, 0.05, 3.5e-3, msq, re);
    const IntervalSystem wk = bldif(w1, w2, FlowType::Wake, msq, false, kNcrit);
    const double ha = 0.5 * (w1.h + w2.h);
    // Mean wake-gap ratio dw/theta: 0.5*(1.5 + 1.667) ≈ 1.583.
    const double hwa = 0.5 * (3e-3 / 2e-3 + 3.5e-3 / 2.1e-3);
    const double rez1 = std::log(2.1e-3 / 2e-3) + (ha + 2.0 - msq + hwa) * std::log(0.92 / 0.9);
    EXPECT_NEAR(wk.vsrez[1], -rez1, 1e-15);
}

namespace {

// Solves the three interval equations for the downstream station's (v0,
// theta, dstar) at fixed ue and xi by Newton's method.
BlStation solve_downstream(const BlStation& prev, BlStation guess, FlowType flow, double re) {
    // Newton's method runs for at most 50 iterations. If it has not converged, the last iterate is
    // returned without any error.
    for (int it = 0; it < 50; ++it) {
        // Rebuilding refreshes every derived field (hk, rt, closures) from the current unknowns
        // before bldif linearises. dw and msq are zero here.
        guess = make_station(flow, guess.xi, guess.ue, guess.theta, guess.dstar,
                             flow == FlowType::Laminar ? guess.ampl : guess.ctau, 0.0, 0.0, re);
        const IntervalSystem s = bldif(prev, guess, flow, 0.0, false, kNcrit);
        Eigen::Matrix3d a;
        Eigen::Vector3d b;
        for (int r = 0; r < 3; ++r) {
            // Only the v0, theta and dstar columns of VS2 are used, because ue and xi stay fixed
            // and the upstream station is already solved.
            for (int k = 0; k < 3; ++k) a(r, k) = s.VS2[r][k];
            b(r) = s.vsrez[r];
        }
        const Eigen::Vector3d d = a.partialPivLu().solve(b);
        if (flow == FlowType::Laminar) {
            guess.ampl += d(0);
        } else {
            guess.ctau += d(0);
        }
        guess.theta += d(1);
        guess.dstar += d(2);
        // Convergence is judged by relative steps of 1e-12 in theta and dstar. The v0 step is not
        // checked.
        if (std::fabs(d(1)) < 1e-12 * guess.theta && std::fabs(d(2)) < 1e-12 * guess.dstar) break;
    }
    // The station is rebuilt once more so that its derived fields belong to the final unknowns
    // rather than to the last linearisation point.
    return make_station(flow, guess.xi, guess.ue, guess.theta, guess.dstar,
                        flow == FlowType::Laminar ? guess.ampl : guess.ctau, 0.0, 0.0, re);
}

}  // namespace

TEST(BlBldif, LaminarFlatPlateMarch) {
    // constant edge speed from a deliberately poor start: the march settles on
    // the similarity solution, Hk near 2.59 and theta near 0.664 sqrt(x/Re)
    const double re = 1e6;
    const double x0 = 0.01;
    // The start is 30% thicker than the similarity theta, with H = 2.2 instead of about 2.59, so
    // the march must recover from it.
    BlStation prev = make_station(FlowType::Laminar, x0, 1.0, 1.3 * 0.664 * std::sqrt(x0 / re),
                                  2.2 * 1.3 * 0.664 * std::sqrt(x0 / re), 0.0, 0.0, 0.0, re);
    double x = x0;
    while (x < 1.0) {
        // Steps of 8% take x from 0.01 past 1 in 60 steps (ln 100 / ln 1.08 ≈ 59.8), ending near x
        // = 1.01.
        x *= 1.08;
        BlStation guess = prev;
        guess.xi = x;
        // Guess scaled by sqrt(1.08), the growth of theta and dstar for a similar laminar profile.
        guess.theta = prev.theta * std::sqrt(1.08);
        guess.dstar = prev.dstar * std::sqrt(1.08);
        prev = solve_downstream(prev, guess, FlowType::Laminar, re);
    }
    EXPECT_NEAR(prev.hk, 2.59, 0.03);
    EXPECT_NEAR(prev.theta / std::sqrt(x / re), 0.664, 0.01 * 0.664);
    // Cf Rtheta is constant along the similarity solution, so its value checks the friction
    // closure along the march.
    EXPECT_NEAR(prev.cf * prev.rt, 0.441, 0.03 * 0.441);
}

TEST(BlBldif, TurbulentFlatPlateMarch) {
    // constant edge speed at Re 1e7: friction close to the flat-plate
    // correlations Cf = 0.0576 Re_x^-0.2 and theta = 0.036 x Re_x^-0.2, the
    // shape factor near 1.35 and the
    // shear-lag variable near its equilibrium value
    const double re = 1e7;
    const double x0 = 0.05;
    // The start takes theta from the correlation, H = 1.5 and ctau = 0.03.
    BlStation prev = make_station(FlowType::Turbulent, x0, 1.0, 0.036 * x0 * std::pow(x0 * re, -0.2),
                                  1.5 * 0.036 * x0 * std::pow(x0 * re, -0.2), 0.03, 0.0, 0.0, re);
    double x = x0;
    while (x < 1.0) {
        // Steps of 5% reach x = 1 after 62 steps (ln 20 / ln 1.05 ≈ 61.4). The references below
        // use the final x, which is slightly above 1.
        x *= 1.05;
        BlStation guess = prev;
        guess.xi = x;
        prev = solve_downstream(prev, guess, FlowType::Turbulent, re);
    }
    const double cf_ref = 0.0576 * std::pow(x * re, -0.2);
    EXPECT_NEAR(prev.cf, cf_ref, 0.1 * cf_ref);
    EXPECT_NEAR(prev.hk, 1.35, 0.05);
    const double theta_ref = 0.036 * x * std::pow(x * re, -0.2);
    EXPECT_NEAR(prev.theta, theta_ref, 0.05 * theta_ref);
    // cq is the station's equilibrium shear-lag value, so ctau settling near it shows the lag
    // equation has relaxed.
    EXPECT_NEAR(prev.ctau, prev.cq, 0.1 * prev.cq);
}

TEST(BlBldif, EdgeVelocityColumnsInTheirWrittenOrder) {
    // The ue columns of the momentum and shape rows evaluated term by term as
    // written (products left to right, then the division by the floored ue),
    // so that a regrouping that changes the rounding shows up. At the
    // similarity station (D = 0) the skin-friction and Hs terms are not hidden
    // behind the larger ULOG term.
    auto check = [](const BlStation& s1, const BlStation& s2, FlowType flow, double msq, bool simi,
                    const std::string& name) {
        const IntervalSystem sys = bldif(s1, s2, flow, msq, simi, kNcrit);
        // At a similarity station the logarithmic differences become 1 and d switches off the
        // terms that come from the difference between stations.
        const double lx = simi ? 1.0 : std::log(s2.xi / s1.xi);
        const double ulog = simi ? 1.0 : std::log(s2.ue / s1.ue);
        const double d = simi ? 0.0 : 1.0;
        const double hkm = 0.5 * (s1.hk + s2.hk), rtm = 0.5 * (s1.rt + s2.rt);
        ClosureValue cfm{};
        if (flow == FlowType::Laminar) {
            cfm = laminar_skin_friction(hkm, rtm);
        } else if (flow == FlowType::Turbulent) {
            const ClosureValue ct = turbulent_skin_friction(hkm, rtm, msq);
            const ClosureValue cl = laminar_skin_friction(hkm, rtm);
            // Turbulent mean friction is the larger of the laminar and turbulent values. Wake
            // intervals keep cfm at zero.
            cfm = cl.value > ct.value ? cl : ct;
        }
        const double xa = 0.5 * (s1.xi + s2.xi), ta = 0.5 * (s1.theta + s2.theta);
        const double ha = 0.5 * (s1.h + s2.h);
        const double hwa = 0.5 * (s1.dw / s1.theta + s2.dw / s2.theta);
        const double btmp = ha + 2.0 - msq + hwa;
        const double z_cfx = -0.5 * lx;
        const double z_cfm = 0.5 * (xa / ta) * z_cfx;
        const double w = upwind_weight(s1.hk, s2.hk, flow).w;
        const double hsa = 0.5 * (s1.hs + s2.hs), hca = 0.5 * (s1.hc + s2.hc);
        const double btmp2 = 2.0 * hca / hsa + 1.0 - ha - hwa;

        // Upstream station terms carry weight 1-w and sign -1, and downstream terms carry weight w
        // and sign +1.
        const BlStation* st[2] = {&s1, &s2};
        const double wi[2] = {1.0 - w, w};
        const double sign[2] = {-1.0, 1.0};
        for (int i = 0; i < 2; ++i) {
            const BlStation& s = *st[i];
            const auto& vs = i == 0 ? sys.VS1 : sys.VS2;
            const double z_cf = 0.25 * (s.xi / s.theta) * z_cfx;
            const double u1 = std::fmax(s.ue, 1e-10);
            // The ue dependence of the closures enters only through rt = re*ue*theta, so d rt/d ue
            // = rt/ue. The division uses ue floored at 1e-10 in this row.
            EXPECT_EQ(vs[1][3], z_cf * s.deriv.cf_rt * s.rt / u1 + 0.5 * z_cfm * cfm.d_rt * s.rt / u1 +
                                    sign[i] * (d * btmp / u1))
                << name << " station " << i + 1;

            const double xot = s.xi / s.theta;
            const double z_cfs = 0.5 * lx * wi[i] * xot;
            const double z_di = -lx * wi[i] * xot;
            // Hs is floored at 0.01 in the difference term, and ue is floored at 1e-12 in this
            // row.
            const double z_hs = -hca * ulog / (hsa * hsa) + sign[i] * (d / std::fmax(s.hs, 0.01));
            const double u2 = std::fmax(s.ue, 1e-12);
            EXPECT_EQ(vs[2][3], z_di * s.deriv.di_ue + z_cfs * s.deriv.cf_rt * s.rt / u2 +
                                    z_hs * s.deriv.hs_rt * s.rt / u2 + sign[i] * (d * btmp2 / s.ue))
                << name << " station " << i + 1;
        }
    };
    // Each case is checked as an interval and also with each station alone as a similarity
    // station.
    for (const IntervalCase& c : kIntervals) {
        const BlStation s1 = make_station(c.flow, c.xi1, c.ue1, c.theta1, dstar_for(c.hk1, c.theta1, c.msq), c.v01,
                                          c.dw1, c.msq, c.re);
        const BlStation s2 = make_station(c.flow, c.xi2, c.ue2, c.theta2, dstar_for(c.hk2, c.theta2, c.msq), c.v02,
                                          c.dw2, c.msq, c.re);
        check(s1, s2, c.flow, c.msq, false, c.name);
        check(s1, s1, c.flow, c.msq, true, std::string(c.name) + " similarity 1");
        check(s2, s2, c.flow, c.msq, true, std::string(c.name) + " similarity 2");
    }
}
