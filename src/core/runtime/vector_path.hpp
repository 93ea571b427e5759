#pragma once
// The vector path the hot loops run on: the same loops compiled for lanes of
// 2 (baseline x86-64), 4 (AVX2) or 8 (AVX-512F) doubles. Every path forms each
// element with the same operations in the same order (no fused multiply-add,
// no sums across lanes), so all give the same bits; only the time differs.
//
// The path is chosen once, when the library loads: the widest one this build
// has and this processor runs, narrowed by the environment variable
// KESTRANE_VECTOR_PATH ("baseline", "avx2" or "avx512") when it is set, so
// that a check can run the same work on a narrower path. A build configured
// with KESTRANE_BASELINE_ONLY has the baseline path alone.
#include <span>
#include <string_view>

namespace kestrane::core {

enum class VectorPath { Baseline, Avx2, Avx512 };

// "baseline", "avx2" or "avx512".
std::string_view vector_path_name(VectorPath path);

// The path a request names, when it names one (the names of vector_path_name).
bool vector_path_named(std::string_view name, VectorPath& path);

// The path to run for a request (an environment value, or nullptr when unset)
// when `widest` is the widest available: the named path, but never wider than
// `widest`; `widest` itself for no request or a name that is no path's.
VectorPath requested_vector_path(const char* request, VectorPath widest);

// The paths this build has and this processor runs, narrowest first; the
// baseline path is always the first.
std::span<const VectorPath> available_vector_paths();

// The path the hot loops run on now.
VectorPath active_vector_path();

// Makes `path` the active one when it is available, and says whether it is.
// Tests use it to run the same solves on every path; since the paths give
// the same bits, a switch while solves run changes no result.
bool select_vector_path(VectorPath path);

}  // namespace kestrane::core
