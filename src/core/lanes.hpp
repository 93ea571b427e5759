#pragma once
// Lanes of doubles for element-wise row operations (GCC vector extension).
//
// The rule every user keeps: each lane is formed exactly as the scalar
// expression would form it. An operation on lanes is the same IEEE operation
// on every element, in the written order of the scalar expression: no
// contraction into fused multiply-adds (the build keeps -ffp-contract=off), no
// reordering or reassociation, no sums across lanes. A loop over lanes with a
// scalar tail therefore gives the bits of the scalar loop, whatever the width.
//
// The width W is a parameter: LaneType<W> names the vector type of W doubles.
// Only the two-lane type, which every x86-64 processor has, is defined; a
// wider one needs its instruction set enabled where it is used.
#include <cstddef>
#include <cstring>

namespace kestrane::core {

template <std::size_t W>
struct LaneType;

template <>
struct LaneType<2> {
    using type = double __attribute__((vector_size(2 * sizeof(double))));
};

// W doubles, operated on element by element.
template <std::size_t W>
using LanesOf = typename LaneType<W>::type;

// The W doubles at p (no alignment needed).
template <std::size_t W>
inline LanesOf<W> load_lanes(const double* p) {
    LanesOf<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes the W lanes of v to p .. p + W - 1 (no alignment needed).
template <std::size_t W>
inline void store_lanes(double* p, LanesOf<W> v) {
    std::memcpy(p, &v, sizeof v);
}

// W lanes holding c (two lanes from their initialiser, which compiles to one broadcast).
template <std::size_t W>
inline LanesOf<W> splat_lanes(double c) {
    if constexpr (W == 2) {
        return LanesOf<2>{c, c};
    } else {
        LanesOf<W> v;
        for (std::size_t i = 0; i < W; ++i) v[i] = c;
        return v;
    }
}

// The two-lane operations the row loops use; their strides are written for two lanes.
using Lanes = LanesOf<2>;
inline Lanes load2(const double* p) { return load_lanes<2>(p); }
inline void store2(double* p, Lanes v) { store_lanes<2>(p, v); }
inline Lanes splat(double c) { return splat_lanes<2>(c); }

// Loop bodies written once as a template over their element type T, Lanes or
// double, so that the pairs and the scalar tail run the same expression.
template <class T>
inline T load_as(const double* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store_as(double* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// body.template operator()<Lanes>(j) for j = first, first + 2, .. while two
// elements remain before last, then body.template operator()<double>(j) for
// the one left.
template <class Body>
inline void for_each_lanes(std::size_t first, std::size_t last, Body&& body) {
    std::size_t j = first;
    for (; j + 2 <= last; j += 2) body.template operator()<Lanes>(j);
    for (; j < last; ++j) body.template operator()<double>(j);
}

}  // namespace kestrane::core
