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

import pytest
from hypothesis import HealthCheck, given, settings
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
        and all(a <= c for a, c in zip(begs, begs[1:]))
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
            with pytest.raises(ValueError):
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
