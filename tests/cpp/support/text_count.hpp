#pragma once
// Counting in the text that a test captured (a trace, say).
#include <cstddef>
#include <string>

namespace kestrane::test {

// How often `what` occurs in `text`, overlapping occurrences included.
inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t c = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
    return c;
}

}  // namespace kestrane::test
