"""The proof worker: HiGHS beside the search, and what a solve claims with it.

On instances small enough to enumerate, a claimed ``optimal`` must be the optimum, and
the reported bound is never above the optimum, whatever proved it and with one thread
(the search first, then HiGHS) or two (HiGHS from the start). Costs are held in single
precision, so the optimum is enumerated over the instance's own costs.
"""

from __future__ import annotations

import contextlib
import itertools
import json
import math
import os
import signal
import threading
from collections.abc import Iterator
from types import SimpleNamespace

import pytest
from cft.cli import main
from cft.io.check import cover_error
from cft.io.generate import random_instance as generate
from cft.io.generate import write_instance
from cft.solver import prove
from cft.solver.inputs import build_instance as from_arrays
from cft.solver.result import PROVED_BY
from conftest import SHARED_DATA, build_instance
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import cft
from cft import _bindings as b

pytestmark = pytest.mark.skipif(not prove.available(), reason="no MIP solver is installed")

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


def close(a: float, b: float) -> bool:
    return math.isclose(a, b, rel_tol=1e-5, abs_tol=1e-6)


BACKENDS = [
    pytest.param(
        "cbc", marks=pytest.mark.skipif(prove.cbc_binary() is None, reason="no CBC binary")
    ),
    pytest.param("highs", marks=pytest.mark.skipif(prove.highspy is None, reason="no highspy")),
]
WORKERS = {"cbc": prove.CbcProof, "highs": prove.MipProof}


@contextlib.contextmanager
def backend(name: str) -> Iterator[None]:
    saved, prove.BACKEND = prove.BACKEND, name
    try:
        yield
    finally:
        prove.BACKEND = saved


@pytest.mark.parametrize("name", BACKENDS)
@settings(max_examples=30, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(inst=small_instances(), threads=st.sampled_from([1, 2]))
def test_a_claimed_optimum_is_the_optimum_and_the_bound_never_above_it(name, inst, threads):
    best = optimum(inst)
    with backend(name):
        res = cft.solve(inst, threads=threads, seed=1)
    # Without a time limit a solve that can prove runs until the proof.
    assert res.status == "optimal"
    assert res.proved_by in PROVED_BY
    assert close(res.cost, best)
    assert res.lower_bound <= best + 1e-6
    # A proof closes the gap up to the proofs' tolerance (a relative 1e-9 of the cost,
    # at least 1e-9: a cost of 1e-45 counts as proven by a bound of 0).
    assert res.cost - res.lower_bound <= 1e-6 * max(1.0, res.cost)
    assert cover_error(inst, list(res.columns), res.cost) is None


@pytest.mark.parametrize("name", BACKENDS)
@settings(max_examples=15, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(inst=small_instances())
def test_the_proof_worker_alone_proves_from_a_start_and_keeps_its_bound_valid(name, inst):
    best = optimum(inst)
    everything = list(range(len(inst.costs)))  # a cover, rarely the cheapest
    worker = WORKERS[name](inst, everything)
    worker.start()
    worker.wait()
    out = worker.outcome
    assert out.error is None
    assert out.proved
    assert close(out.cost, best)
    assert prove.covers(inst, out.columns)
    assert worker.bound() <= best + 1e-9


@pytest.mark.parametrize("name", BACKENDS)
def test_a_better_cover_offered_is_taken(name):
    # One row, the start covers it at cost 5; the offer at 3 is better, and the worker
    # knows of it whether its solver took it or not; the optimum 1 it finds itself.
    inst = build_instance([[0], [0], [0]], [5.0, 1.0, 3.0])
    worker = WORKERS[name](inst, [0])
    worker.offer([2])
    worker.offer([0])  # dearer than the cover offered before: ignored
    worker.start()
    worker.wait()
    assert worker.outcome.columns == (1,)
    assert worker.outcome.proved


@pytest.mark.parametrize("name", BACKENDS)
def test_a_cancelled_worker_ends_without_a_proof_claim_it_cannot_make(name):
    inst = random_instance(300, 3000, 0.02, seed=5)
    worker = WORKERS[name](inst)
    worker.cancel()
    worker.start()
    worker.wait()
    assert not worker.outcome.proved
    assert worker.bound() == 0.0


@pytest.mark.parametrize(
    ("bounded", "bound", "passes", "stalled"),
    [
        (True, 0.0, 0, False),
        # A first-phase bound comes long before the pass's covers: no handover yet.
        (True, 170.0, 0, False),
        (True, 170.0, 1, True),
        (False, 0.0, 0, True),  # a local search alone gives no pass
    ],
)
def test_the_search_has_stalled_only_once_a_first_pass_has_ended(
    monkeypatch, bounded, bound, passes, stalled
):
    clock = [100.0]
    monkeypatch.setattr(prove.time, "monotonic", lambda: clock[0])
    stall = prove._Stall()
    tick = SimpleNamespace(has_cover=True, cost=180.0, bound=bound, passes=passes)
    assert not stall.stalled(tick, bounded=bounded)  # just found
    clock[0] += 60.0  # far beyond any wait for that cover
    assert stall.stalled(tick, bounded=bounded) is stalled


def test_without_prove_the_search_alone_answers():
    inst = random_instance(60, 600, 0.05, seed=2)
    res = cft.solve(inst, threads=1, prove=False, time_limit=0.5)
    assert res.proved_by in {"", "bound"}
    assert res.threads == 1


@pytest.mark.parametrize("value", ["yes", 1, None])
def test_prove_takes_only_true_or_false(value):
    with pytest.raises(cft.SettingError, match=r"^prove must be True or False"):
        cft.solve([([0], 1.0)], prove=value)


@pytest.mark.parametrize("threads", [1, 2])
def test_scp41_is_proven_at_its_best_known_value(threads):
    path = SHARED_DATA / "scp" / "scp41.txt"
    if not path.is_file():
        pytest.skip(f"no shared data at {path}")
    res = cft.solve(path, threads=threads)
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
    assert main(["solve", str(path), "--json", "--no-prove", "--time-limit", "0.3"]) == 0
    shown = json.loads(capfd.readouterr().out)
    assert shown["proved_by"] in {None, "bound"}
    assert shown["settings"]["prove"] is False
    assert main(["solve", str(path), "--threads", "1", "--verbose", "0"]) == 0
    assert "optimal (proved by " in capfd.readouterr().out


def test_the_solve_tells_each_better_cover_and_a_control_stops_it_alone():
    # The proof worker's two links to the search: covers, cheaper each time, and a stop
    # of this solve (at the first cover here) that keeps its report.
    from cft import _engine

    inst = random_instance(200, 2000, 0.02, seed=7)
    control = _engine.SolveControl()
    told: list[list[int]] = []

    def cover(columns: list[int]) -> None:
        told.append(columns)
        control.request_stop()

    env = b.Environment()
    env.verbose = 0
    options = _engine.SolveOptions(threads=1, tick=0.001)
    rep = _engine.solve(inst, b.Solution(), env, options, cover=cover, control=control)
    assert rep.status == _engine.Status.interrupted
    assert told
    assert all(prove.covers(inst, c) for c in told)
    costs = [math.fsum(inst.costs[j] for j in c) for c in told]
    assert costs == sorted(set(costs), reverse=True)
    assert rep.cost <= costs[-1] + 1e-3


def test_ctrl_c_while_only_the_proof_worker_runs_stops_it_and_keeps_the_best_cover(monkeypatch):
    # Unit costs on random rows: no solver proves this quickly, so the search stalls,
    # hands over, and Ctrl-C comes the moment the proof worker has started.
    g = generate(200, 2000, 0.02, unit_costs=True, seed=9)
    inst = from_arrays(g.nrows, g.begs, g.idxs, g.costs, source="a generated instance")
    workers: list[prove.AnyProof] = []
    for cls in (prove.CbcProof, prove.MipProof):
        started = cls.start

        def start(self, started=started):
            workers.append(self)
            started(self)
            threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()

        monkeypatch.setattr(cls, "start", start)
    with pytest.raises(cft.Interrupted) as stop:
        cft.solve(inst, threads=1, time_limit=120)
    res = stop.value.result
    assert res.status == "interrupted"
    assert cover_error(inst, list(res.columns), res.cost) is None
    assert len(workers) == 1
    assert workers[0].done
