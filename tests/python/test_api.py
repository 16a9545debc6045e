"""The Python layer: every accepted instance type gives the same result; settings checks."""

from __future__ import annotations

import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from cft.io.generate import random_instance, write_instance
from conftest import build_instance

import cft

# One worker and one run: the same input gives the same result, and the time limit is
# only a guard (with it, workers would otherwise restart until it passes).
SETTINGS = {"heur_iters": 50, "time_limit": 30.0, "threads": 1, "runs": 1}


@pytest.fixture(scope="module")
def generated():
    return random_instance(25, 80, 0.12, seed=9)


def _check_cover(columns, cost, gen):
    covered = set()
    for j in columns:
        covered.update(gen.columns[j])
    assert covered == set(range(gen.nrows))
    assert cost == pytest.approx(sum(gen.costs[j] for j in columns))


def test_every_instance_type_gives_the_same_result(generated, tmp_path: Path):
    path = tmp_path / "scp-gen.txt"
    write_instance(generated, path, "SCP")
    pairs = list(zip(generated.columns, generated.costs, strict=True))
    inputs = {
        "path": path,
        "str": str(path),
        "instance": cft.read(path),
        "pairs": pairs,
    }
    scipy_sparse = pytest.importorskip("scipy.sparse")
    rows = [r for col in generated.columns for r in col]
    cols = [j for j, col in enumerate(generated.columns) for _ in col]
    inputs["scipy"] = scipy_sparse.csc_matrix(
        ([1.0] * len(rows), (rows, cols)), shape=(generated.nrows, len(generated.columns))
    )
    results = {}
    for name, value in inputs.items():
        extra = {"costs": list(generated.costs)} if name == "scipy" else {}
        results[name] = cft.solve(value, **SETTINGS, **extra)
    first = results["path"]
    _check_cover(first.columns, first.cost, generated)
    for name, res in results.items():
        assert (res.columns, res.cost, res.lower_bound) == (
            first.columns,
            first.cost,
            first.lower_bound,
        ), name
    assert first.lower_bound <= first.cost + 1e-3
    assert first.gap == pytest.approx((first.cost - first.lower_bound) / first.cost)
    assert not first.interrupted


def test_initial_solution_and_result_shape(generated):
    pairs = list(zip(generated.columns, generated.costs, strict=True))
    everything = list(range(len(pairs)))
    res = cft.solve(pairs, initial=everything, heur_iters=1, time_limit=0)
    _check_cover(res.columns, res.cost, generated)
    with pytest.raises(AttributeError):
        res.cost = 1.0  # type: ignore[misc]


@pytest.mark.parametrize(
    ("kwargs", "error", "match"),
    [
        pytest.param({"bogus": 1}, TypeError, "unknown setting 'bogus'", id="unknown"),
        pytest.param(
            {"heur_iters": 2.5},
            TypeError,
            r"heur_iters must be an integer in 1..18446744073709551615, got 2\.5",
            id="float-int",
        ),
        pytest.param(
            {"heur_iters": -1},
            ValueError,
            "heur_iters must be an integer in 1..18446744073709551615, got -1",
            id="negative-int",
        ),
        pytest.param(
            {"seed": -1},
            ValueError,
            "seed must be an integer in 0..18446744073709551615, got -1",
            id="seed",
        ),
        # A NumPy scalar is quoted as the plain number it holds.
        pytest.param(
            {"epsilon": np.float64(-1.0)},
            ValueError,
            r"epsilon must be a number at least 0, got -1\.0$",
            id="numpy-float",
        ),
        pytest.param(
            {"seed": np.int64(-1)},
            ValueError,
            r"seed must be an integer in 0\.\.18446744073709551615, got -1$",
            id="numpy-int",
        ),
        pytest.param(
            {"alpha": "2"}, TypeError, "alpha must be a number greater than 1, got '2'", id="str"
        ),
        pytest.param(
            {"beta": 0}, ValueError, "beta must be a number greater than 0, got 0", id="beta"
        ),
        pytest.param(
            {"epsilon": -3.0}, ValueError, "epsilon must be a number at least 0", id="eps"
        ),
        pytest.param(
            {"min_fixing": 1.5},
            ValueError,
            r"min_fixing must be a number in \(0, 1\], got 1\.5",
            id="min-fixing",
        ),
        pytest.param({"alpha": 1e39}, ValueError, "beyond single precision", id="overflow"),
        pytest.param(
            {"abs_subgrad_exit": math.nan}, ValueError, "abs_subgrad_exit must be", id="nan-exit"
        ),
        pytest.param(
            {"verbose": 9}, ValueError, r"verbose must be an integer in 0\.\.5", id="verbose"
        ),
        pytest.param({"time_limit": -1}, ValueError, "time_limit", id="negative-limit"),
        pytest.param({"time_limit": math.nan}, ValueError, "time_limit", id="nan-limit"),
        pytest.param({"initial": [99]}, ValueError, "initial column 99", id="bad-initial"),
        pytest.param({"costs": [1.0, 2.0, 3.0]}, TypeError, "costs is only taken", id="costs"),
    ],
)
def test_bad_arguments_are_refused(small_instance, kwargs, error, match):
    with pytest.raises(error, match=match):
        cft.solve(small_instance, **kwargs)


def test_read_formats_and_errors(tmp_path: Path, generated):
    path = tmp_path / "instance.txt"
    write_instance(generated, path, "RAIL")
    inst = cft.read(path, "rail")
    assert len(inst.rows) == generated.nrows
    assert inst.costs == list(generated.costs)
    assert cft.read(path, unit_costs=True).costs == [1.0] * len(generated.costs)
    with pytest.raises(ValueError, match="unknown format 'xml'"):
        cft.read(path, "xml")
    with pytest.raises(FileNotFoundError):
        cft.read(tmp_path / "missing")


def test_columns_and_costs_build_an_instance():
    res = cft.solve([([0, 1], 3.0), ([0], 1.0), ([1], 1.0)], heur_iters=10)
    assert res.columns
    assert set(res.columns) <= {0, 1, 2}
    assert res.cost == 2.0
    inst = build_instance([[0, 1], [0], [1]], [3.0, 1.0, 1.0])
    assert cft.solve(inst).cost == 2.0


def test_numpy_inputs_and_a_hand_built_instance():
    np = pytest.importorskip("numpy")
    dense = np.array([[1, 1, 0], [1, 0, 1]])
    costs = np.array([3.0, 1.0, 1.0])
    res = cft.solve(dense, costs=costs, initial=np.array([0]))
    assert (res.columns, res.cost) == ((1, 2), 2.0)
    # Columns added without prepare(): the search prepares a copy, the input stays as built.
    inst = cft.Instance()
    for rows, cost in ([0, 1], 3.0), ([0], 1.0), ([1], 1.0):
        inst.add(rows, cost)
    assert cft.solve(inst, initial=np.array([2, 1, 1])).cost == 2.0
    assert inst.rows == []
    with pytest.raises(ValueError, match="2 dimensions"):
        cft.solve(np.ones(3))


def test_sparse_matrix_conversion_is_exact():
    scipy_sparse = pytest.importorskip("scipy.sparse")
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(4)
    dense = (rng.random((40, 300)) < 0.1).astype(float)
    dense[np.arange(40), rng.integers(0, 300, 40)] = 1.0
    # Explicit zeros are no covers.
    matrix = scipy_sparse.csr_matrix(dense)
    matrix.data[:3] = 0.0
    dense_zeroed = matrix.toarray()
    results = []
    for solve_input in (matrix, dense_zeroed):
        costs = np.arange(1, 301, dtype=float)
        res = cft.solve(solve_input, costs=costs, heur_iters=20, time_limit=5, threads=1, runs=1)
        assert (dense_zeroed[:, list(res.columns)].sum(axis=1) > 0).all()
        assert res.cost == pytest.approx(costs[list(res.columns)].sum())
        results.append((res.columns, res.cost, res.lower_bound))
    assert results[0] == results[1]


def _messy_csc(sp, dense, np, zero_at=None):
    """`dense` as CSC arrays listing each column's rows backwards, its first row twice, and
    an explicit zero for row `zero_at` when that row is not in the column."""
    indptr, indices, data = [0], [], []
    for j in range(dense.shape[1]):
        rows = list(np.flatnonzero(dense[:, j])[::-1])
        vals = [1.0] * len(rows)
        if rows:
            rows.append(rows[-1])
            vals.append(1.0)
        if zero_at is not None and dense[zero_at, j] == 0:
            rows.insert(len(rows) // 2, zero_at)
            vals.insert(len(vals) // 2, 0.0)
        indices += rows
        data += vals
        indptr.append(len(indices))
    return sp.csc_matrix((np.array(data), np.array(indices), np.array(indptr)), shape=dense.shape)


def test_a_matrix_reads_the_same_whatever_the_order_of_its_entries():
    """A CSC matrix whose columns list their rows increasing is taken as it stands; the
    same entries in any other order, repeated, with explicit zeros or as CSR read alike."""
    from cft.solver.inputs import to_instance

    sp = pytest.importorskip("scipy.sparse")
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(7)
    dense = (rng.random((30, 80)) < 0.15).astype(float)
    dense[np.arange(30), rng.integers(0, 80, 30)] = 1.0
    dense[:, 5] = 0.0  # an empty column
    costs = rng.integers(1, 9, 80).astype(float)

    def columns(matrix):
        inst = to_instance(matrix, costs)[0]
        idxs, begs = list(inst.cols.idxs), list(inst.cols.begs)
        return [idxs[begs[j] : begs[j + 1]] for j in range(len(begs) - 1)], list(inst.costs)

    canonical = sp.csc_matrix(dense)
    want = columns(canonical)
    assert want[0] == [list(np.flatnonzero(dense[:, j])) for j in range(80)]
    messy = (_messy_csc(sp, dense, np), _messy_csc(sp, dense, np, zero_at=3))
    for other in (*messy, canonical.tocsr()):
        assert columns(other) == want
    # A row beyond the matrix in otherwise increasing columns is refused, not taken.
    beyond = sp.csc_matrix((canonical.data, canonical.indices.copy(), canonical.indptr), (30, 80))
    beyond.indices[-1] = 30
    with pytest.raises(cft.InputError, match=r"30 rows but entry \d+ lies in row 30"):
        to_instance(beyond, costs)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda tmp: _rail_file(tmp, "3 2\n1 1 1\n1 1 2\n"), id="rail-file"),
        pytest.param(lambda tmp: [([0], 1.0), ([1], 1.0), ([], 1.0), ([3], 1.0)], id="pairs"),
        pytest.param(lambda tmp: _sparse([[1, 0], [0, 1], [0, 0]]), id="scipy"),
        pytest.param(lambda tmp: __import__("numpy").array([[1, 0], [0, 1], [0, 0]]), id="dense"),
    ],
)
def test_an_uncovered_row_has_one_message(tmp_path, make):
    source = make(tmp_path)
    with pytest.raises(cft.InputError, match=r"row 3 .* is covered by no column|row 2 of .* by no"):
        cft.solve(source)


def _rail_file(tmp: Path, text: str) -> Path:
    path = tmp / "rail-uncovered.txt"
    path.write_text(text)
    return path


def _sparse(rows):
    scipy_sparse = pytest.importorskip("scipy.sparse")
    return scipy_sparse.csr_matrix(rows)


def test_more_rows_than_supported_are_refused_by_count(tmp_path):
    scipy_sparse = pytest.importorskip("scipy.sparse")
    too_many = "2147483648 rows; the solver supports at most 2147483647"
    with pytest.raises(cft.InputError, match=too_many):
        cft.solve([([2**31 - 1], 1.0)])
    # COO, since a CSR matrix of that shape holds an indptr of 16 GiB before cft sees it.
    with pytest.raises(cft.InputError, match=too_many):
        cft.solve(scipy_sparse.coo_matrix(([1.0], ([0], [0])), shape=(2**31, 1)))


def test_empty_instances_and_results_without_sentinels():
    res = cft.solve([])
    assert (res.columns, res.cost, res.lower_bound, res.gap) == ((), 0.0, 0.0, 0.0)
    # Stopped at once: the bound is the trivial one, never the most negative float.
    res = cft.solve([([0, 1], 3.0), ([0], 1.0), ([1], 1.0)], time_limit=0)
    assert res.lower_bound >= 0.0
    assert list(res.columns) == sorted(res.columns)


def test_path_with_format_and_rounded_costs_warn(tmp_path):
    path = tmp_path / "anything.txt"
    path.write_text("2 2\n16777217 1 1\n1 1 2\n")  # reads as rail and as scp alike
    with pytest.raises(cft.FormatError, match="pass --format"):
        cft.solve(path)
    with pytest.warns(cft.CostPrecisionWarning, match="16777217.0 is held as 16777216.0"):
        res = cft.solve(path, format="rail")
    assert res.columns == (0, 1)


def test_the_annotations_take_numpy_arrays(tmp_path):
    mypy_api = pytest.importorskip("mypy.api")
    snippet = tmp_path / "use.py"
    snippet.write_text(
        "import numpy as np\nimport cft\n"
        "res: cft.Result = cft.solve(np.eye(3), costs=np.ones(3), initial=np.arange(3))\n"
        "res = cft.solve('x.txt', format='scp', seed=1)\n"
    )
    out, err, status = mypy_api.run(
        ["--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(snippet)]
    )
    assert status == 0, out + err


# Column 0 covers row 0 for nothing, column 1 row 1 at cost 5, column 2 both at cost 9:
# {0, 1} is the optimum, so a starting cover of those columns comes back as it went in.
FREE_FIRST = [([0], 0.0), ([1], 5.0), ([0, 1], 9.0)]


def _solution(idxs: list[int], cost: float) -> cft.Solution:
    sol = cft.Solution()
    sol.idxs, sol.cost = idxs, cost
    return sol


@pytest.mark.parametrize(
    "initial",
    [
        pytest.param([1, 0, 0], id="repeated-columns"),
        pytest.param(_solution([1, 0, 1], 5.0), id="solution-repeated"),
        pytest.param(_solution([0, 1], 1.0), id="solution-false-cost"),
    ],
)
def test_a_starting_cover_counts_each_column_once_at_its_cost(initial):
    res = cft.solve(FREE_FIRST, initial=initial, threads=1)
    assert (res.columns, res.cost) == ((0, 1), 5.0)


def _read_bad_file(folder: Path) -> object:
    path = folder / "bad.txt"
    path.write_text("3 2\n1 2 1 2\n1 1 x\n")
    return cft.read(path, format="rail")


@pytest.mark.parametrize(
    ("call", "error", "match"),
    [
        pytest.param(
            lambda _: cft.solve(FREE_FIRST, initial=[7]), cft.InputError, "initial column 7"
        ),
        # The engine's refusal of a starting solution that is no cover.
        pytest.param(
            lambda _: cft.solve(FREE_FIRST, initial=[1]),
            cft.InputError,
            "the initial solution is no cover: row 0 is not covered by the 1 columns",
        ),
        pytest.param(lambda _: cft.solve(np.ones(3)), cft.InputError, "2 dimensions"),
        pytest.param(lambda _: cft.solve(FREE_FIRST, alpha=0.5), cft.SettingError, "alpha must"),
        pytest.param(_read_bad_file, cft.ReadError, "bad.txt:3: row 'x' is not an integer"),
    ],
)
def test_bad_input_raises_a_typed_error_that_is_a_value_error(tmp_path, call, error, match):
    with pytest.raises(error, match=match) as caught:
        call(tmp_path)
    assert isinstance(caught.value, ValueError)


def test_import_cft_defers_the_runners_the_benchmark_and_the_mip_packages():
    code = (
        "import sys, cft\n"
        "deferred = {'cft.bench', 'cft.distributed.batch', 'cft.distributed.local',\n"
        "            'cft.distributed.cluster', 'cft.distributed.ray_solve', 'ray',\n"
        "            'highspy', 'pyscipopt', 'pulp', 'multiprocessing', 'importlib.metadata'}\n"
        "print(sorted(deferred & set(sys.modules)))\n"
        "from cft import solve_batch\n"
        "absent = [name for name in cft.__all__ if not hasattr(cft, name)]\n"
        "print(solve_batch.__module__, cft.solve_on_ray.__module__, absent)\n"
        "from importlib.metadata import version\n"
        "print(cft.__version__ == version('cft-setcover'))\n"
    )
    proc = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=False
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "[]",
        "cft.distributed.batch cft.distributed.ray_solve []",
        "True",
    ]


def test_the_io_package_imports_nothing_above_it():
    import ast

    import cft.io

    # Readers and writers sit under the solver: of the package, they take only the
    # compiled modules.
    below = {"_engine", "_bindings"}
    above = []
    for path in sorted(Path(cft.io.__file__).parent.glob("*.py")):
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom) and node.level >= 2:
                names = [node.module] if node.module else [a.name for a in node.names]
                above += [f"{path.name}: {n}" for n in names if n.split(".")[0] not in below]
            elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("cft."):
                above.append(f"{path.name}: {node.module}")
            elif isinstance(node, ast.Import):
                above += [f"{path.name}: {a.name}" for a in node.names if a.name.startswith("cft")]
    assert above == []
