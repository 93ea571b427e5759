import math
import os

import pytest

import _kestrane

from conftest import run_child


def yt_te(t):
    return (0.2969 - 0.126 - 0.3516 + 0.2843 - 0.1015) * t / 0.2


def test_naca0012_default_points():
    pts = _kestrane.generate_naca4(12)
    assert len(pts) == 245
    assert all(isinstance(p, tuple) and len(p) == 2 and all(isinstance(v, float) for v in p) for p in pts)
    assert pts[0] == (1.0, pytest.approx(yt_te(0.12), rel=1e-15))
    assert pts[122] == (0.0, 0.0)
    assert pts[-1][0] == 1.0
    for k in range(122):
        up, low = pts[k], pts[244 - k]
        assert up[0] == low[0] and up[1] == -low[1]
    assert _kestrane.generate_naca4(12, None) == pts
    assert _kestrane.generate_naca4(designation=12, n_points_per_side=123) == pts


def test_naca_small_counts_and_designations():
    assert _kestrane.generate_naca4(12, 1) == [(1.0, pytest.approx(yt_te(0.12), rel=1e-15))]
    assert [p[0] for p in _kestrane.generate_naca4(12, 2)] == [1.0, 0.0, 1.0]
    assert _kestrane.generate_naca4(2012) == _kestrane.generate_naca4(12)
    five = _kestrane.generate_naca4(2412, 3)
    assert len(five) == 5
    x = 1 - 1.25 * 0.5**1.5 - 0.5**2.5
    assert five[1][0] == five[3][0] == pytest.approx(x, rel=1e-15)
    assert five[2] == (0.0, 0.0)
    yc = (0.8 * x - x * x) * (0.02 / 0.16)
    yt = (0.2969 * math.sqrt(x) - 0.126 * x - 0.3516 * x**2 + 0.2843 * x**3 - 0.1015 * x**4) * 0.12 / 0.2
    assert five[1][1] == pytest.approx(yc + yt, rel=1e-14)
    assert five[3][1] == pytest.approx(yc - yt, rel=1e-14)
    # 12345: m = 0.12, p = 0.3, t = 0.45: the trailing-edge thickness shows t
    te = _kestrane.generate_naca4(12345, 5)
    assert te[0][1] - te[-1][1] == pytest.approx(2 * yt_te(0.45), rel=1e-14)
    assert len(_kestrane.generate_naca4(2**32 - 1, 4)) == 7


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return str(path)


SELIG = "NACA 0012 test\n1.0 0.00126\n0.5 0.05\n0.0 0.0\n0.5 -0.05\n1.0 -0.00126\n"
LEDNICER = "TEST LEDNICER\n61. 61.\n\n0.0 0.0\n0.5 0.05\n1.0 0.0\n\n0.0 0.0\n0.5 -0.05\n1.0 0.0\n"


@pytest.mark.parametrize(
    "text,expected",
    [
        (SELIG, [(1.0, 0.00126), (0.5, 0.05), (0.0, 0.0), (0.5, -0.05), (1.0, -0.00126)]),
        (LEDNICER, [(61.0, 61.0), (0.0, 0.0), (0.5, 0.05), (1.0, 0.0), (0.0, 0.0), (0.5, -0.05), (1.0, 0.0)]),
        (SELIG.replace("\n", "\r\n"), [(1.0, 0.00126), (0.5, 0.05), (0.0, 0.0), (0.5, -0.05), (1.0, -0.00126)]),
        ("1 2\r3 4\r5 6", [(1.0, 2.0)]),
        ("1.0 0.5 two words\n1.0\n1,0 0,5\n", [(1.0, 0.5)]),
        ("nan inf\n-Infinity +NaN\n", [(math.nan, math.inf), (-math.inf, math.nan)]),
        ("", []),
        ("title only\n\n   \n", []),
        ("  +1.5e+2\t-.25E-1  \n7. 8\n", [(150.0, -0.025), (7.0, 8.0)]),
        ("0x1p3 1\n1d0 2\n1e 2\n. 1\n1_0 2\ninfinit 1\n", []),
        ("1e400 -1e400\n1e-400 2\n", [(math.inf, -math.inf), (0.0, 2.0)]),
        ("\u00a01.0\u20032.0\u3000\n", [(1.0, 2.0)]),
        ("\ufeff1.0 2.0\n3 4", [(3.0, 4.0)]),
        ("1 2\n3 4", [(1.0, 2.0), (3.0, 4.0)]),
    ],
    ids=["selig", "lednicer", "crlf", "cr-only", "extra-fields", "nan-inf", "empty", "no-numbers", "forms",
         "rejected-forms", "out-of-range", "unicode-space", "bom", "no-final-newline"],
)
def test_parse_dat_file(tmp_path, text, expected):
    got = _kestrane.parse_dat_file(write(tmp_path, "a.dat", text))
    assert len(got) == len(expected)
    for (gx, gy), (ex, ey) in zip(got, expected):
        for g, e in ((gx, ex), (gy, ey)):
            assert (math.isnan(g) and math.isnan(e)) or g == e


@pytest.mark.parametrize(
    "data",
    [b"1 2\n\xff 3\n", b"\xc0\x80 1\n", b"\xed\xa0\x80 1\n", b"1 2\xe2\x82"],
    ids=["invalid-byte", "overlong", "surrogate", "truncated"],
)
def test_parse_dat_file_rejects_bad_utf8(tmp_path, data):
    with pytest.raises(IOError) as info:
        _kestrane.parse_dat_file(write(tmp_path, "bad.dat", data))
    assert info.value.args == ("stream did not contain valid UTF-8",)


def test_parse_dat_file_os_errors(tmp_path):
    with pytest.raises(IOError) as info:
        _kestrane.parse_dat_file(str(tmp_path / "missing.dat"))
    assert info.value.args == ("No such file or directory (os error 2)",)
    with pytest.raises(IOError) as info:
        _kestrane.parse_dat_file(str(tmp_path))
    assert info.value.args == ("Is a directory (os error 21)",)
    with pytest.raises(IOError, match="null character"):
        _kestrane.parse_dat_file(str(tmp_path / "a.dat") + "\0.txt")


def test_parse_dat_file_takes_the_path_literally(tmp_path, monkeypatch):
    monkeypatch.setenv("KESTRANE_DAT_DIR", str(tmp_path))
    write(tmp_path, "*.dat", "1 2\n")
    monkeypatch.chdir(tmp_path)
    # no variable, tilde or glob expansion: these name files that do not exist
    for path in ("$KESTRANE_DAT_DIR/x.dat", "~/x.dat", "?.dat"):
        with pytest.raises(IOError, match=r"os error 2"):
            _kestrane.parse_dat_file(path)
    # a relative path is taken from the current directory, a glob character is just a character
    assert _kestrane.parse_dat_file("*.dat") == [(1.0, 2.0)]


@pytest.mark.parametrize(
    "field,value",
    [
        # the exponent is taken whole however many digits it has; long mantissas shift it
        ("1" + "0" * 199999 + "e-1000000", 0.0),
        ("1" + "0" * 199999 + "e-199999", 1.0),
        ("1" + "0" * 199999 + "e-200308", 1e-309),
        ("0." + "0" * 199999 + "1e+1000000", math.inf),
        ("0." + "0" * 199999 + "1e200000", 1.0),
        ("1e-" + "9" * 30, 0.0),
        ("1e+" + "9" * 30, math.inf),
        ("0e" + "9" * 30, 0.0),
    ],
    ids=["long-mantissa-tiny", "long-mantissa-one", "long-mantissa-subnormal", "long-fraction-huge",
         "long-fraction-one", "huge-negative-exponent", "huge-positive-exponent", "zero-huge-exponent"],
)
def test_parse_dat_file_long_numbers(tmp_path, field, value):
    assert _kestrane.parse_dat_file(write(tmp_path, "a.dat", field + " 2\n")) == [(value, 2.0)]


# Under an address-space limit a little above what the process holds, a file whose
# points would not fit is refused with IOError before its result is built; a small
# one still reads.
LIMITED_READ = """
import os, resource, sys
import _kestrane
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
if vm > 1 << 40:
    print("skip")  # sanitizer builds reserve terabytes of address space
    sys.exit()
resource.setrlimit(resource.RLIMIT_AS, (vm + (64 << 20), resource.RLIM_INFINITY))
print(len(_kestrane.parse_dat_file(sys.argv[2])))
try:
    _kestrane.parse_dat_file(sys.argv[1])
    print("read")
except OSError as e:
    print(e.args[0])
"""


def test_parse_dat_file_refuses_files_whose_points_exceed_the_memory_available(tmp_path):
    big = write(tmp_path, "big.dat", "0 0\n" * 1_000_000)  # 4 MB of text, about 150 MB of tuples
    small = write(tmp_path, "small.dat", "0 0\n" * 1000)
    out = run_child(LIMITED_READ, big, small)
    if out == "skip":
        pytest.skip("no address-space limit under this build")
    count, message = out.splitlines()
    assert count == "1000"
    assert message.startswith("file too large to read into the memory available")


# A signal interrupting a blocking open or read runs the Python handler: a handler
# that raises ends the call with its exception, one that returns lets the call go on.
FIFO_READ = """
import os, signal, subprocess, sys
import _kestrane
fifo, stage, raising = sys.argv[1], sys.argv[2], sys.argv[3] == "raise"
calls = []
def handler(signum, frame):
    calls.append(signum)
    if raising:
        raise KeyboardInterrupt
signal.signal(signal.SIGALRM, handler)
if raising and stage == "read":
    keep = os.open(fifo, os.O_RDWR)  # a writer that never writes: the open passes, the read blocks
elif not raising:
    # a writer in another process: it opens first and writes late ("read"), or opens late ("open")
    wait_open, wait_write = (0.0, 0.3) if stage == "read" else (0.3, 0.0)
    subprocess.Popen([sys.executable, "-c",
                      "import sys, time; time.sleep(float(sys.argv[2])); f = open(sys.argv[1], 'w'); "
                      "time.sleep(float(sys.argv[3])); f.write('1 2\\\\n'); f.close()",
                      fifo, str(wait_open), str(wait_write)])
signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
try:
    points = _kestrane.parse_dat_file(fifo)
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(points, len(calls) > 0)
except KeyboardInterrupt:
    print("interrupted")
"""


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs named pipes")
@pytest.mark.parametrize("stage", ["open", "read"])
@pytest.mark.parametrize("handler", ["raise", "return"])
def test_parse_dat_file_runs_signal_handlers_while_blocked(tmp_path, stage, handler):
    fifo = str(tmp_path / "pipe.dat")
    os.mkfifo(fifo)
    expected = "interrupted" if handler == "raise" else "[(1.0, 2.0)] True"
    assert run_child(FIFO_READ, fifo, stage, handler, timeout=20) == expected
