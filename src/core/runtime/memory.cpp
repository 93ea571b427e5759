/*
 * Estimates the bytes a call may still allocate from Linux sources. /proc/meminfo or sysconf give
 * the system's available memory, and getrlimit with /proc/self/statm gives the room left under an
 * address-space limit. A source that cannot be read yields SIZE_MAX, so the minimum taken by
 * memory_budget is set only by what is known. Byte counts saturate to SIZE_MAX instead of
 * wrapping.
 */
#include "core/runtime/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kestrane::core {

namespace {

constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

// count * unit, saturated.
std::size_t scaled(std::size_t count, std::size_t unit) {
    std::size_t out = 0;
    return __builtin_mul_overflow(count, unit, &out) ? kUnknown : out;
}

std::size_t page_size() {
    const long p = sysconf(_SC_PAGE_SIZE);
    // Falls back to 4096 bytes when sysconf fails or reports no positive size.
    return p > 0 ? static_cast<std::size_t>(p) : 4096;
}

// MemAvailable of /proc/meminfo (the memory new allocations can take without
// swapping), else the free physical pages.
std::size_t system_available() {
    if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        // Stops at the first matching line. A line longer than the buffer is read in pieces, and
        // only a piece that begins with the field name can match.
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(f);
        if (found) return scaled(static_cast<std::size_t>(kib), 1024);
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    if (pages > 0) return scaled(static_cast<std::size_t>(pages), page_size());
    return kUnknown;
}

// The address space this process may still map under its limit.
std::size_t address_space_left() {
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kUnknown;
    unsigned long long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        // The first statm field is the mapped address space in pages. A failed read counts as none
        // used.
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const std::size_t used = scaled(static_cast<std::size_t>(pages), page_size());
    // rlim_cur is clamped to SIZE_MAX before the cast, so a limit beyond size_t cannot wrap. Use
    // at or above the limit gives 0.
    const auto limit = static_cast<std::size_t>(std::min<rlim_t>(lim.rlim_cur, kUnknown));
    return limit > used ? limit - used : 0;
}

}  // namespace

bool fits_in(std::size_t budget, std::size_t fixed, std::size_t count, std::size_t per_item) {
    std::size_t product = 0;
    std::size_t total = 0;
    // Either overflow means the amount is not representable and cannot fit. For example, count
    // SIZE_MAX with per_item 2 returns false rather than comparing a wrapped, small total.
    if (__builtin_mul_overflow(count, per_item, &product) || __builtin_add_overflow(fixed, product, &total))
        return false;
    return total <= budget;
}

bool address_space_limited() {
    rlimit lim{};
    return getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY;
}

std::size_t memory_budget() { return std::min(system_available(), address_space_left()); }

}  // namespace kestrane::core
