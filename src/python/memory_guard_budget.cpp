// The memory refusal against the memory available now. Apart from the
// estimate (memory_guard.cpp, plain arithmetic that the C++ tests link), since
// measuring the budget may start the worker pool.
#include "core/runtime/memory.hpp"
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

}  // namespace kestrane::python
