#pragma once
// Diagnostic switches and the number forms of trace lines. A switch is an
// environment variable, on whenever it is set to valid UTF-8 text (even an
// empty value or "0"); it is read afresh at every point of use. Trace lines go
// to standard error, one whole line per write so concurrent solves never mix
// within a line.
#include <string>
#include <string_view>

namespace kestrane::core {

// True when the variable `name` is set and its value is valid UTF-8.
bool switch_on(const char* name);

// Writes `line` (which carries its own line breaks) to standard error under the stream's lock.
void trace(std::string_view line);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number forms of the trace lines; every one prints a NaN as "NaN" and an
// infinity as "inf" or "-inf".
// Shortest decimal that reads back exactly, never in exponent form (1.0 -> "1").
std::string fmt_g(double v);
// Exponent form with `digits` after the point: 1.5 -> "1.5e0", -0.05 -> "-5.0e-2".
std::string fmt_e(double v, int digits);
// Fixed-point form with `digits` after the point.
std::string fmt_f(double v, int digits);
// Shortest exact form with ".0" on integral values, exponent form below 1e-4
// (not zero) or from 1e16 on: 1.0 -> "1.0", 1e-5 -> "1e-5".
std::string fmt_debug(double v);
// `text` right-aligned in `width` columns.
std::string pad_left(const std::string& text, std::size_t width);

}  // namespace kestrane::core
