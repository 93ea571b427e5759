#pragma once
// Element-wise loops over arrays of doubles, two elements at a time in one
// SSE2 register. An arithmetic operation on Lanes is the same IEEE operation
// on each element (and -ffp-contract=off keeps a*b+c two roundings), so a loop
// body written once as a template over its element type gives the bits of the
// scalar loop in the pairs and in the scalar tail alike.
#include <cstddef>
#include <cstring>

namespace kestrane::core {

using Lanes = double __attribute__((vector_size(16)));

// T is Lanes or double: the elements at p, p + 1 or the one at p.
template <class T>
inline T load_lanes(const double* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store_lanes(double* p, const T& v) {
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
