// The memory refusal against the memory available now. Apart from the
// estimate (memory_guard.cpp, plain arithmetic that the C++ tests link), since
// measuring the budget may start the worker pool.
#include <cstdint>

#include "core/runtime/memory.hpp"
#include "dorvo/kept_setup.hpp"
#include "python/memory_guard.hpp"
#include "python/results.hpp"
#include "python/worker_pool.hpp"

namespace kestrane::python {

std::optional<std::string> memory_refusal(AnalysisKind kind, std::size_t points, std::size_t concurrent,
                                          std::size_t angles) {
    // Under an address-space limit the pool's threads reserve stacks and
    // allocator arenas (tens of megabytes each) that count against it: they are
    // made before the budget is measured, so that the count a refusal names runs.
    if (core::address_space_limited()) start_pool_threads();
    return memory_refusal(kind, points, concurrent, angles, core::memory_budget(), python_float_bytes());
}

std::optional<std::string> single_viscous_memory_refusal(std::size_t points) {
    if (core::address_space_limited()) start_pool_threads();
    const std::size_t budget = core::memory_budget();
    const std::size_t kept = dorvo::kept_setup_bytes();
    const std::size_t counted = budget > SIZE_MAX - kept ? SIZE_MAX : budget + kept;
    return memory_refusal(AnalysisKind::Viscous, points, 1, 1, counted, python_float_bytes());
}

}  // namespace kestrane::python
