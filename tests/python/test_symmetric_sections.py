"""A symmetric section at 0 degrees has its stagnation point on the leading-edge point of the contour.

The solution there must be the symmetric one, reached like its neighbours, and the results of a mirror
pair of angles must mirror each other.
"""
import pytest

import _kestrane

from conftest import flat

# (section, Reynolds number): thin to thick, laminar to turbulent over much of the chord.
ZERO_DEGREE_CASES = [(6, 3e5), (9, 1e6), (12, 3e5), (12, 1e6), (15, 9e6), (18, 3e6), (21, 1e6)]


@pytest.mark.parametrize("section, reynolds", ZERO_DEGREE_CASES)
def test_zero_degrees_converges_to_the_symmetric_solution_between_its_neighbours(section, reynolds):
    coords = flat(_kestrane.generate_naca4(section))
    below, zero, above = _kestrane.analyze_faithful_batch(coords, [-0.01, 0.0, 0.01], reynolds=reynolds)
    assert below["converged"] and above["converged"]
    assert zero["converged"], zero
    assert zero["iterations"] <= max(below["iterations"], above["iterations"]) + 5
    assert abs(zero["cl"]) < 1e-6 and abs(zero["cm"]) < 1e-6
    assert zero["x_tr_upper"] == pytest.approx(zero["x_tr_lower"], abs=1e-5)
    for side in (below, above):
        assert zero["cd"] == pytest.approx(side["cd"], rel=5e-3)


@pytest.mark.parametrize("section, reynolds", [(12, 1e6), (9, 3e5), (21, 3e6)])
def test_a_mirror_pair_of_angles_gives_mirror_results(section, reynolds):
    coords = flat(_kestrane.generate_naca4(section))
    angles = [0.0, 0.01, 0.5, 2.0, 4.0]
    plus = _kestrane.analyze_faithful_batch(coords, angles, reynolds=reynolds)
    minus = _kestrane.analyze_faithful_batch(coords, [-a for a in angles], reynolds=reynolds)
    for a, p, m in zip(angles, plus, minus):
        assert p["converged"] and m["converged"], a
        # agreement to what the convergence tolerance leaves
        assert p["cl"] == pytest.approx(-m["cl"], abs=1e-4), a
        assert p["cm"] == pytest.approx(-m["cm"], abs=1e-4), a
        assert p["cd"] == pytest.approx(m["cd"], rel=1e-4), a
        assert p["x_tr_upper"] == pytest.approx(m["x_tr_lower"], abs=1e-4), a
        assert p["x_tr_lower"] == pytest.approx(m["x_tr_upper"], abs=1e-4), a


BL_LISTS = ["x", "theta", "delta_star", "h", "cf", "ue"]


@pytest.mark.parametrize("section, alpha", [(12, 0.0), (12, 0.5), (12, 3.0), (9, 0.0), (9, 2.0), (18, 0.0)])
def test_boundary_layer_distributions_of_a_mirror_pair_mirror_each_other(section, alpha):
    # At 0 degrees the pair is the case itself: its two surfaces mirror each other. The
    # stations lie on mirror nodes, so their positions agree exactly, the stagnation
    # station's included; the flow values agree to what the convergence tolerance leaves.
    coords = flat(_kestrane.generate_naca4(section))
    plus = _kestrane.get_bl_distribution(coords, alpha)
    minus = _kestrane.get_bl_distribution(coords, -alpha)
    assert plus["converged"] and minus["converged"]
    for name in BL_LISTS:
        up, lo = plus[f"{name}_upper"], minus[f"{name}_lower"]
        assert len(up) == len(lo), name
        if name == "x":
            assert up == lo
            assert plus["x_lower"] == minus["x_upper"]
        else:
            assert up == pytest.approx(lo, rel=2e-3, abs=1e-9), name
            assert plus[f"{name}_lower"] == pytest.approx(minus[f"{name}_upper"], rel=2e-3, abs=1e-9), name
