#pragma once
// The cache sizes from which Eigen plans the blocking of its LU
// factorisations, triangular solves and matrix products. The blocking fixes
// the order in which each entry's terms are summed, so sizes read from the
// processor would make the bits of every result depend on the machine. The
// build never asks the processor (EIGEN_NO_CPUID) and starts Eigen from these
// sizes (EIGEN_DEFAULT_L*_CACHE_SIZE, set by CMake to the same values); the
// dense operations of the library restore them before they run, should a
// program linking the library have told Eigen of other sizes.
#include <cstddef>

namespace kestrane::core {

inline constexpr std::ptrdiff_t kDenseL1CacheBytes = 49152;
inline constexpr std::ptrdiff_t kDenseL2CacheBytes = 1310720;
inline constexpr std::ptrdiff_t kDenseL3CacheBytes = 33554432;

// Makes Eigen plan from the fixed sizes above when it has been told of others.
// Writes nothing when it already does, so that concurrent callers only read.
void hold_dense_blocking();

}  // namespace kestrane::core
