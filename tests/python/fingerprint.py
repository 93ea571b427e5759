"""What the bits of a pinned table depend on besides the code, and how a test compares against one.

The dense linear algebra is fixed by the build (its blocking never depends on the processor), so the one
thing of the host that moves last bits is the C library's elementary functions, which pick their variant
by processor features (with or without FMA, say) and differ between C libraries and their versions. The
fingerprint hashes the bits of those functions on a fixed set of inputs; a table pinned where the
fingerprint was the same is compared bit for bit, otherwise within tolerances measured for that table.
"""
import math
import platform
import struct
import warnings

_MASK = (1 << 64) - 1


def _inputs():
    # Spread over the ranges the analyses use, with irregular steps so that many last bits are exercised.
    for k in range(4000):
        yield 1e-3 + k * 0.0123456789, (k % 97) * 0.173 - 8.0


def libm_fingerprint():
    """Text naming the machine kind and a 64-bit FNV-1a hash of sqrt, exp, log, log10, pow, tanh, sin, cos and
    atan2 on fixed inputs (tests/cpp/support/platform_fingerprint.hpp computes the same hash)."""
    h = 0xCBF29CE484222325
    for x, y in _inputs():
        for v in (math.sqrt(x), math.exp(y), math.log(x), math.log10(x), math.pow(x, 0.5 + y * 0.1),
                  math.tanh(y), math.sin(x * 3.0), math.cos(x * 3.0), math.atan2(y, x)):
            for byte in struct.pack("<d", v):
                h = ((h ^ byte) * 0x100000001B3) & _MASK
    return f"{platform.machine()}-libm-{h:016x}"


def compare(pairs, tolerance, pinned_on, what):
    """Mismatches among `pairs` of (label, key, want, got): bit for bit when `pinned_on` is this host's
    fingerprint, else floats within the relative tolerance `tolerance[key]` (an absolute one for keys in
    tolerance["absolute"]) and everything else exactly. Warns when it compares within tolerances."""
    exact = pinned_on == libm_fingerprint()
    if not exact:
        warnings.warn(f"{what}: pinned with other maths functions ({pinned_on}, here {libm_fingerprint()}); "
                      f"comparing within the measured tolerances instead of bit for bit")
    mismatches = []
    for label, key, want, got in pairs:
        if exact or not isinstance(want, float):
            if want != got:
                mismatches.append((label, key, want, got))
            continue
        tol = tolerance[key]
        absolute = key in tolerance.get("absolute", ())
        scale = 1.0 if absolute else abs(want)
        if not (abs(got - want) <= tol * scale):
            mismatches.append((label, key, want, got))
    return mismatches
