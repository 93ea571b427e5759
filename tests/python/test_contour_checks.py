"""Contours that are no counter-clockwise loop from the trailing edge are refused by
every analysis; a blunt edge written out with its base is analysed as the open contour."""
import os

import numpy as np
import pytest

import _kestrane as K

from conftest import flat

DATA = os.path.join(os.path.dirname(__file__), "data")
P = K.generate_naca4(2412)  # 245 points, leading edge at point 122


def lednicer_text():
    """A Lednicer-layout file: count line, then both surfaces from the leading edge."""
    upper = P[122::-1]
    lower = P[122:]
    rows = [f"{x:.6f} {y:.6f}" for x, y in upper] + [""] + [f"{x:.6f} {y:.6f}" for x, y in lower]
    return "NACA 2412\n123. 123.\n\n" + "\n".join(rows) + "\n"


REFUSED = {
    "clockwise": (P[::-1], "Contour runs clockwise"),
    "mirrored": ([(x, -y) for x, y in P], "Contour runs clockwise"),
    "from the leading edge": (P[122:] + P[1:123], "Contour starts and ends at its leading edge"),
    "count line first": ([(61.0, 61.0)] + P, "Contour does not start and end at its trailing edge"),
    "header line first": ([(-2.0, 3.0)] + P, "Contour does not start and end at its trailing edge"),
    "fold-back": (P[:51] + [(P[50][0] + 1e-7, P[50][1])] + P[51:], "Contour folds back on itself at point 50"),
    "noise of 1e-3 on 400 points a side": (
        [tuple(p) for p in np.array(K.generate_naca4(2412, 400))
         + np.random.default_rng(3).uniform(-1e-3, 1e-3, (799, 2))],
        "Contour folds back on itself"),
}


def refusals(coords):
    """The error of each of the five analyses, after checking each result's shape."""
    errors = []
    for fn in (K.analyze_inviscid, K.analyze_faithful, K.get_bl_distribution):
        result = fn(coords, 2.0)
        assert list(result) == ["success", "error"] and result["success"] is False
        errors.append(result["error"])
    (inviscid,) = K.analyze_inviscid_batch(coords, [2.0])
    assert list(inviscid) == ["success", "error"]
    errors.append(inviscid["error"])
    (viscous,) = K.analyze_faithful_batch(coords, [2.0], reynolds=2e6)
    assert viscous["success"] is False and viscous["alpha_deg"] == 2.0 and viscous["reynolds_eff"] == 2e6
    errors.append(viscous["error"])
    return errors


@pytest.mark.parametrize("name", list(REFUSED))
def test_every_analysis_refuses_the_contour(name):
    pts, start = REFUSED[name]
    errors = refusals(flat(pts))
    assert len(set(errors)) == 1
    assert errors[0].startswith("Geometry error: " + start)
    # what is expected instead
    assert "points must run from the upper trailing edge over the leading edge to the lower trailing edge" in errors[0]


@pytest.mark.parametrize(
    "source,text",
    [
        # The lower surface stops at 86% chord.
        ("mh112.dat", "point 60 lies well short of point 0"),
        # The trailing-edge lines do not parse, and the contour starts at 95% chord.
        ("naca23021.dat", "point 0 lies well short of point 33"),
        ("lednicer", "Contour does not start and end at its trailing edge"),
    ],
)
def test_broken_coordinate_files_are_refused(tmp_path, source, text):
    if source == "lednicer":
        path = tmp_path / "lednicer.dat"
        path.write_text(lednicer_text())
        path = str(path)
    else:
        path = os.path.join(DATA, source)
    errors = refusals(flat(K.parse_dat_file(path)))
    assert all(e.startswith("Geometry error: ") and text in e for e in errors)


def with_base(pts):
    """The contour with its first point repeated: the last panel is the base across the edge."""
    return pts + pts[:1]


@pytest.mark.parametrize("designation", [2412, 2430], ids=["0.25% gap", "0.63% gap"])
def test_written_out_base_gives_the_open_contour_inviscid(designation):
    pts = K.generate_naca4(designation)
    open_ = K.analyze_inviscid(flat(pts), 4.0)
    based = K.analyze_inviscid(flat(with_base(pts)), 4.0)
    assert (based["cl"], based["cm"], based["cp"]) == (open_["cl"], open_["cm"], open_["cp"])
    # cp_x lists every panel, the base among them.
    assert based["cp_x"] == open_["cp_x"] + [pts[-1][0]]
    for a, b in zip(K.analyze_inviscid_batch(flat(with_base(pts)), [-2.0, 4.0]),
                    K.analyze_inviscid_batch(flat(pts), [-2.0, 4.0])):
        assert (a["cl"], a["cm"], a["cp"]) == (b["cl"], b["cm"], b["cp"])


def test_written_out_base_gives_the_open_contour_viscous(naca2412):
    based = flat(with_base(K.generate_naca4(2412)))
    open_ = K.analyze_faithful(naca2412, 4.0)
    assert open_["converged"] and open_["cd"] == pytest.approx(0.00695, abs=5e-5)
    assert K.analyze_faithful(based, 4.0) == open_
    assert K.get_bl_distribution(based, 4.0) == K.get_bl_distribution(naca2412, 4.0)
    assert K.analyze_faithful_batch(based, [4.0]) == K.analyze_faithful_batch(naca2412, [4.0])


AIRFOILS = "/work/shared/airfoils"


@pytest.mark.parametrize("source, hinge, deg, hinge_y", [
    (lambda: K.generate_naca4(12), 0.00988, 17.45, 1.0),
    (lambda: K.parse_dat_file(os.path.join(AIRFOILS, "e387.dat")), 0.0173, -11.5, 0.0),
])
def test_a_flap_that_would_fold_the_contour_back_is_refused(source, hinge, deg, hinge_y):
    # these once came back Z-folded (adjacent turns of about 141 and 128 degrees),
    # a contour that every analysis then refused
    if not callable(source) or (hinge == 0.0173 and not os.path.exists(os.path.join(AIRFOILS, "e387.dat"))):
        pytest.skip("no e387 file")
    coords = flat(source())
    with pytest.raises(ValueError, match="would fold into the fixed part of the contour"):
        K.deflect_flap(coords, hinge, deg, hinge_y)
    # a neighbouring deflection that folds nothing is analysed
    ok = K.deflect_flap(coords, 0.7, deg, hinge_y)
    assert K.analyze_inviscid(flat(ok), 2.0)["success"] is True


@pytest.mark.parametrize("designation", [9940, 2412, 6430])
def test_a_written_out_base_is_checked_as_the_open_contour(designation):
    p = K.generate_naca4(designation)
    opened = K.analyze_inviscid(flat(p), 2.0)
    based = K.analyze_inviscid(flat(p + p[:1]), 2.0)
    assert opened["success"] and based["success"], based.get("error")
    assert (based["cl"], based["cm"]) == (opened["cl"], opened["cm"])
