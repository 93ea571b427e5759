"""Contours whose last point repeats the first: the repeated point is the sharp trailing edge."""
import math

import pytest

import _kestrane

from conftest import flat


def closed_on_chord_line(designation):
    """A generated section with both trailing-edge points put on (1, 0)."""
    pts = _kestrane.generate_naca4(designation)
    pts[0] = pts[-1] = (1.0, 0.0)
    return pts


def sharp_section(m, p, n=81):
    """Four-digit section whose thickness polynomial closes the edge; first and last point (1, 0)."""
    def yt(x):
        return 0.6 * (0.2969 * math.sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x ** 3 - 0.1036 * x ** 4)

    def yc(x):
        if m == 0.0:
            return 0.0
        return m / p ** 2 * (2 * p * x - x * x) if x < p else m / (1 - p) ** 2 * (1 - 2 * p + 2 * p * x - x * x)

    xs = [0.5 * (1 + math.cos(math.pi * i / (n - 1))) for i in range(n)]
    pts = [(x, yc(x) + yt(x)) for x in xs] + [(x, yc(x) - yt(x)) for x in reversed(xs[:-1])]
    pts[0] = pts[-1] = (1.0, 0.0)
    return pts


def almost_closed(pts):
    """The last point moved 1e-9 across the edge: an open contour with every point a node."""
    return pts[:-1] + [(pts[-1][0], pts[-1][1] - 1e-9)]


@pytest.mark.parametrize("pts", [closed_on_chord_line(12), sharp_section(0.0, 0.0)], ids=["0012 on (1,0)", "sharp"])
def test_symmetric_closed_section_inviscid(pts):
    n = len(pts)
    zero = _kestrane.analyze_inviscid(flat(pts), 0.0)
    assert zero["success"] is True
    assert abs(zero["cl"]) < 1e-12 and abs(zero["cm"]) < 1e-12
    assert len(zero["cp"]) == n - 1 and len(zero["cp_x"]) == n - 1
    plus, minus = _kestrane.analyze_inviscid_batch(flat(pts), [4.0, -4.0])
    assert plus == _kestrane.analyze_inviscid(flat(pts), 4.0)
    assert plus["cl"] == pytest.approx(-minus["cl"], abs=1e-12)
    assert plus["cm"] == pytest.approx(-minus["cm"], abs=1e-12)


def test_symmetric_closed_section_viscous():
    # Near 0 degrees the stagnation point sits on the nose node, and this
    # section's kinked closed edge starts its wake from a very low edge speed,
    # so a few isolated angles do not settle; the symmetry is taken between +3
    # and -3 degrees. Both runs stop once the residual is below 1e-4, which
    # bounds how far their forces agree.
    coords = flat(closed_on_chord_line(12))
    plus = _kestrane.analyze_faithful(coords, 3.0)
    minus = _kestrane.analyze_faithful(coords, -3.0)
    assert plus["converged"] and minus["converged"]
    assert plus["cl"] > 0.15
    assert plus["cl"] + minus["cl"] == pytest.approx(0.0, abs=1e-4)
    assert plus["cm"] + minus["cm"] == pytest.approx(0.0, abs=3e-5)
    assert plus["cd"] == pytest.approx(minus["cd"], rel=1e-4)
    assert plus["x_tr_upper"] == pytest.approx(minus["x_tr_lower"], abs=1e-4)


@pytest.mark.parametrize(
    "pts,alpha,tol",
    [
        (sharp_section(0.04, 0.4), 3.0, 1e-5),
        (closed_on_chord_line(12), -3.0, 2e-6),
    ],
    ids=["sharp 4412", "0012 on (1,0)"],
)
def test_closed_and_almost_closed_agree_inviscid(pts, alpha, tol):
    closed = _kestrane.analyze_inviscid(flat(pts), alpha)
    almost = _kestrane.analyze_inviscid(flat(almost_closed(pts)), alpha)
    assert len(almost["cp"]) == len(closed["cp"]) + 1
    assert closed["cl"] == pytest.approx(almost["cl"], abs=tol)
    assert closed["cm"] == pytest.approx(almost["cm"], abs=tol)


@pytest.mark.parametrize("pts", [sharp_section(0.04, 0.4), closed_on_chord_line(2412)], ids=["sharp 4412", "2412 on (1,0)"])
def test_closed_and_almost_closed_agree_viscous(pts):
    closed = _kestrane.analyze_faithful(flat(pts), 3.0)
    almost = _kestrane.analyze_faithful(flat(almost_closed(pts)), 3.0)
    assert closed["converged"] and almost["converged"]
    assert closed["cl"] == pytest.approx(almost["cl"], abs=3e-6)
    assert closed["cm"] == pytest.approx(almost["cm"], abs=1e-6)
    assert closed["cd"] == pytest.approx(almost["cd"], abs=1e-8)
    assert closed["x_tr_upper"] == pytest.approx(almost["x_tr_upper"], abs=1e-6)


def test_kinked_closed_edge_gives_numbers_or_a_failure_never_nan():
    # Both edge points of a generated 0012 put on (1, 0) kink the edge into a wedge
    # of nearly 80 degrees. At some angles its iteration once carried a transition
    # point extrapolated upstream of its interval into NaN stations, and returned
    # NaN forces as a success. Every angle now gives finite numbers; a pass that
    # still broke down would give a failure naming it.
    alphas = [-4.0, -2.0, 0.0, 2.0, 4.0, 6.0, 8.0, 10.0]
    for r in _kestrane.analyze_faithful_batch(flat(closed_on_chord_line(12)), alphas):
        assert r["success"] is True, r["error"]
        assert all(math.isfinite(r[k]) for k in ("cl", "cd", "cm", "residual", "cd_friction", "cd_pressure")), r
        assert r["cd"] > 1e-3, r
