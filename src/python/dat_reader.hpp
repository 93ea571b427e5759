#pragma once
// Reading of airfoil coordinate text files (no interpreter calls).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/point.hpp"

namespace kestrane::python {

// One point per line whose first two whitespace-separated fields are decimal
// numbers (optional sign, digits with an optional point, optional exponent, or
// inf/infinity/nan in any case), in file order. The text must be valid UTF-8.
// Nothing when the text holds more than max_points points.
std::optional<core::PointList> parse_dat_text(std::string_view text, std::size_t max_points);

struct DatReadLimits {
    std::size_t budget;           // bytes the file text and the points together may take
    std::size_t bytes_per_point;  // what one point costs, in the result and in its final form
    bool (*signals_ok)();         // run after every piece read and when a signal interrupts the open or a
                                  // read; false abandons the read
};

struct DatReadError {
    std::string text;  // the failure text, for an unreadable file
    bool interrupted;  // the signal check failed; its error is the caller's
};

// Reads exactly the file at `path` (opened read-only; no expansion of any kind)
// and parses it. Fails with "<system message> (os error <code>)" when the file
// cannot be opened or read, with "stream did not contain valid UTF-8", with a
// "file too large to read ..." text when the text or its points exceed the budget
// (a file that is not a regular one, such as a pipe or a device, is read in pieces
// until its end or the budget), and as interrupted when the signal check fails.
std::expected<core::PointList, DatReadError> read_dat_file(const std::string& path, const DatReadLimits& limits);

}  // namespace kestrane::python
