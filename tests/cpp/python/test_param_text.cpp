// The texts a parameter table is compiled into: the value of each default read
// from its text, against the C library's correctly rounded reading and the C++
// literal of the same digits, and the docstring's form.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "python/param_text.hpp"

namespace {

using kestrane::python::decimal_value;
using kestrane::python::integer_value;
using kestrane::python::TextSink;
using kestrane::python::write_docstring;

struct DecimalCase {
    const char* text;
    double read;     // decimal_value(text), at compile time
    double literal;  // the same digits as a C++ literal
};

#define KESTRANE_DECIMAL_CASE(digits) DecimalCase{#digits, decimal_value(#digits), digits}

// The module's defaults, and values whose nearest double a reading digit by
// digit, or by the reciprocal of the power of ten, misses.
constexpr DecimalCase kDecimalCases[] = {
    KESTRANE_DECIMAL_CASE(1.0e6),  KESTRANE_DECIMAL_CASE(0.0),     KESTRANE_DECIMAL_CASE(9.0),
    KESTRANE_DECIMAL_CASE(1.0),    KESTRANE_DECIMAL_CASE(0.15),    KESTRANE_DECIMAL_CASE(0.667),
    KESTRANE_DECIMAL_CASE(0.5),    KESTRANE_DECIMAL_CASE(0.3),     KESTRANE_DECIMAL_CASE(2.675),
    KESTRANE_DECIMAL_CASE(1e-4),   KESTRANE_DECIMAL_CASE(1E+22),   KESTRANE_DECIMAL_CASE(123456789012345e-22),
    KESTRANE_DECIMAL_CASE(0.1e-20), KESTRANE_DECIMAL_CASE(7.0e-10), KESTRANE_DECIMAL_CASE(.25),
    KESTRANE_DECIMAL_CASE(3.),     KESTRANE_DECIMAL_CASE(0.000123), KESTRANE_DECIMAL_CASE(4.35),
    KESTRANE_DECIMAL_CASE(9.00719925474099e2),
};

#undef KESTRANE_DECIMAL_CASE

TEST(ParamText, DecimalDefaultsReadAsTheirNearestDouble) {
    for (const DecimalCase& c : kDecimalCases) {
        EXPECT_EQ(c.read, c.literal) << c.text;
        EXPECT_EQ(c.read, std::strtod(c.text, nullptr)) << c.text;
    }
}

TEST(ParamText, IntegerDefaults) {
    static_assert(integer_value("100", UINT64_MAX) == 100);
    static_assert(integer_value("0", 255) == 0);
    static_assert(integer_value("255", 255) == 255);
    static_assert(integer_value("18446744073709551615", UINT64_MAX) == UINT64_MAX);
    static_assert(integer_value("4294967295", UINT32_MAX) == UINT32_MAX);
    SUCCEED();
}

struct Row {
    const char* name;
    const char* default_text;
};

template <std::size_t N>
std::string docstring(std::string_view name, const std::array<Row, N>& rows, std::string_view summary,
                      std::string_view returns) {
    TextSink count;
    write_docstring(count, name, rows, summary, returns);
    std::string text(count.size, '?');
    TextSink sink{text.data()};
    write_docstring(sink, name, rows, summary, returns);
    EXPECT_EQ(sink.size, count.size);
    return text;
}

TEST(ParamText, DocstringForm) {
    struct Case {
        std::string made;
        const char* expected;
    };
    const Case cases[] = {
        {docstring("f", std::array<Row, 0>{}, "Does f.", "Returns 1."), "f()\n--\n\nDoes f.\n\nReturns 1."},
        {docstring("path_of", std::array<Row, 1>{{{"path", nullptr}}}, "S.", "R."), "path_of(path)\n--\n\nS.\n\nR."},
        {docstring("g", std::array<Row, 3>{{{"a", nullptr}, {"b", nullptr}, {"c", "None"}}}, "S.", "One\ntwo."),
         "g(a, b, c=None)\n--\n\nS.\n\nOne\ntwo."},
        {docstring("h", std::array<Row, 2>{{{"x", "1.0e6"}, {"y", "0.667"}}}, "", ""), "h(x=1.0e6, y=0.667)\n--\n\n\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
}

}  // namespace
