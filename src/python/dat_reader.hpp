#pragma once
// Reading of airfoil coordinate text files (no interpreter calls).
#include <expected>
#include <string>
#include <string_view>

#include "core/point.hpp"

namespace kestrane::python {

// Files larger than this are refused rather than read into memory.
inline constexpr std::size_t kMaxDatFileBytes = std::size_t{1} << 30;

// One point per line whose first two whitespace-separated fields are decimal
// numbers (optional sign, digits with an optional point, optional exponent, or
// inf/infinity/nan in any case), in file order. The text must be valid UTF-8.
core::PointList parse_dat_text(std::string_view text);

// Reads exactly the file at `path` (opened read-only; no expansion of any kind)
// and parses it. Fails with "<system message> (os error <code>)" when the file
// cannot be opened or read, and with "stream did not contain valid UTF-8".
std::expected<core::PointList, std::string> read_dat_file(const std::string& path);

}  // namespace kestrane::python
