#pragma once
// How a loop over independent rows runs: serially on the calling thread, or
// in pieces on several threads at once. A loop hands it over only when each
// row's result depends on read-only inputs and on nothing another row
// writes, so every split gives the same bits.
#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "core/runtime/stop_request.hpp"

namespace kestrane::core {

// One call of a row loop's body over the rows [begin, end).
struct RowPiece {
    void* context = nullptr;
    void (*call)(void* context, std::size_t begin, std::size_t end) = nullptr;
    void operator()(std::size_t begin, std::size_t end) const { call(context, begin, end); }
};

// How to run a row loop. run(context, n, grain, piece) calls `piece` over
// disjoint pieces that together cover [0, n), each about `grain` rows or
// more, possibly at once on several threads, and returns once every piece
// has ended; the first exception of a piece is rethrown to the caller (the
// others may then be skipped). The empty record runs piece(0, n) on the
// calling thread. Copied freely: it refers to its context, never owns it.
// `stop` is the caller's request to end the work early, asked on the calling
// thread between blocks of rows of the loops that poll (run_rows_polling)
// and between the blocks of the factorisations and solves they feed.
struct RowRunner {
    void* context = nullptr;
    void (*run)(void* context, std::size_t n, std::size_t grain, RowPiece piece) = nullptr;
    StopRequest stop{};
};

// body(begin, end) over pieces of [0, n) as `runner` splits them; loops of at
// most `grain` rows (and every loop of the empty runner) run as body(0, n) here.
template <class Body>
void run_rows(const RowRunner& runner, std::size_t n, std::size_t grain, Body&& body) {
    if (n == 0) return;
    if (runner.run == nullptr || n <= grain) {
        body(std::size_t{0}, n);
        return;
    }
    using B = std::remove_reference_t<Body>;
    const RowPiece piece{const_cast<void*>(static_cast<const void*>(&body)),
                         [](void* context, std::size_t begin, std::size_t end) {
                             (*static_cast<B*>(context))(begin, end);
                         }};
    runner.run(runner.context, n, grain, piece);
}

// run_rows in blocks of `block` rows from the first, with runner.stop asked
// before each block on the calling thread (Interrupted when it asks). The
// rows are independent, so the blocks give the bits of one run_rows.
template <class Body>
void run_rows_polling(const RowRunner& runner, std::size_t n, std::size_t grain, std::size_t block, Body&& body) {
    if (runner.stop.requested == nullptr || block >= n) {
        poll_stop(runner.stop);
        run_rows(runner, n, grain, body);
        return;
    }
    for (std::size_t b = 0; b < n; b += block) {
        poll_stop(runner.stop);
        const std::size_t e = std::min(n, b + block);
        run_rows(runner, e - b, grain, [&](std::size_t i0, std::size_t i1) { body(b + i0, b + i1); });
    }
}

}  // namespace kestrane::core
