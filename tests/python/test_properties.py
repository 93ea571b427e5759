"""Properties of the argument conversion and of coordinate-file reading, on inputs hypothesis draws."""
import math
import os
import tempfile

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _kestrane

from conftest import flat

# No example database (the suite also runs from /tmp under the sanitizers) and no deadline (those runs
# are slow).
PROPERTY = settings(database=None, deadline=None, max_examples=int(os.environ.get("KESTRANE_TEST_EXAMPLES", "100")),
                    suppress_health_check=[HealthCheck.function_scoped_fixture])

SMALL_SECTION = flat(_kestrane.generate_naca4(12, 30))

# Doubles at the edges of the format, drawn often next to arbitrary ones.
EDGE_DOUBLES = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
                -1.7976931348623157e308, 9007199254740993.0, 0.1, math.inf, -math.inf, math.nan]
DOUBLES = st.sampled_from(EDGE_DOUBLES) | st.floats()


def parse_text(data):
    fd, path = tempfile.mkstemp(suffix=".dat")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return _kestrane.parse_dat_file(path)
    finally:
        os.unlink(path)


def same(a, b):
    """Equal, with a NaN equal to a NaN."""
    return repr(a) == repr(b)


@PROPERTY
@given(points=st.lists(st.tuples(DOUBLES, DOUBLES), max_size=30),
       gaps=st.lists(st.sampled_from([" ", "\t", "  ", " \t ", "\u00a0", "\u2003"]), min_size=3, max_size=3),
       line_end=st.sampled_from(["\n", "\r\n"]))
def test_written_points_read_back_exactly(points, gaps, line_end):
    # every double, written in its shortest exact form (exponent forms, subnormals, -0.0, inf, nan
    # included), reads back as the same double, whatever whitespace surrounds the fields
    lead, sep, trail = gaps
    text = "a title" + line_end + "".join(f"{lead}{x!r}{sep}{y!r}{trail}{line_end}" for x, y in points)
    got = parse_text(text.encode())
    assert same(got, points)


@PROPERTY
@given(lines=st.lists(st.text(alphabet=st.characters(blacklist_categories=("Cs",), blacklist_characters="\n\ufeff"),
                              max_size=20) | st.sampled_from(["1 2", "-0.5e-3\t7", "nan inf", "1.0 2.0 x", "3 ,4"]),
                      max_size=12))
def test_lines_are_read_one_by_one(lines):
    # any text reads without failing, and the points of a file are those of its lines read alone
    whole = parse_text("\n".join(lines).encode())
    assert all(isinstance(p, tuple) and len(p) == 2 and all(type(v) is float for v in p) for p in whole)
    assert same(whole, [p for line in lines for p in parse_text(line.encode())])


def re_type_code(value):
    return {2: 2, 3: 3}.get(value, 1)


@PROPERTY
@given(value=st.sampled_from([-1, 0, 1, 2, 3, 4, 255, 256, 2**31 - 1, 2**31, -2**31 - 1]) | st.integers(-2**40, 2**40)
       | st.integers(-3, 300))
def test_re_type_conversion(value):
    # 0 to 255 are accepted, 2 and 3 select the lift-dependent Reynolds numbers and every other accepted
    # value the fixed one; anything else is refused before any solve
    run = lambda v: _kestrane.analyze_faithful(SMALL_SECTION, 2.0, max_iterations=1, re_type=v)
    if 0 <= value <= 255:
        assert same(run(value), run(re_type_code(value)))
    else:
        try:
            run(value)
        except OverflowError:
            pass
        else:
            raise AssertionError(f"re_type={value} accepted")


@PROPERTY
@given(values=st.lists(DOUBLES, min_size=6, max_size=24)
       .filter(lambda v: len(v) % 2 == 0))
def test_coordinate_sequences_of_every_kind_convert_alike(values):
    # a list, a tuple, a float64 array and a list of ints where the values are integral hold the same
    # numbers, and the analysis treats them alike, whatever the numbers make of the contour (values whose
    # differences overflow to NaN raise the internal fault)
    def outcome(coords):
        try:
            return _kestrane.analyze_inviscid(coords, 3.0)
        except (Exception, KeyboardInterrupt, SystemExit):
            raise
        except BaseException as e:  # the internal fault derives from BaseException only
            return (type(e).__name__, str(e))

    want = outcome(values)
    assert isinstance(want, tuple) or want["success"] in (True, False)
    integral = [int(v) if math.isfinite(v) and v == int(v) and abs(v) < 2**53 and math.copysign(1.0, v) > 0 else v
                for v in values]
    for kind in (tuple(values), np.array(values, dtype=np.float64), integral):
        assert same(outcome(kind), want)
