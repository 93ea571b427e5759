#pragma once
// The process-wide pool of worker threads of the batch analyses.
#include <atomic>
#include <cstddef>
#include <functional>

#include "core/runtime/row_runner.hpp"

namespace kestrane::python {

// Set when the caller of a batch has been interrupted: tasks not yet started
// are skipped, and running ones read it between passes to stop early.
using CancelFlag = std::atomic<bool>;

// How many tasks the pool runs at once: one per logical processor.
std::size_t pool_concurrency();

// Runs task(i, cancel) for every i in [0, n) on the worker pool (created on
// first use and kept for the life of the process; a forked child gets a pool of
// its own at its first call) and returns once every task has ended. Must be
// called with the interpreter lock held; it is released while the tasks run and
// taken back every few hundredths of a second to run the signal handlers. When a
// handler raises, `cancel` is set and the call waits for the running tasks to end
// and returns false with the handler's exception set; otherwise it returns true.
// A task's exception is rethrown, with the lock held, once no task of the call
// runs any more; tasks not yet started may then be skipped. Tasks must not touch
// Python objects; every task runs with the calling thread's diagnostic switches.
bool parallel_map_without_gil(std::size_t n, const std::function<void(std::size_t, CancelFlag&)>& task);

// Makes the pool's worker threads, lets each of them take its allocator arena,
// and runs and joins one thread of the kind a batch call starts to wait on its
// tasks (whose stack and arena the C library then keeps for the next such
// thread): afterwards the address space all of them reserve is mapped, so a size
// guard that measures what is left counts it. Once per process; in a forked
// child it does nothing. Called with the interpreter lock held, which it keeps
// (at most a few tenths of a second, once).
void start_pool_threads();

// The runner of row loops on the pool: the pieces of a loop run on the
// pool's threads, the calling thread among them, isolated so that a thread
// waiting for them takes up no other task of a batch (another angle). Callable
// from a task of parallel_map_without_gil and from the Python thread (which
// keeps the interpreter lock meanwhile: the pieces must not touch Python).
// In a forked child, where the threading library cannot run, the loops run
// serially on the calling thread. Every piece runs with the calling thread's
// diagnostic switches; a piece's exception reaches the caller.
core::RowRunner pool_row_runner();

}  // namespace kestrane::python
