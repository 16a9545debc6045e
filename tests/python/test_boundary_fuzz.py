"""Random, mostly malformed arrays and numbers at every native entry point that takes them.

``from_csc`` and ``from_coo`` (both builds) get index arrays of every dtype a caller may
hold, corrupted offsets, lengths that disagree, row counts and costs at the edges; the
portfolio's ``solve`` gets random options, initial columns and thread and run counts;
``cft.solve`` gets pairs, dense arrays and SciPy matrices (some corrupted). Each call
must return a valid result or raise one of the documented exceptions; for the array
conversions and ``solve``'s options an independent check here decides which, and which
exception. The sanitizer step runs this file against a module built with
AddressSanitizer and UndefinedBehaviorSanitizer, where a read out of bounds that happens
not to crash is reported as well.

A hang in native code never returns to pytest, so each example runs under a watchdog
(faulthandler) that prints every thread's traceback and ends the process if the example
has not finished in HANG_SECONDS; solves get tiny time limits or a few runs on small
instances, so a sound example ends well within it.
"""

from __future__ import annotations

import faulthandler
import itertools
import math
import struct
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

import numpy as np
import pytest
from conftest import engine_solve
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import cft
from cft import _bindings, _engine

# A bounded run: the same fixed number of examples on every machine, no deadline (a
# sanitizer build on a loaded machine is slow), no database, derandomized so that CI
# tries the same inputs every time.
BOUNDED = settings(
    max_examples=300,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
HANG_SECONDS = 120

INT64_MAX = 2**63 - 1
# The largest row count from_csc and from_coo take (beyond 32767 rows a WideInstance).
ROW_LIMIT = 2**31 - 1


@contextmanager
def watchdog() -> Iterator[None]:
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


def f32(x: float) -> float:
    return float(struct.unpack("f", struct.pack("f", x))[0])


# ---------------------------------------------------------------- arrays

# Small values, so that some arrays are consistent, and values at every integer edge.
EDGE_INTS = st.sampled_from(
    [-(2**63), -(2**31), -1, 2**15 - 1, 2**15, 2**31 - 1, 2**31, INT64_MAX, 2**63, 2**64 - 1]
)
SMALL = st.integers(-2, 10)
ANY_INT = st.one_of(SMALL, SMALL, SMALL, EDGE_INTS)
ODD_FLOAT = st.sampled_from([-1.0, -0.0, 0.5, math.nan, math.inf, -math.inf, 1e39, 3.4e38])
COST = st.one_of(st.integers(0, 9).map(float), ODD_FLOAT)


@st.composite
def index_arrays(draw: st.DrawFn, values: list[int]) -> Any:
    """`values` in one of the forms a caller may hold them: a list, or an array of an
    integer dtype (values it cannot hold wrap), of floats (with a fraction added to one
    value, sometimes), of bools, two-dimensional."""
    form = draw(
        st.sampled_from(
            ["list", "list", "int64", "int32", "uint64", "uint8", "float", "bool", "2d"]
        )
    )
    if form == "list":
        return values
    if form == "float":
        arr = np.array([float(v) for v in values])
        if arr.size and draw(st.booleans()):
            arr[draw(st.integers(0, arr.size - 1))] += 0.5
        return arr
    if form == "bool":
        return np.array([v != 0 for v in values], dtype=bool)
    if form == "2d":
        return [values]
    wrapped = [v % 2**64 for v in values]
    arr = np.array(wrapped, dtype=np.uint64).astype(form)
    # Sometimes a strided view rather than a contiguous array.
    return np.repeat(arr, 2)[::2] if draw(st.booleans()) else arr


def expected_indices(obj: Any) -> list[int] | type[Exception]:
    """What the conversion of an index array must give: its integers, or the exception."""
    try:
        arr = np.asarray(obj)
    except ValueError:
        return TypeError
    if arr.ndim != 1:
        return ValueError
    if arr.size == 0:
        return []
    if arr.dtype.kind not in "iu":
        return TypeError
    values = [int(x) for x in arr]
    if any(v > INT64_MAX for v in values):
        return ValueError
    return values


def expected_costs(
    costs: list[float], ncols: int, nrows: int, limit: int
) -> type[Exception] | None:
    if not 0 <= nrows <= limit:
        return ValueError
    if len(costs) != ncols:
        return ValueError
    for c in costs:
        if not (math.isfinite(c) and c >= 0.0) or c > f32(3.4028234663852886e38):
            return ValueError
    return None


@st.composite
def csc_arrays(draw: st.DrawFn) -> dict[str, Any]:
    """CSC arrays of a small random matrix, then spoiled in one or two ways (or not)."""
    nrows = draw(st.integers(0, 6))
    cols = [
        draw(st.lists(st.integers(0, max(nrows - 1, 0)), max_size=4)) if nrows else []
        for _ in range(draw(st.integers(0, 5)))
    ]
    indptr = list(np.cumsum([0] + [len(c) for c in cols]).tolist())
    indices = [r for c in cols for r in c]
    data = [draw(st.sampled_from([1.0, 1.0, 0.0, -2.0, math.nan])) for _ in indices]
    costs = [float(draw(st.integers(0, 9))) for _ in cols]
    for _ in range(draw(st.integers(0, 2))):
        spoil = draw(st.sampled_from(["indptr", "indptr-len", "indices", "data", "costs", "nrows"]))
        if spoil == "indptr" and indptr:
            indptr[draw(st.integers(0, len(indptr) - 1))] = draw(ANY_INT)
        elif spoil == "indptr-len":
            indptr = indptr[:-1] if draw(st.booleans()) else [*indptr, draw(ANY_INT)]
        elif spoil == "indices" and indices:
            indices[draw(st.integers(0, len(indices) - 1))] = draw(ANY_INT)
        elif spoil == "data":
            data = data[:-1] if data and draw(st.booleans()) else [*data, 1.0]
        elif spoil == "costs":
            if costs and draw(st.booleans()):
                costs[draw(st.integers(0, len(costs) - 1))] = draw(ODD_FLOAT)
            else:
                costs = costs[:-1] if costs and draw(st.booleans()) else [*costs, 1.0]
        elif spoil == "nrows":
            nrows = draw(st.sampled_from([-1, 0, 2**15, 2**31, 2**62]))
    return {
        "indptr": draw(index_arrays(indptr)),
        "indices": draw(index_arrays(indices)),
        "data": data,
        "nrows": nrows,
        "costs": costs,
    }


def expected_csc(a: dict[str, Any], limit: int) -> list[list[int]] | type[Exception]:
    """The columns from_csc must build, in the order of its checks, or the exception."""
    indptr = expected_indices(a["indptr"])
    if not isinstance(indptr, list):
        return indptr
    indices = expected_indices(a["indices"])
    if not isinstance(indices, list):
        return indices
    if not indptr or len(a["data"]) != len(indices):
        return ValueError
    error = expected_costs(a["costs"], len(indptr) - 1, a["nrows"], limit)
    if error:
        return error
    nnz = len(indices)
    if indptr[0] != 0 or indptr[-1] != nnz:
        return ValueError
    if any(q < p or q > nnz for p, q in itertools.pairwise(indptr)):
        return ValueError
    if any(not 0 <= r < a["nrows"] for r in indices):
        return ValueError
    return [
        [indices[k] for k in range(p, q) if a["data"][k] != 0.0]
        for p, q in itertools.pairwise(indptr)
    ]


def assert_instance(inst: Any, cols: list[list[int]], costs: list[float], nrows: int) -> None:
    idxs, begs = list(inst.cols.idxs), list(inst.cols.begs)
    assert [idxs[p:q] for p, q in itertools.pairwise(begs)] == cols
    assert list(inst.costs) == [f32(c) for c in costs]
    assert inst.rows == [
        [j for j, col in enumerate(cols) for x in col if x == r] for r in range(nrows)
    ]


@BOUNDED
@given(a=csc_arrays())
def test_from_csc_builds_exactly_the_consistent_arrays(a):
    engine = _engine
    want = expected_csc(a, ROW_LIMIT)
    with watchdog():
        if isinstance(want, list):
            event("built")
            assert_instance(engine.from_csc(**a), want, a["costs"], a["nrows"])
        else:
            event(f"refused: {want.__name__}")
            with pytest.raises(want):
                engine.from_csc(**a)


@st.composite
def coo_arrays(draw: st.DrawFn) -> dict[str, Any]:
    nrows, ncols = draw(st.integers(0, 5)), draw(st.integers(0, 5))
    nnz = draw(st.integers(0, 8))
    row = [draw(st.integers(0, nrows - 1)) if nrows else 0 for _ in range(nnz)]
    col = [draw(st.integers(0, ncols - 1)) if ncols else 0 for _ in range(nnz)]
    data = [draw(st.sampled_from([1.0, 1.0, 0.0])) for _ in range(nnz)]
    costs = [1.0] * ncols
    for _ in range(draw(st.integers(0, 2))):
        spoil = draw(st.sampled_from(["row", "col", "length", "ncols", "nrows"]))
        if spoil == "row" and row:
            row[draw(st.integers(0, nnz - 1))] = draw(ANY_INT)
        elif spoil == "col" and col:
            col[draw(st.integers(0, nnz - 1))] = draw(ANY_INT)
        elif spoil == "length":
            target = draw(st.sampled_from([row, col, data]))
            target.append(0)
        elif spoil == "ncols":
            ncols = draw(st.sampled_from([-1, 0, ncols + 1, 2**40, INT64_MAX]))
        elif spoil == "nrows":
            nrows = draw(st.sampled_from([-1, 0, nrows + 1, 2**40]))
    return {
        "row": draw(index_arrays(row)),
        "col": draw(index_arrays(col)),
        "data": data,
        "nrows": nrows,
        "ncols": ncols,
        "costs": costs,
    }


def expected_coo(a: dict[str, Any], limit: int) -> list[list[int]] | type[Exception]:
    row = expected_indices(a["row"])
    if not isinstance(row, list):
        return row
    col = expected_indices(a["col"])
    if not isinstance(col, list):
        return col
    if not len(row) == len(col) == len(a["data"]) or a["ncols"] < 0:
        return ValueError
    error = expected_costs(a["costs"], a["ncols"], a["nrows"], limit)
    if error:
        return error
    for r, c in zip(row, col, strict=True):
        if not 0 <= c < a["ncols"] or not 0 <= r < a["nrows"]:
            return ValueError
    return [
        [r for r, c, v in zip(row, col, a["data"], strict=True) if c == j and v != 0.0]
        for j in range(a["ncols"])
    ]


@BOUNDED
@given(a=coo_arrays())
def test_from_coo_builds_exactly_the_consistent_arrays(a):
    engine = _engine
    want = expected_coo(a, ROW_LIMIT)
    with watchdog():
        if isinstance(want, list):
            event("built")
            assert_instance(engine.from_coo(**a), want, a["costs"], a["nrows"])
        else:
            event(f"refused: {want.__name__}")
            with pytest.raises(want):
                engine.from_coo(**a)


# ---------------------------------------------------------------- the portfolio's solve


@st.composite
def covered_columns(draw: st.DrawFn, max_rows: int = 6) -> tuple[int, list[list[int]]]:
    """A small matrix whose every row some column lists."""
    nrows = draw(st.integers(1, max_rows))
    cols = [
        draw(st.lists(st.integers(0, nrows - 1), min_size=1, max_size=3))
        for _ in range(draw(st.integers(1, 6)))
    ]
    for r in range(nrows):
        if not any(r in c for c in cols):
            cols[draw(st.integers(0, len(cols) - 1))].append(r)
    return nrows, cols


TINY_LIMIT = st.sampled_from([0.0, 0.001, 0.02])
# Values out of each option's range or type, and values at its far edge.
ODD_OPTIONS = {
    "threads": st.sampled_from([-1, 2**64]),
    "seed": st.sampled_from([-1, 2**64]),
    "runs": st.just(-1),
    "elapsed": st.sampled_from([-1e300, math.nan, 1e12, math.inf]),
    "tick": st.sampled_from([0.0, -1.0, math.nan, 1e9, 1e300, math.inf]),
    "restarts": st.just("x"),
    "search": st.just(""),
    "time_limit": st.sampled_from([-1.0, math.nan]),
    "local_stale_moves": st.sampled_from([0, -1, 2**64]),
}


@st.composite
def solve_calls(draw: st.DrawFn) -> dict[str, Any]:
    """A small instance, an initial cover or not, and options, some out of range."""
    nrows, cols = draw(covered_columns())
    costs = [float(draw(st.integers(0, 9))) for _ in cols]
    opts: dict[str, Any] = {
        "threads": draw(st.integers(0, 8)),
        "seed": draw(st.integers(0, 2**64 - 1)),
        "runs": draw(st.integers(0, 3)),
        "elapsed": draw(st.floats(-1, 1)),
        "tick": draw(st.sampled_from([0.001, 0.05])),
        "exact_first_run": draw(st.sampled_from([None, True, False])),
        "restarts": draw(st.sampled_from(["scratch", "incumbent", "alternate", "local"])),
        "search": draw(st.sampled_from(["both", "lagrangian", "local"])),
        "handle_sigint": draw(st.booleans()),
    }
    # Open-ended searches get a tiny time limit; an unlimited one gets its few runs
    # with the default limits.
    if draw(st.booleans()):
        opts["time_limit"] = draw(TINY_LIMIT)
        if draw(st.booleans()):
            opts["local_stale_moves"] = draw(st.sampled_from([1, 50, 2**64 - 1]))
        if draw(st.booleans()):
            # The fields of a SearchParams, set in the test in the build it runs on.
            params: dict[str, Any] = {
                field: draw(st.sampled_from([0, 1, 7, 2**64 - 1]))
                for field in ("first_iters_per_row", "step_check_period", "exit_check_period")
            }
            params["step_halve_spread"] = draw(st.one_of(st.floats(-1, 1), ODD_FLOAT))
            params["check_stop_often"] = draw(st.booleans())
            opts["params"] = params
    else:
        # A few runs, each with a short local search, so that each call ends soon.
        opts["runs"] = max(1, opts["runs"])
        opts["local_stale_moves"] = draw(st.sampled_from([1, 50, 1000]))
    # Most calls get one or two options out of range or at their far edge.
    spoiled = draw(st.lists(st.sampled_from(sorted(ODD_OPTIONS)), max_size=2))
    for name in spoiled:
        opts[name] = draw(ODD_OPTIONS[name])
    start = draw(st.sampled_from(["none", "all", "random"]))
    initial: list[int] = []
    if start == "all":
        initial = list(range(len(cols)))
    elif start == "random":
        initial = draw(
            st.lists(st.integers(-2, len(cols) + 1), min_size=1, max_size=4, unique=True)
        )
    cost = draw(st.sampled_from(["sum", "sum", "nan", "inf"]))
    return {
        "nrows": nrows,
        "cols": cols,
        "costs": costs,
        "initial": initial,
        "initial_cost": cost,
        "opts": opts,
    }


def expected_solve_error(c: dict[str, Any]) -> type[Exception] | None:
    """The exception solve must raise for these options and initial columns, if any:
    numbers its arguments cannot hold are TypeErrors, values out of range ValueErrors."""
    o = c["opts"]
    if o["threads"] < 0 or o["threads"] >= 2**64 or not 0 <= o["seed"] < 2**64 or o["runs"] < 0:
        return TypeError
    if not 0 <= o.get("local_stale_moves", 0) < 2**64:
        return TypeError
    limit = o.get("time_limit", math.inf)
    if math.isnan(limit) or limit < 0 or not 0 < o["tick"] <= 1e9:
        return ValueError
    if not math.isfinite(o["elapsed"]):
        return ValueError
    if o["restarts"] == "x" or o["search"] == "" or o.get("local_stale_moves") == 0:
        return ValueError
    init = c["initial"]
    if init:
        if not all(0 <= j < len(c["cols"]) for j in init):
            return ValueError
        if {r for j in init for r in c["cols"][j]} != set(range(c["nrows"])):
            return ValueError
        if c["initial_cost"] != "sum":
            return ValueError
    return None


STATUSES = {"optimal", "time limit", "interrupted", "search finished"}


@BOUNDED
@given(c=solve_calls())
def test_solve_takes_any_options_and_start_without_harm(c):
    engine, records = _engine, _bindings
    cols, costs = c["cols"], c["costs"]
    indptr = np.cumsum([0] + [len(col) for col in cols])
    indices = np.array([r for col in cols for r in col], dtype=np.int64)
    inst = engine.from_csc(indptr, indices, np.ones(indices.size), c["nrows"], costs)
    start = records.Solution()
    start.idxs = c["initial"]
    if c["initial_cost"] == "sum":
        start.cost = sum((costs[j] for j in c["initial"] if 0 <= j < len(cols)), 0.0)
    else:
        start.cost = math.nan if c["initial_cost"] == "nan" else math.inf
    env = records.Environment()
    env.verbose = 0
    opts = dict(c["opts"])
    if "params" in opts:
        params = engine.SearchParams()
        for field, value in opts["params"].items():
            setattr(params, field, value)
        opts["params"] = params
    lines: list[str] = []
    ticks: list[Any] = []
    want = expected_solve_error(c)
    with watchdog():
        if want is not None:
            event(f"refused: {want.__name__}")
            with pytest.raises(want):
                engine_solve(inst, start, env, log=lines.append, progress=ticks.append, **opts)
            return
        rep = engine_solve(inst, start, env, log=lines.append, progress=ticks.append, **opts)
    event(f"status: {rep.status}")
    assert str(rep.status) in STATUSES
    assert 1 <= rep.threads <= max(1, c["opts"]["threads"]) or c["opts"]["threads"] == 0
    chosen = list(rep.columns)
    assert len(set(chosen)) == len(chosen)
    assert all(0 <= j < len(cols) for j in chosen)
    if not chosen:
        # Only a search stopped before its first cover returns none.
        assert str(rep.status) in {"time limit", "interrupted"}, rep
        return
    assert {r for j in chosen for r in cols[j]} == set(range(c["nrows"]))
    total = sum(costs[j] for j in chosen)
    assert math.isclose(rep.cost, total, rel_tol=1e-5, abs_tol=1e-5), (rep, total)
    assert rep.bound <= rep.cost + 1e-4 * max(1.0, rep.cost)


# ---------------------------------------------------------------- cft.solve


@st.composite
def solve_inputs(draw: st.DrawFn) -> dict[str, Any]:
    """What a user may hand to cft.solve: pairs, a dense array or a SciPy matrix, some
    malformed, with costs, an initial list and counts, some out of range."""
    nrows, cols = draw(covered_columns(max_rows=5))
    dense = np.zeros((nrows, len(cols)), dtype=np.int64)
    for j, col in enumerate(cols):
        dense[col, j] = 1
    kind = draw(st.sampled_from(["pairs", "dense", "csc", "csr", "coo"]))
    costs = [float(draw(st.integers(0, 9))) for _ in cols]
    call: dict[str, Any] = {"kind": kind, "dense": dense, "costs": costs, "spoiled": False}
    if kind == "pairs":
        pairs: list[tuple[Any, Any]] = [
            (list(col), cost) for col, cost in zip(cols, costs, strict=True)
        ]
        if draw(st.integers(0, 3)) == 0:
            j = draw(st.integers(0, len(pairs) - 1))
            rows = draw(st.sampled_from([[0.5], [1.0], [-1], [2**63], ["a"], [[0, 1]], []]))
            pairs[j] = (rows, pairs[j][1])
            call["spoiled"] = True
        if draw(st.integers(0, 3)) == 0:
            j = draw(st.integers(0, len(pairs) - 1))
            pairs[j] = (pairs[j][0], draw(ODD_FLOAT))
            call["spoiled"] = True
        call["instance"] = pairs
        call["fractional"] = any(
            isinstance(r, float) and not r.is_integer() for rows, _ in pairs for r in rows
        )
    else:
        call["fractional"] = False
        matrix: Any = dense.astype(draw(st.sampled_from([bool, np.int8, float])))
        if draw(st.integers(0, 5)) == 0:
            matrix = matrix.reshape(-1) if draw(st.booleans()) else matrix[None]
            call["spoiled"] = True
        if kind != "dense" and matrix.ndim == 2:
            sp = pytest.importorskip("scipy.sparse")
            matrix = getattr(sp, f"{kind}_matrix")(matrix)
            if draw(st.integers(0, 2)) == 0:
                field = draw(
                    st.sampled_from(["row", "col"] if kind == "coo" else ["indptr", "indices"])
                )
                array = getattr(matrix, field)
                if array.size:
                    array[draw(st.integers(0, array.size - 1))] = draw(
                        st.sampled_from([-1, 1, 7, 2**31 - 1])
                    )
                    call["spoiled"] = True
        call["instance"] = matrix
        if draw(st.booleans()):
            given_costs: Any = list(costs)
            if draw(st.integers(0, 3)) == 0:
                if draw(st.booleans()):
                    given_costs[draw(st.integers(0, len(costs) - 1))] = draw(ODD_FLOAT)
                else:
                    given_costs = draw(st.lists(COST, max_size=len(costs) + 1))
                call["spoiled"] = True
            call["costs_arg"] = given_costs
            if not call["spoiled"]:
                call["costs"] = costs
        else:
            call["costs"] = [1.0] * len(cols)
    call["initial"] = draw(
        st.one_of(st.none(), st.just(list(range(len(cols)))), st.just(list(range(len(cols)))[::-1]))
    )
    call["threads"] = draw(st.one_of(st.none(), st.integers(0, 8)))
    call["runs"] = draw(st.one_of(st.none(), st.integers(0, 3)))
    call["time_limit"] = draw(st.one_of(st.none(), TINY_LIMIT))
    # Some calls get a start or a count out of range.
    odd = {
        "initial": st.one_of(
            st.lists(st.integers(-1, len(cols)), max_size=3, unique=True), st.just([0.5])
        ),
        "threads": st.sampled_from([-1, 2**64, 1.5]),
        "runs": st.sampled_from([-1, 2**64]),
        "time_limit": st.sampled_from([-1.0, math.nan]),
    }
    for name in draw(st.one_of(st.just([]), st.lists(st.sampled_from(sorted(odd)), max_size=2))):
        call[name] = draw(odd[name])
    return call


@BOUNDED
@given(call=solve_inputs())
def test_cft_solve_gives_a_cover_or_a_documented_error(call):
    kwargs: dict[str, Any] = {
        "initial": call["initial"],
        "threads": call["threads"],
        "runs": call["runs"],
        "time_limit": call["time_limit"],
    }
    if "costs_arg" in call:
        kwargs["costs"] = call["costs_arg"]
    with watchdog():
        try:
            result = cft.solve(call["instance"], **kwargs)
        except (TypeError, ValueError, OverflowError) as err:
            event(f"refused: {type(err).__name__}")
            return
    event(f"status: {result.status}")
    # A row 0.5 is never taken as a row.
    assert not call["fractional"], result
    assert list(result.columns) == sorted(set(result.columns))
    ncols = call["dense"].shape[1]
    assert all(0 <= j < ncols for j in result.columns)
    if call["spoiled"]:
        return  # the matrix the solver saw is not the one drawn
    if not result.columns:
        assert result.status in {"time limit", "interrupted"} or call["dense"].shape[0] == 0
        return
    covered = call["dense"][:, list(result.columns)].any(axis=1)
    assert covered.all(), result
    total = sum(call["costs"][j] for j in result.columns)
    assert math.isclose(result.cost, total, rel_tol=1e-5, abs_tol=1e-5), (result, total)
    assert result.lower_bound <= result.cost + 1e-4 * max(1.0, result.cost)
