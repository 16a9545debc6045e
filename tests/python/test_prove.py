"""The MIP worker beside the search, and what a solve claims with it.

On instances small enough to enumerate, a claimed ``optimal`` must be the optimum, and
the reported bound is never above the optimum, whatever proved it, with each MIP solver
and one or two threads. Costs are held in single precision, so the optimum is enumerated
over the instance's own costs.
"""

from __future__ import annotations

import itertools
import json
import math

import highspy
import numpy as np
import pytest
from cft.cli import main
from cft.io.check import cover_error
from cft.io.generate import random_instance as generate
from cft.io.generate import write_instance
from cft.solver.inputs import build_instance as from_arrays
from cft.solver.result import PROVED_BY
from cft.solver.settings import MIP_SOLVERS
from conftest import SHARED_DATA, build_instance
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import cft
from cft import _bindings as b

COST_KINDS = {
    "unit": st.just(1.0),
    "integer": st.integers(0, 9).map(float),
    "fractional": st.floats(0.0, 5.0, allow_nan=False, width=32),
    "zero": st.sampled_from([0.0, 0.0, 1.0]),
}


@st.composite
def small_instances(draw: st.DrawFn) -> b.Instance:
    nrows = draw(st.integers(1, 7))
    ncols = draw(st.integers(1, 10))
    cols = [
        draw(st.lists(st.integers(0, nrows - 1), min_size=1, max_size=nrows, unique=True))
        for _ in range(ncols)
    ]
    covered = {r for col in cols for r in col}
    cols += [[r] for r in range(nrows) if r not in covered]
    cost = COST_KINDS[draw(st.sampled_from(sorted(COST_KINDS)))]
    return build_instance(cols, [draw(cost) for _ in cols])


def random_instance(rows: int, cols: int, density: float, *, seed: int) -> b.Instance:
    g = generate(rows, cols, density, seed=seed)
    return from_arrays(g.nrows, g.begs, g.idxs, g.costs, source="a generated instance")


def optimum(inst: b.Instance) -> float:
    """The cheapest cover's cost, by trying every set of columns."""
    idxs, begs, costs = inst.cols.idxs, inst.cols.begs, inst.costs
    rows = [set(idxs[begs[j] : begs[j + 1]]) for j in range(len(costs))]
    everything = set(range(len(inst.rows)))
    best = math.inf
    for mask in itertools.product((0, 1), repeat=len(costs)):
        chosen = [j for j, on in enumerate(mask) if on]
        if set().union(*(rows[j] for j in chosen)) == everything:
            best = min(best, math.fsum(costs[j] for j in chosen))
    return best


@pytest.mark.parametrize("mip_solver", MIP_SOLVERS)
@pytest.mark.parametrize("threads", [1, 2])
@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(inst=small_instances())
def test_a_claimed_optimum_is_the_optimum_and_the_bound_never_above_it(mip_solver, threads, inst):
    best = optimum(inst)
    res = cft.solve(inst, threads=threads, mip_solver=mip_solver)
    assert cover_error(inst, list(res.columns), res.cost) is None
    assert res.lower_bound <= best + 1e-9 * max(1.0, best)
    if res.status == "optimal":
        assert res.proved_by in PROVED_BY
        assert math.isclose(res.cost, best, rel_tol=1e-7, abs_tol=1e-12)
    else:
        assert res.status == "search finished"


def highs_optimum(inst: b.Instance) -> float:
    """The optimum as HiGHS alone finds it at zero gap."""
    n, begs = len(inst.costs), np.asarray(inst.cols.begs)
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = n, len(inst.rows)
    lp.col_cost_ = np.asarray(inst.costs, dtype=np.float64)
    lp.col_lower_, lp.col_upper_ = np.zeros(n), np.ones(n)
    m = len(inst.rows)
    lp.row_lower_, lp.row_upper_ = np.ones(m), np.full(m, highspy.kHighsInf)
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = begs
    lp.a_matrix_.index_ = np.asarray(inst.cols.idxs)
    lp.a_matrix_.value_ = np.ones(int(begs[-1]))
    lp.integrality_ = [highspy.HighsVarType.kInteger] * n
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("mip_rel_gap", 0.0)
    h.setOptionValue("mip_abs_gap", 0.0)
    h.passModel(lp)
    h.run()
    x = h.getSolution().col_value
    return math.fsum(inst.costs[j] for j in range(n) if x[j] > 0.5)


@pytest.mark.parametrize("mip_solver", MIP_SOLVERS)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_close_fractional_costs_are_claimed_only_to_their_precision(mip_solver, seed):
    # scp41's costs times 0.01 plus noise below 1e-5: covers a few millionths apart, where
    # a MIP solver's default gap tolerance claimed a cover 8e-6 above the optimum.
    path = SHARED_DATA / "scp" / "scp41.txt"
    if not path.is_file():
        pytest.skip(f"no shared data at {path}")
    base = cft.read(path)
    rng = np.random.default_rng(seed)
    costs = (np.asarray(base.costs) * 0.01 + rng.uniform(0.0, 1e-5, len(base.costs))).astype(
        np.float32
    )
    begs, idxs = np.asarray(base.cols.begs), np.asarray(base.cols.idxs)
    inst = from_arrays(len(base.rows), begs, idxs, costs.astype(np.float64), source="noisy scp41")
    res = cft.solve(inst, threads=1, time_limit=3, mip_solver=mip_solver)
    best = highs_optimum(inst)
    assert res.lower_bound <= best * (1 + 1e-7)
    if res.status == "optimal":
        assert res.cost <= best * (1 + 1e-7)


def test_without_prove_the_search_alone_answers():
    inst = random_instance(60, 600, 0.05, seed=2)
    res = cft.solve(inst, threads=1, prove=False, time_limit=0.5)
    assert res.proved_by in {"", "bound"}
    assert res.threads == 1


@pytest.mark.parametrize(
    ("keywords", "message"),
    [
        ({"prove": "yes"}, r"^prove must be True or False"),
        ({"prove": 1}, r"^prove must be True or False"),
        ({"mip_solver": "gurobi"}, r"^mip_solver must be one of highs, cbc, got 'gurobi'"),
    ],
)
def test_proof_settings_are_checked(keywords, message):
    with pytest.raises(cft.SettingError, match=message):
        cft.solve([([0], 1.0)], **keywords)


@pytest.mark.parametrize("mip_solver", MIP_SOLVERS)
@pytest.mark.parametrize("threads", [1, 2])
def test_scp41_is_proven_at_its_best_known_value(mip_solver, threads):
    path = SHARED_DATA / "scp" / "scp41.txt"
    if not path.is_file():
        pytest.skip(f"no shared data at {path}")
    res = cft.solve(path, threads=threads, mip_solver=mip_solver)
    assert (res.status, res.cost, res.lower_bound) == ("optimal", 429.0, 429.0)
    assert res.proved_by in PROVED_BY
    assert res.threads == threads


def test_cli_shows_the_proof_and_no_prove_turns_it_off(capfd, tmp_path):
    path = tmp_path / "small.txt"
    write_instance(generate(40, 300, 0.08, seed=3), path, "SCP")
    assert main(["solve", str(path), "--json", "--threads", "1"]) == 0
    shown = json.loads(capfd.readouterr().out)
    assert shown["status"] == "optimal"
    assert shown["proved_by"] in PROVED_BY
    assert shown["settings"]["prove"] is True
    assert shown["settings"]["mip_solver"] == MIP_SOLVERS[0]
    assert main(["solve", str(path), "--json", "--no-prove", "--time-limit", "0.3"]) == 0
    shown = json.loads(capfd.readouterr().out)
    assert shown["proved_by"] in {None, "bound"}
    assert shown["settings"]["prove"] is False
    assert main(["solve", str(path), "--threads", "1", "--verbose", "0"]) == 0
    assert "optimal (proved by " in capfd.readouterr().out


def test_the_solve_tells_each_better_cover_and_a_control_stops_it_alone():
    from cft import _engine

    inst = random_instance(200, 2000, 0.02, seed=7)
    control = _engine.SolveControl()
    told: list[list[int]] = []

    def cover(found: _engine.Cover) -> None:
        told.append(list(found.columns))
        control.request_stop()

    env = b.Environment()
    env.verbose = 0
    options = _engine.SolveOptions(threads=1, tick=0.001)
    rep = _engine.solve(inst, b.Solution(), env, options, cover=cover, control=control)
    assert rep.status == _engine.Status.interrupted
    assert told
    costs = [math.fsum(inst.costs[j] for j in c) for c in told]
    assert all(cover_error(inst, c, cost) is None for c, cost in zip(told, costs, strict=True))
    assert costs == sorted(set(costs), reverse=True)
    assert rep.cost <= costs[-1] + 1e-3
