// KESTRANE_TEST_EIGEN_CACHE_SIZES="l1,l2,l3" (bytes) tells Eigen of those cache
// sizes before the first test, as a processor reporting them would: the suite
// must pass unchanged, since the library plans its dense blocking from fixed
// sizes (core/runtime/dense_blocking.hpp).
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cstdio>
#include <cstdlib>

namespace {

class EigenCacheEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* sizes = std::getenv("KESTRANE_TEST_EIGEN_CACHE_SIZES");
        if (sizes == nullptr) return;
        long l1 = 0, l2 = 0, l3 = 0;
        if (std::sscanf(sizes, "%ld,%ld,%ld", &l1, &l2, &l3) != 3 || l1 <= 0 || l2 <= 0 || l3 <= 0) {
            std::fprintf(stderr, "KESTRANE_TEST_EIGEN_CACHE_SIZES must be l1,l2,l3 in bytes\n");
            std::abort();
        }
        Eigen::setCpuCacheSizes(l1, l2, l3);
        std::printf("Eigen told of cache sizes L1 %ld, L2 %ld, L3 %ld\n", l1, l2, l3);
    }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EigenCacheEnvironment);

}  // namespace
