#pragma once
// Argument binding and conversion shared by all module functions: the binding
// checks and their TypeError texts, and one converter per parameter kind (the
// parameter tables of param_table.hpp choose them). Every function returning
// bool returns false with a Python exception set.
#include "python/pyref.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrane::python {

inline constexpr std::size_t kMaxParams = 9;

// Name and parameters of one Python function; the first `required` have no
// default. Made from the function's parameter table (param_table.hpp).
struct FunctionSpec {
    const char* name;
    std::span<const char* const> params;
    std::size_t required;
};

// Borrowed references to the bound argument of each parameter; nullptr when absent.
using BoundArgs = std::array<PyObject*, kMaxParams>;

// Binds a fast-call argument vector to the parameters of `fn`: too many
// positional arguments, then unknown or repeated keywords in the order given,
// then missing required parameters, each with its TypeError text.
bool bind_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    BoundArgs& out);

// Converters. `name` is the parameter's name for the "argument '...': ..." re-raise
// of a TypeError; other error types pass unchanged.
bool convert_float_seq(PyObject* obj, const char* name, std::vector<double>& out);
bool convert_float(PyObject* obj, const char* name, double& out);
bool convert_u64(PyObject* obj, const char* name, std::uint64_t& out);
// As convert_u64; a value of 2^32 or more raises OverflowError
// "out of range integral type conversion attempted".
bool convert_u32(PyObject* obj, const char* name, std::uint32_t& out);
// None or absent (nullptr) give no value.
bool convert_opt_u64(PyObject* obj, const char* name, std::optional<std::uint64_t>& out);
// A value must fit a 32-bit C long and lie in 0..255 (an absent argument takes
// the table's default and is not converted).
bool extract_re_type(PyObject* obj, const char* name, std::uint8_t& out);
// Only a str (or subclass) is accepted; `out` is a borrowed reference to it.
bool convert_text(PyObject* obj, const char* name, PyObject*& out);

}  // namespace kestrane::python
