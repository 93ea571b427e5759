#pragma once
// The single exception type for conditions the code treats as impossible
// (an index outside a list, a NaN where an order is required, a size that
// overflows). Only the Python layer catches it.
#include <stdexcept>
#include <string>

namespace kestrane {

struct InternalFault : std::runtime_error {
    explicit InternalFault(const std::string& what) : std::runtime_error(what) {}
};

// Throws InternalFault with `what` unless `cond` holds.
inline void require(bool cond, const char* what) {
    if (!cond) throw InternalFault(what);
}

}  // namespace kestrane
