"""The proof worker: a MIP solver on the whole covering model, beside the search.

The heuristic finds good covers fast but can prove a cost optimal only when its
Lagrangian bound reaches it. A MIP solver closes the rest of the gap by branch and
bound. Two workers share one interface: :class:`CbcProof` runs CBC (the binary of
PuLP's wheel) as a child process from the best cover known, killed at the deadline;
:class:`MipProof` runs HiGHS (``highspy``, in-process: its ``run`` releases the
interpreter lock) in a thread, and is told of better covers while it runs (HiGHS's
user-solution callback); it stops at the deadline through its own time limit and its
interrupt callbacks. CBC is the default (``BACKEND``): on the classic instances it
proves several times faster than HiGHS (see the README's Proofs section).

A proof counts only when the MIP solver reports the model optimal, the cover it returns
covers every row by our own check, and its objective matches the cover's cost; its dual
bound is a valid lower bound only then or when it is lowered by the solver's slack (its
gap tolerance, or the rounding of its printed numbers: see :meth:`_Proof.bound`).
"""

from __future__ import annotations

import functools
import importlib
import math
import os
import sys
import threading
import time
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Protocol, Union

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .api import AnyInstance

highspy: Any
try:  # HiGHS comes from PyPI (a dependency); without it CBC proves alone.
    highspy = importlib.import_module("highspy")
except ImportError:  # pragma: no cover - depends on the environment
    highspy = None

MISSING = "proving needs CBC or HiGHS: pip install pulp highspy (or pass prove=False / --no-prove)"

# HiGHS's absolute gap tolerance: with a relative tolerance of 0 it calls a model
# optimal once the dual bound is within this of the objective.
ABS_GAP = 1e-6


def available() -> bool:
    """Returns whether a MIP solver is at hand: HiGHS, or CBC's binary."""
    return highspy is not None or cbc_binary() is not None


_banner_lock = threading.Lock()
_banner_shown = False


def new_highs() -> Any:
    """Returns a silent Highs object. HiGHS prints its banner on standard output when the
    process makes its first one, before any option can be set; that one is made with the
    file descriptor pointed at /dev/null, so that ``--json`` output stays clean."""
    global _banner_shown
    assert highspy is not None
    with _banner_lock:
        if _banner_shown:
            h = highspy.Highs()
        else:
            sys.stdout.flush()
            saved = os.dup(1)
            null = os.open(os.devnull, os.O_WRONLY)
            try:
                os.dup2(null, 1)
                h = highspy.Highs()
            finally:
                os.dup2(saved, 1)
                os.close(saved)
                os.close(null)
            _banner_shown = True
    h.setOptionValue("output_flag", False)
    return h


@dataclass
class Outcome:
    """What the proof worker found: the best cover it knows (its own or one it was
    given), whether the MIP solver proved it optimal, its dual bound and when it ended."""

    columns: tuple[int, ...] = ()
    cost: float = math.inf
    proved: bool = False
    dual_bound: float = 0.0
    cover_time: float = math.inf
    end_time: float = math.inf
    error: str | None = None


def covers(inst: AnyInstance, columns: Sequence[int]) -> bool:
    """Returns whether `columns` cover every row of `inst` (our own check, no solver)."""
    begs = np.asarray(inst.cols.begs, dtype=np.int64)
    idxs = np.asarray(inst.cols.idxs, dtype=np.int64)
    covered = np.zeros(len(inst.rows), dtype=bool)
    for j in columns:
        covered[idxs[begs[j] : begs[j + 1]]] = True
    return bool(covered.all())


def integral_costs(costs: npt.NDArray[np.float64]) -> bool:
    """Returns whether every cost is a whole number."""
    return bool(np.all(np.floor(costs) == costs))


class _Proof:
    """What both proof workers share: the instance, the outcome so far, the thread that
    runs the MIP solver and the events that cancel it and tell that it ended.

    `start` is a cover to begin from (may be empty); `deadline` a ``time.monotonic()``
    reading at which it stops (``inf``: none); `threads` the MIP solver's own thread count.
    """

    _thread_name = "cft-prove"

    def __init__(
        self,
        inst: AnyInstance,
        start: Sequence[int] = (),
        *,
        deadline: float = math.inf,
        threads: int = 1,
    ) -> None:
        self.inst = inst
        self.costs = np.asarray(inst.costs, dtype=np.float64)
        self.integral = integral_costs(self.costs)
        self.deadline = deadline
        self.outcome = Outcome()
        self._lock = threading.Lock()
        self._cancel = threading.Event()
        self._done = threading.Event()
        self._thread: threading.Thread | None = None
        self._threads = threads
        self._start = tuple(start)

    def _record(self, columns: Sequence[int], now: float) -> None:
        cost = math.fsum(self.costs[j] for j in columns)
        with self._lock:
            if cost < self.outcome.cost:
                self.outcome.columns = tuple(sorted(int(j) for j in columns))
                self.outcome.cost = cost
                self.outcome.cover_time = now

    def _run(self) -> None:
        raise NotImplementedError

    def start(self) -> None:
        """Starts the MIP solver in its own thread."""
        self._thread = threading.Thread(target=self._run, name=self._thread_name, daemon=True)
        self._thread.start()

    def cancel(self) -> None:
        """Asks the MIP solver to stop as soon as it can."""
        self._cancel.set()

    def wait(self, timeout: float | None = None) -> bool:
        """Waits up to `timeout` seconds; returns whether the MIP solver has ended."""
        return self._done.wait(timeout)

    @property
    def done(self) -> bool:
        return self._done.is_set()

    def _slack(self, dual: float) -> float:
        """How far the solver's shown dual bound may lie above a bound it proved."""
        raise NotImplementedError

    def bound(self) -> float:
        """Returns the valid lower bound the MIP solver has shown: its dual bound less
        its slack (so a bound from a tolerance stop or a printed rounding is never above
        the optimum), rounded up for whole-number costs. 0 before it has one."""
        dual = self.outcome.dual_bound
        dual -= self._slack(dual)
        if dual <= 0.0:
            return 0.0
        if self.integral:
            return float(math.ceil(dual - 1e-9))
        return dual


class MipProof(_Proof):
    """HiGHS on the covering model of `inst`, in a thread of its own."""

    def __init__(
        self,
        inst: AnyInstance,
        start: Sequence[int] = (),
        *,
        deadline: float = math.inf,
        threads: int = 1,
    ) -> None:
        if highspy is None:
            raise RuntimeError(MISSING)
        super().__init__(inst, start, deadline=deadline, threads=threads)
        self._offered: npt.NDArray[np.float64] | None = None
        self._offered_cost = math.inf
        self._highs = new_highs()  # here, on the caller's thread: see new_highs

    # HiGHS takes a better cover while it runs (its user-solution callback).
    takes_covers = True

    # ------------------------------------------------------------ model

    def _model(self, threads: int) -> Any:
        assert highspy is not None
        inst = self.inst
        ncols = len(self.costs)
        lp = highspy.HighsLp()
        lp.num_col_ = ncols
        lp.num_row_ = len(inst.rows)
        lp.col_cost_ = self.costs
        lp.col_lower_ = np.zeros(ncols)
        lp.col_upper_ = np.ones(ncols)
        lp.row_lower_ = np.ones(lp.num_row_)
        lp.row_upper_ = np.full(lp.num_row_, highspy.kHighsInf)
        lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
        lp.a_matrix_.start_ = np.asarray(inst.cols.begs, dtype=np.int32)
        idxs = np.asarray(inst.cols.idxs, dtype=np.int32)
        lp.a_matrix_.index_ = idxs
        lp.a_matrix_.value_ = np.ones(idxs.size)
        lp.integrality_ = [highspy.HighsVarType.kInteger] * ncols
        h = self._highs
        h.setOptionValue("threads", max(1, threads))
        h.setOptionValue("mip_rel_gap", 0.0)
        h.setOptionValue("mip_abs_gap", ABS_GAP)
        h.passModel(lp)
        h.cbMipInterrupt.subscribe(self._interrupt)
        h.cbSimplexInterrupt.subscribe(self._interrupt)
        h.cbIpmInterrupt.subscribe(self._interrupt)
        h.cbMipImprovingSolution.subscribe(self._improved)
        h.cbMipUserSolution.subscribe(self._user_solution)
        return h

    def _vector(self, columns: Sequence[int]) -> npt.NDArray[np.float64]:
        x = np.zeros(len(self.costs))
        x[np.asarray(columns, dtype=np.int64)] = 1.0
        return x

    def _set_start(self, h: Any) -> None:
        # The best cover known: the start given or a cheaper one offered since.
        with self._lock:
            x, self._offered = self._offered, None
        if x is None and self._start:
            x = self._vector(self._start)
            self._record(self._start, time.monotonic())
        if x is not None:
            sol = highspy.HighsSolution()
            sol.col_value = x.tolist()
            sol.value_valid = True
            h.setSolution(sol)

    # ------------------------------------------------------------ callbacks

    def _interrupt(self, event: Any) -> None:
        if self._cancel.is_set() or time.monotonic() >= self.deadline:
            event.interrupt()

    def _improved(self, event: Any) -> None:
        x = np.asarray(event.data_out.mip_solution)
        self._record(np.flatnonzero(x > 0.5).tolist(), time.monotonic())

    def _user_solution(self, event: Any) -> None:
        with self._lock:
            x, self._offered = self._offered, None
        if x is not None:
            event.data_in.setSolution(x)

    # ------------------------------------------------------------ running

    def _run(self) -> None:
        try:
            h = self._model(self._threads)
            self._set_start(h)
            left = self.deadline - time.monotonic()
            if math.isfinite(left):
                h.setOptionValue("time_limit", max(0.0, left))
            if left > 0 and not self._cancel.is_set():
                h.run()
                self._finish(h)
        except Exception as err:  # HiGHS failed: the search goes on without a proof
            self.outcome.error = str(err)
        finally:
            self.outcome.end_time = time.monotonic()
            self._done.set()

    def _finish(self, h: Any) -> None:
        info = h.getInfo()
        status = h.getModelStatus()
        if info.primal_solution_status == 2:  # kSolutionStatusFeasible
            x = np.asarray(h.getSolution().col_value)
            columns = np.flatnonzero(x > 0.5).tolist()
            if covers(self.inst, columns):
                self._record(columns, time.monotonic())
        dual = float(info.mip_dual_bound)
        with self._lock:
            out = self.outcome
            if math.isfinite(dual):
                out.dual_bound = max(out.dual_bound, dual)
            optimal = status == highspy.HighsModelStatus.kOptimal
            objective = float(info.objective_function_value)
            out.proved = (
                optimal
                and bool(out.columns)
                and covers(self.inst, out.columns)
                and abs(objective - out.cost) <= ABS_GAP + 1e-9 * max(1.0, abs(out.cost))
            )

    def offer(self, columns: Sequence[int]) -> None:
        """Passes a cover to HiGHS when it is cheaper than every cover it knows."""
        cost = math.fsum(self.costs[j] for j in columns)
        with self._lock:
            if cost >= self.outcome.cost or cost >= self._offered_cost:
                return
            self._offered = self._vector(columns)
            self._offered_cost = cost
        self._record(columns, time.monotonic())

    def _slack(self, dual: float) -> float:
        # HiGHS stops at its absolute gap tolerance.
        return ABS_GAP


# ---------------------------------------------------------------- sharing the budget

# One thread: the search runs first and hands the processor to the MIP solver once its
# best cover is older than this share of the time it took to find it, and at least
# STALL_MIN seconds old. On the classic instances the search's best cover comes within 0.1 s.
STALL_SHARE = 1.0
STALL_MIN = 0.1
# Seconds between two looks of the search's calling thread at the proof worker (and at
# the stall); the caller's progress callable is still called every PROGRESS_SECONDS.
TICK = 0.02
PROGRESS_SECONDS = 0.1


class Search(Protocol):
    """Runs the portfolio on `threads` workers with a progress callable called every
    TICK seconds and a callable told each better cover; `stop` ends it early, keeping
    its report."""

    def __call__(
        self,
        threads: int,
        progress: Callable[[Any], object] | None,
        cover: Callable[[list[int]], object] | None,
        /,
    ) -> Any: ...


def _every(seconds: float, call: Callable[[Any], object] | None) -> Callable[[Any], None]:
    """Returns a callable that passes its argument on to `call` at most every `seconds`."""
    last = [-math.inf]

    def forward(p: Any) -> None:
        now = time.monotonic()
        if call is not None and now - last[0] >= seconds:
            last[0] = now
            call(p)

    return forward


@dataclass
class Handoff:
    """What the proof worker adds to the portfolio's report."""

    report: Any
    proof: AnyProof | None
    # The part that ended the search early, if any: "mip" (the MIP solver proved
    # optimality) or "stall" (one thread: the search stopped improving and the MIP solver
    # took over).
    stopped_for: str = ""
    # Ctrl-C came while only the MIP solver ran.
    interrupted: bool = False


class _Stall:
    """Tells when the search's best cover has not improved for long enough to hand over:
    older than STALL_SHARE times the time it took to find it, and STALL_MIN seconds."""

    def __init__(self) -> None:
        self.began = time.monotonic()
        self.cost = math.inf
        self.at = self.began

    def stalled(self, p: Any, *, bounded: bool = False) -> bool:
        """With `bounded`, a search without a bound yet has not stalled: its first
        Lagrangian pass is still running (on rail507 for 5 s, while a local search
        improves the cover in steps a second apart)."""
        now = time.monotonic()
        if p.has_cover and p.cost < self.cost:
            self.cost, self.at = p.cost, now
        wait = max(STALL_MIN, STALL_SHARE * (self.at - self.began))
        return bool(p.has_cover) and (p.bound > 0 or not bounded) and now - self.at >= wait


def run_with_proof(
    inst: AnyInstance,
    start: Sequence[int],
    search: Search,
    stop: Callable[[], None],
    *,
    threads: int,
    deadline: float,
    progress: Callable[[Any], object] | None = None,
    bounded: bool = True,
) -> Handoff:
    """Runs the search and the proof worker on `threads` threads in all.

    Two or more: the search runs on all but one; the proof worker gets that one from the
    start when it takes covers while it runs (HiGHS), else (CBC) once the search has
    stalled as with one thread, from its best cover, and the search goes on beside it
    (on rail507 at 10 s, CBC started before the search's bound took the processor from
    the search and left it at 180 instead of 176).
    Its proof stops the search. One: the search first, while it improves, then the proof
    worker from its best cover for the time left; `bounded` (a search that gives a
    bound) hands over only once the search has a bound. Ctrl-C while only the proof
    worker runs stops it (``interrupted`` in the Handoff).
    """
    forward = _every(PROGRESS_SECONDS, progress)
    stall = _Stall()
    if threads >= 2:
        proof = new_proof(inst, start, deadline)
        started = [proof.takes_covers]
        if started[0]:
            proof.start()
        stopped: list[str] = []

        def watch(p: Any) -> None:
            if not started[0] and stall.stalled(p, bounded=bounded):
                started[0] = True
                proof.start()
            if not stopped and proof.done and proof.outcome.proved:
                stopped.append("mip")
                stop()
            forward(p)

        try:
            report = search(threads - 1, watch, proof.offer)
        except BaseException:
            proof.cancel()
            if started[0]:
                proof.wait()
            raise
        if str(report.status) in {"optimal", "time limit", "interrupted"} and not stopped:
            if not started[0]:
                return Handoff(report, None)
            proof.cancel()
        elif not started[0]:
            proof.offer(report.columns)
            proof.start()
        interrupted = _wait(proof)
        return Handoff(report, proof, stopped[0] if stopped else "", interrupted)

    handed: list[str] = []

    def watch_one(p: Any) -> None:
        if not handed and stall.stalled(p, bounded=bounded):
            handed.append("stall")
            stop()
        forward(p)

    report = search(1, watch_one, None)
    if str(report.status) in {"optimal", "interrupted"} and not handed:
        return Handoff(report, None)
    if str(report.status) == "time limit" or time.monotonic() >= deadline:
        return Handoff(report, None)
    proof = new_proof(inst, report.columns or start, deadline)
    interrupted = _wait(proof, start=True)
    return Handoff(report, proof, handed[0] if handed else "", interrupted)


# Seconds past the deadline after which the solve returns without waiting for the proof
# worker to end: it may still be writing CBC's model (which takes a second on rail507)
# or inside a HiGHS step between two interrupt checks. Cancelled, it ends by itself in
# the background, starting no solver.
DEADLINE_GRACE = 0.02


def _wait(proof: AnyProof, *, start: bool = False) -> bool:
    """Starts the proof worker when asked and waits for it in short steps, so that
    Ctrl-C reaches this thread and stops it, and at most until DEADLINE_GRACE past its
    deadline; returns whether Ctrl-C came (then it waits a second at most for the
    cancelled worker, which may have been starting)."""
    try:
        if start:
            proof.start()
        while not proof.wait(0.01):
            if time.monotonic() >= proof.deadline + DEADLINE_GRACE:
                proof.cancel()
                break
    except KeyboardInterrupt:
        proof.cancel()
        proof.wait(1.0)
        return True
    return False


# ---------------------------------------------------------------- CBC


@functools.lru_cache(maxsize=1)
def cbc_binary() -> str | None:
    """Returns the CBC binary of PuLP's wheel (or a ``cbc`` on the PATH), or None. PuLP
    3 warns that its bundled CBC is deprecated; the binary is still there."""
    from .bench import _cbc_binary

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return _cbc_binary()


def printed_tolerance(value: float) -> float:
    """The rounding of a number as CBC prints it in its log and solution file."""
    return 1e-5 * max(1.0, abs(value))


class CbcProof(_Proof):
    """CBC on the covering model of `inst`, as a child process that a thread of ours
    watches; the same interface as :class:`MipProof`.

    CBC reads the model and the start cover from files and takes no cover while it runs
    (``offer`` only improves the start before it begins); it is killed at the deadline
    or on :meth:`cancel`, so the time limit holds to the watcher's poll (10 ms). It stays
    in this process's group, so Ctrl-C at a terminal reaches it too (CBC then stops by
    itself) and a second Ctrl-C, which ends this process, leaves no CBC running.
    """

    _thread_name = "cft-prove-cbc"

    def __init__(
        self,
        inst: AnyInstance,
        start: Sequence[int] = (),
        *,
        deadline: float = math.inf,
        threads: int = 1,
    ) -> None:
        exe = cbc_binary()
        if exe is None:
            raise RuntimeError(MISSING)
        super().__init__(inst, start, deadline=deadline, threads=threads)
        self.exe = exe

    # CBC takes its start from a file before it begins, and no cover after.
    takes_covers = False

    def offer(self, columns: Sequence[int]) -> None:
        """Takes a cover cheaper than every cover known as the start while CBC has not
        begun; after, it only counts in the outcome."""
        cost = math.fsum(self.costs[j] for j in columns)
        if self._thread is None and cost < self.outcome.cost:
            self._start = tuple(columns)
        self._record(columns, time.monotonic())

    def _slack(self, dual: float) -> float:
        # CBC prints its numbers with six significant digits.
        return printed_tolerance(dual)

    def _run(self) -> None:
        import tempfile
        from pathlib import Path

        from . import bench

        try:
            with tempfile.TemporaryDirectory(prefix="cft-cbc-") as tmp:
                mps, sol, mst = Path(tmp, "m.mps"), Path(tmp, "m.sol"), Path(tmp, "m.mst")
                bench._write_mps(self.inst, mps)
                cmd = [self.exe, str(mps)]
                if self._start:
                    self._record(self._start, time.monotonic())
                    chosen = set(self._start)
                    lines = ["Stopped on time - objective value 0\n"]
                    lines += [
                        f"{j:>7} x{j} {1 if j in chosen else 0:>15} {0:>23}\n"
                        for j in range(len(self.costs))
                    ]
                    mst.write_text("".join(lines))
                    cmd += ["mips", str(mst)]
                left = self.deadline - time.monotonic()
                if math.isfinite(left):
                    cmd += ["sec", f"{max(left, 0.001):.3f}"]
                cmd += ["threads", str(max(1, self._threads)), "solve", "solu", str(sol)]
                if left <= 0 or self._cancel.is_set():
                    return
                optimal = self._watch(cmd, bench)
                if sol.is_file():
                    self._read_solution(sol.read_text().splitlines(), optimal)
        except Exception as err:  # CBC failed: the search goes on without a proof
            self.outcome.error = str(err)
        finally:
            self.outcome.end_time = time.monotonic()
            self._done.set()

    def _watch(self, cmd: list[str], bench: Any) -> bool:
        import subprocess

        optimal = [False]

        def read(stream: Any) -> None:
            for line in stream:
                m = (
                    bench.CBC_BEST_POSSIBLE.search(line)
                    or bench.CBC_LOWER_BOUND.search(line)
                    or bench.CBC_ROOT_LP.search(line)
                )
                if m:
                    with self._lock:
                        value = float(m.group(1))
                        self.outcome.dual_bound = max(self.outcome.dual_bound, value)
                elif bench.CBC_OPTIMAL.search(line):
                    optimal[0] = True

        killed = False
        with subprocess.Popen(
            cmd,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        ) as proc:
            reader = threading.Thread(target=read, args=(proc.stdout,), daemon=True)
            reader.start()
            while proc.poll() is None:
                if self._cancel.is_set() or time.monotonic() >= self.deadline:
                    proc.kill()
                    killed = True
                    break
                time.sleep(0.01)
            proc.wait()
            reader.join()
        return optimal[0] and not killed

    def _read_solution(self, lines: list[str], optimal: bool) -> None:
        if not lines or not optimal:
            return
        columns = []
        for line in lines[1:]:
            parts = line.replace("**", " ").split()
            if len(parts) >= 3 and parts[1].startswith("x") and float(parts[2]) > 0.5:
                columns.append(int(parts[1][1:]))
        if not covers(self.inst, columns):
            return
        self._record(columns, time.monotonic())
        objective = float(lines[0].rsplit(None, 1)[-1])
        with self._lock:
            out = self.outcome
            out.proved = abs(objective - out.cost) <= printed_tolerance(out.cost)
            if out.proved:
                out.dual_bound = max(out.dual_bound, objective)


AnyProof = Union[MipProof, CbcProof]
# The MIP solver of the proof worker: "cbc" or "highs" (see the README's Proofs).
BACKEND = "cbc"


def new_proof(inst: AnyInstance, start: Sequence[int], deadline: float) -> AnyProof:
    """Returns the proof worker of BACKEND, HiGHS when CBC's binary is missing."""
    if BACKEND == "cbc" and cbc_binary() is not None:
        return CbcProof(inst, start, deadline=deadline)
    return MipProof(inst, start, deadline=deadline)
