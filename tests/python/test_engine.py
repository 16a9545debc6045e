"""The native solve entry point: the same search as ``run`` for one worker and seed 0,
streams that follow the seed, array conversion, the log sink and the stop request."""

from __future__ import annotations

import random
import re
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from cft.status import Status
from conftest import SHARED_DATA, build_instance, engine_solve

from cft import _bindings as b
from cft import _engine as e


def random_cols(
    seed: int, nrows: int, ncols: int, k: int, max_cost: int = 50
) -> tuple[list[list[int]], list[float]]:
    rng = random.Random(seed)
    cols = [sorted(rng.sample(range(nrows), rng.randint(1, k))) for _ in range(ncols)]
    covered = {r for col in cols for r in col}
    cols += [[r] for r in range(nrows) if r not in covered]
    return cols, [float(rng.randint(1, max_cost)) for _ in cols]


def quiet_env(verbose: int = 0) -> b.Environment:
    env = b.Environment()
    env.verbose = verbose
    return env


def covers(inst: b.Instance, columns: list[int]) -> bool:
    idxs, begs = inst.cols.idxs, inst.cols.begs
    covered = {r for j in columns for r in idxs[begs[j] : begs[j + 1]]}
    return covered == set(range(len(inst.rows)))


def shared_scp41() -> b.Instance:
    path = SHARED_DATA / "scp" / "scp41.txt"
    if not path.is_file():
        pytest.skip(f"no shared data at {path}")
    env = quiet_env()
    env.inst_path = str(path)
    env.parser = "SCP"
    return b.parse_inst_and_initsol(env).inst


@pytest.mark.parametrize(
    "load",
    [
        pytest.param(lambda: build_instance(*random_cols(4, 90, 700, 6)), id="generated"),
        pytest.param(shared_scp41, id="scp41"),
    ],
)
def test_one_worker_with_seed_zero_returns_what_run_returns(load):
    inst = load()
    ref = b.run(quiet_env(), inst, b.Solution())
    rep = engine_solve(inst, b.Solution(), quiet_env(), threads=1, seed=0, search="lagrangian")
    assert rep.columns == ref.sol.idxs
    assert rep.cost == ref.sol.cost
    assert rep.first_pass_bound == pytest.approx(max(0.0, ref.dual.cost), rel=1e-6)
    assert rep.runs == 1
    assert rep.threads == 1
    assert str(rep.status) in {"optimal", "search finished"}
    assert 0.0 <= rep.bound <= rep.cost
    assert 0.0 <= rep.best_time <= rep.time


def test_the_seed_chooses_the_random_stream():
    inst = build_instance(*random_cols(7, 80, 800, 5, max_cost=1))

    def lines(seed: int) -> list[str]:
        out: list[str] = []
        engine_solve(inst, b.Solution(), quiet_env(3), threads=1, seed=seed, log=out.append)
        return [re.sub(r"[\d.]+s$", "", line.rstrip()) for line in out]  # without times

    first = lines(1)
    assert first == lines(1)
    assert first != lines(2)
    assert first != lines(0)
    # Until the first random draw (after the first three-phase iteration) all agree.
    assert first[0] == lines(0)[0]


def test_several_workers_share_one_best_cover_and_bound():
    inst = build_instance(*random_cols(9, 120, 1200, 6))
    rep = engine_solve(inst, b.Solution(), quiet_env(), threads=2, runs=2, seed=5)
    assert covers(inst, rep.columns)
    assert rep.cost == sum(inst.costs[j] for j in rep.columns)
    assert rep.threads == 2
    assert 1 <= rep.runs <= 4
    assert 0.0 <= rep.bound <= rep.cost


def csc_of(cols: list[list[int]]) -> tuple[np.ndarray, np.ndarray]:
    indptr = np.cumsum([0] + [len(c) for c in cols])
    indices = np.array([r for c in cols for r in c], dtype=np.int64)
    return indptr, indices


def test_arrays_convert_to_the_instance_that_add_and_prepare_build():
    cols, costs = random_cols(3, 40, 200, 4)
    ref = build_instance(cols, costs)
    indptr, indices = csc_of(cols)
    data = np.ones(len(indices))
    # Rows keep the order given (as the readers keep a file's); an explicit zero entry is
    # left out.
    reversed_cols = [list(reversed(c)) for c in cols]
    reversed_ref = build_instance(reversed_cols, costs)
    rp, ri = csc_of(reversed_cols)
    ri = np.append(ri, 0)
    rp = rp.copy()
    rp[-1] += 1
    rdata = np.append(np.ones(len(indices)), 0.0)
    # Coordinates in row-major order: within each column the rows still ascend.
    col_of = np.repeat(np.arange(len(cols)), np.diff(indptr))
    order = np.lexsort((col_of, indices))
    for inst, want in (
        (e.from_csc(indptr, indices, data, 40, np.array(costs)), ref),
        (e.from_csc(rp, ri, rdata, 40, costs), reversed_ref),
        (e.from_coo(indices[order], col_of[order], data, 40, len(cols), costs), ref),
    ):
        assert inst.cols.idxs == want.cols.idxs
        assert inst.cols.begs == want.cols.begs
        assert inst.rows == want.rows
        assert inst.costs == want.costs


def test_progress_lines_go_to_the_log_and_nothing_to_stdout(capfd):
    # Unit costs on random rows leave a gap that the bound does not close at once.
    inst = build_instance(*random_cols(5, 80, 800, 5, max_cost=1))
    lines: list[str] = []
    ticks: list[e.Progress] = []
    rep = engine_solve(
        inst, b.Solution(), quiet_env(3), threads=2, log=lines.append, progress=ticks.append,
        tick=0.001, time_limit=0.5,
    )  # fmt: skip
    assert capfd.readouterr().out == ""
    assert any("3PHS> Best solution" in line for line in lines)
    assert "[0] " in {line[:4] for line in lines} <= {"[0] ", "[1] "}
    assert ticks
    assert all(t.elapsed <= rep.time and t.time_limit == 0.5 for t in ticks)
    assert str(rep.status) in {"time limit", "optimal"}


def test_a_failing_callback_stops_the_solve_and_raises():
    inst = build_instance(*random_cols(5, 80, 800, 5, max_cost=1))

    def fail(_: e.Progress) -> None:
        msg = "stop here"
        raise LookupError(msg)

    with pytest.raises(LookupError, match="stop here"):
        engine_solve(inst, b.Solution(), quiet_env(), time_limit=30, progress=fail, tick=0.01)


def endless_env() -> b.Environment:
    env = quiet_env()
    env.heur_iters = 1_000_000_000  # the search cannot end by its own rules first
    return env


@pytest.fixture(scope="module")
def big() -> b.Instance:
    return build_instance(*random_cols(11, 400, 8000, 8))


@pytest.mark.parametrize("who", ["control", "every solve"])
def test_a_stop_request_ends_the_solve_with_the_best_cover(big, who):
    control = e.SolveControl()

    def stop_at_first_cover(p: e.Progress) -> None:
        if p.has_cover:
            control.request_stop() if who == "control" else e.request_stop()

    rep = engine_solve(
        big, b.Solution(), endless_env(), threads=2, time_limit=600, handle_sigint=False,
        progress=stop_at_first_cover, control=control,
    )  # fmt: skip
    assert str(rep.status) == "interrupted"
    assert covers(big, rep.columns)
    assert control.stop_requested == (who == "control")


def test_a_stopped_control_stops_its_next_solve_at_once_and_serves_one_solve_at_a_time(big):
    control = e.SolveControl()
    assert not control.stop_requested
    seen: list[str] = []

    def reuse(p: e.Progress) -> None:
        if not seen:
            with pytest.raises(ValueError, match="in use by another solve") as info:
                engine_solve(
                    build_instance([[0]], [1.0]), b.Solution(), quiet_env(), control=control
                )
            seen.append(str(info.value))
            control.request_stop()

    rep = engine_solve(
        big, b.Solution(), endless_env(), time_limit=600, progress=reuse, control=control
    )
    assert str(rep.status) == "interrupted"
    assert seen == ["This SolveControl is in use by another solve; give each its own."]
    again = engine_solve(big, b.Solution(), endless_env(), time_limit=600, control=control)
    assert (str(again.status), again.runs, again.columns) == ("interrupted", 0, [])


class Background:
    """One solve on its own thread, with an event set at its first cover."""

    def __init__(self, inst: b.Instance, *, stop_when: threading.Event | None = None, **kw):
        self.control = e.SolveControl()
        self.has_cover = threading.Event()
        self.report: e.SolveReport | None = None
        self.error: BaseException | None = None

        def progress(p: e.Progress) -> None:
            if p.has_cover:
                self.has_cover.set()
            if stop_when is not None and stop_when.is_set():
                self.control.request_stop()

        def run() -> None:
            try:
                self.report = engine_solve(
                    inst, b.Solution(), endless_env(), progress=progress, control=self.control,
                    **{"threads": 1, "time_limit": 600.0, "handle_sigint": False, **kw},
                )  # fmt: skip
            except BaseException as err:  # shown by result()
                self.error = err
                self.has_cover.set()

        self.thread = threading.Thread(target=run)
        self.thread.start()

    def result(self) -> e.SolveReport:
        self.thread.join()
        assert self.error is None, self.error
        assert self.report is not None
        return self.report


def test_a_proof_ends_its_own_solve_and_no_other(big):
    # Tiny solves, each proven at once, while a long one runs: the long one goes on until
    # its control stops it, which its own progress callback does once they have ended.
    tiny_done = threading.Event()
    long = Background(big, stop_when=tiny_done)
    long.has_cover.wait()
    tiny = build_instance([[0], [1]], [1.0, 1.0])
    statuses = [
        str(engine_solve(tiny, b.Solution(), quiet_env(), threads=1).status) for _ in range(3)
    ]
    tiny_done.set()
    assert statuses == ["optimal"] * 3
    rep = long.result()
    assert str(rep.status) == "interrupted"
    assert long.control.stop_requested  # stopped by its control, not by a proof
    assert covers(big, rep.columns)


def test_ctrl_c_stops_every_running_solve_and_no_later_one(big):
    # `first` installs the handler and ends before the Ctrl-C, which the handler still
    # takes: it is restored after the last of the overlapping solves, not the first.
    first = Background(big, handle_sigint=True)
    beside = Background(big)
    first.has_cover.wait()
    beside.has_cover.wait()
    later: list[Background] = []

    def ctrl_c_at_first_cover(p: e.Progress) -> None:
        if p.has_cover and not later:
            first.control.request_stop()
            first.result()
            signal.raise_signal(signal.SIGINT)  # handled before it returns
            # A solve that starts after the Ctrl-C is not stopped by it.
            later.append(Background(big, time_limit=0.3))

    rep = engine_solve(
        big, b.Solution(), endless_env(), threads=1, time_limit=600,
        progress=ctrl_c_at_first_cover,
    )  # fmt: skip
    assert str(rep.status) == "interrupted"
    assert covers(big, rep.columns)
    assert str(beside.result().status) == "interrupted"
    assert not beside.control.stop_requested
    assert str(later[0].result().status) == "time limit"
    assert str(first.result().status) == "interrupted"
    # Every solve has ended: Ctrl-C is Python's again.
    with pytest.raises(KeyboardInterrupt):
        signal.raise_signal(signal.SIGINT)


CTRL_C_SCRIPT = textwrap.dedent(
    """
    import random, signal, sys, time
    from cft import _bindings as b, _engine as e
    rng = random.Random(1)
    inst = b.Instance()
    for _ in range(8000):
        inst.add(sorted(rng.sample(range(400), 8)), float(rng.randint(1, 100)))
    inst.prepare()
    env = b.Environment()
    env.verbose = 0
    env.heur_iters = 1_000_000_000
    sent = []

    # Ctrl-C once the search has a cover, and again (argv[1]) at once, which is the same
    # burst, or after the burst's half second has passed, while this tick still holds the
    # search; each is handled before raise_signal returns.
    def ctrl_c(p):
        if p.has_cover and not sent:
            sent.append(1)
            signal.raise_signal(signal.SIGINT)
            if sys.argv[1] == "later":
                time.sleep(0.6)  # the time between the two is what is tested
            if sys.argv[1] != "once":
                signal.raise_signal(signal.SIGINT)

    options = e.SolveOptions(threads=2, time_limit=600)
    rep = e.solve(inst, b.Solution(), env, options, progress=ctrl_c)
    print(rep.status, len(rep.columns) > 0, flush=True)
    """
)


@pytest.mark.parametrize(("signals", "code"), [("once", 0), ("burst", 0), ("later", 130)])
def test_ctrl_c_stops_every_worker_and_a_second_one_exits(signals, code):
    proc = subprocess.run(
        [sys.executable, "-c", CTRL_C_SCRIPT, signals],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    assert proc.returncode == code, proc.stderr
    assert proc.stdout == ("interrupted True\n" if code == 0 else "")


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        (
            {"restarts": "sideways"},
            "restarts must be 'scratch', 'incumbent', 'alternate' or 'local', got 'sideways'.",
        ),
        ({"time_limit": -1.0}, "time_limit must be a non-negative number of seconds, got -1."),
        ({"tick": 0.0}, "tick must be positive, got 0."),
        ({"threads": 1025}, "threads must be 0 (one per CPU) or at most 1024, got 1025."),
    ],
)
def test_bad_solve_options_are_refused_before_any_search(kwargs, message):
    with pytest.raises(ValueError, match=r"\.$") as info:
        engine_solve(build_instance([[0]], [1.0]), b.Solution(), quiet_env(), **kwargs)
    assert str(info.value) == message


def test_a_stale_instance_is_solved_as_a_prepared_copy():
    # Built by add without prepare: no row lists yet. The caller's instance stays so.
    inst = b.Instance()
    for col, cost in (([0, 1], 3.0), ([0], 1.0), ([1], 1.0)):
        inst.add(col, cost)
    rep = engine_solve(inst, b.Solution(), quiet_env(), threads=1)
    assert (sorted(rep.columns), rep.cost, rep.status) == ([1, 2], 2.0, e.Status.optimal)
    assert inst.rows == []


@pytest.mark.parametrize(
    ("cols", "rows", "row"),
    [
        # Stale: solve prepares a copy, and prepare finds row 1 bare.
        pytest.param([[0, 2], [2]], None, 1, id="stale"),
        # Row lists set by hand, the columns' transpose with row 2 empty.
        pytest.param([[0], [1], [3]], [[0], [1], [], [2]], 2, id="current"),
    ],
)
def test_an_uncovered_row_raises_a_value_error_that_names_it(cols, rows, row):
    inst = b.Instance()
    for col in cols:
        inst.add(col, 1.0)
    if rows is not None:
        inst.rows = rows
    with pytest.raises(e.UncoveredRowError) as info:
        engine_solve(inst, b.Solution(), quiet_env(), threads=1)
    assert isinstance(info.value, ValueError)
    assert info.value.row == row
    assert str(info.value) == f"Item {row} not contained in any set."
    if rows is not None:  # the module's own run keeps its RuntimeError
        with pytest.raises(RuntimeError, match=f"^Item {row} not contained in any set.$"):
            b.run(quiet_env(), inst, b.Solution())


def test_status_is_one_enumeration_shown_in_words():
    words = {str(s) for s in e.Status.__members__.values()}
    assert words == {
        "optimal",
        "time limit",
        "interrupted",
        "search finished",
        "worker lost",
        "target reached",
        "gap reached",
    }
    assert str(e.Status.time_limit) == "time limit"
    rep = engine_solve(build_instance([[0]], [1.0]), b.Solution(), quiet_env(), threads=1)
    assert rep.status == e.Status.optimal
    assert "status='optimal'" in repr(rep)


def test_solve_options_keep_their_defaults_and_values():
    o = e.SolveOptions()
    assert (o.threads, o.seed, o.runs, o.elapsed, o.restarts, o.search, o.tick) == (
        0, 0, 0, 0.0, "local", "both", 0.1,
    )  # fmt: skip
    assert (o.params, o.exact_first_run, o.local_stale_moves, o.first_worker) == (
        None, None, None, 0,
    )  # fmt: skip
    assert o.time_limit == float("inf")
    assert o.handle_sigint
    o = e.SolveOptions(seed=4, first_worker=3, params=e.SearchParams.published())
    assert (o.seed, o.first_worker, o.params.first_iters_per_row) == (4, 3, 10)
    inst = build_instance([[0]], [1.0])
    with pytest.raises(ValueError, match=r"\.$") as info:
        engine_solve(inst, b.Solution(), quiet_env(), first_worker=2**40)
    assert str(info.value) == "first_worker must be at most 4294967296, got 1099511627776."


@pytest.mark.parametrize("name", sorted(e.Status.__members__))
def test_every_engine_status_has_its_member_with_the_engines_text(name):
    engine_status = e.Status.__members__[name]
    status = Status.of(engine_status)
    assert status.name == name.upper()
    assert str(status) == str(engine_status) == status  # the text, and equal to it
    assert f"{status}" == str(engine_status)
