"""What the proof workers share: the MIP solvers' availability, the outcome record, the
cover check and the base of both workers.
"""

from __future__ import annotations

import importlib
import math
import os
import sys
import threading
import warnings
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from ..engine import AnyInstance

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
        self._prepare()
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

    def _prepare(self) -> None:
        """Readies the back end before anything else; raises RuntimeError when it is missing."""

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


def cbc_binary() -> str | None:
    """Returns the CBC binary of PuLP's wheel (or a ``cbc`` on the PATH), or None. PuLP
    3 warns that its bundled CBC is deprecated; the binary is still there."""
    from ..bench.peers import _cbc_binary

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return _cbc_binary()


def printed_tolerance(value: float) -> float:
    """The rounding of a number as CBC prints it in its log and solution file."""
    return 1e-5 * max(1.0, abs(value))
