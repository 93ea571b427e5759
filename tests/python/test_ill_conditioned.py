"""Contours whose panel system is too ill-conditioned to trust are refused; real files are not.

A section of thickness t has an inviscid system whose reciprocal condition number is about 5e-5 t:
1e-13 chord lies a factor 45 below the floor where no digit of the solution is assured, 1e-9 chord
a factor 200 above it. Real coordinate files lie at 9e-9 and above.
"""
import math
import os
from pathlib import Path

import pytest

import _kestrane
from conftest import flat

ILL_INVISCID = "Solver error: Influence matrix is too ill-conditioned to solve (check geometry)"
ILL_VISCOUS = "inviscid solver error: Ill-conditioned influence matrix - check geometry"


def thin_section(t, m=100):
    xs = [0.5 * (1 - math.cos(math.pi * i / m)) for i in range(m + 1)]
    yt = [5 * t * (0.2969 * math.sqrt(x) - 0.126 * x - 0.3516 * x * x + 0.2843 * x ** 3 - 0.1015 * x ** 4)
          for x in xs]
    return [(xs[i], yt[i]) for i in range(m, -1, -1)] + [(xs[i], -yt[i]) for i in range(1, m + 1)]


def test_a_section_too_thin_to_solve_is_refused_by_every_analysis():
    c = flat(thin_section(1e-13))
    assert _kestrane.analyze_inviscid(c, 2.0) == {"success": False, "error": ILL_INVISCID}
    batch = _kestrane.analyze_inviscid_batch(c, [0.0, 2.0])
    assert [(r["success"], r["error"], r["cl"], r["cp"]) for r in batch] == [(False, ILL_INVISCID, 0.0, [])] * 2
    for r in (_kestrane.analyze_faithful(c, 2.0), _kestrane.get_bl_distribution(c, 2.0)):
        assert r["success"] is False
        assert r["error"] == ILL_VISCOUS
    assert [r["error"] for r in _kestrane.analyze_faithful_batch(c, [0.0, 2.0])] == [ILL_VISCOUS] * 2


def test_a_thin_section_above_the_floor_is_solved():
    # A flat plate: thin-airfoil theory's 2 pi alpha within the discretisation's few per cent.
    c = flat(thin_section(1e-9))
    r = _kestrane.analyze_inviscid(c, 2.0)
    assert r["success"]
    assert r["cl"] == pytest.approx(2 * math.pi * math.radians(2.0), rel=0.03)
    assert _kestrane.get_bl_distribution(c, 2.0, max_iterations=1)["error"] is None


def airfoil_dir():
    here = Path(__file__).resolve()
    for candidate in (here.parents[3] / "shared" / "airfoils", Path("/work/shared/airfoils")):
        if candidate.is_dir():
            return candidate
    return None


def sample_files(step=50):
    d = airfoil_dir()
    if d is None:
        return []
    return sorted(p.name for p in d.glob("*.dat"))[::step]


@pytest.mark.skipif(airfoil_dir() is None, reason="no folder of real airfoil files")
@pytest.mark.parametrize("name", sample_files())
def test_real_files_are_accepted_as_read_and_repaneled(name):
    # Every 50th file of the collection (bench/conditioning_files.py runs all of them). The
    # viscous set-up is reached with one iteration; its factorisation is the one checked.
    q = _kestrane.parse_dat_file(str(airfoil_dir() / name))
    for c in (flat(q), flat(_kestrane.repanel_dorvo(flat(q)))):
        r = _kestrane.analyze_inviscid(c, 2.0)
        assert r["success"], r["error"]
        v = _kestrane.get_bl_distribution(c, 2.0, max_iterations=1)
        assert v["error"] is None or not v["error"].startswith("inviscid solver error"), v["error"]
