#pragma once
// How a loop over independent rows runs: serially on the calling thread, or
// in pieces on several threads at once. A loop hands it over only when each
// row's result depends on read-only inputs and on nothing another row
// writes, so every split gives the same bits.
#include <cstddef>
#include <type_traits>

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
struct RowRunner {
    void* context = nullptr;
    void (*run)(void* context, std::size_t n, std::size_t grain, RowPiece piece) = nullptr;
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

}  // namespace kestrane::core
