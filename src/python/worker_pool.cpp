#include "python/worker_pool.hpp"

#include "python/pyref.hpp"

#include "core/diag.hpp"

#include <exception>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace kestrane::python {

namespace {

tbb::task_arena& pool() {
    // Never destroyed: the pool lives until the process ends.
    static tbb::task_arena* arena = new tbb::task_arena(tbb::info::default_concurrency());
    return *arena;
}

}  // namespace

void parallel_map(std::size_t n, const std::function<void(std::size_t)>& task) {
    if (n == 0) return;
    pool().execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) task(i);
        });
    });
}

void parallel_map_without_gil(std::size_t n, const std::function<void(std::size_t)>& task) {
    // The calling thread's switches, taken while the lock is held, are the ones every task sees.
    const core::SwitchSnapshot switches = core::current_switches();
    std::exception_ptr error;
    Py_BEGIN_ALLOW_THREADS
    try {
        parallel_map(n, [&](std::size_t i) {
            const core::SwitchScope scope(switches);
            task(i);
        });
    } catch (...) {
        error = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (error) std::rethrow_exception(error);
}

}  // namespace kestrane::python
