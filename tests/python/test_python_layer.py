"""The module's calling surface: every docstring word for word, the 32-bit range of
re_type, and the whitespace of coordinate files."""
import pytest

import _kestrane

K = _kestrane
SQUARE = [1.0, 0.0, 0.0, 1.0, -1.0, 0.0, 0.0, -1.0]

VISCOUS_PARAMS = ("reynolds=1.0e6, mach=0.0, ncrit=9.0, max_iterations=100, re_type=1, xstrip_upper=1.0, "
                  "xstrip_lower=1.0")
POINTS = "Returns a list of (x, y) tuples."

# name: (parameter list as written in the signature line, summary line, returns text)
DOCSTRINGS = {
    "analyze_faithful": (
        f"(coords, alpha_deg, {VISCOUS_PARAMS})",
        "Viscous (DORVO-faithful) analysis at a single operating point.",
        "Returns a dict with keys: cl, cd, cm, converged, iterations, residual,\n"
        "x_tr_upper, x_tr_lower, cd_friction, cd_pressure, alpha_deg, reynolds_eff, success, error."),
    "analyze_inviscid": (
        "(coords, alpha_deg)",
        "Inviscid panel-method analysis at a single angle of attack.",
        "Returns a dict with keys: cl, cm, cp, cp_x, success, error."),
    "analyze_faithful_batch": (
        f"(coords, alphas, {VISCOUS_PARAMS})",
        None,
        "Returns a list of dicts (same schema as analyze_faithful), one per alpha."),
    "analyze_inviscid_batch": (
        "(coords, alphas)",
        None,
        "Returns a list of dicts (same schema as analyze_inviscid), one per alpha."),
    "generate_naca4": (
        "(designation, n_points_per_side=None)",
        "Generate NACA 4-series airfoil using DORVO's exact algorithm.",
        POINTS),
    "repanel_dorvo": (
        "(coords, n_panels=160, curv_param=1.0, te_le_ratio=0.15, te_spacing_ratio=0.667)",
        "Repanel airfoil using DORVO's curvature-based algorithm.",
        POINTS),
    "deflect_flap": (
        "(coords, hinge_x_frac, deflection_deg, hinge_y_frac=0.5)",
        "Deflect a flap on an airfoil by rotating points aft of the hinge.",
        "Returns a list of (x, y) tuples with the flap applied."),
    "parse_dat_file": (
        "(path)",
        "Parse a Selig/Lednicer .dat file and return coordinate tuples.",
        "Returns a list of (x, y) tuples. Skips header lines automatically."),
    "get_bl_distribution": (
        f"(coords, alpha_deg, {VISCOUS_PARAMS})",
        "Compute boundary-layer distributions for a viscous operating point.",
        "Returns a dict with keys: x_upper, x_lower, theta_upper, theta_lower,\n"
        "delta_star_upper, delta_star_lower, h_upper, h_lower, cf_upper, cf_lower,\n"
        "ue_upper, ue_lower, x_tr_upper, x_tr_lower, converged, iterations,\n"
        "residual, success, error."),
}

BATCH_SUMMARY_START = {
    "analyze_faithful_batch": "Batch viscous analysis: solve multiple alphas in parallel",
    "analyze_inviscid_batch": "Batch inviscid analysis: solve multiple alphas in parallel",
}


@pytest.mark.parametrize("name", list(DOCSTRINGS))
def test_docstring_and_signature_line(name):
    params, summary, returns = DOCSTRINGS[name]
    fn = getattr(K, name)
    # the signature line, as the interpreter took it from the docstring
    assert fn.__text_signature__ == params
    if summary is None:
        # the batch summary: fixed start, then a few words on the worker pool naming no library
        first, blank, rest = fn.__doc__.partition("\n\n")
        assert blank and rest == returns
        start = BATCH_SUMMARY_START[name]
        assert first.startswith(start + " ") and "\n" not in first
        tail = first[len(start):]
        assert "worker" in tail and len(tail.split()) <= 12
        assert not any(lib in tail.lower() for lib in ("tbb", "openmp", "rayon", "thread building"))
    else:
        assert fn.__doc__ == f"{summary}\n\n{returns}"


@pytest.mark.parametrize(
    "value,exc,message",
    [
        (-2**31 - 1, OverflowError, "Python int too large to convert to C long"),
        (-2**40, OverflowError, "Python int too large to convert to C long"),
        (-2**31, OverflowError, "out of range integral type conversion attempted"),
        (2**31 - 1, OverflowError, "out of range integral type conversion attempted"),
        (2**31, OverflowError, "Python int too large to convert to C long"),
        (-2**70, OverflowError, "Python int too large to convert to C long"),
    ],
    ids=["below-int32", "far-below", "int32-min", "int32-max", "above-int32", "below-int64"],
)
@pytest.mark.parametrize("name", ["analyze_faithful", "analyze_faithful_batch", "get_bl_distribution"])
def test_re_type_range(name, value, exc, message):
    second = [0.0] if name == "analyze_faithful_batch" else 0.0
    with pytest.raises(exc) as info:
        getattr(K, name)(SQUARE, second, re_type=value)
    assert type(info.value) is exc
    assert str(info.value) == message


WHITESPACE = ["\t", "\x0b", "\x0c", "\r", " ", "\x85", "\xa0", "\u1680"] + [chr(c) for c in range(0x2000, 0x200B)] + [
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
# characters that look like blanks but have no White_Space property
NOT_WHITESPACE = ["\u200b", "\u180e", "\u2060", "\ufeff", "\x1c", "\x1f"]


def test_every_unicode_whitespace_separates_and_trims(tmp_path):
    # each whitespace character, alone and doubled, as separator, leading and trailing text
    lines = [f"{ws}{ws}{k}.5{ws}{k}.25{ws}\n" for k, ws in enumerate(WHITESPACE)]
    lines += [f"{k}.5{ws}{k}.25\n" for k, ws in enumerate(WHITESPACE)]
    path = tmp_path / "ws.dat"
    path.write_text("".join(lines), encoding="utf-8")
    expected = [(k + 0.5, k + 0.25) for k in range(len(WHITESPACE))] * 2
    assert K.parse_dat_file(str(path)) == expected


@pytest.mark.parametrize("ch", NOT_WHITESPACE, ids=[f"U+{ord(c):04X}" for c in NOT_WHITESPACE])
def test_other_characters_do_not_separate(tmp_path, ch):
    path = tmp_path / "nows.dat"
    # joined by the character: one field, no point; next to a number: the number is spoiled
    path.write_text(f"1.5{ch}2.5\n3.5 4.5{ch}\n{ch}5.5 6.5\n7 8\n", encoding="utf-8")
    assert K.parse_dat_file(str(path)) == [(7.0, 8.0)]


def test_whitespace_inside_a_multibyte_neighbourhood(tmp_path):
    # whitespace next to other multibyte characters is still found and the other characters stay fields
    path = tmp_path / "mixed.dat"
    path.write_text("\u00e91\u16802\n1\u1680\u00e9\u16802\n\u30001e0\u30002E0\u3000\u00fc\n", encoding="utf-8")
    assert K.parse_dat_file(str(path)) == [(1.0, 2.0)]
