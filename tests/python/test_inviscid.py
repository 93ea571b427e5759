import math

import pytest

import _kestrane

from conftest import flat


def circle(n, closed=False):
    pts = [(0.5 + 0.5 * math.cos(2 * math.pi * k / n), 0.5 * math.sin(2 * math.pi * k / n)) for k in range(n)]
    if closed:
        pts.append(pts[0])
    return flat(pts)


def test_result_keys_and_lengths_open_contour(naca2412):
    result = _kestrane.analyze_inviscid(naca2412, 4.0)
    assert list(result) == ["cl", "cm", "cp", "cp_x", "success", "error"]
    assert result["success"] is True and result["error"] is None
    n = len(naca2412) // 2
    assert len(result["cp"]) == n
    assert len(result["cp_x"]) == n - 1
    assert all(isinstance(v, float) for v in result["cp"])
    # cp_x is the midpoint x of every panel
    xs = naca2412[0::2]
    assert result["cp_x"] == [(a + b) / 2 for a, b in zip(xs, xs[1:])]
    # a cambered section at 4 degrees: thin-airfoil lift slope with camber, nose-down moment
    assert 0.65 < result["cl"] < 0.8
    assert -0.08 < result["cm"] < -0.03


def test_closed_contour_reports_each_distinct_point_once():
    coords = circle(40, closed=True)
    result = _kestrane.analyze_inviscid(coords, 0.0)
    assert result["success"] is True
    assert len(result["cp"]) == 40
    assert len(result["cp_x"]) == 40


def test_symmetric_section_at_plus_and_minus_alpha(naca0012):
    zero = _kestrane.analyze_inviscid(naca0012, 0.0)
    assert abs(zero["cl"]) < 1e-12
    cp = zero["cp"]
    n = len(cp)
    for k in range(n):
        assert cp[k] == pytest.approx(cp[n - 1 - k], abs=1e-11)
    plus = _kestrane.analyze_inviscid(naca0012, 5.0)
    minus = _kestrane.analyze_inviscid(naca0012, -5.0)
    assert plus["cl"] == pytest.approx(-minus["cl"], rel=1e-12)
    assert plus["cm"] == pytest.approx(-minus["cm"], abs=1e-12)
    assert plus["cl"] == pytest.approx(2 * math.pi * math.radians(5.0) * 1.09, rel=0.05)


def test_kutta_condition_equal_trailing_edge_pressures(naca2412):
    # gamma[0] + gamma[N-1] = 0 gives equal pressure at both trailing-edge nodes
    for alpha in (-4.0, 0.0, 7.5):
        cp = _kestrane.analyze_inviscid(naca2412, alpha)["cp"]
        assert cp[0] == pytest.approx(cp[-1], abs=1e-9)


def test_leading_edge_first_contour_is_refused():
    # The solver would take its chord as 0 (the first point is the leading
    # edge) and give a moment that is not a number; the analysis refuses the
    # contour before that.
    for pts in ([(0.0, 0.0), (0.5, 0.06), (1.0, 0.0), (0.5, -0.06)], [(0.0, 0.0), (0.5, -0.06), (1.0, 0.0), (0.5, 0.06)]):
        result = _kestrane.analyze_inviscid(flat(pts), 3.0)
        assert result["success"] is False and result["error"].startswith("Geometry error: Contour ")


@pytest.mark.parametrize(
    "coords,error",
    [
        ([0, 0, 1, 0, 1, 0, 0, 1], "Geometry error: Degenerate panel at index 1 (zero length)"),
        ([0, 0, 1, 0, 0, 1], "Solver error: Insufficient panels (need at least 3)"),
        ([0, 0, 1, 0, 0, 1, 0.5], "Invalid coordinates"),
        ([0, 0, 1, 0], "Invalid coordinates"),
    ],
)
def test_failure_dictionaries(coords, error):
    result = _kestrane.analyze_inviscid(coords, 1.0)
    assert list(result.items()) == [("success", False), ("error", error)]


def test_nan_in_y_only_is_a_result_not_a_fault(naca0012):
    coords = list(naca0012)
    coords[11] = math.nan
    result = _kestrane.analyze_inviscid(coords, 1.0)
    assert "success" in result


def joukowski(mx, my, n):
    """Joukowski section from the circle of centre (-mx, my) through zeta = 1, scaled to unit chord."""
    centre = complex(-mx, my)
    radius = abs(1 - centre)
    beta = math.asin(my / radius)
    pts = []
    for k in range(n + 1):
        zeta = centre + radius * complex(math.cos(2 * math.pi * k / n - beta), math.sin(2 * math.pi * k / n - beta))
        w = zeta + 1 / zeta
        pts.append((w.real, w.imag))
    x_le = min(p[0] for p in pts)
    chord = pts[0][0] - x_le
    return flat([((x - x_le) / chord, y / chord) for x, y in pts]), radius, beta, chord


@pytest.mark.parametrize("alpha", [0.0, 5.0, -3.0])
def test_joukowski_lift_matches_conformal_map(alpha):
    coords, radius, beta, chord = joukowski(0.08, 0.05, 200)
    exact = 8 * math.pi * radius * math.sin(math.radians(alpha) + beta) / chord
    assert _kestrane.analyze_inviscid(coords, alpha)["cl"] == pytest.approx(exact, rel=2e-3, abs=5e-4)
