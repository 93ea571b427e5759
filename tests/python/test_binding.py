import array
import math
import sys

import numpy as np
import pytest

import _kestrane

K = _kestrane
# A diamond from its trailing edge (1, 0) round to it again: its last side is a
# base up to the repeated point, so the analyses solve the open four-point contour.
SQUARE = [1.0, 0.0, 0.0, 1.0, -1.0, 0.0, 0.0, -1.0, 1.0, 0.0]


class Floaty:
    def __float__(self):
        return 0.25


class Indexy:
    def __index__(self):
        return 12


class BadFloat:
    def __float__(self):
        raise TypeError("no float here")


def cause_chain():
    try:
        raise KeyError("root")
    except KeyError as root:
        err = TypeError("inner")
        err.__cause__ = root
        raise err


class CausedFloat:
    def __float__(self):
        cause_chain()


# (callable, expected exception type, exact message)
BINDING_CASES = [
    (lambda: K.analyze_inviscid(SQUARE, 0.0, 1.0), TypeError,
     "analyze_inviscid() takes 2 positional arguments but 3 were given"),
    (lambda: K.parse_dat_file("a", "b"), TypeError,
     "parse_dat_file() takes 1 positional arguments but 2 were given"),
    (lambda: K.generate_naca4(12, 3, 4), TypeError,
     "generate_naca4() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: K.analyze_faithful(*range(10)), TypeError,
     "analyze_faithful() takes from 2 to 9 positional arguments but 10 were given"),
    (lambda: K.analyze_faithful(), TypeError,
     "analyze_faithful() missing 2 required positional arguments: 'coords' and 'alpha_deg'"),
    (lambda: K.deflect_flap(), TypeError,
     "deflect_flap() missing 3 required positional arguments: 'coords', 'hinge_x_frac', and 'deflection_deg'"),
    (lambda: K.parse_dat_file(), TypeError, "parse_dat_file() missing 1 required positional argument: 'path'"),
    (lambda: K.analyze_inviscid(SQUARE, beta=1.0), TypeError,
     "analyze_inviscid() got an unexpected keyword argument 'beta'"),
    (lambda: K.analyze_inviscid(SQUARE, 1.0, alpha_deg=2.0), TypeError,
     "analyze_inviscid() got multiple values for argument 'alpha_deg'"),
    # keyword errors come before missing arguments, in the order given
    (lambda: K.analyze_inviscid(beta=1.0, coords=SQUARE, gamma=2.0), TypeError,
     "analyze_inviscid() got an unexpected keyword argument 'beta'"),
    # too many positional arguments come before keyword errors
    (lambda: K.analyze_inviscid(SQUARE, 1.0, 2.0, beta=1.0), TypeError,
     "analyze_inviscid() takes 2 positional arguments but 3 were given"),
    # a keyword without a UTF-8 form still names no parameter
    (lambda: K.analyze_inviscid(SQUARE, 1.0, **{"\ud800": 1}), TypeError,
     "analyze_inviscid() got an unexpected keyword argument '\ud800'"),
    # a keyword with an embedded NUL is shown whole, not cut at the NUL
    (lambda: K.analyze_inviscid(SQUARE, 1.0, **{"alpha\0deg": 1}), TypeError,
     "analyze_inviscid() got an unexpected keyword argument 'alpha\0deg'"),
    (lambda: K.analyze_inviscid(SQUARE, **{"alpha_deg\0": 1}), TypeError,
     "analyze_inviscid() got an unexpected keyword argument 'alpha_deg\0'"),
]

CONVERSION_CASES = [
    (lambda: K.analyze_inviscid("1 2 3 4 5 6", 0.0), TypeError, r"argument 'coords': .*str"),
    (lambda: K.analyze_inviscid(1.5, 0.0), TypeError,
     r"argument 'coords': 'float' object cannot be converted to 'Sequence'"),
    (lambda: K.analyze_inviscid([(0, 0), (1, 0), (0, 1)], 0.0), TypeError,
     r"argument 'coords': must be real number, not tuple"),
    (lambda: K.analyze_inviscid([1, 2, 3, 4], "x"), TypeError,
     r"argument 'alpha_deg': must be real number, not str"),
    (lambda: K.analyze_inviscid(SQUARE, None), TypeError, r"argument 'alpha_deg': must be real number, not NoneType"),
    (lambda: K.analyze_inviscid(SQUARE, BadFloat()), TypeError, r"argument 'alpha_deg': no float here"),
    (lambda: K.generate_naca4(12.0), TypeError,
     r"argument 'designation': 'float' object cannot be interpreted as an integer"),
    (lambda: K.generate_naca4(-1), OverflowError, r"^can't convert negative int to unsigned$"),
    (lambda: K.generate_naca4(2**64), OverflowError, r"^int too big to convert$"),
    (lambda: K.generate_naca4(2**32), OverflowError, r"^out of range integral type conversion attempted$"),
    (lambda: K.generate_naca4(12, 2.0), TypeError,
     r"argument 'n_points_per_side': 'float' object cannot be interpreted as an integer"),
    # the first conversion error wins
    (lambda: K.generate_naca4(1.0, 2.0), TypeError, r"argument 'designation'"),
    (lambda: K.parse_dat_file(5), TypeError, r"argument 'path': 'int' object cannot be converted to 'PyString'"),
    (lambda: K.parse_dat_file(b"x.dat"), TypeError,
     r"argument 'path': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, re_type=-1), OverflowError,
     r"^out of range integral type conversion attempted$"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, re_type=256), OverflowError,
     r"^out of range integral type conversion attempted$"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, re_type=2**31), OverflowError, r"too large to convert to C long"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, re_type=1.0), TypeError,
     r"argument 're_type': 'float' object cannot be interpreted as an integer"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, max_iterations=-1), OverflowError,
     r"^can't convert negative int to unsigned$"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, max_iterations=2.0), TypeError,
     r"argument 'max_iterations': 'float' object cannot be interpreted as an integer"),
    (lambda: K.analyze_faithful(SQUARE, 0.0, reynolds=None), TypeError, r"argument 'reynolds': must be real number"),
]


@pytest.mark.parametrize("call,exc,message", BINDING_CASES)
def test_binding_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message


@pytest.mark.parametrize("call,exc,pattern", CONVERSION_CASES)
def test_conversion_errors(call, exc, pattern):
    with pytest.raises(exc, match=pattern) as info:
        call()
    assert type(info.value) is exc


def test_reraise_keeps_the_cause():
    with pytest.raises(TypeError) as info:
        K.analyze_inviscid(SQUARE, CausedFloat())
    assert str(info.value) == "argument 'alpha_deg': inner"
    assert isinstance(info.value.__cause__, KeyError)


def test_accepted_re_type_values():
    # accepted values pass conversion and reach the solver, which refuses the four-point contour
    for value in (0, 1, 255, True):
        r = K.analyze_faithful(SQUARE, 0.0, re_type=value)
        assert r == {"success": False, "error": "inviscid solver error: Insufficient points: need at least 10, got 4"}


@pytest.mark.parametrize(
    "coords",
    [
        SQUARE,
        tuple(int(v) for v in SQUARE),
        np.array(SQUARE),
        np.array(SQUARE, dtype=np.float32),
        array.array("d", SQUARE),
        SQUARE[:1] + [Floaty()] + SQUARE[2:],
    ],
    ids=["list", "int-tuple", "numpy", "numpy32", "array", "__float__"],
)
def test_coordinate_sequences_accepted(coords):
    result = K.analyze_inviscid(coords, 2)
    assert result["success"] is True


def test_index_objects_convert_as_integers():
    assert K.generate_naca4(Indexy(), 3) == K.generate_naca4(12, 3)


@pytest.mark.parametrize("count", [0, 2, 4, 5, 7])
def test_invalid_coordinate_counts(count):
    result = K.analyze_inviscid([0.5] * count, math.nan)
    assert list(result.items()) == [("success", False), ("error", "Invalid coordinates")]


class LyingLength(list):
    """A sequence whose __len__ does not describe its items."""

    def __init__(self, items, length):
        super().__init__(items)
        self.length = length

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length


@pytest.mark.parametrize("length", [sys.maxsize, 10**18, 0, RuntimeError("no length")],
                         ids=["maxsize", "huge", "zero", "raises"])
def test_sequence_length_is_only_a_hint(length):
    result = K.analyze_inviscid(LyingLength(SQUARE, length), 2.0)
    assert result == K.analyze_inviscid(SQUARE, 2.0)


class SubTypeError(TypeError):
    pass


class SubTypeErrorFloat:
    def __float__(self):
        raise SubTypeError("from a subclass")


def test_only_exact_type_errors_are_renamed():
    with pytest.raises(SubTypeError) as info:
        K.analyze_inviscid(SQUARE, SubTypeErrorFloat())
    assert str(info.value) == "from a subclass"
