"""Convergence of the viscous analysis over a folder of real airfoil coordinate files.

Each file is run the way a user runs it: parse_dat_file, then repanel_dorvo with its defaults, then one
analyze_faithful_batch call over the angles (default Re 1e6, alpha -2 to 8 in steps of 1, Ncrit 9). Prints
the converged fraction overall and by class of the repaneled contour (trailing-edge gap, maximum thickness,
maximum camber, leading-edge radius, all in chords) and of the raw file (curvature sign changes, a measure of
bumpy coordinates), the files that converge worst, the polars that took longest, the files that fail to parse,
repanel or analyse (with their error texts), and the total time.

Run after installing the module:
    python3 bench/real_airfoils.py [--dir DIR] [--glob '*.dat'] [--reynolds 1e6]
        [--alpha-min -2] [--alpha-max 8] [--alpha-step 1] [--json FILE] [--compare FILE]
(--dir defaults to the shared/airfoils folder beside the repository; --json writes every result, for comparing
two builds point by point; --compare FILE compares this run with one written by --json: how many points
changed converged state and the largest cl and cd moves; --load FILE prints the summary of a run written by
--json instead of running, so that two stored runs compare without either build.)
"""
import argparse
import fnmatch
import json
import math
import time
from pathlib import Path

GAP_CLASSES = [("0", 1e-9), ("< 0.01%", 1e-4), ("0.01-0.25%", 0.0025), ("0.25-0.5%", 0.005),
               ("0.5-1%", 0.01), ("1-2%", 0.02), ("> 2%", math.inf)]
THICKNESS_CLASSES = [("< 6%", 0.06), ("6-9%", 0.09), ("9-12%", 0.12), ("12-15%", 0.15), ("15-18%", 0.18),
                     ("> 18%", math.inf)]
CAMBER_CLASSES = [("< -0.25%", -0.0025), ("-0.25-0.25%", 0.0025), ("0.25-2%", 0.02), ("2-4%", 0.04),
                  ("4-6%", 0.06), ("> 6%", math.inf)]
LE_RADIUS_CLASSES = [("< 0.25%", 0.0025), ("0.25-0.5%", 0.005), ("0.5-1%", 0.01), ("1-2%", 0.02),
                     ("> 2%", math.inf)]
INFLECTION_CLASSES = [("0-2", 2.5), ("3-4", 4.5), ("5-8", 8.5), ("9-20", 20.5), ("> 20", math.inf)]


def default_dir():
    repo = Path(__file__).resolve().parent.parent
    for candidate in (repo.parent / "shared" / "airfoils", Path("/work/shared/airfoils")):
        if candidate.is_dir():
            return str(candidate)
    return str(repo.parent / "shared" / "airfoils")


def flat(points):
    return [v for p in points for v in p]


def class_of(value, classes):
    for label, upper in classes:
        if value < upper:
            return label
    return classes[-1][0]


# ---------------------------------------------------------------------------------------------------------
# Geometry of a contour, in chords: the chord runs from the point farthest from the trailing-edge midpoint
# (the leading edge) to that midpoint.

def chord_frame(points):
    """Returns (points in the chord frame with the leading edge at (0, 0) and the trailing edge at (1, 0),
    index of the leading edge, chord)."""
    (x0, y0), (xn, yn) = points[0], points[-1]
    tx, ty = 0.5 * (x0 + xn), 0.5 * (y0 + yn)
    ile = max(range(len(points)), key=lambda i: (points[i][0] - tx) ** 2 + (points[i][1] - ty) ** 2)
    lx, ly = points[ile]
    cx, cy = tx - lx, ty - ly
    c2 = cx * cx + cy * cy
    framed = [(((x - lx) * cx + (y - ly) * cy) / c2, ((y - ly) * cx - (x - lx) * cy) / c2) for x, y in points]
    return framed, ile, math.sqrt(c2)


def interp(xs, ys, x):
    """Linear interpolation on increasing xs; ends held."""
    if x <= xs[0]:
        return ys[0]
    if x >= xs[-1]:
        return ys[-1]
    lo, hi = 0, len(xs) - 1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if xs[mid] <= x:
            lo = mid
        else:
            hi = mid
    t = (x - xs[lo]) / (xs[hi] - xs[lo]) if xs[hi] > xs[lo] else 0.0
    return ys[lo] + t * (ys[hi] - ys[lo])


def circumradius(a, b, c):
    ab = math.dist(a, b)
    bc = math.dist(b, c)
    ca = math.dist(c, a)
    area2 = abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]))
    return ab * bc * ca / (2.0 * area2) if area2 > 0.0 else math.inf


def contour_classes(points):
    """Trailing-edge gap, maximum thickness, maximum camber (signed: the camber-line ordinate of largest
    magnitude) and leading-edge radius of a contour, all in chords."""
    framed, ile, chord = chord_frame(points)
    gap = math.dist(points[0], points[-1]) / chord
    upper = sorted(framed[:ile + 1])
    lower = sorted(framed[ile:])
    ux, uy = [p[0] for p in upper], [p[1] for p in upper]
    lx, ly = [p[0] for p in lower], [p[1] for p in lower]
    thickness = 0.0
    camber = 0.0
    for k in range(201):
        x = 0.5 * (1.0 - math.cos(math.pi * k / 200))
        yu, yl = interp(ux, uy, x), interp(lx, ly, x)
        thickness = max(thickness, yu - yl)
        mean = 0.5 * (yu + yl)
        if abs(mean) > abs(camber):
            camber = mean
    le_radius = math.inf
    if 0 < ile < len(framed) - 1:
        le_radius = circumradius(framed[ile - 1], framed[ile], framed[ile + 1])
    return {"gap": gap, "thickness": thickness, "camber": camber, "le_radius": le_radius}


def inflections(points):
    """Sign changes of the turning angle along the raw contour, each side counted from the leading edge to
    the trailing edge: a smooth section has a few (a cambered lower side, a reflex), bumpy coordinates many.
    Turning angles below 1e-9 radians (collinear points) take the sign of their predecessor."""
    if len(points) < 4:
        return 0
    _, ile, _ = chord_frame(points)
    changes = 0
    for side in (points[:ile + 1], points[ile:]):
        sign = 0
        for i in range(1, len(side) - 1):
            (ax, ay), (bx, by), (cx, cy) = side[i - 1], side[i], side[i + 1]
            cross = (bx - ax) * (cy - by) - (by - ay) * (cx - bx)
            dot = (bx - ax) * (cx - bx) + (by - ay) * (cy - by)
            turn = math.atan2(cross, dot)
            if abs(turn) < 1e-9:
                continue
            s = 1 if turn > 0 else -1
            if sign and s != sign:
                changes += 1
            sign = s
    return changes


# ---------------------------------------------------------------------------------------------------------
# Running

def run_file(module, path, alphas, settings):
    """One file: {"file", "stage" ("ok", "parse", "repanel"), "error", classes..., "seconds", "results"}."""
    row = {"file": path.name, "stage": "ok", "error": None, "seconds": 0.0, "results": []}
    try:
        raw = module.parse_dat_file(str(path))
    except Exception as exc:  # an unreadable or malformed file
        row.update(stage="parse", error=f"{type(exc).__name__}: {exc}")
        return row
    if len(raw) < 3:
        row.update(stage="parse", error=f"{len(raw)} points")
        return row
    row["raw_points"] = len(raw)
    row["inflections"] = inflections(raw)
    try:
        points = module.repanel_dorvo(flat(raw))
    except Exception as exc:
        row.update(stage="repanel", error=f"{type(exc).__name__}: {exc}")
        return row
    if len(points) < 3:
        row.update(stage="repanel", error=f"repanel_dorvo returned {len(points)} points")
        return row
    row.update(contour_classes(points))
    t0 = time.perf_counter()
    row["results"] = module.analyze_faithful_batch(flat(points), alphas, **settings)
    row["seconds"] = time.perf_counter() - t0
    return row


def run_all(args):
    import _kestrane
    folder = Path(args.dir)
    paths = sorted(p for p in folder.iterdir() if p.is_file() and fnmatch.fnmatch(p.name, args.glob))
    alphas = alpha_list(args)
    settings = {"reynolds": args.reynolds, "ncrit": args.ncrit, "max_iterations": args.max_iterations}
    rows = [run_file(_kestrane, p, alphas, settings) for p in paths]
    return {"settings": {**settings, "alphas": alphas, "dir": str(folder), "glob": args.glob}, "files": rows}


def alpha_list(args):
    n = int(math.floor((args.alpha_max - args.alpha_min) / args.alpha_step + 1e-9)) + 1
    return [args.alpha_min + k * args.alpha_step for k in range(n)]


# ---------------------------------------------------------------------------------------------------------
# Stored runs: floats as repr strings so that bits, NaN and infinities survive.

def encode(value):
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, dict):
        return {k: encode(v) for k, v in value.items()}
    if isinstance(value, list):
        return [encode(v) for v in value]
    return value


FLOAT_KEYS = {"alpha_deg", "cl", "cd", "cm", "residual", "x_tr_upper", "x_tr_lower", "cd_friction",
              "cd_pressure", "reynolds_eff", "gap", "thickness", "camber", "le_radius", "seconds", "reynolds",
              "ncrit"}


def decode(value, key=None):
    if isinstance(value, dict):
        return {k: decode(v, k) for k, v in value.items()}
    if isinstance(value, list):
        return [decode(v, key) for v in value]
    if isinstance(value, str) and key in FLOAT_KEYS | {"alphas"}:
        return float(value)
    return value


def load(path):
    with open(path) as f:
        return decode(json.load(f))


# ---------------------------------------------------------------------------------------------------------
# Summary

def converged(r):
    return bool(r.get("success")) and bool(r.get("converged"))


def print_classes(title, rows, key, classes):
    counts = {label: [0, 0, 0, 0] for label, _ in classes}   # files, points, converged, failure results
    for row in rows:
        c = counts[class_of(row[key], classes)]
        c[0] += 1
        c[1] += len(row["results"])
        c[2] += sum(1 for r in row["results"] if converged(r))
        c[3] += sum(1 for r in row["results"] if not r.get("success"))
    print(f"\n{title:<16}{'files':>7}{'points':>8}{'converged':>11}{'%':>7}{'failed':>8}")
    for label, (nf, npt, nc, nfail) in counts.items():
        pct = f"{100.0 * nc / npt:.1f}" if npt else "-"
        print(f"{label:<16}{nf:>7}{npt:>8}{nc:>11}{pct:>7}{nfail:>8}")


def summarize(run, total_time, top):
    s = run["settings"]
    rows = run["files"]
    ok = [r for r in rows if r["stage"] == "ok"]
    points = [res for row in ok for res in row["results"]]
    conv = [r for r in points if converged(r)]
    failed = [r for r in points if not r.get("success")]
    stalled = [r for r in points if r.get("success") and not r["converged"] and r["residual"] <= 1.0]
    diverged = [r for r in points if r.get("success") and not r["converged"] and not r["residual"] <= 1.0]
    its = [r["iterations"] for r in conv]
    print(f"{len(rows)} files in {s['dir']} ({s['glob']}); Re {s['reynolds']:.3g}, Ncrit {s['ncrit']:g}, "
          f"alpha {s['alphas'][0]:g} to {s['alphas'][-1]:g} ({len(s['alphas'])} angles), "
          f"max_iterations {s['max_iterations']}")
    print(f"analysed {len(ok)} files, {len(points)} points: {len(conv)} converged "
          f"({100.0 * len(conv) / max(len(points), 1):.1f}%), {len(stalled)} stalled (residual <= 1), "
          f"{len(diverged)} diverged, {len(failed)} failure results; mean iterations of the converged "
          f"{sum(its) / max(len(its), 1):.1f}")

    print_classes("TE gap", ok, "gap", GAP_CLASSES)
    print_classes("thickness", ok, "thickness", THICKNESS_CLASSES)
    print_classes("camber", ok, "camber", CAMBER_CLASSES)
    print_classes("LE radius", ok, "le_radius", LE_RADIUS_CLASSES)
    print_classes("raw inflections", ok, "inflections", INFLECTION_CLASSES)

    def not_converged_alphas(row):
        return [a for a, r in zip(s["alphas"], row["results"]) if not converged(r)]

    worst = sorted((row for row in ok if not_converged_alphas(row)),
                   key=lambda row: (-len(not_converged_alphas(row)), row["file"]))
    print(f"\nfiles with the most non-converged points ({len(worst)} files have any):")
    print(f"{'file':<28}{'gap':>9}{'t/c':>7}{'camber':>8}{'r_le':>8}{'infl':>6}  not converged at alpha")
    for row in worst[:top]:
        print(f"{row['file']:<28}{row['gap']:>9.5f}{row['thickness']:>7.3f}{row['camber']:>8.4f}"
              f"{row['le_radius']:>8.4f}{row['inflections']:>6}  "
              + " ".join(f"{a:g}" for a in not_converged_alphas(row)))

    print(f"\npolars that took longest:")
    for row in sorted(ok, key=lambda row: -row["seconds"])[:top]:
        its = [r.get("iterations", 0) for r in row["results"]]
        print(f"{row['file']:<28}{row['seconds']:>8.2f} s  iterations {' '.join(str(i) for i in its)}")

    bad = [row for row in rows if row["stage"] != "ok"]
    print(f"\nfiles that fail to parse or repanel: {len(bad)}")
    for row in bad:
        print(f"  {row['file']}: {row['stage']}: {row['error']}")
    by_error = {}
    for row in ok:
        for alpha, r in zip(s["alphas"], row["results"]):
            if not r.get("success"):
                by_error.setdefault(r.get("error"), {}).setdefault(row["file"], []).append(alpha)
    print(f"\nfailure results of the analysis: {len(failed)} points of "
          f"{len({f for e in by_error.values() for f in e})} files")
    for error, files in sorted(by_error.items(), key=lambda kv: -sum(len(v) for v in kv[1].values())):
        print(f"  \"{error}\": {sum(len(v) for v in files.values())} points, {len(files)} files")
        for name, alphas in sorted(files.items()):
            print(f"    {name}: alpha {' '.join(f'{a:g}' for a in alphas)}")

    analysis_time = sum(row["seconds"] for row in ok)
    print(f"\ntime: {total_time:.1f} s in all, {analysis_time:.1f} s in analyze_faithful_batch")


def point_index(run):
    """{(file, alpha as given): result}; the results' own alpha_deg has passed through radians."""
    index = {}
    for row in run["files"]:
        for alpha, r in zip(run["settings"]["alphas"], row["results"]):
            index[(row["file"], alpha)] = r
    return index


def compare(new, old, top):
    """Prints how the points of two runs differ: converged state, success, cl and cd."""
    a, b = point_index(old), point_index(new)
    common = sorted(set(a) & set(b))
    print(f"\ncompared with the stored run: {len(common)} points in both, {len(set(b) - set(a))} only in this "
          f"run, {len(set(a) - set(b))} only in the stored one")
    gained = [k for k in common if converged(b[k]) and not converged(a[k])]
    lost = [k for k in common if converged(a[k]) and not converged(b[k])]
    success_changed = [k for k in common if bool(a[k].get("success")) != bool(b[k].get("success"))]
    both = [k for k in common if converged(a[k]) and converged(b[k])]
    same = sum(1 for k in both if a[k]["cl"] == b[k]["cl"] and a[k]["cd"] == b[k]["cd"])
    print(f"converged now and not before: {len(gained)}; converged before and not now: {len(lost)}; "
          f"success changed: {len(success_changed)}")
    print(f"converged in both: {len(both)}, of which {same} with the same cl and cd bits")

    def show(label, keys):
        if keys:
            print(f"  {label}: " + ", ".join(f"{f} {al:g}" for f, al in keys[:top])
                  + (" ..." if len(keys) > top else ""))
    show("gained", gained)
    show("lost", lost)
    show("success changed", success_changed)
    if not both:
        return
    dcl = sorted(both, key=lambda k: -abs(b[k]["cl"] - a[k]["cl"]))
    dcd = sorted(both, key=lambda k: -abs(b[k]["cd"] / a[k]["cd"] - 1.0))
    moves = sorted(abs(b[k]["cl"] - a[k]["cl"]) for k in both)
    print(f"|delta cl| of the converged in both: median {moves[len(moves) // 2]:.2e}, "
          f"90th percentile {moves[int(0.9 * (len(moves) - 1))]:.2e}, largest:")
    for k in dcl[:top]:
        print(f"  {k[0]:<28}{k[1]:>6g}  cl {a[k]['cl']:.5f} -> {b[k]['cl']:.5f}")
    print("largest relative cd moves:")
    for k in dcd[:top]:
        print(f"  {k[0]:<28}{k[1]:>6g}  cd {a[k]['cd']:.6f} -> {b[k]['cd']:.6f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default=default_dir(), help="folder of coordinate files")
    ap.add_argument("--glob", default="*.dat", help="file name pattern (default *.dat)")
    ap.add_argument("--reynolds", type=float, default=1e6)
    ap.add_argument("--ncrit", type=float, default=9.0)
    ap.add_argument("--max-iterations", type=int, default=100)
    ap.add_argument("--alpha-min", type=float, default=-2.0)
    ap.add_argument("--alpha-max", type=float, default=8.0)
    ap.add_argument("--alpha-step", type=float, default=1.0)
    ap.add_argument("--top", type=int, default=15, help="rows of the worst and slowest lists")
    ap.add_argument("--json", help="write every result to this file")
    ap.add_argument("--compare", help="compare with a run written by --json")
    ap.add_argument("--load", help="summarize a run written by --json instead of running")
    args = ap.parse_args()

    t0 = time.perf_counter()
    if args.load:
        run = load(args.load)
        total_time = sum(row["seconds"] for row in run["files"])
    else:
        run = run_all(args)
        total_time = time.perf_counter() - t0
    summarize(run, total_time, args.top)
    if args.compare:
        compare(run, load(args.compare), args.top)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(encode(run), f, indent=0)


if __name__ == "__main__":
    main()
