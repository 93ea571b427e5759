#pragma once
// The guard every module function runs in: binding by the function's parameter
// table, the diagnostic switches read once for the whole call, conversion of
// the arguments, then the function body; any C++ exception becomes the
// internal-fault exception, so none crosses into the interpreter, except
// core::Interrupted: the work stopped at the request of a signal handler,
// whose exception the call then raises.
#include "python/param_table.hpp"
#include "python/results.hpp"

#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/runtime/diag.hpp"
#include "core/runtime/fault.hpp"
#include "core/runtime/stop_request.hpp"

namespace kestrane::python {

template <const auto& Fn>
PyObject* guarded_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    try {
        BoundArgs bound;
        if (!bind_arguments(kSpecOf<Fn>, args, nargs, kwnames, bound)) return nullptr;
        // Read here, under the interpreter lock: no other thread can change the environment meanwhile.
        // Before the conversion, whose Python code (a __float__, say) could change it.
        const core::SwitchSnapshot switches = core::read_switches();
        const core::SwitchScope scope(switches);
        typename std::remove_cvref_t<decltype(Fn)>::record_type call;
        if (!convert_arguments(Fn, bound, call)) return nullptr;
        return Fn.body(call);
    } catch (const core::Interrupted&) {
        // A stop request asked by a signal handler that raised: its exception is the call's.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const ResultObjectError& e) {
        if (PyErr_Occurred()) PyErr_Print();
        raise_internal_fault(e.what());
    } catch (const InternalFault& e) {
        raise_internal_fault(e.what());
    } catch (const std::bad_alloc&) {
        raise_internal_fault("out of memory");
    } catch (const std::exception& e) {
        raise_internal_fault(e.what());
    } catch (...) {
        raise_internal_fault("unknown internal fault");
    }
    return nullptr;
}

}  // namespace kestrane::python
