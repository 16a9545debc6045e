"""An instance's arrays: what ``arrays``, ``column_rows`` and ``row_columns`` give agrees
with the compiled records, is read only, is built once and follows a change."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from cft.solver.inputs import to_instance

import cft
from cft import _engine


def _agrees(inst: cft.Instance | _engine.WideInstance) -> None:
    a = inst.arrays
    cols, rows, costs = inst.cols, inst.rows, inst.costs
    assert a.costs.dtype == np.float32
    assert a.costs.tolist() == costs
    assert (a.col_begs.tolist(), a.col_rows.tolist()) == (cols.begs, cols.idxs)
    assert (a.ncols, a.nrows) == (len(costs), len(rows))
    for j in range(a.ncols):
        assert inst.column_rows(j).tolist() == cols.idxs[cols.begs[j] : cols.begs[j + 1]]
    for i in range(a.nrows):
        assert inst.row_columns(i).tolist() == rows[i]


def test_a_read_instance_gives_its_arrays_once_and_read_only(scp_file: Path) -> None:
    inst = cft.read(scp_file)
    assert type(inst) is cft.Instance
    _agrees(inst)
    assert inst.arrays is inst.arrays  # built once, not per access
    column = inst.column_rows(3)
    assert column.base is not None  # a view into the arrays
    for array in (inst.arrays.costs, inst.arrays.col_rows, column):
        with pytest.raises(ValueError, match="read-only"):
            array[0] = 0
    matrix = inst.arrays.to_scipy()
    assert matrix.shape == (30, 120)
    assert matrix[:, 3].nonzero()[0].tolist() == sorted(column.tolist())
    # The solve takes the instance read this way as before.
    assert cft.solve(inst, threads=1, time_limit=1).cost > 0


def test_arrays_follow_a_change_of_the_instance() -> None:
    inst = cft.Instance()
    inst.add([0, 2], 2.0)
    inst.add([1], 1.0)
    inst.prepare()
    first = inst.arrays
    assert first.row_columns(2).tolist() == [0]
    inst.add([2, 1], 0.5)
    assert inst.arrays is not first
    assert inst.arrays.row_columns(2).tolist() == [0, 2]  # before prepare, from the columns
    assert inst.column_rows(-1).tolist() == [2, 1]
    inst.costs = [4.0, 5.0, 6.0]
    assert inst.arrays.costs.tolist() == [4.0, 5.0, 6.0]
    inst.prepare()
    copy = inst.copy()
    assert type(copy) is cft.Instance
    _agrees(copy)


@pytest.mark.parametrize(
    ("index", "error", "message"),
    [
        pytest.param(3, IndexError, "column 3 is outside 0..2", id="beyond"),
        pytest.param(-4, IndexError, "column -4 is outside 0..2", id="below"),
        pytest.param(1.0, TypeError, "a column index is an integer, got float", id="float"),
        pytest.param(np.int16(1), None, None, id="numpy-integer"),
    ],
)
def test_a_column_index_is_checked(index: object, error: type | None, message: str) -> None:
    inst = cft.Instance()
    for rows in ([0], [1], [0, 1]):
        inst.add(rows, 1.0)
    if error is None:
        assert inst.column_rows(index).tolist() == [1]  # type: ignore[arg-type]
        return
    with pytest.raises(error, match=message):
        inst.column_rows(index)  # type: ignore[arg-type]


def test_a_wide_instance_gives_the_same_arrays() -> None:
    nrows = 32768
    columns = [(list(range(nrows)), 3.0), (list(range(0, nrows, 2)), 1.0), ([1, 5], 0.5)]
    inst, _, _ = to_instance(columns)
    assert type(inst) is _engine.WideInstance
    a = inst.arrays
    assert a is inst.arrays
    assert a.nrows == nrows
    assert inst.column_rows(2).tolist() == [1, 5]
    assert inst.row_columns(5).tolist() == [0, 2]
    assert inst.row_columns(4).tolist() == [0, 1]
    assert a.costs.tolist() == [3.0, 1.0, 0.5]
