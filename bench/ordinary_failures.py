"""How many points of a list of operating points of real airfoil files converge.

The list (default: ordinary_failures.json in the shared airfoils folder) holds points
{"file", "alpha"} and the conditions they were taken at: parse_dat_file, repanel_dorvo with its
defaults, analyze_faithful_batch at Re 1e6. Each file's points run in one batch call over the
file's listed angles. Prints the count that converges, per file the angles that do not, and with
--json writes every result (file, alpha, converged, iterations, residual, cl, cd) for comparing
two builds with --compare.

    python3 bench/ordinary_failures.py [--list FILE] [--dir DIR] [--json OUT] [--compare OLD.json]
        [--only NAME ...]
"""
import argparse
import json
import time
from pathlib import Path


def default_list():
    repo = Path(__file__).resolve().parent.parent
    for candidate in (repo.parent / "shared" / "airfoils", Path("/work/shared/airfoils")):
        if (candidate / "ordinary_failures.json").is_file():
            return candidate / "ordinary_failures.json"
    return repo.parent / "shared" / "airfoils" / "ordinary_failures.json"


def flat(points):
    return [v for p in points for v in p]


def run(listing, folder, only):
    import _kestrane
    data = json.loads(listing.read_text())
    by_file = {}
    for p in data["points"]:
        if only and not any(o in p["file"] for o in only):
            continue
        by_file.setdefault(p["file"], []).append(float(p["alpha"]))
    rows = []
    for name, alphas in sorted(by_file.items()):
        raw = _kestrane.parse_dat_file(str(folder / name))
        points = _kestrane.repanel_dorvo(flat(raw))
        results = _kestrane.analyze_faithful_batch(flat(points), alphas, reynolds=1e6)
        for a, r in zip(alphas, results):
            rows.append({"file": name, "alpha": a, "converged": bool(r["converged"]),
                         "iterations": r["iterations"], "residual": r["residual"], "cl": r["cl"], "cd": r["cd"]})
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", type=Path, default=default_list())
    ap.add_argument("--dir", type=Path, help="folder of the airfoil files (default: the list's folder)")
    ap.add_argument("--json", type=Path)
    ap.add_argument("--compare", type=Path)
    ap.add_argument("--only", nargs="*", default=[])
    args = ap.parse_args()
    t0 = time.perf_counter()
    rows = run(args.list, args.dir or args.list.parent, args.only)
    seconds = time.perf_counter() - t0
    ok = sum(r["converged"] for r in rows)
    print(f"converged {ok} of {len(rows)} in {seconds:.1f} s")
    failing = {}
    for r in rows:
        if not r["converged"]:
            failing.setdefault(r["file"], []).append(r["alpha"])
    for name, alphas in failing.items():
        print(f"  {name}: {' '.join(f'{a:g}' for a in alphas)}")
    if args.json:
        args.json.write_text(json.dumps(rows, indent=1))
    if args.compare:
        old = {(r["file"], r["alpha"]): r for r in json.loads(args.compare.read_text())}
        gained, lost, moved = [], [], []
        for r in rows:
            key = (r["file"], r["alpha"])
            if key not in old:
                continue
            was = old[key]
            if r["converged"] and not was["converged"]:
                gained.append(key)
            elif was["converged"] and not r["converged"]:
                lost.append(key)
            elif r["converged"] and (r["cl"], r["cd"]) != (was["cl"], was["cd"]):
                moved.append(key)
        print(f"against {args.compare}: gained {len(gained)}, lost {len(lost)}, converged in both but moved "
              f"{len(moved)}")
        for k in lost:
            print(f"  lost {k[0]} {k[1]:g}")


if __name__ == "__main__":
    main()
