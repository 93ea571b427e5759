import math
import re

import pytest

import _kestrane

FAITHFUL_KEYS = ["cl", "cd", "cm", "converged", "iterations", "residual", "x_tr_upper", "x_tr_lower",
                 "cd_friction", "cd_pressure", "alpha_deg", "reynolds_eff", "success", "error"]
BATCH_KEYS = ["alpha_deg"] + [k for k in FAITHFUL_KEYS if k != "alpha_deg"]
BL_KEYS = ["x_upper", "x_lower", "theta_upper", "theta_lower", "delta_star_upper", "delta_star_lower",
           "h_upper", "h_lower", "cf_upper", "cf_lower", "ue_upper", "ue_lower", "x_tr_upper", "x_tr_lower",
           "converged", "iterations", "residual", "success", "error"]


@pytest.fixture(scope="module")
def polar_2412(naca2412):
    return {a: _kestrane.analyze_faithful(naca2412, a) for a in (0.0, 4.0)}


def test_faithful_result_is_physical(polar_2412):
    r0, r4 = polar_2412[0.0], polar_2412[4.0]
    for r in (r0, r4):
        assert list(r) == FAITHFUL_KEYS
        assert r["success"] is True and r["error"] is None
        assert r["converged"] is True and 1 <= r["iterations"] < 100
        assert r["residual"] <= 1e-4
        assert r["cd"] == pytest.approx(r["cd_friction"] + r["cd_pressure"], rel=1e-12)
        assert 0.0 < r["x_tr_upper"] <= 1.0 and 0.0 < r["x_tr_lower"] <= 1.0
        assert r["reynolds_eff"] == 1.0e6
    # a cambered section at Re 1e6: lift near the inviscid slope, drag of a few counts
    assert 0.15 < r0["cl"] < 0.35
    assert 0.6 < r4["cl"] < 0.8
    assert 0.004 < r0["cd"] < 0.009 and r0["cd"] < r4["cd"] < 0.012
    assert -0.08 < r4["cm"] < -0.03
    # transition moves forward on the upper surface with angle
    assert r4["x_tr_upper"] < r0["x_tr_upper"]
    assert isinstance(r4["iterations"], int) and isinstance(r4["converged"], bool)


def test_symmetric_section_at_plus_and_minus_alpha(naca0012):
    plus = _kestrane.analyze_faithful(naca0012, 3.0)
    minus = _kestrane.analyze_faithful(naca0012, -3.0)
    assert plus["converged"] and minus["converged"]
    assert plus["cl"] == pytest.approx(-minus["cl"], abs=2e-3)
    assert plus["cd"] == pytest.approx(minus["cd"], rel=2e-2)
    assert plus["x_tr_upper"] == pytest.approx(minus["x_tr_lower"], abs=1e-2)
    zero = _kestrane.analyze_faithful(naca0012, 0.0)
    assert abs(zero["cl"]) < 1e-3
    assert zero["x_tr_upper"] == pytest.approx(zero["x_tr_lower"], abs=1e-2)


def test_forced_transition_and_reynolds_type(naca0012):
    free = _kestrane.analyze_faithful(naca0012, 2.0)
    tripped = _kestrane.analyze_faithful(naca0012, 2.0, xstrip_upper=0.1, xstrip_lower=0.1)
    assert tripped["x_tr_upper"] <= 0.12 and tripped["x_tr_lower"] <= 0.12
    assert tripped["cd_friction"] > free["cd_friction"]
    assert tripped["converged"] and free["converged"]
    # a trip at the leading edge (x = 0, ahead of every station) takes effect at the first interval
    nose = _kestrane.analyze_faithful(naca0012, 2.0, xstrip_upper=0.0, xstrip_lower=0.0)
    assert nose["converged"]
    assert nose["x_tr_upper"] < 0.002 and nose["x_tr_lower"] < 0.002
    assert nose["cd_friction"] > tripped["cd_friction"]
    default = _kestrane.analyze_faithful(naca0012, 2.0, re_type=1)
    for code in (0, 4, 255):
        assert _kestrane.analyze_faithful(naca0012, 2.0, re_type=code) == default
    typed = _kestrane.analyze_faithful(naca0012, 2.0, re_type=2)
    assert typed["reynolds_eff"] == pytest.approx(1.0e6 / math.sqrt(abs(typed["cl"])), rel=1e-12)
    typed3 = _kestrane.analyze_faithful(naca0012, 2.0, re_type=3)
    assert typed3["reynolds_eff"] == pytest.approx(1.0e6 / abs(typed3["cl"]), rel=1e-12)


@pytest.mark.parametrize(
    "kwargs,error",
    [
        (dict(max_iterations=0), "max_iterations must be non-zero"),
        (dict(reynolds=-1.0), "Reynolds number must be positive"),
        (dict(reynolds=math.nan), "Reynolds number must be positive"),
        (dict(reynolds=math.inf), "Reynolds number must be positive"),
        (dict(reynolds=1.0000001e10), "Reynolds number must be at most 1e10"),
        (dict(reynolds=1e300, mach=2.0), "Reynolds number must be at most 1e10"),
        (dict(reynolds=0.0, mach=2.0), "Reynolds number must be positive"),
        (dict(mach=1.0), "Mach number must be in [0, 1)"),
        (dict(ncrit=-1.0), "Ncrit must be non-negative"),
        (dict(xstrip_upper=1.01), "xstrip_upper must be in [0, 1]"),
        (dict(xstrip_lower=math.nan), "xstrip_lower must be in [0, 1]"),
    ],
)
def test_configuration_failures(naca0012, kwargs, error):
    for fn in (_kestrane.analyze_faithful, _kestrane.get_bl_distribution):
        assert list(fn(naca0012, 1.0, **kwargs).items()) == [("success", False), ("error", error)]


def test_reynolds_numbers_up_to_the_bound_solve_and_beyond_fail():
    coords = [v for p in _kestrane.repanel_dorvo([v for p in _kestrane.generate_naca4(12) for v in p]) for v in p]
    # Up to the bound the iteration converges; drag falls and transition moves forward as Re grows.
    runs = [_kestrane.analyze_faithful(coords, 2.0, reynolds=re) for re in (1e8, 1e9, 1e10)]
    for r in runs:
        assert r["success"] and r["converged"]
        assert 0.2 < r["cl"] < 0.26 and 0.002 < r["cd"] < 0.006
    assert runs[0]["cd"] > runs[1]["cd"] > runs[2]["cd"]
    assert runs[0]["x_tr_upper"] > runs[1]["x_tr_upper"] > runs[2]["x_tr_upper"]
    # Beyond it every angle of a batch is a failure entry carrying the configured Reynolds number.
    for re, error in ((math.inf, "Reynolds number must be positive"), (1e300, "Reynolds number must be at most 1e10")):
        for r in _kestrane.analyze_faithful_batch(coords, [0.0, 2.0], reynolds=re):
            assert (r["success"], r["error"], r["reynolds_eff"], r["iterations"]) == (False, error, re, 0)
    # An angle that is not a number still runs, and its NaN reaches the first pass's
    # residual: the iteration ends there with a failure that says so, never with NaN
    # forces reported as a success (the batch's failure entry has all fourteen keys).
    broke = "Viscous iteration broke down: pass 1 gave a non-finite residual"
    for fn in (_kestrane.analyze_faithful, _kestrane.get_bl_distribution):
        assert fn(coords, math.nan, max_iterations=2) == {"success": False, "error": broke}
    odd, fine = _kestrane.analyze_faithful_batch(coords, [math.nan, 2.0], max_iterations=30)
    assert len(odd) == 14 and (odd["success"], odd["error"], odd["cl"], odd["iterations"]) == (False, broke, 0.0, 0)
    assert math.isnan(odd["alpha_deg"]) and odd["reynolds_eff"] == 1e6
    assert fine["success"] is True and fine["converged"]


def test_coordinate_and_geometry_failures():
    # a diamond closed on its trailing edge by a base: the open four-point contour
    square = [1.0, 0.0, 0.0, 1.0, -1.0, 0.0, 0.0, -1.0, 1.0, 0.0]
    assert _kestrane.analyze_faithful([0.0] * 5, 0.0) == {
        "success": False, "error": "Invalid coordinates: need at least 3 points (6 values)"}
    assert _kestrane.get_bl_distribution([0.0] * 5, 0.0) == {"success": False, "error": "Invalid coordinates"}
    assert _kestrane.analyze_faithful([0, 0, 0, 0, 1, 1], 0.0)["error"].startswith("Geometry error: Degenerate")
    few = _kestrane.analyze_faithful(square, 0.0)
    assert few == {"success": False, "error": "inviscid solver error: Insufficient points: need at least 10, got 4"}


@pytest.mark.parametrize("mach,alpha", [(0.1, 3.0), (0.3, 3.0), (0.5, 2.0)])
def test_compressible_runs_converge(naca2412, mach, alpha):
    low = _kestrane.analyze_faithful(naca2412, alpha)
    r = _kestrane.analyze_faithful(naca2412, alpha, mach=mach)
    assert r["converged"] and r["iterations"] < 30
    # Mach enters only the boundary-layer closures: the forces stay close to the incompressible ones
    assert r["cl"] == pytest.approx(low["cl"], rel=0.02)
    assert r["cd"] == pytest.approx(low["cd"], rel=0.1)


def test_max_iterations_one(naca0012):
    r = _kestrane.analyze_faithful(naca0012, 2.0, max_iterations=1)
    assert r["success"] is True and r["iterations"] == 1
    assert r["converged"] is (r["residual"] <= 1e-4)


def test_bl_distribution_agrees_with_analysis(naca2412):
    bl = _kestrane.get_bl_distribution(naca2412, 4.0)
    r = _kestrane.analyze_faithful(naca2412, 4.0)
    assert list(bl) == BL_KEYS
    for key in ("x_tr_upper", "x_tr_lower", "iterations", "residual", "converged"):
        assert bl[key] == r[key]
    for side in ("upper", "lower"):
        n = len(bl[f"x_{side}"])
        assert n > 20
        for name in ("theta", "delta_star", "h", "cf", "ue"):
            assert len(bl[f"{name}_{side}"]) == n
        # from the stagnation point to the trailing edge
        assert bl[f"x_{side}"][0] < 0.01
        assert bl[f"x_{side}"][-1] == pytest.approx(1.0, abs=1e-6)
        theta = bl[f"theta_{side}"]
        assert theta[-1] > theta[5] > 0
        assert all(h >= 1.0 for h in bl[f"h_{side}"][1:])


def test_bl_distributions_are_finite_from_the_stagnation_point_on():
    # the stagnation entries are the station's own values, not floor artefacts
    # of its station record (cf of order 1e15, theta 1e-12, ue 1e-9)
    lists = ("x", "theta", "delta_star", "h", "cf", "ue")
    for designation, alphas in ((12, (0.0, 5.0)), (2412, (-2.0, 4.0, 8.0)), (4415, (2.0,))):
        coords = [v for p in _kestrane.generate_naca4(designation) for v in p]
        for alpha in alphas:
            bl = _kestrane.get_bl_distribution(coords, alpha)
            for side in ("upper", "lower"):
                where = (designation, alpha, side)
                for name in lists:
                    assert all(math.isfinite(v) for v in bl[f"{name}_{side}"]), where + (name,)
                assert abs(bl[f"cf_{side}"][0]) < 1.0, where
                assert bl[f"ue_{side}"][0] == 0.0, where
                assert 0.0 <= bl[f"theta_{side}"][0] < bl[f"theta_{side}"][1], where
                assert 0.0 <= bl[f"delta_star_{side}"][0] < bl[f"delta_star_{side}"][1], where


def test_transition_report_at_the_trailing_edge(naca2412):
    # With ncrit 1e6 no natural transition occurs: free transition ends in the
    # forcing at the trailing-edge station, which is no transition (1.0) even
    # after the stagnation-point move has shifted the stations' xi. Forced
    # transitions in the last two surface intervals are real ones.
    x = _kestrane.get_bl_distribution(naca2412, 4.0, ncrit=1e6, max_iterations=5)["x_lower"]
    strips = ((x[-2] + x[-1]) / 2, (x[-3] + x[-2]) / 2)
    for iterations in (5, 20):
        free = _kestrane.analyze_faithful(naca2412, 4.0, ncrit=1e6, max_iterations=iterations)
        assert not free["converged"]
        assert (free["x_tr_upper"], free["x_tr_lower"]) == (1.0, 1.0), iterations
        for strip in strips:
            r = _kestrane.analyze_faithful(naca2412, 4.0, ncrit=1e6, max_iterations=iterations, xstrip_lower=strip)
            assert r["x_tr_lower"] == pytest.approx(strip, abs=5e-4), (iterations, strip)
            assert r["x_tr_upper"] == 1.0


def test_faithful_batch_matches_single_calls(naca0012):
    alphas = [4.0, -2.0, 0.0]
    results = _kestrane.analyze_faithful_batch(naca0012, alphas, reynolds=2.0e6)
    assert len(results) == 3
    for alpha, got in zip(alphas, results):
        assert list(got) == BATCH_KEYS
        single = _kestrane.analyze_faithful(naca0012, alpha, reynolds=2.0e6)
        assert got == {k: single[k] for k in BATCH_KEYS}


def failure_entry(alpha, reynolds, error):
    """A batch entry of an angle that was not solved: zero forces and counts, no convergence, transition
    at the trailing edge, the configured Reynolds number."""
    zeros = {k: 0.0 for k in ("cl", "cd", "cm", "residual", "cd_friction", "cd_pressure")}
    fields = dict(zeros, alpha_deg=alpha, converged=False, iterations=0, x_tr_upper=1.0, x_tr_lower=1.0,
                  reynolds_eff=reynolds, success=False, error=error)
    return [(k, fields[k]) for k in BATCH_KEYS]


@pytest.mark.parametrize("coords,kwargs,error", [
    ([0.0] * 5, {}, "Invalid coordinates"),
    ([0, 0, 0, 0, 1, 1], {}, "Geometry error: Degenerate panel at index 0 (zero length)"),
    (None, {"mach": 1.5}, "Mach number must be in [0, 1)"),  # found by the solve on a worker thread
    (None, {"reynolds": 1e300}, "Reynolds number must be at most 1e10"),
])
def test_faithful_batch_failure_entries_hold_every_field(naca0012, coords, kwargs, error):
    coords = naca0012 if coords is None else coords
    kwargs = dict({"reynolds": 3.0e6}, **kwargs)
    results = _kestrane.analyze_faithful_batch(coords, [-1.5, 2.0], **kwargs)
    for alpha, r in zip([-1.5, 2.0], results):
        want = failure_entry(alpha, kwargs["reynolds"], error)
        assert list(r.items()) == want
        assert [type(v) for v in r.values()] == [type(v) for _, v in want]


def test_faithful_batch_failures():
    assert _kestrane.analyze_faithful_batch([0.0] * 5, []) == []
    results = _kestrane.analyze_faithful_batch([0.0] * 5, [0.0, 2.0], reynolds=3.0e6)
    assert [r["alpha_deg"] for r in results] == [0.0, 2.0]
    for r in results:
        assert list(r) == BATCH_KEYS
        assert (r["cl"], r["converged"], r["iterations"], r["x_tr_upper"], r["reynolds_eff"], r["success"],
                r["error"]) == (0.0, False, 0, 1.0, 3.0e6, False, "Invalid coordinates")
    geo = _kestrane.analyze_faithful_batch([0, 0, 0, 0, 1, 1], [1.5])
    assert geo[0]["error"].startswith("Geometry error: ") and geo[0]["alpha_deg"] == 1.5
    cfg = _kestrane.analyze_faithful_batch([v for p in _kestrane.generate_naca4(12) for v in p], [1.0], mach=1.5)
    assert cfg[0]["error"] == "Mach number must be in [0, 1)" and cfg[0]["reynolds_eff"] == 1.0e6


SMALL_PANEL_ERROR = (r"^Panel \d+ is too short for the viscous analysis \([0-9.e+-]+ long; the stagnation point needs "
                     r"panels longer than 2e-07\): contours are taken at unit chord, scale this one up$")


def scaled(points, chord, shift=0.0):
    return [v for x, y in points for v in (x * chord + shift, y * chord - shift)]


# The viscous path needs every panel longer than the stagnation point's clamp of 1e-7 on
# both sides: below that chord (about 1.1e-4 for the 245 points of a default section, whose
# shortest panel is 1.9e-3 of its chord) it refuses, near the origin and far from it.
@pytest.mark.parametrize("section, chord, shift", [(2412, 1e-4, 0.0), (2412, 1e-4, 1e6), (12, 1e-5, 0.0),
                                                    (12, 1e-9, 1e3), (4412, 1e-6, 0.0)])
def test_contours_too_small_for_the_stagnation_point_are_refused(section, chord, shift):
    coords = scaled(_kestrane.generate_naca4(section), chord, shift)
    for fn in (_kestrane.analyze_faithful, _kestrane.get_bl_distribution):
        result = fn(coords, 4.0, max_iterations=20)
        assert list(result) == ["success", "error"] and result["success"] is False
        assert re.match(SMALL_PANEL_ERROR, result["error"]), result["error"]
    for r in _kestrane.analyze_faithful_batch(coords, [0.0, 4.0], max_iterations=20):
        assert r["success"] is False and re.match(SMALL_PANEL_ERROR, r["error"]) and r["iterations"] == 0


def test_the_panel_rule_is_what_limits_the_scale():
    points = _kestrane.generate_naca4(2412)
    # just above the limit the section solves, near the origin and away from it
    for shift in (0.0, 1e3):
        small = _kestrane.analyze_faithful(scaled(points, 1.2e-4, shift), 4.0, max_iterations=30)
        assert small["success"] and small["converged"], (shift, small)
    # at unit chord one panel of 1.5e-7 (a point put next to the leading edge) is refused,
    # naming that panel
    le = min(range(len(points)), key=lambda i: points[i][0])
    (x0, y0), (x1, y1) = points[le - 1], points[le]
    t = 1.5e-7 / math.hypot(x1 - x0, y1 - y0)
    crowded = points[:le] + [(x1 + t * (x0 - x1), y1 + t * (y0 - y1))] + points[le:]
    result = _kestrane.analyze_faithful([v for p in crowded for v in p], 4.0)
    assert result["success"] is False and result["error"].startswith(f"Panel {le} is too short"), result
