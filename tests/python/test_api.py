"""The Python layer: every accepted instance type gives the same result; settings checks."""

from __future__ import annotations

import math
from pathlib import Path

import pytest
from cft.generate import random_instance, write_instance
from conftest import build_instance

import cft

SETTINGS = {"heur_iters": 50, "time_limit": 30.0}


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
    assert first.gap == pytest.approx((first.cost - first.lower_bound) / first.cost * 100)
    assert not first.interrupted


def test_initial_solution_and_result_shape(generated):
    pairs = list(zip(generated.columns, generated.costs, strict=True))
    everything = list(range(len(pairs)))
    res = cft.solve(pairs, initial=everything, heur_iters=0, time_limit=0)
    _check_cover(res.columns, res.cost, generated)
    with pytest.raises(AttributeError):
        res.cost = 1.0  # type: ignore[misc]


@pytest.mark.parametrize(
    ("kwargs", "error", "match"),
    [
        pytest.param({"bogus": 1}, TypeError, "unknown setting 'bogus'", id="unknown"),
        pytest.param({"heur_iters": 2.5}, TypeError, "heur_iters takes an int", id="float-int"),
        pytest.param({"time_limit": -1}, ValueError, "time_limit", id="negative-limit"),
        pytest.param({"time_limit": math.nan}, ValueError, "time_limit", id="nan-limit"),
        pytest.param({"initial": [99]}, ValueError, "initial column 99", id="bad-initial"),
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
