// The viscous analyses: analyze_faithful, analyze_faithful_batch and get_bl_distribution.
#include "python/results.hpp"
#include "python/signatures.hpp"
#include "python/viscous_args.hpp"

namespace kestrane::python {

PyObject* not_yet_available(const char* name) {
    PyErr_Format(PyExc_NotImplementedError, "%s() is not available yet in this build of _kestrane", name);
    return nullptr;
}

PyObject* analyze_faithful(const BoundArgs& args) {
    ViscousArgs v;
    if (!convert_viscous_args(args, false, v)) return nullptr;
    return not_yet_available("analyze_faithful");
}

PyObject* analyze_faithful_batch(const BoundArgs& args) {
    ViscousArgs v;
    if (!convert_viscous_args(args, true, v)) return nullptr;
    return not_yet_available("analyze_faithful_batch");
}

PyObject* get_bl_distribution(const BoundArgs& args) {
    ViscousArgs v;
    if (!convert_viscous_args(args, false, v)) return nullptr;
    return not_yet_available("get_bl_distribution");
}

}  // namespace kestrane::python
