"""The arrays and numbers that cross into the native modules are checked before use.

``from_csc`` and ``from_coo`` of both builds refuse every inconsistent array before
they read an entry through it, naming the array and the position; an index that is not
an integer is a TypeError rather than a truncated row. ``cft.solve`` does the same for
its pairs, dense and sparse inputs, and checks a SciPy matrix's own arrays before any
SciPy conversion reads them (a corrupted ``indptr`` used to abort the interpreter).
"""

from __future__ import annotations

import math
from types import SimpleNamespace

import numpy as np
import pytest
from conftest import build_instance, engine_solve

import cft
from cft import _bindings, _engine

# Up to 32767 rows from_csc and from_coo give a _bindings.Instance, beyond that a
# WideInstance.
WIDTHS = [
    pytest.param(3, _bindings.Instance, id="16-bit"),
    pytest.param(2**15, _engine.WideInstance, id="32-bit"),
]

I64 = np.int64
# (indptr, indices, data, nrows, costs), the exception and its message.
BAD_CSC = [
    pytest.param(
        ([0, 5, 1], [0], [1.0], 3, [1.0, 1.0]),
        ValueError,
        "indptr[1] is 5, beyond the 1 entries of indices.",
        id="indptr-past-the-end",
    ),
    pytest.param(
        ([0, 10**9, 1], [0], [1.0], 3, [1.0, 1.0]),
        ValueError,
        "indptr[1] is 1000000000, beyond the 1 entries of indices.",
        id="indptr-far-past-the-end",
    ),
    pytest.param(
        ([0, 2, 1, 2], [0, 1], [1.0, 1.0], 3, [1.0] * 3),
        ValueError,
        "indptr[2] is 1, less than indptr[1] = 2; indptr must not decrease.",
        id="indptr-decreases",
    ),
    pytest.param(
        ([0, -1, 1], [0], [1.0], 3, [1.0, 1.0]),
        ValueError,
        "indptr[1] is -1, less than indptr[0] = 0; indptr must not decrease.",
        id="indptr-negative",
    ),
    pytest.param(
        ([1, 1], [0], [1.0], 1, [1.0]),
        ValueError,
        "indptr[0] is 1; indptr must start at 0.",
        id="indptr-start",
    ),
    pytest.param(
        ([0, 0], [0], [1.0], 1, [1.0]),
        ValueError,
        "indptr[1] is 0, but indices has 1 entries; indptr must end at their number.",
        id="indptr-end",
    ),
    pytest.param(
        ([], [], [], 0, []),
        ValueError,
        "indptr must have at least one entry (one more than the number of columns).",
        id="indptr-empty",
    ),
    pytest.param(
        ([[0, 1]], [0], [1.0], 1, [1.0]),
        ValueError,
        "indptr must be one-dimensional, got 2 dimensions.",
        id="indptr-2d",
    ),
    pytest.param(
        ([0, 1], [1.7], [1.0], 3, [1.0]),
        TypeError,
        "indices must hold integers, got an array of float64.",
        id="indices-float",
    ),
    pytest.param(
        ([0, 1], [1.0], [1.0], 3, [1.0]),
        TypeError,
        "indices must hold integers, got an array of float64.",
        id="indices-integral-float",
    ),
    pytest.param(
        (np.array([0.0, 1.0]), [0], [1.0], 3, [1.0]),
        TypeError,
        "indptr must hold integers, got an array of float64.",
        id="indptr-float",
    ),
    pytest.param(
        ([0, 1], [True], [1.0], 3, [1.0]),
        TypeError,
        "indices must hold integers, got an array of bool.",
        id="indices-bool",
    ),
    pytest.param(
        ([0, 1], np.array([2**63], dtype=np.uint64), [1.0], 3, [1.0]),
        ValueError,
        "indices[0] is 9223372036854775808, beyond the range of 64-bit indices.",
        id="indices-beyond-int64",
    ),
    pytest.param(
        ([0, 1], [0, [1]], [1.0], 3, [1.0]),
        TypeError,
        "indices must be an array of integers, got <class 'list'>.",
        id="indices-ragged",
    ),
    pytest.param(
        ([0, 1], [5], [1.0], 3, [1.0]),
        ValueError,
        "indices[0] is 5 (in column 0) but the matrix has 3 rows.",
        id="row-beyond",
    ),
    pytest.param(
        ([0, 0, 2], [0, -1], [1.0, 1.0], 3, [1.0, 1.0]),
        ValueError,
        "indices[1] is -1 (in column 1) but the matrix has 3 rows.",
        id="row-negative",
    ),
    pytest.param(
        ([0, 2], [0, 1], [1.0], 3, [1.0]),
        ValueError,
        "data has 1 entries but indices has 2; each entry needs its value.",
        id="data-short",
    ),
    pytest.param(
        ([0, 1], [0], [[1.0]], 3, [1.0]),
        ValueError,
        "data must be one-dimensional, got 2 dimensions.",
        id="data-2d",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], 1, [1.0, 2.0]),
        ValueError,
        "costs has 2 entries but the matrix has 1 columns.",
        id="costs-long",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], 3, 1.0),
        ValueError,
        "costs must be one-dimensional, got 0 dimensions.",
        id="costs-scalar",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], 1, [-1.0]),
        ValueError,
        "Column 0 has cost -1; costs must be finite and non-negative.",
        id="cost-negative",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], 1, [np.nan]),
        ValueError,
        "Column 0 has cost nan; costs must be finite and non-negative.",
        id="cost-nan",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], 1, [1e39]),
        ValueError,
        "Column 0 has cost 1e+39, beyond the largest single-precision cost 3.4028234663852886e+38.",
        id="cost-beyond-float",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], -1, [1.0]),
        ValueError,
        "nrows must be 0 or more, got -1.",
        id="nrows-negative",
    ),
    pytest.param(
        ([0, 1], [0], [1.0], 2**40, [1.0]),
        ValueError,
        "Instance has 1099511627776 rows; at most 2147483647 are supported.",
        id="nrows-beyond",
    ),
]


@pytest.mark.parametrize(("args", "error", "message"), BAD_CSC)
def test_from_csc_refuses_bad_arrays_naming_the_array_and_position(args, error, message):
    with pytest.raises(error) as info:
        _engine.from_csc(*args)
    assert str(info.value) == message


# (row, col, data, nrows, ncols, costs), the exception and its message.
BAD_COO = [
    pytest.param(
        ([0, 1], [0, 3], [1.0, 1.0], 2, 2, [1.0, 1.0]),
        ValueError,
        "col[1] is 3 but the matrix has 2 columns.",
        id="col-beyond",
    ),
    pytest.param(
        ([0, 2], [0, 1], [1.0, 1.0], 2, 2, [1.0, 1.0]),
        ValueError,
        "row[1] is 2 but the matrix has 2 rows.",
        id="row-beyond",
    ),
    pytest.param(
        ([0, 1], [0.5, 1], [1.0, 1.0], 2, 2, [1.0, 1.0]),
        TypeError,
        "col must hold integers, got an array of float64.",
        id="col-float",
    ),
    pytest.param(
        ([0], [0, 1], [1.0, 1.0], 2, 2, [1.0, 1.0]),
        ValueError,
        "row, col and data differ in length: 1, 2 and 2.",
        id="lengths",
    ),
    # The costs fix the number of columns before any array is sized by ncols.
    pytest.param(
        ([0], [0], [1.0], 1, 10**15, [1.0]),
        ValueError,
        "costs has 1 entries but the matrix has 1000000000000000 columns.",
        id="ncols-huge",
    ),
    pytest.param(
        ([0], [0], [1.0], 1, -1, [1.0]),
        ValueError,
        "ncols must be 0 or more, got -1.",
        id="ncols-negative",
    ),
]


@pytest.mark.parametrize(("args", "error", "message"), BAD_COO)
def test_from_coo_refuses_bad_arrays(args, error, message):
    with pytest.raises(error) as info:
        _engine.from_coo(*args)
    assert str(info.value) == message


@pytest.mark.parametrize(("nrows", "kind"), WIDTHS)
@pytest.mark.parametrize(
    "dtype", [np.int8, np.uint8, np.int16, np.int32, np.uint32, np.int64, np.uint64]
)
def test_every_integer_dtype_gives_the_same_instance(nrows, kind, dtype):
    # SciPy keeps int32 indices; a column may list no row; data may be given as ints.
    cols, costs = [[0, 2], [], [1], [2, 1]], [1.0, 2.0, 0.0, 3.5]
    want = build_instance(cols, costs)
    indptr = np.cumsum([0] + [len(c) for c in cols]).astype(dtype)
    indices = np.array([r for c in cols for r in c], dtype=dtype)
    inst = _engine.from_csc(indptr, indices, np.ones(indices.size, dtype=int), nrows, costs)
    assert type(inst) is kind
    assert (inst.cols.idxs, inst.cols.begs, inst.rows[:3], inst.costs) == (
        want.cols.idxs,
        want.cols.begs,
        want.rows,
        want.costs,
    )
    assert inst.rows[3:] == [[]] * (nrows - 3)


def test_empty_lists_make_an_empty_instance():
    # NumPy turns an empty list into a float array; with no entry there is nothing to
    # truncate.
    inst = _engine.from_csc([0], [], [], 0, [])
    assert (list(inst.cols.begs), list(inst.cols.idxs), inst.rows, inst.costs) == ([0], [], [], [])


def _corrupt(matrix, field: str, value) -> object:
    matrix = matrix.copy()
    array = getattr(matrix, field)
    array[1] = value
    return matrix


class FloatCoords:
    """A matrix-like object whose coordinates hold a column 1.5."""

    shape = (2, 2)

    def tocoo(self) -> SimpleNamespace:
        return SimpleNamespace(row=np.array([0, 1]), col=np.array([0.0, 1.5]), data=np.ones(2))


def _sparse_cases():
    sp = pytest.importorskip("scipy.sparse")
    eye = np.eye(3)
    return sp, {
        "csc-indptr-past-the-end": (
            _corrupt(sp.csc_matrix(eye), "indptr", 10**6),
            ValueError,
            "the matrix's indptr[1] is 1000000, beyond the 3 entries of indices",
        ),
        "csc-indptr-decreases": (
            _corrupt(sp.csc_matrix(eye), "indptr", -2),
            ValueError,
            "the matrix's indptr[1] is -2, less than indptr[0] = 0; indptr must not decrease",
        ),
        "csr-indptr-past-the-end": (
            _corrupt(sp.csr_matrix(eye), "indptr", 5),
            ValueError,
            "the matrix's indptr[1] is 5, beyond the 3 entries of indices",
        ),
        "csc-index-beyond": (
            _corrupt(sp.csc_matrix(eye), "indices", 7),
            ValueError,
            "the matrix has 3 rows but entry 1 lies in row 7",
        ),
        "csr-index-negative": (
            _corrupt(sp.csr_matrix(eye), "indices", -1),
            ValueError,
            "the matrix has 3 columns but entry 1 lies in column -1",
        ),
        "coo-row-beyond": (
            _corrupt(sp.coo_matrix(eye), "row", 9),
            ValueError,
            "the matrix has 3 rows but entry 1 lies in row 9",
        ),
        # SciPy casts its own coordinates to integers; any other matrix-like object is
        # held to the same rule.
        "float-col": (
            FloatCoords(),
            TypeError,
            "the column indices of the matrix must be integers, got float64",
        ),
    }


def test_cft_solve_checks_a_sparse_matrix_before_reading_it():
    sp, cases = _sparse_cases()
    for name, (matrix, error, message) in cases.items():
        with pytest.raises(error) as info:
            cft.solve(matrix, time_limit=1)
        assert str(info.value) == message, name
    # A sound matrix with SciPy's int32 arrays still solves.
    matrix = sp.csc_matrix(np.array([[1, 0, 1], [0, 1, 1]]))
    assert matrix.indices.dtype == np.int32
    result = cft.solve(matrix, costs=[1.0, 1.0, 3.0])
    assert (result.columns, result.cost, result.status) == ((0, 1), 2.0, "optimal")


@pytest.mark.parametrize(
    ("entry", "shown"),
    [
        pytest.param(-1, "-1", id="minus-one"),
        pytest.param(2, "2", id="two"),
        pytest.param(0.5, "0.5", id="half"),
        pytest.param(np.nan, "nan", id="nan"),
        pytest.param(np.inf, "inf", id="inf"),
    ],
)
def test_a_dense_matrix_holds_only_zeros_and_ones(entry, shown):
    # Row 1 is covered by column 0 alone; the bad entry is the last of the matrix.
    dense = np.array([[1, 0, 1], [1, 0, 0], [0, 1, 0]], dtype=np.asarray(entry).dtype)
    dense[2, 2] = entry
    with pytest.raises(cft.InputError) as info:
        cft.solve(dense, time_limit=1)
    assert str(info.value) == (
        f"the matrix has {shown} at row 2, column 2; its entries must be 0 or 1"
    )
    # The same matrix of 0 and 1, as booleans, floats or integers, still solves.
    dense[2, 2] = 0
    for kind in (bool, float, np.int8):
        result = cft.solve(dense.astype(kind), costs=[1.0, 1.0, 1.0])
        assert result.columns == (0, 1)


@pytest.mark.parametrize(
    ("columns", "error", "message"),
    [
        pytest.param(
            [([1.7], 1.0), ([0], 1.0)],
            TypeError,
            "the rows of column 0 must be integers, got float64",
            id="fraction",
        ),
        pytest.param(
            [([0], 1.0), ([1.0], 1.0)],
            TypeError,
            "the rows of column 1 must be integers, got float64",
            id="integral-float",
        ),
        pytest.param(
            [([0], 1.0), (["1"], 1.0)],
            TypeError,
            "the rows of column 1 must be integers, got <U1",
            id="string",
        ),
        pytest.param(
            [(np.array([0, 2**64 - 1], dtype=np.uint64), 1.0)],
            ValueError,
            "the rows of column 0 hold 18446744073709551615, beyond the 64-bit range of indices",
            id="beyond-int64",
        ),
    ],
)
def test_row_indices_of_pairs_are_integers(columns, error, message):
    with pytest.raises(error) as info:
        cft.solve(columns, time_limit=1)
    assert str(info.value) == message


def test_integer_rows_of_any_dtype_still_solve():
    pairs = [(np.array([0, 1], dtype=np.uint8), 3.0), (range(1), 1.0), ([np.int32(1)], 1.0)]
    result = cft.solve(pairs)
    assert (result.columns, result.cost) == ((1, 2), 2.0)
    assert cft.solve([([], 1.0)]).columns == ()


def test_a_cost_beyond_single_precision_is_an_input_error_without_a_warning():
    # The test configuration turns warnings into errors: NumPy's overflow warning of
    # the cast to single precision must not come first.
    with pytest.raises(
        cft.InputError, match=r"column 1 of the instance: cost 1e\+39 is beyond single precision"
    ):
        cft.solve([([0], 1.0), ([1], 1e39)])


@pytest.mark.parametrize(
    ("options", "message"),
    [
        pytest.param({"elapsed": math.inf}, "elapsed must be a finite number", id="elapsed-inf"),
        pytest.param({"elapsed": math.nan}, "elapsed must be a finite number", id="elapsed-nan"),
        pytest.param({"tick": math.inf}, "tick must be at most 1000000000 seconds", id="tick-inf"),
        pytest.param({"tick": 1e300}, "tick must be at most 1000000000 seconds", id="tick-huge"),
    ],
)
def test_solve_refuses_durations_the_clock_cannot_hold(small_instance, options, message):
    # Each would become a count of nanoseconds beyond 64 bits.
    env = cft.Environment()
    env.verbose = 0
    with pytest.raises(ValueError, match=message):
        engine_solve(small_instance, cft.Solution(), env, threads=1, runs=1, **options)


def test_time_spent_long_ago_counts_up_to_the_longest_duration(small_instance):
    # 1e12 s spent before the call is more than the clock holds: it counts as 1e9 s,
    # the longest duration it takes, and the time limit has long passed.
    env = cft.Environment()
    env.verbose = 0
    rep = engine_solve(small_instance, cft.Solution(), env, threads=1, elapsed=1e12, time_limit=5.0)
    assert 1e9 <= rep.time < 1e9 + 60
    assert str(rep.status) in {"time limit", "optimal"}
