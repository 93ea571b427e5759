import importlib
import inspect
import math
import shutil
import subprocess
import sys
import textwrap

import pytest

import _kestrane
from conftest import run_child

NAMES = [
    "analyze_faithful",
    "analyze_inviscid",
    "analyze_faithful_batch",
    "analyze_inviscid_batch",
    "generate_naca4",
    "repanel_dorvo",
    "deflect_flap",
    "parse_dat_file",
    "get_bl_distribution",
]

VISCOUS = "reynolds=1000000.0, mach=0.0, ncrit=9.0, max_iterations=100, re_type=1, xstrip_upper=1.0, xstrip_lower=1.0"

SIGNATURES = {
    "analyze_faithful": f"(coords, alpha_deg, {VISCOUS})",
    "analyze_inviscid": "(coords, alpha_deg)",
    "analyze_faithful_batch": f"(coords, alphas, {VISCOUS})",
    "analyze_inviscid_batch": "(coords, alphas)",
    "generate_naca4": "(designation, n_points_per_side=None)",
    "repanel_dorvo": "(coords, n_panels=160, curv_param=1.0, te_le_ratio=0.15, te_spacing_ratio=0.667)",
    "deflect_flap": "(coords, hinge_x_frac, deflection_deg, hinge_y_frac=0.5)",
    "parse_dat_file": "(path)",
    "get_bl_distribution": f"(coords, alpha_deg, {VISCOUS})",
}

SUMMARIES = {
    "analyze_faithful": "Viscous (DORVO-faithful) analysis at a single operating point.",
    "analyze_inviscid": "Inviscid panel-method analysis at a single angle of attack.",
    "analyze_faithful_batch": "Batch viscous analysis: solve multiple alphas in parallel",
    "analyze_inviscid_batch": "Batch inviscid analysis: solve multiple alphas in parallel",
    "generate_naca4": "Generate NACA 4-series airfoil using DORVO's exact algorithm.",
    "repanel_dorvo": "Repanel airfoil using DORVO's curvature-based algorithm.",
    "deflect_flap": "Deflect a flap on an airfoil by rotating points aft of the hinge.",
    "parse_dat_file": "Parse a Selig/Lednicer .dat file and return coordinate tuples.",
    "get_bl_distribution": "Compute boundary-layer distributions for a viscous operating point.",
}


def test_module_surface():
    assert _kestrane.__all__ == NAMES
    assert _kestrane.__doc__ == ""
    for name in NAMES:
        fn = getattr(_kestrane, name)
        assert fn.__name__ == name
        assert fn.__module__ == "_kestrane"
        assert fn.__self__ is _kestrane
        assert str(inspect.signature(fn)) == SIGNATURES[name]
        assert fn.__doc__.startswith(SUMMARIES[name])



@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_initialisation_function_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", _kestrane.__file__], capture_output=True, text=True,
                             check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] == ["PyInit__kestrane"]


def test_docstring_returns_text():
    assert _kestrane.analyze_inviscid.__doc__ == (
        "Inviscid panel-method analysis at a single angle of attack.\n\n"
        "Returns a dict with keys: cl, cm, cp, cp_x, success, error."
    )
    assert _kestrane.analyze_faithful.__text_signature__.startswith("(coords, alpha_deg, reynolds=1.0e6,")
    assert "worker" in _kestrane.analyze_faithful_batch.__doc__.splitlines()[0]


def test_reimport_returns_same_module():
    first = sys.modules["_kestrane"]
    del sys.modules["_kestrane"]
    try:
        again = importlib.import_module("_kestrane")
        assert again is first
        assert again.__all__ is first.__all__
    finally:
        sys.modules["_kestrane"] = first


def test_subinterpreter_import_fails(tmp_path):
    _testcapi = pytest.importorskip("_testcapi")
    out = tmp_path / "result.txt"
    code = textwrap.dedent(
        f"""
        import sys
        sys.path[:] = {sys.path!r}
        try:
            import _kestrane
            msg = "imported"
        except ImportError as e:
            msg = "ImportError: " + str(e)
        with open({str(out)!r}, "w") as f:
            f.write(msg)
        """
    )
    assert _testcapi.run_in_subinterp(code) == 0
    text = out.read_text()
    assert text.startswith("ImportError: ")
    assert "sub-interpreter" in text


# Out of memory while building a result is the one internal fault a caller can
# still reach (an address-space limit just above what the process holds): a flap
# on a contour of a million points, which no size guard refuses (generate_naca4 of
# as many points is refused before it allocates).
FAULT_UNDER_LIMIT = """
import os, resource, sys
import _kestrane as K
coords = [v for p in K.generate_naca4(12) for v in p]
big = [v for p in K.generate_naca4(12, 500000) for v in p]
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print("skip")  # sanitizer builds reserve terabytes of address space
    sys.exit()
resource.setrlimit(resource.RLIMIT_AS, (vm + (32 << 20), resource.RLIM_INFINITY))
try:
    K.deflect_flap(big, 0.7, 10.0)
    print("no fault")
except Exception as e:
    print("Exception", type(e).__name__)
except BaseException as e:
    fault = type(e)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(fault.__name__, isinstance(e.args[0], str), hasattr(K, fault.__name__),
          K.analyze_inviscid(coords, 0.0)["success"])
"""


def test_internal_fault_is_base_exception_and_module_recovers():
    out = run_child(FAULT_UNDER_LIMIT)
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    # derived from BaseException only, with a text, not a module attribute; the next call works
    assert out.split()[1:] == ["True", "False", "True"], out


@pytest.mark.parametrize("coords_index, value", [(10, math.nan), (11, math.inf), (0, -math.inf)])
def test_coordinates_that_are_not_numbers_are_failures_not_faults(naca0012, coords_index, value):
    coords = list(naca0012)
    coords[coords_index] = value
    point = coords_index // 2
    shown = {math.inf: "inf", -math.inf: "-inf"}.get(value, "NaN")
    x, y = (shown, repr(coords[2 * point + 1])) if coords_index % 2 == 0 else (repr(coords[2 * point]), shown)
    text = f"Geometry error: Coordinates must be finite numbers: point {point} is ({x}, {y})"
    for call in (lambda: _kestrane.analyze_inviscid(coords, 2.0), lambda: _kestrane.analyze_faithful(coords, 2.0),
                 lambda: _kestrane.get_bl_distribution(coords, 2.0)):
        assert call() == {"success": False, "error": text}
    (entry,) = _kestrane.analyze_faithful_batch(coords, [2.0])
    assert (entry["success"], entry["error"]) == (False, text)


@pytest.mark.parametrize("name", ["analyze_faithful", "analyze_faithful_batch", "get_bl_distribution",
                                  "analyze_inviscid_batch"])
def test_analyses_report_missing_arguments(name, naca0012):
    fn = getattr(_kestrane, name)
    with pytest.raises(TypeError, match=r"missing 2 required positional arguments: 'coords' and 'alpha"):
        fn()
