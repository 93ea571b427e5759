"""Each function's binding agrees with its signature line: the parameter names,
their order, which of them are required, and the values omitted arguments take,
all read here through inspect from the docstring's signature line."""
import inspect
import math

import pytest

import _kestrane

K = _kestrane
NAMES = list(K.__all__)
EMPTY = inspect.Parameter.empty

# A value of each parameter that converts; none of them is examined further
# when a later parameter fails its conversion.
CONVERTIBLE = {
    "coords": [0.5] * 4,
    "alpha_deg": 0.0,
    "alphas": [],
    "reynolds": 1.0e6,
    "mach": 0.0,
    "ncrit": 9.0,
    "max_iterations": 100,
    "re_type": 1,
    "xstrip_upper": 1.0,
    "xstrip_lower": 1.0,
    "designation": 12,
    "n_points_per_side": 3,
    "n_panels": 160,
    "curv_param": 1.0,
    "te_le_ratio": 0.15,
    "te_spacing_ratio": 0.667,
    "hinge_x_frac": 0.75,
    "deflection_deg": 10.0,
    "hinge_y_frac": 0.5,
    "path": "no-such-file.dat",
}


def parameters(name):
    return list(inspect.signature(getattr(K, name)).parameters.values())


def required_names(name):
    return [p.name for p in parameters(name) if p.default is EMPTY]


def quoted(names):
    """'a'; 'a' and 'b'; 'a', 'b', and 'c' -- as the interpreter lists missing arguments."""
    q = [f"'{n}'" for n in names]
    if len(q) <= 2:
        return " and ".join(q)
    return ", ".join(q[:-1]) + ", and " + q[-1]


def raises_type_error(call):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    return str(info.value)


PARAMETERS = [(name, i) for name in NAMES for i in range(len(parameters(name)))]
PARAMETER_IDS = [f"{name}-{parameters(name)[i].name}" for name, i in PARAMETERS]


def test_every_parameter_is_positional_or_keyword_and_defaults_trail():
    for name in NAMES:
        kinds = {p.kind for p in parameters(name)}
        assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}, name
        defaults = [p.default is not EMPTY for p in parameters(name)]
        assert defaults == sorted(defaults), name


@pytest.mark.parametrize("name", NAMES)
def test_too_many_positional_arguments(name):
    n = len(parameters(name))
    r = len(required_names(name))
    counts = f"{n}" if r == n else f"from {r} to {n}"
    text = raises_type_error(lambda: getattr(K, name)(*[object()] * (n + 1)))
    assert text == f"{name}() takes {counts} positional arguments but {n + 1} were given"


@pytest.mark.parametrize("name", NAMES)
def test_missing_required_arguments(name):
    fn = getattr(K, name)
    required = required_names(name)
    word = "argument" if len(required) == 1 else "arguments"
    assert raises_type_error(fn) == f"{name}() missing {len(required)} required positional {word}: {quoted(required)}"
    # each required parameter given alone, by keyword: the others are missing, in parameter order
    for given in required:
        rest = [n for n in required if n != given]
        if not rest:
            continue
        word = "argument" if len(rest) == 1 else "arguments"
        text = raises_type_error(lambda: fn(**{given: object()}))
        assert text == f"{name}() missing {len(rest)} required positional {word}: {quoted(rest)}"


@pytest.mark.parametrize("name,index", PARAMETERS, ids=PARAMETER_IDS)
def test_keyword_repeating_a_positional_argument(name, index):
    fn = getattr(K, name)
    p = parameters(name)[index].name
    text = raises_type_error(lambda: fn(*[object()] * (index + 1), **{p: object()}))
    assert text == f"{name}() got multiple values for argument '{p}'"


@pytest.mark.parametrize("name", NAMES)
def test_names_close_to_a_parameter_are_unexpected(name):
    fn = getattr(K, name)
    for p in parameters(name):
        for near in (p.name[:-1], p.name + "x", p.name.upper(), "_" + p.name):
            text = raises_type_error(lambda: fn(**{near: object()}))
            assert text == f"{name}() got an unexpected keyword argument '{near}'"


@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keyword"])
@pytest.mark.parametrize("name,index", PARAMETERS, ids=PARAMETER_IDS)
def test_each_argument_converts_under_its_own_name_in_order(name, index, by_keyword):
    # Convertible values before the parameter, unconvertible ones from it on:
    # the error names the parameter, whichever way the arguments are passed.
    params = parameters(name)
    values = [CONVERTIBLE[p.name] for p in params[:index]] + [object()] * (len(params) - index)
    fn = getattr(K, name)
    if by_keyword:
        # keywords in reverse order: the conversion order is the parameter order, not the call's
        text = raises_type_error(lambda: fn(**{p.name: v for p, v in reversed(list(zip(params, values)))}))
    else:
        text = raises_type_error(lambda: fn(*values))
    assert text.startswith(f"argument '{params[index].name}': "), text


def explicit_defaults(name):
    return {p.name: p.default for p in parameters(name) if p.default is not EMPTY}


@pytest.mark.parametrize(
    "name,required",
    [
        ("generate_naca4", (12,)),
        ("repanel_dorvo", ("naca2412",)),
        ("deflect_flap", ("naca2412", 0.75, 10.0)),
        ("analyze_faithful", ("naca2412", 3.0)),
        ("get_bl_distribution", ("naca2412", 3.0)),
        ("analyze_faithful_batch", ("naca2412", [3.0])),
    ],
)
def test_omitted_arguments_take_the_signature_defaults(name, required, naca2412):
    # The defaults as the signature line writes them, parsed by Python, against
    # the values the module gives omitted arguments.
    args = [naca2412 if a == "naca2412" else a for a in required]
    fn = getattr(K, name)
    omitted = fn(*args)
    assert fn(*args, **explicit_defaults(name)) == omitted
    if name.startswith("analyze_faithful"):
        result = omitted[0] if isinstance(omitted, list) else omitted
        assert result["success"] is True


def test_omitted_reynolds_is_the_signature_default_in_failure_records():
    (entry,) = K.analyze_faithful_batch([0.5] * 5, [0.0])
    assert entry["reynolds_eff"] == explicit_defaults("analyze_faithful_batch")["reynolds"] == 1.0e6
    assert entry["error"] == "Invalid coordinates"


@pytest.mark.parametrize(
    "name,bad,text",
    [
        ("analyze_faithful", {"reynolds": 0.0}, "Reynolds number must be positive"),
        ("analyze_faithful", {"mach": 1.0}, "Mach number must be in [0, 1)"),
        ("analyze_faithful", {"ncrit": -1.0}, "Ncrit must be non-negative"),
        ("analyze_faithful", {"max_iterations": 0}, "max_iterations must be non-zero"),
        ("analyze_faithful", {"xstrip_upper": 1.5}, "xstrip_upper must be in [0, 1]"),
        ("analyze_faithful", {"xstrip_lower": math.nan}, "xstrip_lower must be in [0, 1]"),
        ("get_bl_distribution", {"xstrip_lower": -0.5}, "xstrip_lower must be in [0, 1]"),
    ],
)
def test_each_setting_reaches_its_own_field(name, bad, text, naca0012):
    # A value the configuration refuses, in one argument at a time: the refusal
    # names the field that argument fills.
    assert getattr(K, name)(naca0012, 2.0, **bad) == {"success": False, "error": text}
