"""Steering a solve from Python: a control that stops it from anywhere, the better covers
as they come, the stop rules (a target cost, a relative gap), a callback that fails, the
trace, its file and its picture, and the solution file of a result.

Every solve that could run long has a time limit of ten minutes that no test waits for:
each ends by an event (a callback, a control, a rule) long before.
"""

from __future__ import annotations

import csv
import itertools
import math
import threading
from pathlib import Path

import pytest
from cft.io.check import cover_error
from cft.io.generate import random_instance as generate
from cft.solver.inputs import build_instance as from_arrays
from cft.solver.picture import TRACE_COLUMNS
from conftest import build_instance, run_cli

import cft

LONG = 600.0  # a safety net: every solve here ends by an event first
ENDLESS = {"heur_iters": 1_000_000_000}  # the search cannot end by its own rules


@pytest.fixture(scope="module")
def big() -> cft.Instance:
    """An instance whose search goes on well past its first cover."""
    return random_instance(400, 4000, 0.02, seed=3)


@pytest.fixture(scope="module")
def medium() -> cft.Instance:
    """An instance solved to the end of its runs in a fraction of a second."""
    return random_instance(60, 400, 0.06, seed=11)


def random_instance(rows: int, cols: int, density: float, *, seed: int) -> cft.Instance:
    g = generate(rows, cols, density, seed=seed)
    return from_arrays(g.nrows, g.begs, g.idxs, g.costs, source="a generated instance")


def assert_is_cover(inst: cft.Instance, columns: tuple[int, ...], cost: float) -> None:
    assert cover_error(inst, list(columns), cost) is None
    assert cost == pytest.approx(math.fsum(inst.costs[j] for j in columns), rel=1e-9)


# ---- on_cover ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("threads", "search", "prove"),
    [(1, "both", False), (2, "both", False), (1, "lagrangian", False), (2, "both", True)],
)
def test_on_cover_tells_every_better_cover_in_order_and_the_last_is_the_result(
    medium, threads, search, prove
):
    told: list[cft.Cover] = []
    result = cft.solve(
        medium, threads=threads, runs=2, search=search, prove=prove, on_cover=told.append
    )
    assert told, "a solve from no cover finds at least one"
    costs = [c.cost for c in told]
    assert costs == sorted(set(costs), reverse=True)  # each strictly better
    for c in told:
        assert_is_cover(medium, c.columns, c.cost)
        assert c.columns == tuple(sorted(c.columns))
        assert c.method in {"lagrangian", "local search", "mip"}
        assert 0 <= c.worker <= threads  # the MIP worker follows the search workers
        assert 0.0 <= c.time <= result.time
    assert [c.time for c in told] == sorted(c.time for c in told)
    assert (told[-1].cost, told[-1].columns) == (result.cost, result.columns)
    assert told[-1].time == pytest.approx(result.best_time)


def test_a_starting_cover_is_no_better_cover(medium):
    first = cft.solve(medium, runs=1, prove=False)
    told: list[cft.Cover] = []
    again = cft.solve(medium, initial=first.columns, runs=1, prove=False, on_cover=told.append)
    assert all(c.cost < first.cost for c in told)
    assert again.cost <= first.cost
    assert again.trace[0].method == "initial"
    assert again.trace[0].cost == pytest.approx(first.cost)


# ---- SolveControl -----------------------------------------------------------------------


@pytest.mark.parametrize("threads", [1, 2])
def test_a_control_stopped_from_on_cover_returns_the_best_result(big, threads):
    control = cft.SolveControl()
    told: list[cft.Cover] = []

    def first_cover(c: cft.Cover) -> None:
        told.append(c)
        control.request_stop()

    result = cft.solve(
        big,
        time_limit=LONG,
        threads=threads,
        control=control,
        on_cover=first_cover,
        prove=False,
        **ENDLESS,
    )
    assert result.status == "interrupted"
    assert result.interrupted
    assert told
    assert result.cost <= told[0].cost
    assert_is_cover(big, result.columns, result.cost)


def test_a_control_stops_a_solve_from_another_thread(big):
    control = cft.SolveControl()
    bound_seen = threading.Event()

    def progress(p: object) -> None:
        if getattr(p, "bound", 0.0) > 0.0:
            bound_seen.set()

    def stopper() -> None:
        bound_seen.wait()
        control.request_stop()

    other = threading.Thread(target=stopper)
    other.start()
    try:
        result = cft.solve(
            big, time_limit=LONG, control=control, progress=progress, prove=False, **ENDLESS
        )
    finally:
        bound_seen.set()
        other.join()
    assert result.status == "interrupted"
    assert result.lower_bound > 0.0
    assert_is_cover(big, result.columns, result.cost)


def test_a_control_stopped_before_the_solve_stops_it_as_it_starts(big):
    control = cft.SolveControl()
    control.request_stop()
    result = cft.solve(big, time_limit=LONG, control=control, prove=False, **ENDLESS)
    assert result.status == "interrupted"
    assert (result.columns, result.cost) == ((), math.inf)  # no run started


# ---- stop rules -------------------------------------------------------------------------


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("prove", [False, True])
@pytest.mark.parametrize(
    ("rule", "status"), [({"target": 1e9}, "target reached"), ({"gap": 1.0}, "gap reached")]
)
def test_a_rule_that_any_cover_meets_ends_the_solve_at_once(big, threads, prove, rule, status):
    told: list[cft.Cover] = []
    result = cft.solve(
        big, time_limit=LONG, threads=threads, prove=prove, on_cover=told.append, **rule, **ENDLESS
    )
    assert result.status == status
    assert not result.interrupted
    assert_is_cover(big, result.columns, result.cost)
    assert told  # it ended at a cover the workers found


def test_the_target_stops_at_a_cover_of_at_most_its_cost(big):
    # The cost of a cover found early, as the target of a second solve with another seed.
    control = cft.SolveControl()
    told: list[cft.Cover] = []

    def third_cover(c: cft.Cover) -> None:
        told.append(c)
        if len(told) == 3:
            control.request_stop()

    cft.solve(big, time_limit=LONG, control=control, on_cover=third_cover, prove=False, **ENDLESS)
    target = told[2].cost
    result = cft.solve(big, time_limit=LONG, target=target, prove=False, **ENDLESS)
    assert result.status in {"target reached", "optimal"}
    assert result.cost <= target * (1 + 1e-6)


def test_the_gap_rule_stops_once_the_gap_is_in_reach(big):
    result = cft.solve(big, time_limit=LONG, gap=0.5, prove=False, **ENDLESS)
    assert result.status == "gap reached"
    assert result.gap <= 0.5
    assert result.lower_bound > 0.0


def test_a_starting_cover_that_meets_the_target_ends_the_solve(medium):
    start = cft.solve(medium, runs=1, prove=False)
    result = cft.solve(
        medium, initial=start.columns, target=start.cost, time_limit=LONG, prove=False, **ENDLESS
    )
    assert result.status in {"target reached", "optimal"}
    assert result.cost <= start.cost


def test_a_gap_of_zero_is_a_proof():
    # With whole-number costs a gap of 0 is reached only where the bound proves the cover.
    inst = build_instance([[0, 1], [0], [1]], [1.0, 1.0, 1.0])
    assert cft.solve(inst, gap=0.0).status == "optimal"


@pytest.mark.parametrize(
    ("keywords", "match"),
    [
        ({"gap": -0.1}, r"^gap must be a number at least 0, got -0\.1$"),
        ({"gap": math.nan}, r"^gap must be a number at least 0, got nan$"),
        ({"target": -1.0}, r"^target must be a number at least 0, got -1\.0$"),
        ({"target": "5"}, r"^target must be a number at least 0, got '5'$"),
    ],
)
def test_a_bad_rule_is_refused_before_the_solve(medium, keywords, match):
    with pytest.raises(cft.SettingError, match=match):
        cft.solve(medium, **keywords)


# ---- a callback that raises ----------------------------------------------------------------


@pytest.mark.parametrize("callback", ["on_cover", "progress"])
def test_a_callback_that_raises_stops_the_solve_and_keeps_the_result(big, callback):
    def fail(_: object) -> None:
        msg = "stop here"
        raise LookupError(msg)

    with pytest.raises(LookupError, match="stop here") as caught:
        cft.solve(big, time_limit=LONG, prove=False, **{callback: fail}, **ENDLESS)
    result = caught.value.result
    assert isinstance(result, cft.Result)
    assert result.status == "interrupted"
    if callback == "on_cover":  # it raised at a cover, so one was found
        assert_is_cover(big, result.columns, result.cost)
    assert any(".result" in note for note in caught.value.__notes__)


# ---- the trace ----------------------------------------------------------------------------


@pytest.mark.parametrize(("threads", "prove"), [(1, False), (2, True)])
def test_the_trace_follows_the_best_cost_and_the_bound(medium, threads, prove):
    result = cft.solve(medium, threads=threads, runs=3, prove=prove)
    trace = result.trace
    assert trace
    times = [t.time for t in trace]
    assert times == sorted(times)
    assert all(t.improved in {"cost", "bound"} for t in trace)
    costs = [t.cost for t in trace]
    bounds = [t.bound for t in trace]
    assert costs == sorted(costs, reverse=True)  # inf before the first cover
    assert bounds == sorted(bounds)
    for before, after in itertools.pairwise(trace):  # each point improves one
        if after.improved == "cost":
            assert after.cost < before.cost
        else:  # as stated: rounded up for whole-number costs, so two may show alike
            assert after.bound >= before.bound
    last_cover = [t for t in trace if t.improved == "cost"][-1]
    assert last_cover.cost == pytest.approx(result.cost)
    assert last_cover.time == pytest.approx(result.best_time)
    assert max(bounds) <= result.lower_bound + 1e-9
    assert {t.method for t in trace} <= {"lagrangian", "local search", "mip"}


def test_write_trace_writes_every_point_as_csv(tmp_path, medium):
    result = cft.solve(medium, runs=1, prove=False)
    path = tmp_path / "run.csv"
    cft.write_trace(path, result)
    with path.open(newline="") as f:
        rows = list(csv.DictReader(f))
    assert tuple(rows[0]) == TRACE_COLUMNS
    assert len(rows) == len(result.trace)
    for row, point in zip(rows, result.trace, strict=True):
        assert float(row["time"]) == point.time
        assert (float(row["cost"]) if row["cost"] else math.inf) == point.cost
        assert float(row["bound"]) == point.bound
        assert (row["improved"], row["method"], int(row["worker"])) == (
            point.improved,
            point.method,
            point.worker,
        )


# ---- the picture --------------------------------------------------------------------------


def test_plot_draws_both_curves_and_marks_each_better_cover(tmp_path, medium):
    pytest.importorskip("matplotlib")
    result = cft.solve(medium, threads=2, runs=2)
    path = tmp_path / "run.png"
    ax = cft.plot(result, path, name="medium")
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert ax.get_xscale() == "log"
    assert ax.get_title().startswith(f"medium: cost {result.cost:g}")
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert labels[:2] == ["best cost", "lower bound"]
    shown = sum(
        len(c.get_offsets()) for c in ax.collections if str(c.get_label()).startswith("better")
    )
    assert shown == sum(1 for t in result.trace if t.improved == "cost")
    # Both curves end at the result's values at its end.
    cost_line, bound_line = ax.get_lines()[:2]
    assert cost_line.get_ydata()[-1] == result.cost
    assert bound_line.get_ydata()[-1] == result.lower_bound
    assert cost_line.get_xdata()[-1] == pytest.approx(result.time)


def test_plot_refuses_a_result_without_a_trace(medium):
    pytest.importorskip("matplotlib")
    result = cft.solve(medium, runs=1, prove=False)
    bare = cft.Result(**{**result.__dict__, "trace": ()})
    with pytest.raises(ValueError, match="no trace"):
        cft.plot(bare)


# ---- the solution file --------------------------------------------------------------------


def test_write_solution_writes_what_check_reads(tmp_path, capfd, scp_file):
    result = cft.solve(scp_file, runs=1)
    path = tmp_path / "best.sol"
    cft.write_solution(path, result)
    code, out, _ = run_cli(capfd, "check", str(scp_file), str(path))
    assert code == 0
    assert out.startswith(f"OK: {len(result.columns)} columns cover all")


def test_write_solution_refuses_a_result_without_a_cover(tmp_path, medium):
    result = cft.solve(medium, runs=1, prove=False)
    empty = cft.Result(**{**result.__dict__, "columns": (), "cost": math.inf})
    with pytest.raises(ValueError, match="no cover"):
        cft.write_solution(tmp_path / "none.sol", empty)
    assert not (tmp_path / "none.sol").exists()


# ---- the command line ---------------------------------------------------------------------


def test_solve_writes_the_trace_and_the_plot(tmp_path, capfd, scp_file):
    pytest.importorskip("matplotlib")
    trace, picture = tmp_path / "run.csv", tmp_path / "run.png"
    code, out, _ = run_cli(
        capfd, "solve", str(scp_file), "--runs", "2", "--trace", str(trace), "--plot", str(picture)
    )
    assert code == 0
    assert out.startswith("Cost ")
    rows = trace.read_text().splitlines()
    assert rows[0] == ",".join(TRACE_COLUMNS)
    assert len(rows) > 1
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    ("flags", "status"),
    [(["--target", "1e9"], "target reached"), (["--gap", "1"], "gap reached")],
)
def test_solve_states_the_rule_that_ended_it(capfd, scp_file, flags, status):
    code, out, _ = run_cli(capfd, "solve", str(scp_file), "--json", "--time-limit", "600", *flags)
    assert code == 0
    assert f'"status": "{status}"' in out


def test_plot_without_matplotlib_is_refused_before_the_search(
    tmp_path, capfd, scp_file, monkeypatch
):
    monkeypatch.setitem(__import__("sys").modules, "matplotlib", None)
    code, out, err = run_cli(capfd, "solve", str(scp_file), "--plot", str(tmp_path / "run.png"))
    assert code == 2
    assert out == ""
    assert "needs matplotlib" in err
    assert not Path(tmp_path / "run.png").exists()
