#pragma once
// A row runner for tests: the pieces of a loop are cut unevenly (grain, then
// grain + 1, grain + 2, .. rows, cycling) and dealt out over a few threads of
// its own, the calling thread among them, so a loop that is not split
// correctly or whose rows are not independent shows it. Header-only.
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/row_runner.hpp"

namespace kestrane::testing {

struct ThreadRowRunner {
    std::size_t threads = 4;
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // every piece run so far

    core::RowRunner runner() { return core::RowRunner{this, &run}; }

    static void run(void* context, std::size_t n, std::size_t grain, core::RowPiece piece) {
        auto& self = *static_cast<ThreadRowRunner*>(context);
        std::vector<std::pair<std::size_t, std::size_t>> cut;
        for (std::size_t begin = 0, k = 0; begin < n; ++k) {
            const std::size_t end = std::min(n, begin + grain + k % 3);
            cut.emplace_back(begin, end);
            begin = end;
        }
        {
            const std::lock_guard lock(self.mutex);
            self.pieces.insert(self.pieces.end(), cut.begin(), cut.end());
        }
        std::exception_ptr failure;
        std::mutex failure_mutex;
        const auto work = [&](std::size_t t) {
            for (std::size_t p = t; p < cut.size(); p += self.threads) {
                try {
                    piece(cut[p].first, cut[p].second);
                } catch (...) {
                    const std::lock_guard lock(failure_mutex);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < self.threads; ++t) helpers.emplace_back(work, t);
        work(0);
        for (std::thread& h : helpers) h.join();
        if (failure) std::rethrow_exception(failure);
    }
};

}  // namespace kestrane::testing
