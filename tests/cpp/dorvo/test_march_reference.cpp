// Reference solves that pin the marches: the iterations, the residual and the
// forces of a few operating points whose first pass meets laminar and
// turbulent inverse-mode stations and whose passes run the mixed-mode march
// through many stations, and a mixed-mode station that ends its iterations
// short of convergence but inside the fallback threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/march.hpp"
#include "dorvo/oper.hpp"
#include "support/platform_fingerprint.hpp"
#include "support/scoped_env.hpp"

namespace kestrane::dorvo {
namespace {

// Results of the solver (Mach 0, 179 nodes), pinned bit for bit: refactors and
// speed work must keep every bit, and a change of the march's targets, weights,
// step limits or thresholds moves the residual of the converged pass by 1e-5
// relative or more. A change meant to move results re-pins the table with
//   python tests/pins/march_reference.py build/dev/pin_march_reference
// (tests/pins/march_reference.cpp prints the values).
//
// The bits hold where the C library's maths functions are those of the
// machine that pinned them (kPinnedOn, support/platform_fingerprint.hpp);
// elsewhere the results are compared within kRoundOff, fifty times the largest
// difference measured with the functions of a processor without FMA
// (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA): residual 2.8e-13, cl 7.8e-15,
// cd 4.5e-16, cm 8.1e-16, transition 6.8e-14 and 3.3e-14. The iteration
// counts stay exact: no row is on an edge where the last bits move them.
constexpr char kPinnedOn[] = "x86_64-libm-ad8b0d8914839e1b";
struct RoundOff {
    double residual, cl, cd, cm, x_tr_upper, x_tr_lower;
};
constexpr RoundOff kRoundOff{1.5e-11, 4e-13, 2.5e-14, 4e-14, 3.5e-12, 1.7e-12};

struct ReferenceSolve {
    std::uint32_t designation;
    double alpha;
    double reynolds;
    double ncrit;
    double xstrip_upper;
    std::uint64_t iterations;
    double residual;
    double cl;
    double cd;
    double cm;
    double x_tr_upper;
    double x_tr_lower;
};

constexpr ReferenceSolve kReference[] = {
    // laminar bubble at low Reynolds number
    {2412, 2.0, 2e5, 9.0, 1.0, 11, 1.3729036153692821e-05, 0.51682843445272508, 0.010100056958086395,
     -0.062609149058508479, 0.69274148193065932, 1.0},
    // symmetric section at an angle: natural transition on both sides
    {12, 3.0, 1e6, 9.0, 1.0, 10, 2.9546704474618912e-06, 0.31982609852438881, 0.006400751377276347,
     0.0048389342631139009, 0.36418112286601328, 0.92874954021386025},
    // cambered section, low Ncrit
    {4412, 6.0, 5e5, 7.0, 1.0, 8, 3.5103334261785643e-06, 1.1066804080599859, 0.01039623998407568,
     -0.096108959443459929, 0.40372567779784946, 1.0},
    // forced transition on the upper side
    {2412, -2.0, 1e6, 9.0, 0.1, 6, 1.183330734473029e-06, -0.0086634526699858119, 0.0096787160581708141,
     -0.048657459551616426, 0.099999993720475133, 0.28146979956507562},
};

TEST(MarchReference, SolvesKeepTheirIterationsResidualAndForces) {
    const bool bits = testing::libm_fingerprint() == kPinnedOn;
    if (!bits) {
        std::printf("march reference: pinned with other maths functions (%s, here %s); comparing within the "
                    "measured round-off\n",
                    kPinnedOn, testing::libm_fingerprint().c_str());
    }
    const auto expect_value = [bits](double got, double want, double tolerance) {
        if (bits) {
            EXPECT_EQ(got, want);
        } else {
            EXPECT_NEAR(got, want, tolerance);
        }
    };
    for (const ReferenceSolve& c : kReference) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " alpha " << c.alpha << " Re "
                                          << c.reynolds);
        auto body = core::body_new(core::naca4_points(c.designation, 90));
        ASSERT_TRUE(body.has_value());
        SolverConfig config;
        config.reynolds = c.reynolds;
        config.ncrit = c.ncrit;
        config.xstrip_upper = c.xstrip_upper;
        const auto r = solve_faithful(*body, c.alpha, config);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->converged);
        EXPECT_EQ(r->iterations, c.iterations);
        expect_value(r->residual, c.residual, kRoundOff.residual);
        expect_value(r->cl, c.cl, kRoundOff.cl);
        expect_value(r->cd, c.cd, kRoundOff.cd);
        expect_value(r->cm, c.cm, kRoundOff.cm);
        expect_value(r->x_tr_upper, c.x_tr_upper, kRoundOff.x_tr_upper);
        expect_value(r->x_tr_lower, c.x_tr_lower, kRoundOff.x_tr_lower);
    }
}

// A side of n stations at xi growing geometrically from xi1 to 1, x = xi,
// unit edge velocity (a flat plate).
std::vector<SideStation> plate(std::size_t n, double xi1) {
    std::vector<SideStation> s(n);
    const double r = std::pow(1.0 / xi1, 1.0 / static_cast<double>(n - 2));
    double xi = xi1;
    for (std::size_t k = 1; k < n; ++k) {
        s[k].xi = xi;
        s[k].x = xi;
        s[k].panel = static_cast<std::int64_t>(k);
        s[k].ue = 1.0;
        s[k].ue_inv = 1.0;
        xi *= r;
    }
    s[0].panel = -1;
    return s;
}

// The last normalised change of station `ibl` that the tail trace prints.
double last_traced_dmax(const std::string& text, std::size_t ibl, int& count) {
    std::istringstream in(text);
    const std::string key = " ibl=" + std::to_string(ibl) + " ";
    std::string last;
    count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(key) != std::string::npos) {
            last = line;
            ++count;
        }
    const std::size_t p = last.find("dmax=");
    return p == std::string::npos ? -1.0 : std::stod(last.substr(p + 5));
}

// A station whose stored dstar is three times too large takes all 25 steps of
// the mixed-mode march and ends with a normalised change between 0.01 and
// 0.1: short of convergence, but below the threshold that rebuilds a station
// from its neighbour, so it keeps its own solution.
TEST(MarchReference, StationInsideTheFallbackThresholdKeepsItsSolution) {
    const kestrane::test::AllSwitchesOff switches_off;  // no other switch may add lines to the captured traces
    const std::size_t n = 60;
    const std::size_t at = 58;
    const double re = 3e6;
    std::vector<SideStation> s = plate(n, 1e-4);
    const MarchResult first = mrchue(s, MarchSide{1, n, n, n - 1, TeTriple{}, 0.0}, MarchFlow{re, 9.0, 1.0});
    s[at].dstar *= 3.0;

    std::string text;
    {
        const kestrane::test::ScopedEnv traced("KESTRANE_TAIL_ITER_DEBUG", "");
        ::testing::internal::CaptureStderr();
        march_mixed_mode(s, MarchSide{1, n, n, n - 1, TeTriple{}, 0.0}, first.itran, MarchFlow{re, 9.0, 1.0});
        text = ::testing::internal::GetCapturedStderr();
    }

    int steps = 0;
    const double dmax = last_traced_dmax(text, at, steps);
    ASSERT_EQ(steps, 25) << "the fixture must exhaust the iterations";
    ASSERT_GT(dmax, 0.01);
    ASSERT_LT(dmax, 0.1);
    // a rebuilt station would take its neighbour's ue and a theta scaled from it
    EXPECT_NE(s[at].ue, s[at - 1].ue);
    EXPECT_NE(s[at].theta, s[at - 1].theta * std::sqrt(s[at].xi / s[at - 1].xi));
    EXPECT_TRUE(std::isfinite(s[at].ue) && s[at].ue > 0.9 && s[at].ue < 1.1);
}

}  // namespace
}  // namespace kestrane::dorvo
