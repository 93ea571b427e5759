#include "python/worker_pool.hpp"

#include "python/pyref.hpp"

#include "core/runtime/diag.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

namespace kestrane::python {

namespace {

// How often the waiting caller looks for signals: well inside the tenth of a
// second in which an interrupt should be noticed, rare enough to cost nothing.
constexpr std::chrono::milliseconds kSignalPoll{20};

using Body = std::function<void(std::size_t)>;

// The pool: an arena of the threading library with one slot per logical
// processor, made by the first batch of the process. A forked child inherits
// the arena but not the library's worker threads, which stay behind in the
// parent, and the library cannot be started afresh there: the child's batches
// run on threads of their own instead (run_on_own_threads).
struct Pool {
    pid_t owner;              // the process that made the arena
    std::size_t concurrency;  // logical processors
    tbb::task_arena* arena;   // never destroyed: the pool lives until the process ends
};

const Pool& pool() {
    static const Pool p = [] {
        const int concurrency = std::max(tbb::info::default_concurrency(), 1);
        return Pool{::getpid(), static_cast<std::size_t>(concurrency), new tbb::task_arena(concurrency)};
    }();
    return p;
}

void run_on_arena(tbb::task_arena& arena, std::size_t n, const Body& body) {
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
        });
    });
}

// Up to `threads` threads (this one among them) take the next index until none
// is left or a task has failed; the first failure is rethrown once all have ended.
void run_on_own_threads(std::size_t threads, std::size_t n, const Body& body) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex first_mutex;
    const auto work = [&] {
        while (!failed.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            try {
                body(i);
            } catch (...) {
                const std::lock_guard lock(first_mutex);
                if (!first) first = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(std::min(threads, n));
    try {
        for (std::size_t k = 1; k < std::min(threads, n); ++k) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // no more threads to be had: those made share the work
    }
    work();
    for (std::thread& t : helpers) t.join();
    if (first) std::rethrow_exception(first);
}

// Every task of a call, on the pool of this process.
void run_tasks(std::size_t n, const Body& body) {
    const Pool& p = pool();
    if (p.owner == ::getpid()) {
        run_on_arena(*p.arena, n, body);
    } else {
        run_on_own_threads(p.concurrency, n, body);
    }
}

// The end of a call's tasks, as the waiting caller sees it.
class Completion {
public:
    void finish(std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex_);
            error_ = std::move(error);
            done_ = true;
        }
        cv_.notify_all();
    }
    // Whether the tasks have ended, after waiting at most `period` for it.
    bool wait_for(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, period, [&] { return done_; });
    }
    std::exception_ptr error() const { return error_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::exception_ptr error_;
};

void run_rows_on_pool(void*, std::size_t n, std::size_t grain, core::RowPiece piece) {
    const Pool& p = pool();
    if (p.owner != ::getpid()) {
        piece(0, n);
        return;
    }
    const core::SwitchSnapshot switches = core::current_switches();
    const auto pieces = [&] {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, std::max<std::size_t>(grain, 1)),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  const core::SwitchScope scope(switches);
                                  piece(r.begin(), r.end());
                              });
        });
    };
    // A pool thread runs them where it is; another thread joins the arena first.
    if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
        pieces();
    } else {
        p.arena->execute(pieces);
    }
}

}  // namespace

void start_pool_threads() {
    const Pool& p = pool();
    if (p.owner != ::getpid()) return;
    static std::once_flag started;
    std::call_once(started, [&] {
        // Each task takes a block from the allocator (which gives a thread its own
        // arena at its first request) and waits, for a bounded time, until every
        // task has begun, so that the tasks spread over all the pool's threads.
        constexpr std::chrono::milliseconds kGather{200};
        std::atomic<std::size_t> begun{0};
        const auto take_arena = [&](std::size_t) {
            void* volatile block = std::malloc(64);
            std::free(block);
            begun.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + kGather;
            while (begun.load() < p.concurrency && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        };
        p.arena->execute([&] {
            tbb::parallel_for(std::size_t{0}, p.concurrency, take_arena, tbb::simple_partitioner{});
        });
        try {
            std::thread waiter([] {
                void* volatile block = std::malloc(64);
                std::free(block);
            });
            waiter.join();
        } catch (const std::system_error&) {
            // no thread to be had: a batch then runs its tasks from the calling thread
        }
    });
}

core::RowRunner pool_row_runner(const core::StopRequest& stop) {
    return core::RowRunner{nullptr, &run_rows_on_pool, stop};
}

bool SignalStop::requested(void* self) {
    auto& me = *static_cast<SignalStop*>(self);
    if (me.raised_) return true;
    if (std::this_thread::get_id() != me.thread_) return false;
    me.raised_ = PyErr_CheckSignals() != 0;
    return me.raised_;
}

core::StopRequest cancel_request(CancelFlag& cancel) {
    return {[](void* flag) { return static_cast<CancelFlag*>(flag)->load(); }, &cancel};
}

std::size_t pool_concurrency() { return pool().concurrency; }

bool parallel_map_without_gil(std::size_t n, const std::function<void(std::size_t, CancelFlag&)>& task) {
    if (n == 0) return true;
    // The calling thread's switches, taken while the lock is held, are the ones every task sees.
    const core::SwitchSnapshot switches = core::current_switches();
    CancelFlag cancel{false};
    const Body body = [&](std::size_t i) {
        if (cancel.load()) return;  // interrupted: the tasks not yet begun are skipped
        const core::SwitchScope scope(switches);
        task(i, cancel);
    };

    // The tasks run from a thread of their own, so that this one can take the
    // lock back now and then to run the signal handlers while they work.
    Completion completion;
    bool interrupted = false;
    std::exception_ptr error;
    PyThreadState* saved = PyEval_SaveThread();
    std::optional<std::thread> runner;
    try {
        runner.emplace([&] {
            std::exception_ptr failure;
            try {
                run_tasks(n, body);
            } catch (...) {
                failure = std::current_exception();
            }
            completion.finish(failure);
        });
    } catch (const std::system_error&) {
        // no thread to be had: the tasks run from this one, which cannot look for signals meanwhile
    }
    if (runner) {
        while (!completion.wait_for(kSignalPoll)) {
            if (interrupted) continue;
            PyEval_RestoreThread(saved);
            interrupted = PyErr_CheckSignals() != 0;
            saved = PyEval_SaveThread();
            if (interrupted) cancel.store(true);
        }
        runner->join();
        error = completion.error();
    } else {
        try {
            run_tasks(n, body);
        } catch (...) {
            error = std::current_exception();
        }
    }
    PyEval_RestoreThread(saved);
    if (error) {
        if (interrupted) {
            // A task that stopped because the call was cancelled leaves the handler's exception in place.
            try {
                std::rethrow_exception(error);
            } catch (const core::Interrupted&) {
                return false;
            } catch (...) {
            }
            PyErr_Clear();  // the fault is what the caller must see
        }
        std::rethrow_exception(error);
    }
    return !interrupted;
}

}  // namespace kestrane::python
