/*
 * Finds once which vector paths this processor runs, keeps the active path in an atomic cell, and
 * lets callers name, list and switch paths. paths() builds the list on first use. active_cell()
 * starts at the widest listed path, narrowed by the environment request through
 * requested_vector_path. select_vector_path stores only a path found in that list. The cell holds
 * one enum value and is read and written with relaxed ordering.
 */
#include "core/runtime/vector_path.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstddef>

namespace kestrane::core {

namespace {

// At most three paths, narrowest first; only the first count entries are set.
struct PathList {
    std::array<VectorPath, 3> paths{};
    std::size_t count = 0;
};

PathList detect_paths() {
    PathList list;
    // Baseline is always listed, so count is at least 1 and paths().count - 1 indexes the widest
    // path.
    list.paths[list.count++] = VectorPath::Baseline;
#ifdef KESTRANE_WIDE_PATHS
    // __builtin_cpu_init must run before __builtin_cpu_supports when this runs during static
    // initialisation, as it can here.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        list.paths[list.count++] = VectorPath::Avx2;
        // AVX-512 is tried only inside the AVX2 branch, which keeps the list ordered by width.
        if (__builtin_cpu_supports("avx512f")) list.paths[list.count++] = VectorPath::Avx512;
    }
#endif
    return list;
}

const PathList& paths() {
    // A function-local static, so detection runs once even when several threads ask first.
    static const PathList list = detect_paths();
    return list;
}

std::atomic<VectorPath>& active_cell() {
    static std::atomic<VectorPath> cell{
        requested_vector_path(std::getenv("KESTRANE_VECTOR_PATH"), paths().paths[paths().count - 1])};
    return cell;
}

// The choice is made as the library loads, on the loading thread, so that no
// worker thread reads the environment.
[[maybe_unused]] const bool chosen_at_load = (active_cell(), true);

}  // namespace

std::string_view vector_path_name(VectorPath path) {
    switch (path) {
        case VectorPath::Baseline: return "baseline";
        case VectorPath::Avx2: return "avx2";
        case VectorPath::Avx512: return "avx512";
    }
    // Reached only for a value outside the enumerators.
    return "baseline";
}

bool vector_path_named(std::string_view name, VectorPath& path) {
    for (VectorPath p : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
        if (name == vector_path_name(p)) {
            path = p;
            return true;
        }
    }
    return false;
}

VectorPath requested_vector_path(const char* request, VectorPath widest) {
    VectorPath named = widest;
    if (request == nullptr || !vector_path_named(request, named)) return widest;
    // Enumerator order is width order, so this keeps the narrower path: a request "avx512" with
    // widest Avx2 gives Avx2, and "baseline" gives Baseline.
    return static_cast<int>(named) < static_cast<int>(widest) ? named : widest;
}

std::span<const VectorPath> available_vector_paths() {
    const PathList& list = paths();
    return {list.paths.data(), list.count};
}

VectorPath active_vector_path() { return active_cell().load(std::memory_order_relaxed); }

// An unavailable path leaves the active one unchanged and returns false.
bool select_vector_path(VectorPath path) {
    for (VectorPath p : available_vector_paths()) {
        if (p == path) {
            active_cell().store(path, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

}  // namespace kestrane::core
