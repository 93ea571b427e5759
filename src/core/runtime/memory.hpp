#pragma once
// How much memory a call may still take, for the size guards of calls whose result
// grows with their input (a point count or a file).
#include <cstddef>

namespace kestrane::core {

// Bytes this process can still take: the smaller of the memory the system reports as
// available (MemAvailable, else the free physical pages) and, under a finite
// address-space limit, that limit less the address space in use. SIZE_MAX when
// neither is known.
std::size_t memory_budget();

// Whether the process runs under a finite address-space limit (RLIMIT_AS), under
// which address space reserved but not yet used (thread stacks, allocator
// arenas) counts against memory_budget() too.
bool address_space_limited();

// Whether fixed + count * per_item bytes are representable and at most `budget`.
bool fits_in(std::size_t budget, std::size_t fixed, std::size_t count, std::size_t per_item);

}  // namespace kestrane::core
