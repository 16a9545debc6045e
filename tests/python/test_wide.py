"""Instances of 32-bit row indices (``_engine.WideInstance``): the same search as the
16-bit one, and the tool path's choice for instances beyond 32767 rows."""

from __future__ import annotations

import json
from pathlib import Path

import pytest
from cft.cli import main
from cft.io.generate import Generated, random_instance, write_instance
from cft.solver.inputs import to_instance

import cft
from cft import _bindings, _engine

ROWS = 100_000
LIMIT = 2.0


@pytest.fixture(scope="module")
def wide_generated() -> Generated:
    """100,000 rows and 4000 columns, costs 1..100; every row in two columns or more."""
    return random_instance(ROWS, 4000, 0.0006, seed=3)


def _check(gen: Generated, columns, cost: float, bound: float) -> None:
    lists = gen.columns  # built anew on each access
    covered: set[int] = set()
    for j in columns:
        covered.update(lists[j])
    assert len(covered) == gen.nrows
    # Integer costs: the single-precision sum is exact at these sizes.
    assert cost == sum(gen.costs[j] for j in columns)
    assert 0 < bound <= cost


def _csc(gen: Generated) -> tuple[list[int], list[int], list[float]]:
    begs, idxs = [0], []
    for col in gen.columns:
        idxs.extend(col)
        begs.append(len(idxs))
    return begs, idxs, [1.0] * len(idxs)


def _padded(gen: Generated, extra: int) -> tuple[list[int], list[int], list[float], list[float]]:
    """The CSC arrays and costs of `gen` with `extra` more rows, each covered by a column of
    its own at cost 1000: every cover takes those columns."""
    begs, idxs, data = _csc(gen)
    for r in range(gen.nrows, gen.nrows + extra):
        idxs.append(r)
        begs.append(len(idxs))
        data.append(1.0)
    return begs, idxs, data, [*gen.costs, *([1000.0] * extra)]


@pytest.mark.parametrize("seed", [0, 11])
def test_arrays_beyond_16_bit_rows_give_a_wide_instance_that_solves(seed):
    gen = random_instance(150, 900, 0.03, seed=seed)
    begs, idxs, data = _csc(gen)
    narrow = _engine.from_csc(begs, idxs, data, gen.nrows, list(gen.costs))
    assert type(narrow) is _bindings.Instance
    # The same matrix with rows up to 33,000, each new one covered by a column of its own.
    extra = 33_000 - gen.nrows
    pb, pi, pd, pc = _padded(gen, extra)
    wide = _engine.from_csc(pb, pi, pd, gen.nrows + extra, pc)
    assert type(wide) is _engine.WideInstance
    assert (len(wide.rows), len(wide.cols), len(wide.costs)) == (33_000, 900 + extra, 900 + extra)
    assert list(wide.cols.idxs)[: len(idxs)] == list(narrow.cols.idxs)
    assert list(wide.cols.begs)[: len(begs)] == list(narrow.cols.begs)
    assert wide.rows[: gen.nrows] == narrow.rows
    assert wide.rows[-1] == [900 + extra - 1]
    copy = wide.copy()
    assert (copy.cols.idxs, copy.rows, copy.costs) == (wide.cols.idxs, wide.rows, wide.costs)

    # Both solve by the local search alone (quick on this many rows); the wide cover takes
    # every new column and covers the old rows as a cover of `gen`.
    env = _bindings.Environment()
    env.verbose = 0
    options = _engine.SolveOptions(threads=1, seed=seed, search="local", local_stale_moves=2000)
    a = _engine.solve(narrow, _bindings.Solution(), env, options)
    b = _engine.solve(wide, _bindings.Solution(), env, options)
    _check(gen, a.columns, a.cost, max(a.cost, 1.0))
    new = set(range(900, 900 + extra))
    assert new <= set(b.columns)
    old = sorted(set(b.columns) - new)
    _check(gen, old, sum(gen.costs[j] for j in old), max(a.cost, 1.0))
    assert a.status == b.status == _engine.Status.finished


@pytest.mark.parametrize(
    ("nrows", "kind"),
    [
        pytest.param(32767, _bindings.Instance, id="16-bit"),
        pytest.param(32768, _engine.WideInstance, id="32-bit"),
    ],
)
def test_the_row_count_picks_the_row_width(nrows, kind):
    # One column covers every row; a cheaper one covers all but the last.
    columns = [(list(range(nrows)), 3.0), (list(range(nrows - 1)), 1.0)]
    inst, init, _ = to_instance(columns)
    assert type(inst) is kind
    assert type(init) is _bindings.Solution
    assert len(inst.rows) == nrows
    res = cft.solve(columns)
    assert (res.columns, res.cost) == ((0,), 3.0)


def test_solve_and_the_command_line_beyond_16_bit_rows(wide_generated, tmp_path: Path, capfd):
    gen = wide_generated
    seen: list[object] = []
    res = cft.solve(
        list(zip(gen.columns, gen.costs, strict=True)),
        time_limit=LIMIT,
        threads=2,
        progress=seen.append,
    )
    _check(gen, res.columns, res.cost, res.lower_bound)
    assert res.threads == 2
    assert seen
    assert all(type(p) is _engine.Progress for p in seen)

    path = tmp_path / "wide.rail"
    write_instance(gen, path, "RAIL")
    inst = cft.read(path, "rail")
    assert type(inst) is _engine.WideInstance
    assert len(inst.rows) == ROWS

    sol = tmp_path / "wide.sol"
    argv = ["--format", "rail"]
    code = main(
        ["solve", str(path), *argv, "--time-limit", str(LIMIT), "--json", "--output", str(sol)]
    )
    out, _ = capfd.readouterr()
    assert code == 0
    result = json.loads(out)
    _check(gen, result["columns"], result["cost"], result["lower_bound"])
    assert main(["check", str(path), str(sol), *argv]) == 0
    assert capfd.readouterr()[0].startswith(f"OK: {len(result['columns'])} columns cover all")


def test_a_sparse_matrix_beyond_16_bit_rows(wide_generated):
    scipy_sparse = pytest.importorskip("scipy.sparse")
    gen = wide_generated
    rows = [r for col in gen.columns for r in col]
    cols = [j for j, col in enumerate(gen.columns) for _ in col]
    matrix = scipy_sparse.csc_matrix(
        ([1.0] * len(rows), (rows, cols)), shape=(gen.nrows, len(gen.columns))
    )
    res = cft.solve(matrix, costs=list(gen.costs), time_limit=LIMIT)
    _check(gen, res.columns, res.cost, res.lower_bound)
