#pragma once
// The process-wide pool of worker threads of the batch analyses.
#include <cstddef>
#include <functional>

namespace kestrane::python {

// Runs task(i) for every i in [0, n) on the worker pool (one thread per logical
// processor, created on first use and kept for the life of the process) and
// returns when all have finished. A task's exception is rethrown here once no
// task of the call runs any more; tasks not yet started may then be skipped.
// Must be called without the interpreter lock; tasks must not touch Python objects.
void parallel_map(std::size_t n, const std::function<void(std::size_t)>& task);

// Releases the interpreter lock around parallel_map and takes it back before
// returning or rethrowing. Every task runs with the calling thread's diagnostic
// switches (the installed snapshot, or the environment read before the lock is released).
void parallel_map_without_gil(std::size_t n, const std::function<void(std::size_t)>& task);

}  // namespace kestrane::python
