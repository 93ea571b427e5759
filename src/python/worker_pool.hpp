#pragma once
// The process-wide pool of worker threads of the batch analyses.
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include "core/runtime/row_runner.hpp"
#include "core/runtime/stop_request.hpp"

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
// and returns false with the handler's exception set (also when a task then
// ended with core::Interrupted, from a stop request of `cancel`); otherwise it
// returns true. Any other exception of a task is rethrown, with the lock held, once no task of the call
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

// The stop request of work that the Python thread runs with the interpreter
// lock held (a single analysis, a contour function): asked, it runs the
// signal handlers, and one that raises asks the work to stop; its exception
// is then the call's (raised() tells). Asked from any other thread than the
// one that made it, it never asks to stop (only that thread may run them).
class SignalStop {
public:
    SignalStop() : thread_(std::this_thread::get_id()) {}
    core::StopRequest request() { return {&SignalStop::requested, this}; }
    bool raised() const { return raised_; }
    // The request's question; `self` is a SignalStop.
    static bool requested(void* self);

private:
    std::thread::id thread_;
    bool raised_ = false;
};

// The stop request of a task of parallel_map_without_gil: its cancel flag.
core::StopRequest cancel_request(CancelFlag& cancel);

// The runner of row loops on the pool: the pieces of a loop run on the
// pool's threads, the calling thread among them, isolated so that a thread
// waiting for them takes up no other task of a batch (another angle). Callable
// from a task of parallel_map_without_gil and from the Python thread (which
// keeps the interpreter lock meanwhile: the pieces must not touch Python).
// In a forked child, where the threading library cannot run, the loops run
// serially on the calling thread. Every piece runs with the calling thread's
// diagnostic switches; a piece's exception reaches the caller. `stop` is
// asked between blocks of the loops and solves that poll.
core::RowRunner pool_row_runner(const core::StopRequest& stop = {});

}  // namespace kestrane::python
