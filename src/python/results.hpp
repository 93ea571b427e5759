#pragma once
// Result objects: lists, tuples and ordered dictionaries, the failure
// dictionary, and the module's internal-fault exception.
#include "python/pyref.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/point.hpp"

namespace kestrane::python {

// Thrown when the interpreter fails to make a result object; the entry guard
// prints the pending error and raises the internal-fault exception.
struct ResultObjectError : std::exception {
    const char* what() const noexcept override { return "the interpreter could not create a result object"; }
};

// Returns `obj` as an owned reference; throws ResultObjectError for nullptr.
PyRef made(PyObject* obj);

PyRef py_float(double v);
PyRef py_bool(bool v);
PyRef py_int(std::uint64_t v);
PyRef py_str(const std::string& text);
// The text, or None when absent.
PyRef py_optional_str(const std::optional<std::string>& text);
PyRef float_list(const std::vector<double>& values);
// A new list with one (x, y) tuple of floats per point. Runs the signal
// handlers between blocks of a long list; throws core::Interrupted when one
// raises (its exception is then set).
PyRef points_to_tuples(const core::PointList& points);
// Bytes one point of such a list takes: its list slot, the tuple (with its collector
// header) and the two floats, each object rounded up to the allocator's 16-byte blocks.
std::size_t python_point_bytes();
// Bytes one value of a list of floats takes: its list slot and the float object.
std::size_t python_float_bytes();

// A dict whose keys keep their insertion order.
class DictBuilder {
public:
    DictBuilder();
    DictBuilder& set(const char* key, PyRef value);
    PyObject* release() { return dict_.release(); }

private:
    PyRef dict_;
};

// The two-key failure dictionary: success False, then error.
PyObject* failure_dict(const std::string& error);
// Appends success True and error None.
DictBuilder& finish_success(DictBuilder& d);

// The internal-fault exception type (derives from BaseException), made on first use.
PyObject* internal_fault_type();
// Sets the internal-fault exception with `text`, replacing any pending error.
void raise_internal_fault(const char* text);

// Point k = (values[2k], values[2k+1]); callers check the length first.
core::PointList coords_to_points(const std::vector<double>& values);

}  // namespace kestrane::python
