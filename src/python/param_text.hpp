#pragma once
// The texts of a parameter table, made at compile time: the value of a default
// from the text the signature line shows, and a function's docstring from its
// name, parameters, summary and returns text. Nothing here touches Python, so
// that the C++ tests can check it directly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrane::python {

namespace param_text_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 10^k for 0 <= k <= 22: each an exact double.
constexpr double exact_power_of_ten(int k) {
    double p = 1.0;
    for (int i = 0; i < k; ++i) p *= 10.0;
    return p;
}

// Not a constant expression: a table or default text that breaks a rule of
// this header or of param_table.hpp stops the build where the table is written.
inline void table_error() {}

}  // namespace param_text_detail

// The double a decimal literal denotes ("1.0e6", "0.667", "100"): digits with
// an optional decimal point, and an optional exponent e or E with an optional
// sign. With at most 15 significant digits, read as an integer, and a power
// of ten of at most 22 in magnitude beside it, the integer and the power are
// exact doubles, and one correctly rounded product or quotient gives the
// nearest double: the value the same literal has in C++ and in Python.
consteval double decimal_value(std::string_view text) {
    using namespace param_text_detail;
    std::uint64_t digits = 0;
    int significant = 0;
    int scale = 0;  // the value is digits * 10^scale
    std::size_t i = 0;
    bool any_digit = false;
    bool point = false;
    for (; i < text.size() && (is_digit(text[i]) || (text[i] == '.' && !point)); ++i) {
        if (text[i] == '.') {
            point = true;
            continue;
        }
        any_digit = true;
        if (digits == 0 && text[i] == '0') {
            if (point) --scale;
            continue;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++significant;
        if (point) --scale;
    }
    if (!any_digit || significant > 15) table_error();
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') table_error();
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == text.size()) table_error();
        int exponent = 0;
        for (; i < text.size(); ++i) {
            if (!is_digit(text[i]) || exponent > 100) table_error();
            exponent = exponent * 10 + (text[i] - '0');
        }
        scale += negative ? -exponent : exponent;
    }
    if (scale > 22 || scale < -22) table_error();
    const double whole = static_cast<double>(digits);
    return scale >= 0 ? whole * exact_power_of_ten(scale) : whole / exact_power_of_ten(-scale);
}

// The non-negative integer a default text of decimal digits denotes, at most `limit`.
consteval std::uint64_t integer_value(std::string_view text, std::uint64_t limit) {
    if (text.empty()) param_text_detail::table_error();
    std::uint64_t v = 0;
    for (char c : text) {
        if (!param_text_detail::is_digit(c)) param_text_detail::table_error();
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (limit - d) / 10) param_text_detail::table_error();
        v = v * 10 + d;
    }
    return v;
}

// Counts, and where it has room writes, the characters put into it.
struct TextSink {
    char* out = nullptr;
    std::size_t size = 0;

    constexpr void put(std::string_view s) {
        for (char c : s) {
            if (out) out[size] = c;
            ++size;
        }
    }
};

// "<name>(<p1>, <p2>=<default>, ...)\n--\n\n<summary>\n\n<returns>": the form
// whose first line the interpreter takes as the text signature and drops from
// __doc__. `rows` holds records with `name` and `default_text` (nullptr for a
// parameter without default).
template <class Rows>
constexpr void write_docstring(TextSink& sink, std::string_view name, const Rows& rows, std::string_view summary,
                               std::string_view returns) {
    sink.put(name);
    sink.put("(");
    bool first = true;
    for (const auto& row : rows) {
        if (!first) sink.put(", ");
        first = false;
        sink.put(row.name);
        if (row.default_text) {
            sink.put("=");
            sink.put(row.default_text);
        }
    }
    sink.put(")\n--\n\n");
    sink.put(summary);
    sink.put("\n\n");
    sink.put(returns);
}

}  // namespace kestrane::python
