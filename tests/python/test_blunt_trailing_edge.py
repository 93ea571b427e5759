"""Sections whose trailing edge is opened well beyond the NACA formula's own gap,
repaneled the user's way: every point of an ordinary polar converges."""
import pytest

import _kestrane

ALPHAS = [float(a) for a in range(-4, 11)]


def flat(points):
    return [v for p in points for v in p]


def opened(designation, gap):
    """The section with its edge opened to `gap` chord: +-(gap - g0)/2 x added
    to the upper and lower y (g0 the formula's gap), then repaneled by default."""
    pts = _kestrane.generate_naca4(designation)
    le = min(range(len(pts)), key=lambda i: pts[i][0])
    g0 = pts[0][1] - pts[-1][1]
    out = []
    for i, (x, y) in enumerate(pts):
        side = 1.0 if i < le else (-1.0 if i > le else 0.0)
        out.append((x, y + side * 0.5 * (gap - g0) * x))
    return flat(_kestrane.repanel_dorvo(flat(out)))


@pytest.mark.parametrize("designation", [12, 2412, 4415])
@pytest.mark.parametrize("gap", [0.005, 0.01, 0.02, 0.04])
def test_polar_of_an_opened_edge_converges_everywhere(designation, gap):
    results = _kestrane.analyze_faithful_batch(opened(designation, gap), ALPHAS, reynolds=1e6)
    failed = [r["alpha_deg"] for r in results if not r["converged"]]
    assert not failed, f"not converged at alpha {failed}"


def test_opened_symmetric_section_is_symmetric_and_its_base_drag_grows_with_the_gap():
    cd0 = []
    for gap in (0.005, 0.01, 0.02, 0.04):
        minus, zero, plus = _kestrane.analyze_faithful_batch(opened(12, gap), [-3.0, 0.0, 3.0], reynolds=1e6)
        assert minus["converged"] and zero["converged"] and plus["converged"]
        assert minus["cl"] == pytest.approx(-plus["cl"], abs=1e-3)
        assert minus["cd"] == pytest.approx(plus["cd"], rel=1e-2)
        assert abs(zero["cl"]) < 1e-3
        cd0.append(zero["cd"])
    assert cd0 == sorted(cd0) and cd0[-1] > 1.2 * cd0[0]
