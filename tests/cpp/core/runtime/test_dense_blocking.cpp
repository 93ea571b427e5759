// The dense factorisations, solves and products plan their blocking from
// fixed cache sizes, not from what the processor reports: with Eigen told of
// the sizes of other processors first, the library's results keep every bit.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cstring>
#include <vector>

#include "core/runtime/dense_blocking.hpp"
#include "dorvo/oper.hpp"
#include "inviscid/dij.hpp"
#include "solver/inviscid.hpp"
#include "support/inviscid_fixture.hpp"

namespace kestrane {
namespace {

struct Bits {
    std::vector<double> dij;      // airfoil source influence: a solve of n + 1 rows with n right-hand sides
    std::vector<double> inviscid; // stand-alone solve: cl, cm and cp
    std::vector<double> viscous;  // a viscous solve's iterations, residual and forces
};

Bits library_results() {
    Bits b;
    // 300 nodes: an LU of 301 x 301 and 300 right-hand sides, whose blocking
    // differs between 32 KB and 48 KB of L1.
    const auto sys = testing::system_of(testing::naca_nodes(2412, 150));
    const auto dij = inviscid::build_airfoil_source_influence(sys);
    EXPECT_TRUE(dij.has_value());
    if (dij) b.dij.assign(dij->data(), dij->data() + dij->size());

    const auto body = testing::naca_body(4412, 150);
    const auto inv = solver::solve_inviscid(body, {0.07, 1.0});
    EXPECT_TRUE(inv.has_value());
    if (inv) {
        b.inviscid = inv->cp;
        b.inviscid.push_back(inv->cl);
        b.inviscid.push_back(inv->cm);
    }

    dorvo::SolverConfig config;
    const auto r = dorvo::solve_faithful(testing::naca_body(2412, 90), 4.0, config);
    EXPECT_TRUE(r.has_value());
    if (r) b.viscous = {static_cast<double>(r->iterations), r->residual, r->cl, r->cd, r->cm, r->x_tr_upper};
    return b;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(DenseBlocking, ResultsIgnoreTheCacheSizesEigenIsTold) {
    core::hold_dense_blocking();
    const Bits fixed = library_results();
    struct Sizes {
        std::ptrdiff_t l1, l2, l3;
    };
    // An AMD EPYC, a small laptop core, and Eigen's own defaults.
    for (const Sizes s : {Sizes{32768, 524288, 33554432}, Sizes{49152, 2097152, 33554432},
                          Sizes{32768, 262144, 2097152}}) {
        SCOPED_TRACE(::testing::Message() << "L1 " << s.l1 << " L2 " << s.l2 << " L3 " << s.l3);
        Eigen::setCpuCacheSizes(s.l1, s.l2, s.l3);
        const Bits told = library_results();
        EXPECT_TRUE(same_bits(told.dij, fixed.dij));
        EXPECT_TRUE(same_bits(told.inviscid, fixed.inviscid));
        EXPECT_TRUE(same_bits(told.viscous, fixed.viscous));
    }
    core::hold_dense_blocking();
    EXPECT_EQ(Eigen::l1CacheSize(), core::kDenseL1CacheBytes);
    EXPECT_EQ(Eigen::l2CacheSize(), core::kDenseL2CacheBytes);
    EXPECT_EQ(Eigen::l3CacheSize(), core::kDenseL3CacheBytes);
}

}  // namespace
}  // namespace kestrane
