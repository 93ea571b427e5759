"""Convergence of the viscous analysis over a grid of ordinary operating points.

NACA 0006, 0010, 0012, 0021, 2408, 2412, 4412, 4421 and 6412 at Reynolds numbers 3e5, 1e6, 3e6 and 9e6
and angles -4 to 12 degrees in steps of 0.5 (Ncrit 9, defaults otherwise), each polar one
analyze_faithful_batch call. Prints the converged fraction per section and Reynolds number, the
iteration counts and the time.

Run after installing the module:  python3 bench/convergence.py [--json FILE]
(--json writes every result, for comparing two builds point by point).
"""
import argparse
import json
import time

import _kestrane

SECTIONS = [6, 10, 12, 21, 2408, 2412, 4412, 4421, 6412]
REYNOLDS = [3e5, 1e6, 3e6, 9e6]
ALPHAS = [-4.0 + 0.5 * k for k in range(33)]


def flat(points):
    return [v for p in points for v in p]


def run_grid():
    """Returns {(section, reynolds): (results, seconds)}."""
    grid = {}
    for section in SECTIONS:
        coords = flat(_kestrane.generate_naca4(section))
        for re in REYNOLDS:
            t0 = time.perf_counter()
            results = _kestrane.analyze_faithful_batch(coords, ALPHAS, reynolds=re, ncrit=9.0)
            grid[(section, re)] = (results, time.perf_counter() - t0)
    return grid


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--json", help="write every result to this file")
    args = ap.parse_args()

    t0 = time.perf_counter()
    grid = run_grid()
    total_time = time.perf_counter() - t0

    print(f"{'section':>8}{'Re':>9}{'converged':>12}{'mean iter':>11}{'max iter':>10}{'stalled':>9}"
          f"{'diverged':>10}{'s':>8}")
    n_all = n_conv = 0
    iters = []
    stalled = diverged = 0
    for (section, re), (results, seconds) in grid.items():
        conv = [r for r in results if r["converged"]]
        st = sum(1 for r in results if not r["converged"] and r["residual"] <= 1.0)
        dv = sum(1 for r in results if not r["converged"] and not r["residual"] <= 1.0)
        its = [r["iterations"] for r in conv]
        n_all += len(results)
        n_conv += len(conv)
        iters += its
        stalled += st
        diverged += dv
        mean = sum(its) / len(its) if its else float("nan")
        print(f"{section:>8}{re:>9.0e}{len(conv):>7}/{len(results):<4}{mean:>11.1f}"
              f"{max(its, default=0):>10}{st:>9}{dv:>10}{seconds:>8.2f}")
    print(f"all: {n_conv} of {n_all} converged ({100.0 * n_conv / n_all:.1f}%), {stalled} stalled "
          f"(residual <= 1), {diverged} diverged; mean iterations of the converged "
          f"{sum(iters) / max(len(iters), 1):.1f}; {total_time:.1f} s")

    if args.json:
        rows = []
        for (section, re), (results, _) in grid.items():
            for r in results:
                rows.append({"section": section, "reynolds": re,
                             **{k: (repr(v) if isinstance(v, float) else v) for k, v in r.items()}})
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=0)


if __name__ == "__main__":
    main()
