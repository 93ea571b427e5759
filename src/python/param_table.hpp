#pragma once
// The parameter table of a module function: each parameter once, with its name,
// kind, default (as the signature line shows it) and the field of the call's
// record that its converted value fills. The binding, the conversion, the
// docstring's signature line and the defaults of omitted arguments are all
// read from it (signatures.hpp holds the nine tables).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dorvo/canonical_state.hpp"
#include "python/binding.hpp"
#include "python/param_text.hpp"

namespace kestrane::python {

// How a parameter's argument is converted, and the C++ type it converts to.
enum class Kind : std::uint8_t {
    FloatSeq,    // std::vector<double>: a sequence of floats (convert_float_seq); no default
    Float,       // double (convert_float)
    U64,         // std::uint64_t (convert_u64)
    U32,         // std::uint32_t: an unsigned 64-bit integer below 2^32 (convert_u32)
    OptU64,      // std::optional<std::uint64_t>: None means absent (convert_opt_u64); default None
    ReTypeCode,  // std::uint8_t: a byte-sized integer (extract_re_type) kept as its dorvo::re_type_code
    Text,        // PyObject*: a str, borrowed from the call's arguments (convert_text); no default
};

template <Kind K> struct KindValue;
template <> struct KindValue<Kind::FloatSeq> { using type = std::vector<double>; };
template <> struct KindValue<Kind::Float> { using type = double; };
template <> struct KindValue<Kind::U64> { using type = std::uint64_t; };
template <> struct KindValue<Kind::U32> { using type = std::uint32_t; };
template <> struct KindValue<Kind::OptU64> { using type = std::optional<std::uint64_t>; };
template <> struct KindValue<Kind::ReTypeCode> { using type = std::uint8_t; };
template <> struct KindValue<Kind::Text> { using type = PyObject*; };

// The value of a default text, read when the table is compiled: `number` for
// a Float, `integer` for the integer kinds; None leaves both unread.
struct DefaultValue {
    double number = 0.0;
    std::uint64_t integer = 0;
};

template <class Record>
struct Param {
    const char* name;
    Kind kind;
    const char* default_text;  // as the signature line shows it; nullptr: a required parameter
    DefaultValue fallback;     // default_text's value, the field's value when the argument is absent
    // Converts the argument (nullptr when absent) into the parameter's field of
    // `out`; false with a Python exception set when the conversion fails.
    bool (*fill)(PyObject* arg, const Param& row, Record& out);
};

// A Python function: its name, its parameters in order, the two texts of its
// docstring after the signature line, and the body that runs on the converted arguments.
template <class Record>
struct Function {
    using record_type = Record;
    const char* name;
    std::span<const Param<Record>> params;
    const char* summary;
    const char* returns;
    PyObject* (*body)(const Record& call);
};

namespace param_table_detail {

template <class M> struct MemberOf;
template <class T, class C> struct MemberOf<T C::*> { using owner = C; };

// The field that a path of data-member pointers leads to from `object`.
template <auto Member, auto... Rest, class T>
constexpr auto& member_at(T& object) {
    if constexpr (sizeof...(Rest) == 0) return object.*Member;
    else return member_at<Rest...>(object.*Member);
}

template <class Record, Kind K, auto... Path>
bool fill_field(PyObject* arg, const Param<Record>& row, Record& out) {
    auto& field = member_at<Path...>(out);
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(field)>, typename KindValue<K>::type>,
                  "the field a parameter fills has the type of its kind");
    if constexpr (K == Kind::FloatSeq) {
        return convert_float_seq(arg, row.name, field);  // required: never absent
    } else if constexpr (K == Kind::Text) {
        return convert_text(arg, row.name, field);  // required: never absent
    } else if constexpr (K == Kind::OptU64) {
        return convert_opt_u64(arg, row.name, field);  // absent, like None, is no value
    } else if constexpr (K == Kind::ReTypeCode) {
        auto value = static_cast<std::uint8_t>(row.fallback.integer);
        if (arg && !extract_re_type(arg, row.name, value)) return false;
        field = dorvo::re_type_code(value);
        return true;
    } else if constexpr (K == Kind::Float) {
        if (!arg) {
            field = row.fallback.number;
            return true;
        }
        return convert_float(arg, row.name, field);
    } else if constexpr (K == Kind::U64) {
        if (!arg) {
            field = row.fallback.integer;
            return true;
        }
        return convert_u64(arg, row.name, field);
    } else {
        static_assert(K == Kind::U32);
        if (!arg) {
            field = static_cast<std::uint32_t>(row.fallback.integer);
            return true;
        }
        return convert_u32(arg, row.name, field);
    }
}

consteval DefaultValue default_of(Kind kind, const char* text) {
    DefaultValue v;
    if (!text) {
        // Only these kinds have a meaning for an absent argument.
        if (kind == Kind::OptU64 || kind == Kind::ReTypeCode) param_text_detail::table_error();
        return v;
    }
    switch (kind) {
    case Kind::Float: v.number = decimal_value(text); break;
    case Kind::U64: v.integer = integer_value(text, UINT64_MAX); break;
    case Kind::U32: v.integer = integer_value(text, UINT32_MAX); break;
    case Kind::ReTypeCode: v.integer = integer_value(text, 255); break;
    case Kind::OptU64:
        if (std::string_view(text) != "None") param_text_detail::table_error();
        break;
    default: param_text_detail::table_error();  // a sequence or a text has no default
    }
    return v;
}

}  // namespace param_table_detail

// The row of a parameter named `name` of kind K that fills the field reached
// from the call's record by the member pointers First, Rest... (a field of the
// record, or of a record inside it), with the default `default_text` or none.
// A default that its kind cannot read stops the build.
template <Kind K, auto First, auto... Rest>
consteval Param<typename param_table_detail::MemberOf<decltype(First)>::owner> param(
    const char* name, const char* default_text = nullptr) {
    using Record = typename param_table_detail::MemberOf<decltype(First)>::owner;
    return {name, K, default_text, param_table_detail::default_of(K, default_text),
            &param_table_detail::fill_field<Record, K, First, Rest...>};
}

template <const auto& Fn>
inline constexpr auto kParamNames = [] {
    std::array<const char*, Fn.params.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = Fn.params[i].name;
    return names;
}();

// What the binding needs of a function: its name, parameter names and the
// number of parameters without default, which must all come first.
template <const auto& Fn>
consteval FunctionSpec spec_of() {
    std::size_t required = 0;
    while (required < Fn.params.size() && !Fn.params[required].default_text) ++required;
    for (std::size_t i = required; i < Fn.params.size(); ++i) {
        if (!Fn.params[i].default_text) param_text_detail::table_error();
    }
    if (Fn.params.size() > kMaxParams) param_text_detail::table_error();
    return {Fn.name, kParamNames<Fn>, required};
}

template <const auto& Fn>
inline constexpr FunctionSpec kSpecOf = spec_of<Fn>();

// The docstring: signature line, "--", the summary and the returns text.
template <const auto& Fn>
inline constexpr auto kDocstringOf = [] {
    constexpr std::size_t size = [] {
        TextSink count;
        write_docstring(count, Fn.name, Fn.params, Fn.summary, Fn.returns);
        return count.size;
    }();
    std::array<char, size + 1> text{};
    TextSink sink{text.data()};
    write_docstring(sink, Fn.name, Fn.params, Fn.summary, Fn.returns);
    return text;
}();

// Converts the bound arguments into `out` in parameter order; the first
// conversion that fails ends it, with its Python exception set.
template <class Record>
bool convert_arguments(const Function<Record>& fn, const BoundArgs& bound, Record& out) {
    for (std::size_t i = 0; i < fn.params.size(); ++i) {
        if (!fn.params[i].fill(bound[i], fn.params[i], out)) return false;
    }
    return true;
}

}  // namespace kestrane::python
