#include "dorvo/row_kernels.hpp"

#include "core/runtime/fault.hpp"

namespace kestrane::dorvo {

// The tables of the paths, each defined by its compilation of row_kernels_lanes.cpp.
namespace baseline {
extern const RowKernels kRowKernels;
}
#ifdef KESTRANE_WIDE_PATHS
namespace avx2 {
extern const RowKernels kRowKernels;
}
namespace avx512 {
extern const RowKernels kRowKernels;
}
#endif

namespace {

const RowKernels& kernels_of(core::VectorPath path) {
    switch (path) {
#ifdef KESTRANE_WIDE_PATHS
        case core::VectorPath::Avx512: return avx512::kRowKernels;
        case core::VectorPath::Avx2: return avx2::kRowKernels;
#endif
        default: return baseline::kRowKernels;
    }
}

}  // namespace

const RowKernels& row_kernels(core::VectorPath path) {
    bool available = false;
    for (core::VectorPath p : core::available_vector_paths()) available = available || p == path;
    require(available, "row kernels asked for a vector path this build or processor lacks");
    return kernels_of(path);
}

// The active path is always an available one.
const RowKernels& row_kernels() { return kernels_of(core::active_vector_path()); }

}  // namespace kestrane::dorvo
