"""Contours too small for the inviscid solver's point tolerance or for the round-off of their coordinates are
refused; contours that it still solves as at unit chord keep their results (lift scales with the chord)."""
import pytest

import _kestrane

from conftest import flat

NACA = flat(_kestrane.generate_naca4(2412))
# The last point moved onto the first: a sharp edge closed by a repeated point.
CLOSED = NACA[:-2] + NACA[:2]
# Ends 1e-5 of the chord apart.
NEAR_CLOSED = NACA[:-2] + [NACA[0], NACA[1] - 1e-5]


def with_point_after(coords, i, distance):
    """A point `distance` past point i along the panel from it."""
    (x0, y0), (x1, y1) = coords[2 * i : 2 * i + 2], coords[2 * i + 2 : 2 * i + 4]
    length = ((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5
    point = [x0 + distance * (x1 - x0) / length, y0 + distance * (y1 - y0) / length]
    return coords[: 2 * i + 2] + point + coords[2 * i + 2 :]


def placed(coords, chord, dx=0.0, dy=0.0):
    return [v * chord + (dx if i % 2 == 0 else dy) for i, v in enumerate(coords)]


# Each is solved today as a success whose cl / chord is off the unit-chord cl by the amount noted.
REFUSED = [
    pytest.param(NACA, 1e-8, 0.0, 0.0, "panel 0 is 1.89e-11 long", id="chord-1e-8-67pc"),
    pytest.param(NACA, 3e-8, 0.0, 0.0, "points within 1e-10 of each other", id="chord-3e-8-570pc"),
    pytest.param(CLOSED, 1e-7, 0.0, 0.0, "edge panels longer than 1e-09", id="closed-edge-1e-7-3.8pc"),
    pytest.param(NEAR_CLOSED, 5e-6, 0.0, 0.0, "taken for one point, but not at unit chord", id="ends-5e-6-0.9pc"),
    pytest.param(NACA, 1e-6, 1e6, 0.0, "coordinates of magnitude 1e+06", id="x-1e6-chord-1e-6-1.3pc"),
    pytest.param(NACA, 1e-6, 0.0, -1e6, "coordinates of magnitude 1e+06", id="y-1e6-chord-1e-6"),
    # Round-off 6e-3 of the shortest panel: this section is 0.08 % off, others up to 2 %.
    pytest.param(NACA, 2e-5, 1e6, 0.0, "round it off by more than 1e-3", id="x-1e6-chord-2e-5"),
]


@pytest.mark.parametrize("coords, chord, dx, dy, detail", REFUSED)
def test_too_small_contour_is_refused_by_both_inviscid_analyses(coords, chord, dx, dy, detail):
    contour = placed(coords, chord, dx, dy)
    single = _kestrane.analyze_inviscid(contour, 4.0)
    assert single == {"success": False, "error": single["error"]}
    assert single["error"].startswith("Geometry error: Contour too small")
    assert detail in single["error"]
    assert "scale" in single["error"] and "unit chord" in single["error"]
    assert _kestrane.analyze_inviscid_batch(contour, [0.0, 4.0]) == [single, single]


# Solved as at unit chord: cl / chord within tol of the unit-chord cl.
KEPT = [
    pytest.param(NACA, 1e-7, 0.0, 0.0, 1e-9, id="chord-1e-7"),
    pytest.param(CLOSED, 1e-6, 0.0, 0.0, 1e-9, id="closed-chord-1e-6"),
    pytest.param(NEAR_CLOSED, 1e-4, 0.0, 0.0, 1e-9, id="ends-apart-chord-1e-4"),
    pytest.param(NACA, 1e-3, 1e6, 1e6, 1e-3, id="chord-1e-3-at-1e6"),
    pytest.param(NACA, 3e-4, 1e6, 0.0, 1e-3, id="chord-3e-4-at-1e6"),
    pytest.param(NACA, 1e3, 1e6, 0.0, 1e-9, id="chord-1e3-at-1e6"),
    # A panel of 5e-11 and ends 5e-11 apart are taken for points at unit chord and remain so at a smaller one.
    pytest.param(with_point_after(NACA, 60, 5e-11), 0.5, 0.0, 0.0, 1e-7, id="panel-5e-11-chord-0.5"),
    pytest.param(NACA[:-2] + [NACA[0], NACA[1] + 5e-11], 0.5, 0.0, 0.0, 1e-7, id="ends-within-1e-10-chord-0.5"),
]


@pytest.mark.parametrize("coords, chord, dx, dy, tol", KEPT)
def test_contour_solved_as_at_unit_chord_is_kept(coords, chord, dx, dy, tol):
    unit = _kestrane.analyze_inviscid(coords, 4.0)
    result = _kestrane.analyze_inviscid(placed(coords, chord, dx, dy), 4.0)
    assert unit["success"] and result["success"], result["error"]
    assert result["cl"] / chord == pytest.approx(unit["cl"], rel=tol)
    [batch] = _kestrane.analyze_inviscid_batch(placed(coords, chord, dx, dy), [4.0])
    assert batch["success"] and batch["cl"] == result["cl"]
