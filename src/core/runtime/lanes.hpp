#pragma once
// Lanes of doubles for element-wise row operations (GCC vector extension).
//
// The rule every user keeps: each lane is formed exactly as the scalar
// expression would form it. An operation on lanes is the same IEEE operation
// on every element, in the written order of the scalar expression: no
// contraction into fused multiply-adds (the build keeps -ffp-contract=off, and
// the wider paths enable no FMA instructions), no reordering or reassociation,
// no sums across lanes. A loop over lanes with a scalar tail therefore gives
// the bits of the scalar loop, whatever the width.
//
// The width W (2, 4 or 8) is a parameter: LanesOf<W> names the vector type of
// W doubles, and LanesOf<1> is double itself, so that one expression written
// for LanesOf<U> serves the groups of lanes and the scalar tail alike. Two
// lanes are native on every x86-64 processor; four and eight are native where
// AVX2 or AVX-512F is enabled (the code of core/runtime/vector_path.hpp's wider
// paths). Code compiled once for every path (the inviscid kernels) runs
// for_lane_groups<2>; the row kernels run the width of their path. The helpers are always inlined, so that no out-of-line copy
// compiled for one instruction set is ever shared with code of another.
#include <cstddef>
#include <cstring>

namespace kestrane::core {

template <std::size_t W>
struct LaneType;

template <>
struct LaneType<1> {
    using type = double;
};

template <>
struct LaneType<2> {
    using type = double __attribute__((vector_size(2 * sizeof(double))));
};

template <>
struct LaneType<4> {
    using type = double __attribute__((vector_size(4 * sizeof(double))));
};

template <>
struct LaneType<8> {
    using type = double __attribute__((vector_size(8 * sizeof(double))));
};

// W doubles, operated on element by element.
template <std::size_t W>
using LanesOf = typename LaneType<W>::type;

// The W doubles at p (no alignment needed).
template <std::size_t W>
[[gnu::always_inline]] inline LanesOf<W> load_lanes(const double* p) {
    LanesOf<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes the W lanes of v to p .. p + W - 1 (no alignment needed).
template <std::size_t W>
[[gnu::always_inline]] inline void store_lanes(double* p, LanesOf<W> v) {
    std::memcpy(p, &v, sizeof v);
}

// W lanes holding c (one broadcast).
template <std::size_t W>
[[gnu::always_inline]] inline LanesOf<W> splat_lanes(double c) {
    if constexpr (W == 1) {
        return c;
    } else if constexpr (W == 2) {
        return LanesOf<2>{c, c};
    } else if constexpr (W == 4) {
        return LanesOf<4>{c, c, c, c};
    } else {
        return LanesOf<8>{c, c, c, c, c, c, c, c};
    }
}

// Runs op.template operator()<U>(L) over the columns L of [lo, end), U at a
// time: groups of W lanes while they fit, then at most one group each of W/2,
// W/4, .., 2 lanes, then single columns with U = 1. Each column is visited
// once, in increasing order of the groups.
template <std::size_t W, class Op>
[[gnu::always_inline]] inline void for_lane_groups(std::size_t lo, std::size_t end, Op&& op) {
    std::size_t L = lo;
    for (; L + W <= end; L += W) op.template operator()<W>(L);
    if constexpr (W > 1) {
        if constexpr (W > 2) {
            if (L + W / 2 <= end) {
                op.template operator()<W / 2>(L);
                L += W / 2;
            }
            if constexpr (W > 4) {
                if (L + W / 4 <= end) {
                    op.template operator()<W / 4>(L);
                    L += W / 4;
                }
            }
        }
        for (; L < end; ++L) op.template operator()<1>(L);
    }
}

}  // namespace kestrane::core
