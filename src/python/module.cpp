// Module initialisation: interpreter identity, the cached module, and the
// registration of the nine functions with their docstrings.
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

#define KESTRANE_METHOD(fn, signature, doc) \
    {#fn, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_entry<signature, fn>)), kFlags, doc}

PyMethodDef kMethods[] = {
    KESTRANE_METHOD(analyze_faithful, kAnalyzeFaithfulSpec,
                    "analyze_faithful(coords, alpha_deg, reynolds=1.0e6, mach=0.0, ncrit=9.0, max_iterations=100, "
                    "re_type=1, xstrip_upper=1.0, xstrip_lower=1.0)\n--\n\n"
                    "Viscous (DORVO-faithful) analysis at a single operating point.\n\n"
                    "Returns a dict with keys: cl, cd, cm, converged, iterations, residual,\n"
                    "x_tr_upper, x_tr_lower, cd_friction, cd_pressure, alpha_deg, reynolds_eff, success, error."),
    KESTRANE_METHOD(analyze_inviscid, kAnalyzeInviscidSpec,
                    "analyze_inviscid(coords, alpha_deg)\n--\n\n"
                    "Inviscid panel-method analysis at a single angle of attack.\n\n"
                    "Returns a dict with keys: cl, cm, cp, cp_x, success, error."),
    KESTRANE_METHOD(analyze_faithful_batch, kAnalyzeFaithfulBatchSpec,
                    "analyze_faithful_batch(coords, alphas, reynolds=1.0e6, mach=0.0, ncrit=9.0, "
                    "max_iterations=100, re_type=1, xstrip_upper=1.0, xstrip_lower=1.0)\n--\n\n"
                    "Batch viscous analysis: solve multiple alphas in parallel on the module's worker thread pool.\n\n"
                    "Returns a list of dicts (same schema as analyze_faithful), one per alpha."),
    KESTRANE_METHOD(analyze_inviscid_batch, kAnalyzeInviscidBatchSpec,
                    "analyze_inviscid_batch(coords, alphas)\n--\n\n"
                    "Batch inviscid analysis: solve multiple alphas in parallel on the module's worker thread "
                    "pool.\n\n"
                    "Returns a list of dicts (same schema as analyze_inviscid), one per alpha."),
    KESTRANE_METHOD(generate_naca4, kGenerateNaca4Spec,
                    "generate_naca4(designation, n_points_per_side=None)\n--\n\n"
                    "Generate NACA 4-series airfoil using DORVO's exact algorithm.\n\n"
                    "Returns a list of (x, y) tuples."),
    KESTRANE_METHOD(repanel_dorvo, kRepanelDorvoSpec,
                    "repanel_dorvo(coords, n_panels=160, curv_param=1.0, te_le_ratio=0.15, "
                    "te_spacing_ratio=0.667)\n--\n\n"
                    "Repanel airfoil using DORVO's curvature-based algorithm.\n\n"
                    "Returns a list of (x, y) tuples."),
    KESTRANE_METHOD(deflect_flap, kDeflectFlapSpec,
                    "deflect_flap(coords, hinge_x_frac, deflection_deg, hinge_y_frac=0.5)\n--\n\n"
                    "Deflect a flap on an airfoil by rotating points aft of the hinge.\n\n"
                    "Returns a list of (x, y) tuples with the flap applied."),
    KESTRANE_METHOD(parse_dat_file, kParseDatFileSpec,
                    "parse_dat_file(path)\n--\n\n"
                    "Parse a Selig/Lednicer .dat file and return coordinate tuples.\n\n"
                    "Returns a list of (x, y) tuples. Skips header lines automatically."),
    KESTRANE_METHOD(get_bl_distribution, kGetBlDistributionSpec,
                    "get_bl_distribution(coords, alpha_deg, reynolds=1.0e6, mach=0.0, ncrit=9.0, "
                    "max_iterations=100, re_type=1, xstrip_upper=1.0, xstrip_lower=1.0)\n--\n\n"
                    "Compute boundary-layer distributions for a viscous operating point.\n\n"
                    "Returns a dict with keys: x_upper, x_lower, theta_upper, theta_lower,\n"
                    "delta_star_upper, delta_star_lower, h_upper, h_lower, cf_upper, cf_lower,\n"
                    "ue_upper, ue_lower, x_tr_upper, x_tr_lower, converged, iterations,\n"
                    "residual, success, error."),
};

#undef KESTRANE_METHOD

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
