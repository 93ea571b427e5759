"""Diagnostic switches seen from Python: trace lines go to standard error only, whole
lines also from concurrent batch solves, nothing when off, and no result changes by a
single bit. Each case runs a fresh interpreter whose environment holds exactly the
switches of the case, set before the module is imported."""
import os
import re
import subprocess
import sys

import pytest

import _kestrane

from conftest import flat

TRACE_SWITCHES = [
    "KESTRANE_CL_DEBUG", "KESTRANE_SETBL_HANDOFF_DEBUG", "KESTRANE_WAKE_MARCH_DEBUG", "KESTRANE_TRCHEK_DEBUG",
    "KESTRANE_WAKE_ITER_DEBUG", "KESTRANE_TAIL_ITER_DEBUG", "KESTRANE_REZC_DEBUG", "KESTRANE_UESET_STATE_DEBUG",
    "KESTRANE_UESET_DETAIL_DEBUG", "KESTRANE_SETBL_DEBUG", "KESTRANE_TRANSITION_BRANCH_DEBUG",
    "KESTRANE_TRANSITION_BLOCK_DEBUG", "KESTRANE_BLDIF_DEBUG", "KESTRANE_RAW_RES_DEBUG", "KESTRANE_NEWTON_CMP",
    "KESTRANE_TRANS_DEBUG", "KESTRANE_NEWTON_DEBUG", "KESTRANE_TESYS_DEBUG", "KESTRANE_DUE_DEBUG",
    "KESTRANE_FORCED_DEBUG", "KESTRANE_FC_DEBUG", "KESTRANE_BLSOLV_STEP_DEBUG", "KESTRANE_FINAL_DELTA_DEBUG",
    "KESTRANE_SOLVE_DEBUG", "KESTRANE_LE_UPDATE_DEBUG", "KESTRANE_UPDATE_DEBUG", "KESTRANE_STMOVE_DEBUG",
]

# a text that each switch's lines (and no other switch's) begin with
TAGS = {
    "KESTRANE_CL_DEBUG": "[CL DEBUG] ", "KESTRANE_SETBL_HANDOFF_DEBUG": "[SETBL AFTER MRCHUE] ",
    "KESTRANE_WAKE_MARCH_DEBUG": "[WAKE MARCH] ", "KESTRANE_TRCHEK_DEBUG": "[TRCHEK DU] ",
    "KESTRANE_WAKE_ITER_DEBUG": "[WAKE ITER] ", "KESTRANE_TAIL_ITER_DEBUG": "[TAIL ITER DU] ",
    "KESTRANE_REZC_DEBUG": "[REZC DEBUG] ", "KESTRANE_UESET_STATE_DEBUG": "[STATE UESET] ",
    "KESTRANE_UESET_DETAIL_DEBUG": "[STATE UESET DETAIL ", "KESTRANE_SETBL_DEBUG": "[SETBL DEBUG] ",
    "KESTRANE_TRANSITION_BRANCH_DEBUG": "[TRANSITION BRANCH] ",
    "KESTRANE_TRANSITION_BLOCK_DEBUG": "[KEST TRANSITION REGION BLOCK] ", "KESTRANE_BLDIF_DEBUG": "[BLDIF DEBUG] ",
    "KESTRANE_RAW_RES_DEBUG": "[RAW RES] ", "KESTRANE_NEWTON_CMP": "=== Kestrane Newton System at i=2",
    "KESTRANE_TRANS_DEBUG": "[VSREZ DEBUG] ", "KESTRANE_NEWTON_DEBUG": "[NEWTON DEBUG] ",
    "KESTRANE_TESYS_DEBUG": "[TESYS DEBUG] ", "KESTRANE_DUE_DEBUG": "[DUE DEBUG] ",
    "KESTRANE_FORCED_DEBUG": "[FORCED DEBUG] ", "KESTRANE_FC_DEBUG": "[FC DEBUG] ",
    "KESTRANE_BLSOLV_STEP_DEBUG": "[KEST BLSOLV STEP] ", "KESTRANE_FINAL_DELTA_DEBUG": "[KEST FINAL DELTA] ",
    "KESTRANE_SOLVE_DEBUG": "[SOLVE DEBUG] ", "KESTRANE_LE_UPDATE_DEBUG": "[DEBUG compute_new_ue] ",
    "KESTRANE_UPDATE_DEBUG": "[UPDATE DEBUG] ", "KESTRANE_STMOVE_DEBUG": "[STMOVE DEBUG] ",
}

# The child analyses NACA 2412 (245 points) by a viscous batch, one single-angle
# analysis and one boundary-layer distribution, and writes the repr of every result
# to the file named by its first argument; the angles of the batch follow.
CHILD = """
import sys
sys.path[:] = {path!r}
import _kestrane as K
coords = [v for p in K.generate_naca4(2412) for v in p]
alphas = [float(a) for a in sys.argv[2:]]
results = [K.analyze_faithful_batch(coords, alphas), K.analyze_faithful(coords, 3.0),
           K.get_bl_distribution(coords, 1.0)]
with open(sys.argv[1], "w") as f:
    f.write(repr(results))
"""


def run_child(tmp_path, switches, alphas):
    """Runs the child with exactly `switches` (name: value) among the KESTRANE_
    variables; returns (results repr, stdout bytes, stderr bytes)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRANE_")}
    env.update(switches)
    out_file = tmp_path / f"results-{len(list(tmp_path.iterdir()))}.txt"
    proc = subprocess.run(
        [sys.executable, "-c", CHILD.format(path=sys.path), str(out_file)] + [repr(float(a)) for a in alphas],
        env=env, capture_output=True, timeout=300)
    assert proc.returncode == 0, proc.stderr.decode("utf-8", "replace")[-2000:]
    return out_file.read_text(), proc.stdout, proc.stderr


ALPHAS = [0.0, 2.0]


@pytest.fixture(scope="module")
def quiet_run(tmp_path_factory):
    return run_child(tmp_path_factory.mktemp("quiet"), {}, ALPHAS)


def test_switches_off_write_nothing(quiet_run):
    results, out, err = quiet_run
    assert out == b"" and err == b""
    assert "'success': True" in results and "'success': False" not in results


def test_variables_that_are_no_trace_switch_or_off_write_nothing(tmp_path):
    switches = {
        "KESTRANE_CL_DEBUG": b"\xff",  # values that are not valid text: off
        "KESTRANE_SOLVE_DEBUG": b"\xc3(",
        "KESTRANE_DUI_DEBUG": "", "KESTRANE_UESET_FIRST_DEBUG": "1",  # no switches of this module
        "KESTRANE_CL_DEBUG_EXTRA": "", "KESTRANE_cl_debug": "", "XKESTRANE_UPDATE_DEBUG": "",
        "KESTRANE_DISABLE_STMOVE": "0",  # changes behaviour, writes nothing
    }
    _, out, err = run_child(tmp_path, switches, ALPHAS)
    assert (out, err) == (b"", b"")


def test_every_trace_switch_on_changes_no_result(tmp_path, quiet_run):
    # empty and "0" values switch on too
    switches = {name: ("" if k % 3 == 0 else "0" if k % 3 == 1 else "yes") for k, name in enumerate(TRACE_SWITCHES)}
    results, out, err = run_child(tmp_path, switches, ALPHAS)
    assert out == b""
    assert results == quiet_run[0]
    text = err.decode("utf-8")
    assert text.endswith("\n")
    starts = {line[:40] for line in text.split("\n")}
    for name in TRACE_SWITCHES:
        assert any(s.startswith(TAGS[name]) for s in starts), name


E = {n: rf"(?:-?\d\.\d{{{n}}}e-?(?:0|[1-9]\d*)|NaN|-?inf)" for n in (6, 8, 12)}
DBG = r"(?:-?(?:0|[1-9]\d*)\.\d+|-?[1-9](?:\.\d+)?e-?[1-9]\d*|NaN|-?inf)"
VEC = rf"\[{DBG}, {DBG}, {DBG}\]"
TRCHEK_FIELDS = " ".join(f"{k}={E[12]}" for k in (
    "x1", "x2", "th1", "th2", "ds1", "ds2", "u1", "u2", "hk1", "hk2", "rt1", "rt2", "ampl1", "ampl2"))
UESET_NODES = "0|69|70|98|102|103|104|146|147|148"
WELL_FORMED = {
    "cl": re.compile(rf"\[CL DEBUG\] initial inviscid cl=({E[6]}) cm=({E[6]})"),
    "solve": re.compile(rf"\[SOLVE DEBUG\] iv=([1-5]) state={VEC} operating={VEC}"),
    "update": re.compile(rf"\[UPDATE DEBUG\] cl_new={E[6]} cl_a={E[6]} cl_ac={E[6]} dac={E[6]} rlx={E[6]}"),
    "update_station": re.compile(
        rf"\[UPDATE DEBUG\] (?:upper|lower)\[[0-5]\] u={E[6]} theta={E[6]} dstar={E[6]} mass={E[6]} ctau={E[6]} "
        rf"ampl={E[6]}"),
    "trchek": re.compile(
        rf"\[TRCHEK DU(?: FALLBACK)?\] side=[12] ibl=\d+ itran=\d+ itrold=\d+ {TRCHEK_FIELDS} "
        rf"transition=(?:true|false) xt={E[12]} xforced=\S+"),
    "ueset": re.compile(
        rf"\[STATE UESET\] panel=(?:{UESET_NODES}) vti=(?:1|-1) uinv={E[8]} upper={E[8]} lower_airfoil={E[8]} "
        rf"lower_wake={E[8]} uedg={E[8]}"),
}
BATCH_ALPHAS = [0.0, 2.0, 4.0, -3.0, 6.0, 1.0, 8.0, -1.0]


def test_batch_trace_lines_are_whole_and_well_formed(tmp_path):
    # eight concurrent solves write thousands of lines at once; every one must be one
    # of the templates of the switches that are on, complete and unmixed
    switches = {name: "" for name in ("KESTRANE_CL_DEBUG", "KESTRANE_SOLVE_DEBUG", "KESTRANE_UPDATE_DEBUG",
                                      "KESTRANE_TRCHEK_DEBUG", "KESTRANE_UESET_STATE_DEBUG")}
    results, out, err = run_child(tmp_path, switches, BATCH_ALPHAS)
    assert out == b""
    text = err.decode("utf-8")
    assert text.endswith("\n")
    counts = dict.fromkeys(WELL_FORMED, 0)
    solve_iv = [0] * 6
    cl_lines = []
    for line in text[:-1].split("\n"):
        for kind, pattern in WELL_FORMED.items():
            m = pattern.fullmatch(line)
            if m:
                counts[kind] += 1
                if kind == "solve":
                    solve_iv[int(m.group(1))] += 1
                if kind == "cl":
                    cl_lines.append((float(m.group(1)), float(m.group(2))))
                break
        else:
            pytest.fail(f"not a whole trace line: {line[:300]!r}")

    batch, single, bl = eval(results, {"nan": float("nan"), "inf": float("inf")})
    iterations = sum(r["iterations"] for r in batch) + single["iterations"] + bl["iterations"]
    solves = len(BATCH_ALPHAS) + 2
    assert all(r["success"] for r in batch)
    assert counts["cl"] == solves
    assert counts["update"] == iterations
    assert counts["update_station"] == 12 * iterations
    assert solve_iv[1:] == [iterations] * 5
    assert counts["trchek"] > 100 and counts["ueset"] > 100

    # the initial inviscid lift and moment of each solve are those of the inviscid
    # analysis at its angle, to the difference of the two panel methods
    coords = flat(_kestrane.generate_naca4(2412))
    inviscid = sorted((r["cl"], r["cm"]) for r in (_kestrane.analyze_inviscid(coords, a)
                                                   for a in BATCH_ALPHAS + [3.0, 1.0]))
    for (cl, cm), (icl, icm) in zip(sorted(cl_lines), inviscid):
        assert cl == pytest.approx(icl, abs=1e-3)
        assert cm == pytest.approx(icm, abs=1e-4)
