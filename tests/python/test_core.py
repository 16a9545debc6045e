"""The module's data model as Python sees it: conversions, references, reprs, errors."""

from __future__ import annotations

import gc
import math

import pytest

from cft import _bindings as b

DEFAULT_ENV_REPR = (
    "Environment(inst_path='', sol_path='', initsol_path='', parser=RAIL, seed=0, "
    "time_limit=inf, verbose=4, epsilon=0.999, heur_iters=250, alpha=1.1, beta=1, "
    "abs_subgrad_exit=1, rel_subgrad_exit=0.001, use_unit_costs=false)"
)


def test_module_surface_and_docstrings():
    assert b.__doc__ == "Example of PyBind11 and CGAL."
    assert b.Environment.__doc__ == "The Environment for the talvex solver."
    assert b.fill_rows_from_cols.__doc__.endswith("Fill rows from columns.\n")
    classes = [n for n, v in vars(b).items() if isinstance(v, type)]
    assert classes == [
        "Environment",
        "SparseBinMat",
        "Instance",
        "CftResult",
        "Solution",
        "DualState",
        "FileData",
    ]
    with pytest.raises(TypeError):
        b.FileData()
    with pytest.raises(AttributeError):
        b.Solution().extra = 1


def test_environment_defaults_and_repr():
    env = b.Environment()
    assert repr(env) == DEFAULT_ENV_REPR
    assert env.min_fixing == pytest.approx(0.3)
    assert env.time_limit == math.inf
    env.inst_path = "dir/ä.txt"
    env.use_unit_costs = True
    env.time_limit = 7
    assert "inst_path='dir/ä.txt'" in repr(env)
    assert "time_limit=7, " in repr(env)
    assert repr(env).endswith("use_unit_costs=true)")


def test_environment_rounds_floats_to_single_precision():
    env = b.Environment()
    env.alpha = 1.1
    assert env.alpha == 1.100000023841858
    env.epsilon = 2
    assert env.epsilon == 2.0
    env.time_limit = 0.1
    assert env.time_limit == 0.1  # double precision


@pytest.mark.parametrize(
    ("field", "value"),
    [
        pytest.param("seed", -1, id="negative-u64"),
        pytest.param("heur_iters", 2.5, id="float-for-u64"),
        pytest.param("verbose", 2**64, id="above-u64"),
        pytest.param("alpha", "1.5", id="str-for-float"),
        pytest.param("parser", 3, id="int-for-str"),
    ],
)
def test_environment_refuses_what_it_cannot_store(field, value):
    env = b.Environment()
    before = getattr(env, field)
    with pytest.raises(TypeError):
        setattr(env, field, value)
    assert getattr(env, field) == before


def test_sparse_bin_mat_basics():
    mat = b.SparseBinMat()
    assert repr(mat) == "SparseBinMat(idxs=[], begs=[0])"
    assert len(mat) == 0
    mat.push_back([3, 1])
    mat.push_back([])
    assert (mat.idxs, mat.begs, len(mat)) == ([3, 1], [0, 2, 2], 2)
    assert repr(mat) == "SparseBinMat(idxs=[3, 1], begs=[0, 2, 2])"
    mat.push_back((5,))  # any sequence but str and bytes
    mat.clear()
    assert (mat.idxs, mat.begs) == ([], [0])


@pytest.mark.parametrize(
    "values",
    [
        pytest.param([40000], id="above-16-bit"),
        pytest.param([-40000], id="below-16-bit"),
        pytest.param([1.5], id="float"),
        pytest.param("12", id="str"),
    ],
)
def test_push_back_refuses_what_it_cannot_store(values):
    mat = b.SparseBinMat()
    mat.push_back([7])
    with pytest.raises(TypeError):
        mat.push_back(values)
    assert (mat.idxs, mat.begs) == ([7], [0, 1])


def test_sparse_bin_mat_item_access():
    mat = b.SparseBinMat()
    mat.push_back([1, 2])
    # A valid index computes the view, which has no Python class.
    with pytest.raises(TypeError):
        mat[0]
    with pytest.raises(IndexError, match=r"List index 1 out of range for 1 lists\."):
        mat[1]
    with pytest.raises(TypeError):
        mat[-1]


@pytest.mark.parametrize(
    ("idxs", "begs", "message"),
    [
        pytest.param([], [], "begs is empty", id="empty-begs"),
        pytest.param([1], [1, 1], r"begs\[0\] is 1", id="first-not-zero"),
        pytest.param([1, 2], [0, 2, 1, 2], "begs decreases at position 2", id="decreasing"),
        pytest.param([1, 2], [0, 5], "last entry of begs is 5", id="last-beyond-idxs"),
    ],
)
def test_inconsistent_matrix_is_refused_before_use(idxs, begs, message):
    mat = b.SparseBinMat()
    mat.idxs = idxs
    mat.begs = begs
    with pytest.raises(RuntimeError, match=message):
        b.fill_rows_from_cols(mat, 3, [])
    inst = b.Instance()
    inst.cols = mat
    inst.rows = [[9]]
    with pytest.raises(RuntimeError, match=message):
        inst.prepare()
    assert inst.rows == [[9]]
    if not begs:
        with pytest.raises(RuntimeError, match=message):
            len(mat)
        with pytest.raises(RuntimeError, match=message):
            mat[0]


def test_item_access_checks_the_bounds_it_reads():
    mat = b.SparseBinMat()
    mat.idxs = [1]
    mat.begs = [0, 4, 1]
    with pytest.raises(RuntimeError, match="list 0 spans positions 0 to 4 but idxs holds 1"):
        mat[0]


def test_instance_lists_are_copies_and_cols_a_reference(small_instance):
    inst = small_instance
    inst.costs.append(5.0)
    inst.rows.append([0])
    assert inst.costs == [2.0, 1.0, 3.0]
    assert len(inst.rows) == 3
    inst.cols.push_back([0])
    assert len(inst.cols) == 4


def test_record_attribute_keeps_owner_alive():
    inst = b.Instance()
    cols = inst.cols
    del inst
    gc.collect()
    cols.push_back([0])
    assert len(cols) == 1

    result = b.CftResult()
    sol = result.sol
    del result
    gc.collect()
    sol.idxs = [1, 2]
    assert sol.idxs == [1, 2]


def test_instance_add_and_prepare():
    inst = b.Instance()
    assert inst.add([0, 1], 2.0) == 0
    assert inst.add([1], 1) == 1
    assert inst.add([], 1.0) == 2
    inst.prepare()
    assert inst.rows == [[0], [0, 1]]
    empty = b.Instance()
    empty.prepare()
    assert (empty.rows, len(empty.cols)) == ([], 0)


@pytest.mark.parametrize(
    ("cost", "message"),
    [
        pytest.param(-1.0, "Costs must be non-negative.", id="negative"),
        pytest.param(math.nan, "Costs must be finite, got nan.", id="nan"),
        pytest.param(math.inf, "Costs must be finite, got inf.", id="inf"),
        pytest.param(1e39, "Costs must be finite, got inf.", id="rounds-to-inf"),
    ],
)
def test_add_refuses_bad_costs_and_changes_nothing(cost, message):
    inst = b.Instance()
    inst.add([0], 0.0)
    with pytest.raises(RuntimeError) as err:
        inst.add([0], cost)
    assert str(err.value) == message
    assert (inst.costs, inst.cols.begs) == ([0.0], [0, 1])


@pytest.mark.parametrize(
    ("cols", "error", "message"),
    [
        pytest.param(
            [[0, 2], [2]], RuntimeError, "Item 1 not contained in any set.", id="uncovered"
        ),
        pytest.param(
            [[5]],
            RuntimeError,
            "Item index out of bounds. Maximum index is 6 but size is 1. Please make sure "
            "that the n items are indexed from 0 to n-1.",
            id="index-beyond-entries",
        ),
        pytest.param(
            [[0, -2]],
            RuntimeError,
            "Item index -2 is negative. Please make sure that the n items are indexed "
            "from 0 to n-1.",
            id="negative-index",
        ),
        pytest.param([list(range(32768))], ValueError, None, id="row-32767-length-error"),
    ],
)
def test_failing_prepare_leaves_instance_unchanged(cols, error, message):
    inst = b.Instance()
    for col in cols:
        inst.add(col, 1.0)
    inst.rows = [[3]]
    with pytest.raises(error) as err:
        inst.prepare()
    if message is not None:
        assert str(err.value) == message
    assert inst.rows == [[3]]


def test_instance_copy_is_independent(small_instance):
    dup = small_instance.copy()
    dup.add([0], 9.0)
    dup.cols.push_back([1])
    assert len(small_instance.cols) == 3
    assert small_instance.costs == [2.0, 1.0, 3.0]


def test_fill_rows_from_cols():
    mat = b.SparseBinMat()
    for col in ([0, 2], [1], [2, 0]):
        mat.push_back(col)
    rows = [[7]]
    assert b.fill_rows_from_cols(mat, 3, rows) is None
    assert rows == [[7]]
    with pytest.raises(RuntimeError, match=r"Row index 2 of list 0 is outside 0\.\.1"):
        b.fill_rows_from_cols(mat, 2, rows)
    with pytest.raises(ValueError, match="vector"):  # the container's own length error
        b.fill_rows_from_cols(b.SparseBinMat(), -1, [])
    with pytest.raises(TypeError):
        b.fill_rows_from_cols(mat, 40000, [])


def test_record_reprs_and_defaults():
    assert repr(b.Solution()) == "Solution(idxs=[], cost=0)"
    assert repr(b.DualState()) == "DualState(mults=[], lb=0)"
    assert repr(b.CftResult()) == "CftResult(sol=([],0), dual=([],0))"
    sol = b.Solution()
    sol.idxs = [4, 2]
    sol.cost = 0.999
    assert repr(sol) == "Solution(idxs=[4, 2], cost=0.999)"
    dual = b.DualState()
    dual.idxs = [1.0, 0.5]
    dual.cost = -math.inf
    assert repr(dual) == "DualState(mults=[1, 0.5], lb=-inf)"
    assert (dual.idxs, dual.cost) == ([1.0, 0.5], -math.inf)
    res = b.CftResult()
    res.sol = sol
    res.dual = dual
    assert repr(res) == "CftResult(sol=([4, 2],0.999), dual=([1, 0.5],-inf))"


def test_solution_conversions_and_copies():
    sol = b.Solution()
    with pytest.raises(TypeError):
        sol.idxs = [2**31]
    with pytest.raises(TypeError):
        sol.idxs = [1.0]
    sol.idxs = [-(2**31), 2**31 - 1]
    sol.cost = 7.0  # not checked against any instance
    res = b.CftResult()
    res.sol = sol
    dup = res.copy()
    dup.sol.idxs = [1]
    assert res.sol.idxs == [-(2**31), 2**31 - 1]
    assert sol.copy().idxs == sol.idxs
    assert b.DualState().copy().idxs == []
