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
