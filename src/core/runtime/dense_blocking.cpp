/*
 * Checks at compile time that the build starts Eigen from the library's fixed cache sizes. At run
 * time it puts those sizes back before dense work, if something changed them.
 */
#include "core/runtime/dense_blocking.hpp"

#include <Eigen/Core>

#if !defined(EIGEN_NO_CPUID) || !defined(EIGEN_DEFAULT_L1_CACHE_SIZE) || !defined(EIGEN_DEFAULT_L2_CACHE_SIZE) || \
    !defined(EIGEN_DEFAULT_L3_CACHE_SIZE)
#error "Eigen must be configured with fixed cache sizes (see CMakeLists.txt)"
#endif
// The #error above only requires the macros to exist. This assertion requires their values to
// equal the constants, so a build configured with other sizes fails to compile.
static_assert(EIGEN_DEFAULT_L1_CACHE_SIZE == kestrane::core::kDenseL1CacheBytes &&
                  EIGEN_DEFAULT_L2_CACHE_SIZE == kestrane::core::kDenseL2CacheBytes &&
                  EIGEN_DEFAULT_L3_CACHE_SIZE == kestrane::core::kDenseL3CacheBytes,
              "the build's Eigen cache sizes differ from the library's fixed ones");

namespace kestrane::core {

void hold_dense_blocking() {
    if (Eigen::l1CacheSize() == kDenseL1CacheBytes && Eigen::l2CacheSize() == kDenseL2CacheBytes &&
        Eigen::l3CacheSize() == kDenseL3CacheBytes) {
        return;
    }
    // All three sizes are set together, so Eigen never plans from a mix of fixed and foreign
    // sizes.
    Eigen::setCpuCacheSizes(kDenseL1CacheBytes, kDenseL2CacheBytes, kDenseL3CacheBytes);
}

}  // namespace kestrane::core
