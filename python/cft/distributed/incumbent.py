"""The incumbent of a solve on Ray: the best cover and bound that the workers share through
one actor.
"""

from __future__ import annotations

import math
import time
from collections.abc import Sequence
from dataclasses import dataclass, field, fields

from ..solver.result import (
    proves_optimal,
)


@dataclass
class Incumbent:
    """The best cover and the best bound that the workers have posted so far.

    ``workers`` maps the number of each worker that has started to its host name and
    process id; ``runs`` is the runs the workers have reported; ``version`` grows with
    every change of the cover, the bound or ``workers``.
    """

    cost: float = math.inf
    columns: tuple[int, ...] = ()
    bound: float = -math.inf
    worker: int = -1
    found_at: float = math.nan
    version: int = 0
    runs: int = 0
    stop: bool = False
    workers: dict[int, tuple[str, int]] = field(default_factory=dict)
    worker_runs: dict[int, int] = field(default_factory=dict)


class IncumbentStore:
    """The state behind the incumbent actor (plain Python, so it is tested without Ray).

    ``integral`` tells that every cost is an integer, for the portfolio's rule of
    optimality (:func:`cft.solver.result.proves_optimal`).
    """

    def __init__(self, start_wall: float, integral: bool, initial: Incumbent) -> None:
        self.start_wall = start_wall
        self.integral = integral
        self.best = initial

    def started(self, worker: int, host: str, pid: int) -> None:
        """Records that a worker runs, and where."""
        self.best.workers[worker] = (host, pid)
        self.best.version += 1

    def post(
        self, cost: float, columns: Sequence[int], bound: float, worker: int, runs: int
    ) -> bool:
        """Takes a worker's cover (cost inf: none), bound and runs done so far; returns
        whether its cover is the new best."""
        best = self.best
        if runs > best.worker_runs.get(worker, 0):
            best.worker_runs[worker] = runs
            best.runs = sum(best.worker_runs.values())
        if math.isfinite(bound) and bound > best.bound:
            best.bound = bound
            best.version += 1
        if cost < best.cost:
            best.cost, best.columns, best.worker = cost, tuple(columns), worker
            best.found_at = time.time() - self.start_wall
            best.version += 1
            return True
        return False

    def proven(self) -> bool:
        """Tells whether the best bound proves the best cover optimal."""
        return proves_optimal(self.best.cost, self.best.bound, self.integral)

    def request_stop(self) -> None:
        self.best.stop = True

    def should_stop(self) -> bool:
        return self.best.stop or self.proven()

    def snapshot(self) -> Incumbent:
        copy = Incumbent(**{f.name: getattr(self.best, f.name) for f in fields(Incumbent)})
        copy.workers = dict(copy.workers)
        copy.worker_runs = dict(copy.worker_runs)
        return copy
