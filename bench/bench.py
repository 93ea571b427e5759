"""Per-call times of the analyses (best of several repeats), and the batch speed-up.

Run after installing the module:  python3 bench/bench.py
Two builds side by side:  python3 bench/bench.py --against OTHER_MODULE_DIR [--rounds N]
(the module found on the path and the one in OTHER_MODULE_DIR measure a single viscous call after one on
the same contour and after one on another, a loop of 32 single calls on one contour and a 32-angle batch
in turn, each in its own process, round after round, so that both see the same load of a shared machine;
prints the best of the rounds and the ratios).
"""
import argparse
import json
import math
import os
import subprocess
import sys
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


def nudged(coords):
    """The contour with the y of its first point moved by one unit in the last place: a contour of its own
    for the set-up a thread keeps between single calls, whose iteration does the same work."""
    out = list(coords)
    out[1] = math.nextafter(out[1], math.inf)
    return out


def single_on_new_contours(coords, repeat=3):
    """Seconds of one analyze_faithful call at 4 degrees alternating between the contour and its nudged
    copy, so that every call builds its set-up."""
    pair = [coords, nudged(coords)]
    turn = [0]

    def alternating():
        turn[0] ^= 1
        return _kestrane.analyze_faithful(pair[turn[0]], 4.0)

    return per_call(alternating, repeat=repeat)


def loop_of_single_calls(coords, alphas, repeat=3):
    """Seconds of a loop of analyze_faithful calls over the angles on one contour, each loop on the other
    of the contour and its nudged copy, so that its first call builds the set-up."""
    pair = [coords, nudged(coords)]
    turn = [0]

    def loop():
        turn[0] ^= 1
        return [_kestrane.analyze_faithful(pair[turn[0]], a) for a in alphas]

    return per_call(loop, repeat=repeat, number=1)


def viscous_figures(repeat=3):
    """Seconds of one analyze_faithful call (after a call on the same contour, and alternating two contours,
    so that each call builds its set-up), of a loop of 32 of them (one contour, 32 angles, the first call
building the set-up) and of the
    32-angle analyze_faithful_batch, on the 245-point NACA 2412 at Re 1e6."""
    coords = flat(_kestrane.generate_naca4(2412))
    alphas = [a * 0.5 for a in range(-8, 24)]
    return {
        "single": per_call(_kestrane.analyze_faithful, coords, 4.0, repeat=repeat),
        "single_new": single_on_new_contours(coords, repeat=repeat),
        "loop32": loop_of_single_calls(coords, alphas, repeat=repeat),
        "batch32": per_call(_kestrane.analyze_faithful_batch, coords, alphas, repeat=repeat, number=1),
    }


def compare(other_dir, rounds):
    """The viscous figures of this path's module and of the one in other_dir, alternating by round."""
    here = os.path.dirname(_kestrane.__file__)
    builds = {"this": here, "other": os.path.abspath(other_dir)}
    best = {name: {} for name in builds}
    for _ in range(rounds):
        for name, path in builds.items():
            env = dict(os.environ, PYTHONPATH=path)
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--figures"], env=env, check=True,
                                 capture_output=True, text=True).stdout
            for key, t in json.loads(out).items():
                best[name][key] = min(best[name].get(key, float("inf")), t)
    print(f"vector path: {vector_path()}; this build {here}, other {builds['other']}; best of {rounds} rounds")
    print(f"{'figure':<34}{'this ms':>12}{'other ms':>12}{'ratio':>8}")
    for key, label in (("single", "analyze_faithful, same contour"),
                       ("single_new", "analyze_faithful, new contour"), ("loop32", "loop of 32 single calls"),
                       ("batch32", "analyze_faithful_batch, 32")):
        a, b = best["this"][key], best["other"][key]
        print(f"{label:<34}{a * 1e3:>12.2f}{b * 1e3:>12.2f}{a / b:>8.3f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--against", metavar="DIR", help="compare with the module in DIR")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of the comparison (default 5)")
    ap.add_argument("--figures", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.figures:
        print(json.dumps(viscous_figures(repeat=1)))
        return
    if args.against:
        compare(args.against, args.rounds)
        return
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
    t = single_on_new_contours(coords)
    print(f"{'  the same, a new contour each call':<34}{'NACA 2412, 245 points':<26}{t * 1e3:>12.3f}")
    for name, single in (("analyze_inviscid_batch", _kestrane.analyze_inviscid),
                         ("analyze_faithful_batch", _kestrane.analyze_faithful)):
        batch = getattr(_kestrane, name)
        t_batch = per_call(batch, coords, alphas, repeat=3, number=1)
        t_serial = per_call(lambda: [single(coords, a) for a in alphas], repeat=3, number=1)
        print(f"{name}: {len(alphas)} angles in {t_batch * 1e3:.1f} ms, serial {t_serial * 1e3:.1f} ms, "
              f"speed-up {t_serial / t_batch:.2f}x")


if __name__ == "__main__":
    main()
