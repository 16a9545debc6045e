"""Bad input from Python never crashes the interpreter, and never passes as good.

Random, mostly inconsistent records are handed to every operation that reads them:
matrices whose ``idxs`` and ``begs`` were assigned by hand, instances whose fields
disagree (costs of the wrong length, stale or forged row lists), solutions naming
columns that do not exist, and settings at the edges of their types. Each call must
either work or raise one of the module's documented exceptions, and the independent
checks here decide which of the two it must be. The sanitizer step of the test script
runs this file against a module built with AddressSanitizer, where a read out of
bounds that happens not to crash is reported as well.
"""

from __future__ import annotations

import itertools
import math
import struct

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from cft import _bindings as b

INT16 = st.integers(-(2**15), 2**15 - 1)
SMALL_ROW = st.integers(-3, 12)
# Offsets: mostly small, so that some arrays are consistent, sometimes huge.
OFFSET = st.one_of(st.integers(0, 12), st.integers(0, 2**64 - 1))

SETTINGS = settings(
    max_examples=400,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture],
)


def valid_offsets(idxs: list[int], begs: list[int]) -> bool:
    """Whether begs describes idxs: starts at 0, never decreases, ends at its length."""
    return (
        bool(begs)
        and begs[0] == 0
        and all(a <= c for a, c in itertools.pairwise(begs))
        and begs[-1] == len(idxs)
    )


def lists_of(idxs: list[int], begs: list[int]) -> list[list[int]]:
    return [idxs[begs[i] : begs[i + 1]] for i in range(len(begs) - 1)]


@st.composite
def matrices(draw: st.DrawFn) -> tuple[list[int], list[int]]:
    """idxs and begs, consistent about half of the time."""
    idxs = draw(st.lists(st.one_of(SMALL_ROW, INT16), max_size=20))
    if draw(st.booleans()):
        cuts = sorted(draw(st.lists(st.integers(0, len(idxs)), max_size=6)))
        begs = [0, *cuts, len(idxs)]
    else:
        begs = draw(st.lists(OFFSET, max_size=8))
    return idxs, begs


def make_mat(idxs: list[int], begs: list[int]) -> b.SparseBinMat:
    mat = b.SparseBinMat()
    mat.idxs = idxs
    mat.begs = begs
    return mat


@SETTINGS
@given(m=matrices(), nrows=st.one_of(SMALL_ROW, INT16), item=st.integers(0, 2**64 - 1))
def test_hand_assigned_matrix(m, nrows, item):
    idxs, begs = m
    mat = make_mat(idxs, begs)
    ok = valid_offsets(idxs, begs)

    assert repr(mat) == f"SparseBinMat(idxs={idxs}, begs={begs})"
    if begs:
        assert len(mat) == len(begs) - 1
    else:
        with pytest.raises(RuntimeError):
            len(mat)

    # A valid list ends in the TypeError for the view without a Python class; every
    # other index or list is refused before anything is read.
    lists = len(begs) - 1
    readable = item < lists and begs[item] <= begs[item + 1] <= len(idxs)
    with pytest.raises(TypeError if readable else (IndexError, RuntimeError)):
        mat[item]

    rows_in = [[99]]
    in_range = ok and all(0 <= r < nrows for r in idxs)
    if in_range or (ok and nrows < 0):
        # A negative count asks for more lists than a vector holds: ValueError.
        if nrows < 0:
            with pytest.raises(ValueError, match="vector"):
                b.fill_rows_from_cols(mat, nrows, rows_in)
        else:
            assert b.fill_rows_from_cols(mat, nrows, rows_in) is None
    else:
        with pytest.raises(RuntimeError):
            b.fill_rows_from_cols(mat, nrows, rows_in)
    assert rows_in == [[99]]

    inst = b.Instance()
    inst.cols = mat
    inst.rows = [[5, 7]]
    before = (list(inst.cols.idxs), list(inst.cols.begs), inst.rows, inst.costs)
    # prepare must accept exactly the consistent matrices whose rows are 0..n-1, each
    # listed somewhere, with n small enough for a 16-bit count.
    n = max(idxs, default=-1) + 1
    acceptable = ok and set(idxs) == set(range(n)) and n <= 2**15 - 1
    if acceptable:
        inst.prepare()
        cols = lists_of(idxs, begs)
        assert inst.rows == [[j for j, c in enumerate(cols) for x in c if x == r] for r in range(n)]
    else:
        with pytest.raises((RuntimeError, ValueError)):
            inst.prepare()
        assert (list(inst.cols.idxs), list(inst.cols.begs), inst.rows, inst.costs) == before

    mat.push_back([1, 2])
    assert list(mat.idxs) == [*idxs, 1, 2]
    assert list(mat.begs) == [*begs, len(idxs) + 2]
    mat.clear()
    assert (list(mat.idxs), list(mat.begs)) == ([], [0])


def f32(x: float) -> float:
    """Rounds to single precision, as the module stores float settings and costs."""
    return float(struct.unpack("f", struct.pack("f", x))[0])


def transpose(cols: list[list[int]], nrows: int) -> list[list[int]]:
    return [[j for j, c in enumerate(cols) for x in c if x == r] for r in range(nrows)]


@st.composite
def searches(draw: st.DrawFn) -> tuple[b.Environment, b.Instance, b.Solution]:
    """A prepared instance, a start and settings, any of which may then be spoiled."""
    nrows = draw(st.integers(1, 8))
    cols = [
        draw(st.lists(st.integers(0, nrows - 1), max_size=4))
        for _ in range(draw(st.integers(1, 8)))
    ]
    for r in range(nrows):
        if not any(r in c for c in cols):
            cols[draw(st.integers(0, len(cols) - 1))].append(r)
    inst = b.Instance()
    for c in cols:
        inst.add(c, float(draw(st.integers(0, 9))))
    inst.prepare()
    spoil = draw(st.sampled_from(["none", "none", "costs", "rows", "cols", "add"]))
    weird_float = st.sampled_from([-1.0, -0.0, math.nan, math.inf, -math.inf, 3.5e38])
    if spoil == "costs":
        inst.costs = draw(st.lists(st.one_of(st.floats(0, 9), weird_float), max_size=10))
    elif spoil == "rows":
        entry = st.one_of(st.integers(-2, 9), st.integers(-(2**31), 2**31 - 1))
        inst.rows = draw(st.lists(st.lists(entry, max_size=4), max_size=9))
    elif spoil == "cols":
        idxs, begs = draw(matrices())
        inst.cols = make_mat(idxs, begs)
    elif spoil == "add":
        inst.add(draw(st.lists(st.integers(-1, nrows + 1), max_size=3)), 1.0)

    sol = b.Solution()
    start = draw(st.sampled_from(["none", "all", "random"]))
    if start == "all":
        sol.idxs = list(range(len(cols)))
    elif start == "random":
        sol.idxs = draw(st.lists(st.integers(-(2**31), 2**31 - 1) | st.integers(-1, 9), max_size=5))
    sol.cost = draw(st.one_of(st.floats(0, 1e3), weird_float))

    env = b.Environment()
    env.verbose = 0
    # A short limit ends every search that starts, whatever the other settings.
    env.time_limit = draw(st.sampled_from([0.0, 0.01, -1.0, math.nan]))
    env.heur_iters = draw(st.sampled_from([0, 1, 3, 2**64 - 1]))
    for field in ("epsilon", "alpha", "beta", "min_fixing", "abs_subgrad_exit", "rel_subgrad_exit"):
        if draw(st.integers(0, 5)) == 0:
            setattr(env, field, draw(st.one_of(st.floats(-2, 2), weird_float)))
    return env, inst, sol


def settings_ok(env: b.Environment) -> bool:
    numbers = not any(
        math.isnan(x)
        for x in (env.time_limit, env.epsilon, env.beta, env.abs_subgrad_exit, env.rel_subgrad_exit)
    )
    return numbers and f32(env.alpha) > 1.0 and 0.0 < f32(env.min_fixing) <= 1.0


def instance_ok(inst: b.Instance) -> bool:
    idxs, begs = list(inst.cols.idxs), list(inst.cols.begs)
    if not valid_offsets(idxs, begs):
        return False
    cols = lists_of(idxs, begs)
    nrows = len(inst.rows)
    return (
        len(inst.costs) == len(cols)
        and all(math.isfinite(c) and c >= 0 for c in inst.costs)
        and nrows <= 2**15 - 2
        and all(0 <= r < nrows for r in idxs)
        and inst.rows == transpose(cols, nrows)
        and all(inst.rows)
    )


def start_ok(inst: b.Instance, sol: b.Solution) -> bool:
    idxs = list(sol.idxs)
    if not idxs:
        return True
    ncols = len(inst.cols.begs) - 1
    if not all(0 <= j < ncols for j in idxs):
        return False
    cols = lists_of(list(inst.cols.idxs), list(inst.cols.begs))
    covered = {r for j in idxs for r in cols[j]}
    return covered == set(range(len(inst.rows))) and math.isfinite(sol.cost)


def snapshot(inst: b.Instance, sol: b.Solution) -> tuple[object, ...]:
    return (list(inst.cols.idxs), list(inst.cols.begs), inst.rows, inst.costs, sol.idxs, sol.cost)


@SETTINGS
@given(case=searches())
def test_run_refuses_exactly_what_it_cannot_search(case):
    env, inst, sol = case
    before = snapshot(inst, sol)
    # The settings are checked first, then the instance, then the start.
    if not settings_ok(env):
        event("refused: settings")
        with pytest.raises(ValueError, match=r"must (be|lie)"):
            b.run(env, inst, sol)
    elif not instance_ok(inst):
        event("refused: instance")
        with pytest.raises(RuntimeError):
            b.run(env, inst, sol)
    elif not start_ok(inst, sol):
        event("refused: start")
        with pytest.raises(ValueError, match="Initial solution"):
            b.run(env, inst, sol)
    else:
        event("solved")
        res = b.run(env, inst, sol)
        cols = lists_of(list(inst.cols.idxs), list(inst.cols.begs))
        idxs = list(res.sol.idxs)
        assert all(0 <= j < len(cols) for j in idxs), idxs
        assert {r for j in idxs for r in cols[j]} == set(range(len(inst.rows))), idxs
    # Inputs are read only, whether the call worked or not (NaN compares unequal: repr).
    assert repr(snapshot(inst, sol)) == repr(before)
