"""Drag of converged points whose wake end can stall.

The wake's source sheet ends at its last point, and the discrete system has a
spurious solution there: the last wake station on the separated branch of the
shape-factor closures, decelerating the end of the wake, with a Squire-Young
drag a third to a half of what the trailing edge carries and a pressure drag
below zero. The driver does not accept it. The sections and angles below
reached that state before; whatever path their iteration takes, a converged
point must carry the drag of its trailing edge.
"""
import os

import pytest

import _kestrane
from conftest import flat

DATA = os.path.join(os.path.dirname(__file__), "data")


def repaneled(name):
    return flat(_kestrane.repanel_dorvo(flat(_kestrane.parse_dat_file(os.path.join(DATA, name)))))


def trailing_edge_drag(bl):
    """Squire-Young drag of the two trailing-edge stations taken together."""
    theta = bl["theta_upper"][-1] + bl["theta_lower"][-1]
    h = (bl["delta_star_upper"][-1] + bl["delta_star_lower"][-1]) / theta
    ue = 0.5 * (abs(bl["ue_upper"][-1]) + abs(bl["ue_lower"][-1]))
    return 2.0 * theta * ue ** ((h + 5.0) / 2.0)


# The stalled wake ends gave cd 0.32 (m16) and 0.38 (cast102) times the
# trailing edge's drag; sound states give 0.95 to 1.1 on these sections.
@pytest.mark.parametrize("name, alpha", [("m16.dat", 4.0), ("cast102.dat", -4.0)])
def test_converged_drag_is_the_trailing_edges(name, alpha):
    coords = repaneled(name)
    result = _kestrane.analyze_faithful_batch(coords, [alpha], reynolds=1e6)[0]
    bl = _kestrane.get_bl_distribution(coords, alpha, reynolds=1e6)
    assert result["success"] and bl["success"]
    assert bl["converged"] == result["converged"]
    if result["converged"]:
        assert result["cd_pressure"] >= 0.0
        assert 0.85 < result["cd"] / trailing_edge_drag(bl) < 1.2
