// Module initialisation: interpreter identity, the cached module, and the
// registration of the nine functions of signatures.hpp with their docstrings.
#include <atomic>
#include <cstdint>

#include "python/entry.hpp"
#include "python/signatures.hpp"

namespace kestrane::python {
namespace {

// The interpreter that first imported the module (-1: none yet), and the module itself.
std::atomic<std::int64_t> g_owner{-1};
PyObject* g_module = nullptr;

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

// The method record of a function, its docstring made from its table.
template <const auto& Fn>
PyMethodDef method() {
    return {Fn.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_entry<Fn>)), kFlags,
            kDocstringOf<Fn>.data()};
}

// Registration order.
PyMethodDef kMethods[] = {
    method<kAnalyzeFaithful>(), method<kAnalyzeInviscid>(), method<kAnalyzeFaithfulBatch>(),
    method<kAnalyzeInviscidBatch>(), method<kGenerateNaca4>(), method<kRepanelDorvo>(),
    method<kDeflectFlap>(), method<kParseDatFile>(), method<kGetBlDistribution>(),
};

PyModuleDef kModuleDef = {PyModuleDef_HEAD_INIT, "_kestrane", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Adds the nine functions to a fresh module, each also appended to __all__.
int kestrane_module_init(PyObject* module) {
    PyRef module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& def : kMethods) {
        PyRef fn(PyCMethod_New(&def, module, module_name.get(), nullptr));
        if (!fn) return -1;
        PyRef name(PyObject_GetAttrString(fn.get(), "__name__"));
        if (!name) return -1;
        PyObject* all = PyObject_GetAttrString(module, "__all__");  // new reference or nullptr
        PyRef all_ref(all);
        if (!all) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            all_ref = PyRef(PyList_New(0));
            if (!all_ref || PyObject_SetAttrString(module, "__all__", all_ref.get()) < 0) return -1;
        }
        if (PyList_Append(all_ref.get(), name.get()) < 0) return -1;
        if (PyObject_SetAttr(module, name.get(), fn.get()) < 0) return -1;
    }
    return 0;
}

}  // namespace kestrane::python

PyMODINIT_FUNC PyInit__kestrane(void) {
    using namespace kestrane::python;
    PyInterpreterState* interp = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interp);
    if (id == -1) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    std::int64_t expected = -1;
    if (!g_owner.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "_kestrane does not support sub-interpreters: it is already loaded in another interpreter");
        return nullptr;
    }
    if (g_module) {
        Py_INCREF(g_module);
        return g_module;
    }
    PyRef module(PyModule_Create2(&kModuleDef, 1013));
    if (!module) return nullptr;
    if (kestrane_module_init(module.get()) < 0) return nullptr;
    g_module = module.release();
    Py_INCREF(g_module);
    return g_module;
}
