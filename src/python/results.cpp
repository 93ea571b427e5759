/*
 * Builds the Python objects that the module's function bodies return. Every allocation goes
 * through made(), so a failed interpreter call becomes a thrown ResultObjectError instead of a
 * nullptr, and builders can be chained without checks while PyRef releases whatever was already
 * built. Scalar builders feed the list, tuple and dictionary builders, and failure_dict and
 * finish_success give each result dict its closing success and error keys. The internal-fault
 * exception type is made on first use and kept for the life of the process.
 */
#include "python/results.hpp"

#include "core/runtime/stop_request.hpp"

namespace kestrane::python {

// Every builder here funnels through this, so a nullptr result never reaches a PyRef or a list
// slot.
PyRef made(PyObject* obj) {
    if (!obj) throw ResultObjectError{};
    return PyRef(obj);
}

PyRef py_float(double v) { return made(PyFloat_FromDouble(v)); }
PyRef py_bool(bool v) { return made(PyBool_FromLong(v ? 1 : 0)); }
PyRef py_int(std::uint64_t v) { return made(PyLong_FromUnsignedLongLong(v)); }
PyRef py_str(const std::string& text) {
    return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

PyRef py_optional_str(const std::optional<std::string>& text) {
    if (text) return py_str(*text);
    return PyRef(Py_NewRef(Py_None));
}

PyRef float_list(const std::vector<double>& values) {
    PyRef list = made(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // PyList_SET_ITEM steals the reference, so release() hands the float to the list; if a
        // later py_float throws, the slots not yet filled are still NULL when the list is dropped.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), py_float(values[i]).release());
    }
    return list;
}

PyRef points_to_tuples(const core::PointList& points) {
    // Long lists run the signal handlers between blocks of points; one that raises ends the call.
    constexpr std::size_t kPollMask = (std::size_t{1} << 16) - 1;
    PyRef list = made(PyList_New(static_cast<Py_ssize_t>(points.size())));
    for (std::size_t i = 0; i < points.size(); ++i) {
        // With a mask of 65535 the check runs at i = 65535, 131071, and so on, once every 65536
        // points, so lists shorter than 65536 points never poll.
        if ((i & kPollMask) == kPollMask && PyErr_CheckSignals() != 0) throw core::Interrupted{};
        PyRef x = py_float(points[i].x);
        PyRef y = py_float(points[i].y);
        // PyTuple_Pack takes its own references to x and y, so when their PyRefs drop at the end
        // of the iteration the tuple is left as the floats' only owner.
        PyRef t = made(PyTuple_Pack(2, x.get(), y.get()));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t.release());
    }
    return list;
}

std::size_t python_point_bytes() {
    // Rounds up to a multiple of 16, e.g. 24 bytes gives (24 + 15) / 16 * 16 = 32.
    auto block = [](Py_ssize_t bytes) { return (static_cast<std::size_t>(bytes) + 15) / 16 * 16; };
    // A tuple is tracked by the cyclic collector, so two pointers of header sit in front of it;
    // floats are not tracked and get no header.
    const Py_ssize_t gc_header = 2 * static_cast<Py_ssize_t>(sizeof(void*));
    const std::size_t tuple = block(gc_header + PyTuple_Type.tp_basicsize + 2 * PyTuple_Type.tp_itemsize);
    // If a float's tp_basicsize were 24, each float would count as 32 bytes, and a point as 8 +
    // tuple + 64 on a 64-bit build.
    return sizeof(PyObject*) + tuple + 2 * block(PyFloat_Type.tp_basicsize);
}

std::size_t python_float_bytes() {
    return sizeof(PyObject*) + (static_cast<std::size_t>(PyFloat_Type.tp_basicsize) + 15) / 16 * 16;
}

DictBuilder::DictBuilder() : dict_(made(PyDict_New())) {}

DictBuilder& DictBuilder::set(const char* key, PyRef value) {
    // PyDict_SetItemString takes its own reference, so `value` is dropped when set returns and the
    // dict keeps the only one.
    if (PyDict_SetItemString(dict_.get(), key, value.get()) < 0) throw ResultObjectError{};
    return *this;
}

PyObject* failure_dict(const std::string& error) {
    DictBuilder d;
    d.set("success", py_bool(false)).set("error", py_str(error));
    // release() hands the dict to the caller as a new reference, the form the bodies return.
    return d.release();
}

DictBuilder& finish_success(DictBuilder& d) {
    // py_optional_str with nullopt yields a new reference to None.
    return d.set("success", py_bool(true)).set("error", py_optional_str(std::nullopt));
}

PyObject* internal_fault_type() {
    // Process-wide, made once under the interpreter lock and never released.
    static PyObject* type = nullptr;
    if (!type) {
        // On failure `type` stays nullptr and the next call tries again.
        type = PyErr_NewExceptionWithDoc("_kestrane.InternalFault",
                                         "An internal fault of the analysis code; the call was abandoned.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

void raise_internal_fault(const char* text) {
    // Clearing first lets the fault replace any pending error; if the type cannot be made, the
    // error from that attempt is the one left set.
    PyErr_Clear();
    PyObject* type = internal_fault_type();
    if (!type) return;  // the interpreter's own error stays set
    PyErr_SetString(type, text);
}

core::PointList coords_to_points(const std::vector<double>& values) {
    core::PointList points;
    points.reserve(values.size() / 2);
    // The condition 2k + 1 < size drops a trailing odd value, e.g. 5 values give 2 points.
    for (std::size_t k = 0; 2 * k + 1 < values.size(); ++k) points.push_back({values[2 * k], values[2 * k + 1]});
    return points;
}

}  // namespace kestrane::python
