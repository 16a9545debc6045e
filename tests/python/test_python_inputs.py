"""Instances given from Python: cft.Instance built column by column, (rows, cost) pairs
from any iterable, and what is refused (typed errors that name the fault)."""

from __future__ import annotations

import math
import os
from pathlib import Path

import numpy as np
import pytest

import cft
from cft import _bindings as b

QUICK = {"threads": 1, "runs": 1, "prove": False}


@pytest.mark.parametrize(
    ("rows", "cost", "error", "message"),
    [
        pytest.param([0, -1], 1.0, cft.InputError, "column 1 lists row -1; rows count", id="neg"),
        pytest.param([40000], 1.0, cft.InputError, "row 40000, beyond the 32767 rows", id="wide"),
        pytest.param([32767], 1.0, cft.InputError, "row 32767, beyond", id="first-too-far"),
        pytest.param([0], math.nan, cft.InputError, "cost nan must be finite", id="nan"),
        pytest.param([0], -2.0, cft.InputError, "cost -2.0 must be finite", id="negative"),
        pytest.param([0], math.inf, cft.InputError, "cost inf must be finite", id="inf"),
        pytest.param([0], 1e39, cft.InputError, "beyond single precision", id="beyond-f32"),
        pytest.param([0.5], 1.0, TypeError, "must be integers", id="float-row"),
        pytest.param([0], "1", TypeError, "cost of column 1 is str '1', not a number", id="str"),
    ],
)
def test_instance_add_refuses_a_bad_column_and_keeps_the_others(rows, cost, error, message):
    inst = cft.Instance()
    inst.add([0], 1.0)
    with pytest.raises(error, match=message):
        inst.add(rows, cost)
    assert (inst.cols.idxs, inst.cols.begs, inst.costs) == ([0], [0, 1], [1.0])


def test_instance_add_takes_what_the_compiled_one_takes_and_any_iterable_of_rows():
    inst = cft.Instance()
    assert inst.add([0, 1], 2) == 0
    assert inst.add(np.array([32766], dtype=np.int16), np.float32(1.5)) == 1
    assert inst.add({2, 3}, 1.0) == 2
    assert inst.add(range(4, 32766), 0.0) == 3
    assert inst.costs == [2.0, 1.5, 1.0, 0.0]
    assert inst.cols.idxs[3:5] == [2, 3]
    inst.prepare()
    assert len(inst.rows) == 32767
    assert cft.solve(inst, **QUICK).cost == 4.5  # each column alone covers some row


def test_any_compiled_instance_counts_as_one_and_copies_stay_checked(tmp_path):
    path = tmp_path / "two.scp"
    path.write_text("2 2\n1 1\n1 1\n1 2\n")
    assert isinstance(cft.read(path), cft.Instance)
    assert isinstance(b.Instance(), cft.Instance)
    assert not isinstance(object(), cft.Instance)
    inst = cft.Instance()
    inst.add([0, 1], 4.0)
    dup = inst.copy()
    dup.add([1], 1.0)
    assert (inst.costs, dup.costs) == ([4.0], [4.0, 1.0])
    with pytest.raises(cft.InputError):
        dup.add([-3], 1.0)


def uncovered_checked() -> b.Instance:
    inst = cft.Instance()
    inst.add([0, 2], 1.0)  # row 1 lies below row 2 but no column covers it
    return inst


def uncovered_raw() -> b.Instance:
    inst = b.Instance()
    inst.add([3, 0], 1.0)
    inst.add([1], 1.0)
    return inst


def negative_raw() -> b.Instance:
    inst = b.Instance()
    inst.add([-1, 0], 1.0)  # the compiled add keeps what it is given
    return inst


@pytest.mark.parametrize(
    ("build", "message"),
    [
        pytest.param(uncovered_checked, "row 1 of the instance is covered by no column", id="c"),
        pytest.param(uncovered_raw, "row 2 of the instance is covered by no column", id="raw"),
        pytest.param(negative_raw, "column 0 lists row -1; rows count from 0", id="negative"),
    ],
)
@pytest.mark.parametrize("prove", [False, True])
def test_solve_names_the_fault_of_a_hand_built_instance(build, message, prove):
    inst = build()
    with pytest.raises(cft.InputError, match=message):
        cft.solve(inst, threads=1, runs=1, prove=prove)
    assert inst.rows == []  # left as built


def test_prepare_names_the_uncovered_row():
    inst = uncovered_checked()
    with pytest.raises(cft.InputError, match="row 1 of the instance is covered by no column"):
        inst.prepare()
    inst.add([1], 1.0)
    inst.prepare()
    assert inst.rows == [[0], [1], [0]]


def pair_list():
    return [([0, 1], 3.0), ([0], 1.0), ([1], 1.0)]


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(pair_list, id="list"),
        pytest.param(lambda: iter(pair_list()), id="iterator"),
        pytest.param(lambda: ((rows, cost) for rows, cost in pair_list()), id="generator"),
        pytest.param(lambda: tuple((set(r), np.float64(c)) for r, c in pair_list()), id="sets"),
        pytest.param(lambda: [[np.array(r), c] for r, c in pair_list()], id="arrays"),
    ],
)
def test_pairs_come_from_any_iterable(make):
    res = cft.solve(make(), **QUICK)
    assert (res.columns, res.cost) == ((1, 2), 2.0)


@pytest.mark.parametrize(
    ("given", "message"),
    [
        pytest.param(b"rail507", r"got bytes b'rail507' \(decode a path", id="bytes"),
        pytest.param({0: [0]}, "got dict", id="dict"),
        pytest.param(42, "got int 42", id="int"),
        pytest.param([([0], 1.0), 5], "column 1 is int 5, not a", id="not-a-pair"),
        pytest.param([([0], 1.0, 2)], r"column 0 is tuple \(\[0\], 1.0, 2\), not a", id="triple"),
        pytest.param([([0], "cheap")], "cost of column 0 is str 'cheap', not a num", id="cost"),
        pytest.param([("01", 1.0)], "the rows of column 0 must be integers", id="str-rows"),
    ],
)
def test_other_inputs_are_refused_naming_what_was_given(given, message):
    with pytest.raises(TypeError, match=message):
        cft.solve(given, **QUICK)


@pytest.mark.parametrize(
    ("instance", "costs"),
    [
        pytest.param([([0], 1.0), ([0], 1e39)], None, id="pairs"),
        pytest.param(np.ones((1, 2)), [1.0, 1e39], id="dense"),
    ],
)
def test_a_cost_beyond_single_precision_is_named_as_the_readers_name_it(instance, costs):
    with pytest.raises(cft.InputError, match=r"column 1 of .*: cost 1e\+39 is beyond single"):
        cft.solve(instance, costs=costs, **QUICK)


def test_any_path_like_names_a_file(tmp_path):
    class Where(os.PathLike[str]):
        def __fspath__(self) -> str:
            return str(tmp_path / "two.scp")

    Path(Where()).write_text("2 2\n1 1\n1 1\n1 2\n")
    res = cft.solve(Where(), **QUICK)
    assert (res.cost, len(res.columns)) == (2.0, 2)
