#pragma once
#include <cstddef>
#include <cstdint>

#include "core/point.hpp"
#include "core/runtime/stop_request.hpp"

namespace kestrane::core {

// Points of a NACA 4-series section: 2n - 1 points from the upper trailing edge
// over the leading edge (which stands once, at position n - 1) to the lower
// trailing edge. The designation d reads m = (d div 1000)/100, p = (d mod 1000 div 100)/10,
// t = (d mod 100)/100; the thickness is added vertically and the trailing edge stays open.
// Requires n >= 1 (throws InternalFault otherwise, and when 2n - 1 overflows).
// Asks `stop` between blocks of its loops and throws Interrupted when it asks.
PointList naca4_points(std::uint32_t designation, std::uint64_t n, const StopRequest& stop = {});

// The bytes naca4_points(d, n) holds at its peak (its three station arrays with
// the result), or SIZE_MAX when that is not representable.
std::size_t naca4_peak_bytes(std::uint64_t n);

}  // namespace kestrane::core
