"""Single viscous calls reuse the set-up their thread kept from the previous call on the same contour: every
call gives the bits that the same call gives without it (the batch, whose worker threads keep nothing, and a
fresh process), whatever calls came before it: the same contour, another one, contours alternating, a
contour one unit in the last place apart, a failed call, an interrupted one."""
import json
import math
import struct

import pytest

import _kestrane
from conftest import flat, run_child

A = flat(_kestrane.generate_naca4(2412))
B = flat(_kestrane.generate_naca4(4412))  # as many points as A
C = flat(_kestrane.generate_naca4(12, 70))  # fewer points


def nudged(coords, index):
    out = list(coords)
    out[index] = math.nextafter(out[index], math.inf)
    return out


CONTOURS = {
    "A": A,
    "A_y60": nudged(A, 2 * 60 + 1),  # one node's y one ulp up
    "A_xlast": nudged(A, len(A) - 2),  # the last node's x one ulp up
    "B": B,
    "C": C,
    "too_few": A[:18],  # 9 points: the set-up refuses them
}


def bits(value):
    """A result's values with every float as its bits."""
    if isinstance(value, float):
        return struct.pack("<d", value)
    if isinstance(value, list):
        return [bits(v) for v in value]
    if isinstance(value, dict):
        return {k: bits(v) for k, v in value.items()}
    return value


_batch = {}


def by_batch(contour, alpha):
    """analyze_faithful's dictionary as the batch gives it for the angle alone."""
    key = (contour, alpha)
    if key not in _batch:
        entry = _kestrane.analyze_faithful_batch(CONTOURS[contour], [alpha])[0]
        if entry["success"]:
            _batch[key] = {k: entry[k] for k in _kestrane.analyze_faithful(CONTOURS["C"], 0.0)}
        else:
            _batch[key] = {"success": False, "error": entry["error"]}
    return _batch[key]


SEQUENCES = {
    "the same contour again": [("A", 4.0), ("A", 4.0), ("A", 2.0)],
    "after another contour": [("B", 2.0), ("A", 4.0), ("A", 4.0)],
    "alternating contours": [("A", 4.0), ("B", 4.0), ("A", 4.0), ("B", 4.0)],
    "one node one ulp apart": [("A", 4.0), ("A_y60", 4.0), ("A", 4.0)],
    "the last x one ulp apart": [("A", 4.0), ("A_xlast", 4.0), ("A", 4.0)],
    "other point counts": [("C", 0.0), ("A", 4.0), ("C", 0.0)],
    "a failed set-up between": [("A", 4.0), ("too_few", 4.0), ("too_few", 4.0), ("A", 4.0)],
    "a refused angle between": [("A", 4.0), ("A", math.inf), ("A", 4.0)],
}


def test_the_contours_give_calls_of_their_own():
    # a set-up taken for the wrong contour shows in the bits
    results = [bits(by_batch(c, 4.0)) for c in ("A", "A_y60", "A_xlast", "B")]
    assert all(results[i] != results[j] for i in range(4) for j in range(i))


@pytest.mark.parametrize("steps", list(SEQUENCES.values()), ids=list(SEQUENCES))
def test_every_single_call_gives_the_bits_of_the_batch(steps):
    # a contour of its own first, so that the sequence starts from a set-up no step uses
    _kestrane.analyze_faithful(flat(_kestrane.generate_naca4(6409)), 1.0)
    for contour, alpha in steps:
        got = _kestrane.analyze_faithful(CONTOURS[contour], alpha)
        assert bits(got) == bits(by_batch(contour, alpha)), (contour, alpha)


FRESH = """
import json, struct, sys
import _kestrane as K
coords, alpha = json.loads(sys.argv[1]), float(sys.argv[2])
r = K.get_bl_distribution(coords, alpha)
def bits(v):
    if isinstance(v, float): return struct.pack("<d", v).hex()
    if isinstance(v, list): return [bits(x) for x in v]
    return v
print(json.dumps({k: bits(v) for k, v in r.items()}))
"""


def hexbits(value):
    if isinstance(value, float):
        return struct.pack("<d", value).hex()
    if isinstance(value, list):
        return [hexbits(v) for v in value]
    return value


_fresh = {}


def in_fresh_process(contour, alpha):
    """get_bl_distribution's dictionary from a process that made no call before it."""
    key = (contour, alpha)
    if key not in _fresh:
        _fresh[key] = json.loads(run_child(FRESH, json.dumps(CONTOURS[contour]), repr(alpha), timeout=120))
    return _fresh[key]


@pytest.mark.parametrize("steps", [
    [("A", 4.0), ("A", 4.0)],
    [("B", 2.0), ("A", 4.0), ("B", 2.0), ("B", 2.0)],
    [("A", 4.0), ("A_y60", 4.0), ("A", 4.0)],
], ids=["the same contour again", "alternating contours", "one node one ulp apart"])
def test_bl_distributions_give_the_bits_of_a_fresh_process(steps):
    for contour, alpha in steps:
        got = _kestrane.get_bl_distribution(CONTOURS[contour], alpha)
        assert {k: hexbits(v) for k, v in got.items()} == in_fresh_process(contour, alpha), (contour, alpha)


# A handler run between the passes of a call on a contour of 599 points: it raises, ending the call
# (KeyboardInterrupt), or it analyses another contour within the call, whose
# result is then the batch's and the outer call's that of the same call made
# afterwards. The calls after it, on A and on B, give the bits of the batch.
HANDLERS = """
import json, os, signal, struct, subprocess, sys, time
import _kestrane as K
A = [v for p in K.generate_naca4(2412) for v in p]
B = [v for p in K.generate_naca4(4412) for v in p]
BIG = [v for p in K.generate_naca4(2412, 300) for v in p]
mode = sys.argv[1]
inner = []
def handler(signum, frame):
    if mode == "raise":
        raise KeyboardInterrupt
    inner.append(K.analyze_faithful(B, 2.0))
signal.signal(signal.SIGINT, handler)
subprocess.Popen(["sh", "-c", "sleep 0.05; kill -INT %d" % os.getpid()])
try:
    # angle 30 never converges: the call runs its whole limit (a quarter of a second or more for 599
    # points; below 50 passes, no rescue follows) unless stopped
    outer = K.analyze_faithful(BIG, 30.0, max_iterations=30)
except KeyboardInterrupt:
    outer = "KeyboardInterrupt"
time.sleep(0.5)
after = [K.analyze_faithful(A, 4.0), K.analyze_faithful(B, 2.0), K.analyze_faithful(A, 4.0)]
# the outer call once more, with no handler running within it, after a call on B: it builds its set-up
again = outer if isinstance(outer, str) else K.analyze_faithful(BIG, 30.0, max_iterations=30)
def batch(coords, alpha, **options):
    r = K.analyze_faithful_batch(coords, [alpha], **options)[0]
    return {k: r[k] for k in after[0]}
expected = [batch(A, 4.0), batch(B, 2.0), batch(A, 4.0)]
def bits(d):
    return {k: struct.pack("<d", v).hex() if isinstance(v, float) else v for k, v in d.items()}
print(json.dumps({
    "outer": outer if isinstance(outer, str) else bits(outer) == bits(again),
    "inner": [bits(r) == bits(batch(B, 2.0)) for r in inner],
    "after": [bits(a) == bits(e) for a, e in zip(after, expected)],
}))
"""


@pytest.mark.parametrize("mode,outer", [("raise", "KeyboardInterrupt"), ("call", True)])
def test_calls_after_a_handler_between_passes_give_the_bits_of_the_batch(mode, outer):
    out = json.loads(run_child(HANDLERS, mode, timeout=300))
    assert out["outer"] == outer
    assert out["inner"] == ([] if mode == "raise" else [True])
    assert out["after"] == [True, True, True]
