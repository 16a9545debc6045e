"""The build with 32-bit row indices: the same search as the 16-bit one, and the tool
path's choice for instances beyond 32767 rows."""

from __future__ import annotations

import json
from pathlib import Path

import pytest
from cft.cli import main
from cft.io.generate import Generated, random_instance, write_instance
from cft.solver.inputs import to_instance

import cft
from cft import _bindings, _bindings_wide, _engine, _engine_wide

ROWS = 100_000
LIMIT = 2.0


@pytest.fixture(scope="module")
def wide_generated() -> Generated:
    """100,000 rows and 4000 columns, costs 1..100; every row in two columns or more."""
    return random_instance(ROWS, 4000, 0.0006, seed=3)


def _check(gen: Generated, columns, cost: float, bound: float) -> None:
    covered: set[int] = set()
    for j in columns:
        covered.update(gen.columns[j])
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


@pytest.mark.parametrize("seed", [0, 11])
def test_the_wide_build_runs_the_same_search(seed):
    gen = random_instance(150, 900, 0.03, seed=seed)
    results = []
    for module in (_bindings, _bindings_wide):
        inst = module.Instance()
        for col, cost in zip(gen.columns, gen.costs, strict=True):
            inst.add(list(col), cost)
        inst.prepare()
        env = module.Environment()
        env.verbose = 0
        env.seed = seed
        env.heur_iters = 40
        res = module.run(env, inst, module.Solution())
        results.append((res.sol.idxs, res.sol.cost, res.dual.idxs, res.dual.cost))
    assert results[0] == results[1]
    _check(gen, results[0][0], results[0][1], results[0][3])

    # The portfolio of each build, one worker making two runs, gives the same report.
    reports = []
    for module, engine in ((_bindings, _engine), (_bindings_wide, _engine_wide)):
        inst = engine.from_csc(*_csc(gen), gen.nrows, list(gen.costs))
        env = module.Environment()
        env.heur_iters = 40
        rep = engine.solve(inst, module.Solution(), env, threads=1, seed=seed, runs=2)
        reports.append((rep.columns, rep.cost, rep.bound, rep.runs, rep.status))
    assert reports[0] == reports[1]
    assert reports[0][3] == 2


@pytest.mark.parametrize(
    ("nrows", "module"),
    [pytest.param(32767, _bindings, id="16-bit"), pytest.param(32768, _bindings_wide, id="32-bit")],
)
def test_the_row_count_picks_the_build(nrows, module):
    # One column covers every row; a cheaper one covers all but the last.
    columns = [(list(range(nrows)), 3.0), (list(range(nrows - 1)), 1.0)]
    inst, init, _ = to_instance(columns)
    assert type(inst) is module.Instance
    assert type(init) is module.Solution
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
    assert all(type(p) is _engine_wide.Progress for p in seen)

    path = tmp_path / "wide.rail"
    write_instance(gen, path, "RAIL")
    inst = cft.read(path, "rail")
    assert type(inst) is _bindings_wide.Instance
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
