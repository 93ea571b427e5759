/*
 * Binds fast-call arguments to parameter slots and converts each bound object to a C++ value.
 * bind_arguments runs first and fills a BoundArgs of borrowed references; each converter then
 * takes one slot. Every failing function leaves a Python exception set and returns false. A
 * TypeError raised inside a converter is re-raised through argument_error with the parameter's
 * name prepended, while other exception types pass through unchanged.
 */
#include "python/binding.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace kestrane::python {

namespace {

// Capacity reserved up front from a sequence's length; longer sequences grow as they are read.
constexpr std::size_t kMaxReservedItems = std::size_t{1} << 20;

// Gives e.g. "f()" for a spec named f, the prefix of every binding error text.
std::string call_name(const FunctionSpec& fn) { return std::string(fn.name) + "()"; }

bool type_error(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

// Re-raises a pending TypeError (exactly that type) as
// "argument '<name>': <message>", keeping the first error's cause.
bool argument_error(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    // Normalised first, so that an instance of a TypeError subclass counts as that subclass.
    PyErr_NormalizeException(&type, &value, &tb);
    // Only an exact TypeError is rewritten; other errors, subclasses of TypeError included, are
    // put back untouched and still reported as failure.
    if (!value || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
        PyErr_Restore(type, value, tb);
        return false;
    }
    // PyRef owns the fetched references and releases them on every return below; a failure while
    // building the new message leaves that failure's exception set instead.
    PyRef t(type), v(value), traceback(tb);
    PyRef msg(PyObject_Str(v.get()));
    if (!msg) return false;
    PyRef text(PyUnicode_FromFormat("argument '%s': %U", name, msg.get()));
    if (!text) return false;
    PyRef err(PyObject_CallOneArg(PyExc_TypeError, text.get()));
    if (!err) return false;
    // PyException_GetCause returns a new reference, which PyException_SetCause steals, so no extra
    // release is needed.
    if (PyObject* cause = PyException_GetCause(v.get())) PyException_SetCause(err.get(), cause);
    PyErr_SetObject(PyExc_TypeError, err.get());
    return false;
}

bool cannot_convert(PyObject* obj, const char* target, const char* name) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(obj)->tp_name, target);
    return argument_error(name);
}

// PyLong_AsUnsignedLongLong raises OverflowError for negatives and for values of 2^64 or more;
// since -1 is also a valid result, PyErr_Occurred decides.
bool int_to_u64(PyObject* integer, std::uint64_t& out) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(integer);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

}  // namespace

bool bind_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    BoundArgs& out) {
    // Every slot starts null, so a slot still null after binding means that parameter was not
    // given.
    out.fill(nullptr);
    const std::size_t nparams = fn.params.size();
    const auto given = static_cast<std::size_t>(nargs);
    if (given > nparams) {
        const char* verb = given == 1 ? "was" : "were";
        // With no optional parameters the text names one count; e.g. 3 parameters and 5 given:
        // "f() takes 3 positional arguments but 5 were given".
        if (fn.required == nparams) {
            return type_error(call_name(fn) + " takes " + std::to_string(nparams) + " positional arguments but " +
                              std::to_string(given) + " " + verb + " given");
        }
        return type_error(call_name(fn) + " takes from " + std::to_string(fn.required) + " to " +
                          std::to_string(nparams) + " positional arguments but " + std::to_string(given) + " " +
                          verb + " given");
    }
    // Positional arguments fill the first slots in order; keyword values follow them in args, at
    // index nargs + k.
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t len = 0;
        if (!PyUnicode_Check(key)) return type_error(call_name(fn) + " keywords must be strings");
        const char* kname = PyUnicode_AsUTF8AndSize(key, &len);
        if (!kname) {
            // A name that has no UTF-8 form (a lone surrogate) names no parameter.
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", call_name(fn).c_str(), key);
            return false;
        }
        std::size_t slot = nparams;
        for (std::size_t i = 0; i < nparams; ++i) {
            // The length check makes the match exact, so a parameter name that is a prefix of the
            // keyword does not match.
            if (std::strlen(fn.params[i]) == static_cast<std::size_t>(len) &&
                std::memcmp(fn.params[i], kname, static_cast<std::size_t>(len)) == 0) {
                slot = i;
                break;
            }
        }
        if (slot == nparams) {
            // Formatted from the Python string: a name may hold a NUL, which a C string would cut.
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", call_name(fn).c_str(), key);
            return false;
        }
        // A keyword naming a slot already filled, by a positional argument or an earlier keyword,
        // is a duplicate.
        if (out[slot]) return type_error(call_name(fn) + " got multiple values for argument '" + fn.params[slot] + "'");
        out[slot] = args[nargs + k];
    }

    std::vector<const char*> missing;
    // Only the first `required` slots are checked, as the parameters without defaults come first.
    for (std::size_t i = 0; i < fn.required; ++i) {
        if (!out[i]) missing.push_back(fn.params[i]);
    }
    if (!missing.empty()) {
        std::string text = call_name(fn) + " missing " + std::to_string(missing.size()) + " required positional " +
                           (missing.size() == 1 ? "argument" : "arguments") + ": ";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            // Two names are joined with " and ", three or more with commas and a final ", and ",
            // e.g. 'a', 'b', and 'c'.
            if (i > 0) {
                if (missing.size() == 2) text += " and ";
                else if (i + 1 == missing.size()) text += ", and ";
                else text += ", ";
            }
            text += std::string("'") + missing[i] + "'";
        }
        return type_error(text);
    }
    return true;
}

bool convert_float_seq(PyObject* obj, const char* name, std::vector<double>& out) {
    out.clear();
    // A str is a sequence of one-character strings, so it is refused before the generic sequence
    // check.
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "a str cannot be converted to a sequence of numbers");
        return argument_error(name);
    }
    if (!PySequence_Check(obj)) return cannot_convert(obj, "Sequence", name);
    // The length is only a capacity hint: a failing or implausibly large one
    // (a __len__ that does not match the items) must not fail the conversion.
    const Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0) PyErr_Clear();
    else out.reserve(std::min(static_cast<std::size_t>(hint), kMaxReservedItems));

    PyRef iter(PyObject_GetIter(obj));
    if (!iter) return argument_error(name);
    // PyIter_Next returns null both at the end and on error, hence the PyErr_Occurred check after
    // the loop.
    while (PyObject* raw = PyIter_Next(iter.get())) {
        PyRef item(raw);
        double v = 0.0;
        // Exact floats are read directly; anything else goes through PyFloat_AsDouble, where -1.0
        // with an error set marks failure.
        if (PyFloat_CheckExact(item.get())) {
            v = PyFloat_AS_DOUBLE(item.get());
        } else {
            v = PyFloat_AsDouble(item.get());
            if (v == -1.0 && PyErr_Occurred()) return argument_error(name);
        }
        out.push_back(v);
    }
    if (PyErr_Occurred()) return argument_error(name);
    return true;
}

bool convert_float(PyObject* obj, const char* name, double& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return argument_error(name);
    out = v;
    return true;
}

bool convert_u64(PyObject* obj, const char* name, std::uint64_t& out) {
    // Ints and their subclasses convert directly; other objects must support __index__, so a float
    // such as 2.0 raises TypeError.
    if (PyLong_Check(obj)) return int_to_u64(obj, out) || argument_error(name);
    PyRef index(PyNumber_Index(obj));
    if (!index) return argument_error(name);
    return int_to_u64(index.get(), out) || argument_error(name);
}

bool convert_u32(PyObject* obj, const char* name, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!convert_u64(obj, name, v)) return false;
    // E.g. 4294967296 is refused; this OverflowError does not go through argument_error.
    if (v >= (std::uint64_t{1} << 32)) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool convert_opt_u64(PyObject* obj, const char* name, std::optional<std::uint64_t>& out) {
    out.reset();
    if (!obj || obj == Py_None) return true;
    std::uint64_t v = 0;
    if (!convert_u64(obj, name, v)) return false;
    out = v;
    return true;
}

bool extract_re_type(PyObject* obj, const char* name, std::uint8_t& out) {
    const long v = PyLong_AsLong(obj);
    if (v == -1 && PyErr_Occurred()) return argument_error(name);
    // The conversion goes through a 32-bit C long.
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
        return false;
    }
    // So -1 or 256 fail with the same text convert_u32 uses for its range.
    if (v < 0 || v > 255) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool convert_text(PyObject* obj, const char* name, PyObject*& out) {
    // The borrowed reference stays valid only while the caller's argument vector holds the object.
    if (!PyUnicode_Check(obj)) return cannot_convert(obj, "PyString", name);
    out = obj;
    return true;
}

}  // namespace kestrane::python
