// Prints the results that tests/cpp/dorvo/test_march_reference.cpp pins, for the
// operating points read from standard input, one per line:
//   designation alpha reynolds ncrit xstrip_upper
// Each output line holds iterations, residual, cl, cd, cm, x_tr_upper and
// x_tr_lower of solve_faithful on the section with 90 points per side and
// otherwise default settings, the floats with 17 significant digits (enough
// to read back the same double), after a first line "fingerprint <text>" that
// names the maths functions the bits depend on. march_reference.py writes them
// into the test.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "core/body.hpp"
#include "core/naca.hpp"
#include "dorvo/oper.hpp"
#include "../cpp/support/platform_fingerprint.hpp"

int main() {
    using namespace kestrane;
    std::uint32_t designation = 0;
    double alpha = 0.0, reynolds = 0.0, ncrit = 0.0, xstrip_upper = 0.0;
    std::printf("fingerprint %s\n", testing::libm_fingerprint().c_str());
    while (std::cin >> designation >> alpha >> reynolds >> ncrit >> xstrip_upper) {
        auto body = core::body_new(core::naca4_points(designation, 90));
        if (!body) {
            std::fprintf(stderr, "NACA %u: no body\n", designation);
            return 1;
        }
        dorvo::SolverConfig config;
        config.reynolds = reynolds;
        config.ncrit = ncrit;
        config.xstrip_upper = xstrip_upper;
        const auto r = dorvo::solve_faithful(*body, alpha, config);
        if (!r) {
            std::fprintf(stderr, "NACA %u alpha %g: %s\n", designation, alpha,
                         dorvo::viscous_error_display(r.error()).c_str());
            return 1;
        }
        std::printf("%" PRIu64 " %.17g %.17g %.17g %.17g %.17g %.17g %s\n", r->iterations, r->residual, r->cl, r->cd,
                    r->cm, r->x_tr_upper, r->x_tr_lower, r->converged ? "converged" : "unconverged");
    }
    return 0;
}
