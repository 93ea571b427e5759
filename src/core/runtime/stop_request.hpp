#pragma once
// A caller's request to end a long computation early (a signal handler that
// raised, a cancelled batch), asked between blocks of work: the set-up's
// matrix fill, its factorisation and solves, the contour functions' loops.
// A computation that is asked to stop unwinds with Interrupted; one that is
// not asked gives the bits it gives without the request.
#include <algorithm>
#include <cstddef>
#include <exception>

namespace kestrane::core {

// requested(context) is asked only on the thread that began the computation
// (never from a piece a row runner runs elsewhere); true asks it to stop. The
// empty request never asks.
struct StopRequest {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
    bool operator()() const { return requested != nullptr && requested(context); }
};

// The unwinding of a computation whose stop request asked it to stop. Not an
// internal fault: the one who asked knows why (its own error is then set).
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// Throws Interrupted when `stop` asks for it.
inline void poll_stop(const StopRequest& stop) {
    if (stop()) throw Interrupted{};
}

// How much work a block between two polls holds: a few tens of milliseconds
// on one processor, in kernel evaluations (a vortex or source term, with its
// logarithm and angle) or in dense multiply-adds.
inline constexpr std::size_t kKernelTermsBetweenPolls = std::size_t{1} << 22;
inline constexpr std::size_t kMultiplyAddsBetweenPolls = std::size_t{1} << 30;

// The rows of a block between two polls, when each row takes `per_row` of the
// `budget`'s units: at least `least`.
inline std::size_t rows_between_polls(std::size_t per_row, std::size_t budget, std::size_t least = 1) {
    return std::max(least, budget / std::max<std::size_t>(per_row, 1));
}

}  // namespace kestrane::core
