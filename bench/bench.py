"""Per-call times of the analyses (best of several repeats), and the batch speed-up.

Run after installing the module:  python3 bench/bench.py
"""
import os
import time

import _kestrane

PATHS = ["baseline", "avx2", "avx512"]


def vector_path():
    """The vector path the module picks when it loads on this processor: the widest of PATHS that the
    processor has, narrowed by KESTRANE_VECTOR_PATH. A module built with KESTRANE_BASELINE_ONLY has the
    baseline path alone."""
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    widest = "baseline"
    if "avx2" in flags:
        widest = "avx512" if "avx512f" in flags else "avx2"
    request = os.environ.get("KESTRANE_VECTOR_PATH")
    if request in PATHS and PATHS.index(request) < PATHS.index(widest):
        return request
    return widest


def flat(points):
    return [v for p in points for v in p]


def per_call(fn, *args, repeat=7, number=None):
    if number is None:
        t0 = time.perf_counter()
        fn(*args)
        once = time.perf_counter() - t0
        number = max(1, int(0.2 / max(once, 1e-6)))
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn(*args)
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def main():
    sections = {
        "NACA 2412, 245 points": flat(_kestrane.generate_naca4(2412)),
        "NACA 2412, 161 points": flat(_kestrane.generate_naca4(2412, 81)),
    }
    alphas = [a * 0.5 for a in range(-8, 24)]
    print(f"vector path: {vector_path()}")
    print(f"{'analysis':<34}{'section':<26}{'ms per call':>12}")
    for label, coords in sections.items():
        t = per_call(_kestrane.analyze_inviscid, coords, 4.0)
        print(f"{'analyze_inviscid':<34}{label:<26}{t * 1e3:>12.3f}")
    coords = sections["NACA 2412, 245 points"]
    t = per_call(_kestrane.analyze_faithful, coords, 4.0, repeat=3)
    print(f"{'analyze_faithful (Re 1e6)':<34}{'NACA 2412, 245 points':<26}{t * 1e3:>12.3f}")
    for name, single in (("analyze_inviscid_batch", _kestrane.analyze_inviscid),
                         ("analyze_faithful_batch", _kestrane.analyze_faithful)):
        batch = getattr(_kestrane, name)
        t_batch = per_call(batch, coords, alphas, repeat=3, number=1)
        t_serial = per_call(lambda: [single(coords, a) for a in alphas], repeat=3, number=1)
        print(f"{name}: {len(alphas)} angles in {t_batch * 1e3:.1f} ms, serial {t_serial * 1e3:.1f} ms, "
              f"speed-up {t_serial / t_batch:.2f}x")


if __name__ == "__main__":
    main()
