#pragma once
// Geometrically stretched station distances of the wake.
#include <cstddef>
#include <vector>

namespace kestrane::inviscid {

// count distances s[0] = 0, s[i+1] = s[i] + first_step r^i, with the ratio r
// chosen so that the last one approaches total_length: a first estimate from
// the quadratic expansion of 1 + r + ... + r^(c-1) = total/first about r = 1,
// refined by Newton steps (at most 100, until a step is below 1e-5).
// A first_step below 1e-12 is floored only in the ratio estimate.
// Throws InternalFault for count 0.
std::vector<double> geometric_spacing(double first_step, double total_length, std::size_t count);

}  // namespace kestrane::inviscid
