import math

import pytest

import _kestrane


@pytest.mark.parametrize("re_type", [2, 3])
def test_lift_dependent_reynolds_matches_a_fixed_solve_at_the_reported_value(naca2412, re_type, stagnation_move):
    # Dividing by the lift only scales the Reynolds number: the converged
    # result is the fixed-Reynolds solution at the value it reports.
    scaled = _kestrane.analyze_faithful(naca2412, 3.0, re_type=re_type)
    assert scaled["converged"]
    root = math.sqrt(abs(scaled["cl"])) if re_type == 2 else abs(scaled["cl"])
    assert scaled["reynolds_eff"] == 1.0e6 / root
    fixed = _kestrane.analyze_faithful(naca2412, 3.0, reynolds=scaled["reynolds_eff"])
    assert fixed["converged"] and fixed["reynolds_eff"] == scaled["reynolds_eff"]
    assert scaled["cl"] == pytest.approx(fixed["cl"], abs=1e-7)
    assert scaled["cd"] == pytest.approx(fixed["cd"], rel=1e-6)
    assert scaled["cm"] == pytest.approx(fixed["cm"], abs=1e-7)
    assert scaled["x_tr_upper"] == pytest.approx(fixed["x_tr_upper"], abs=1e-6)
    assert scaled["x_tr_lower"] == pytest.approx(fixed["x_tr_lower"], abs=1e-6)


@pytest.mark.parametrize("re_type, alpha", [(3, 0.0), (3, 1e-4)])
def test_lift_dependent_reynolds_past_the_bound_is_a_failure(re_type, alpha, stagnation_move):
    # Near zero lift Re/|cl| runs past the 1e10 that a configured Reynolds
    # number may not exceed; the solve fails with that text instead of
    # reporting a result computed there.
    naca0012 = [v for p in _kestrane.generate_naca4(12) for v in p]
    r = _kestrane.analyze_faithful(naca0012, alpha, re_type=re_type)
    assert r["success"] is False
    assert r["error"].startswith("Effective Reynolds number ")
    assert r["error"].endswith(" is above 1e10: the lift is too close to 0 for a Reynolds number that varies with it")
    assert _kestrane.get_bl_distribution(naca0012, alpha, re_type=re_type)["error"] == r["error"]
    batch = _kestrane.analyze_faithful_batch(naca0012, [alpha, 2.0], re_type=re_type)
    assert batch[0]["success"] is False and batch[0]["error"] == r["error"]
    assert batch[0]["reynolds_eff"] == 1.0e6
    assert batch[1]["success"] and batch[1]["converged"]
    assert batch[1]["reynolds_eff"] < 1e10
