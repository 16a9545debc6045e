"""A worker of a solve on Ray: one call of the portfolio, posting to the incumbent and
stopping when it says so.
"""

from __future__ import annotations

import math
import os
import socket
import tempfile
import time
import warnings
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from .. import _engine, engine
from ..solver.inputs import (
    CostPrecisionWarning,
    ModelWarning,
    initial_solution,
    load,
    read,
    to_instance,
)
from ..solver.result import float32_sum

# How often a worker posts its bound and asks whether to stop, and how often the driver
# looks at the incumbent to report progress (seconds).
POLL_SECONDS = 0.5


@dataclass(frozen=True)
class WorkerPlan:
    """What one worker runs: its number, the number of its first thread in the portfolio
    of all workers, its threads, the settings every worker shares and the starting cover
    (empty: none)."""

    index: int
    first_worker: int
    threads: int
    deadline: float | None  # wall-clock time (time.time()) at which every worker stops
    runs: int
    search: str
    settings: Mapping[str, float | int]  # the Environment's, checked
    initial: tuple[int, ...] = ()


def run_worker(
    plan: WorkerPlan,
    inst: engine.AnyInstance,
    incumbent: Any,
    get: Callable[[Any], Any],
    ready: Callable[[Any], bool],
) -> engine.Report:
    """Runs one call of the portfolio until the deadline, its own end, or the incumbent
    says stop, posting its covers, bound and runs; returns its report.

    ``incumbent`` is the actor handle (its methods are called with ``.remote``), ``get``
    turns an actor call into its value (``ray.get``) and ``ready`` tells whether a call's
    value has come. The worker never waits for the actor: its process may take longer to
    start than the whole time limit, and the driver takes the worker's report as well.
    """
    incumbent.started.remote(plan.index, socket.gethostname(), os.getpid())
    values: dict[str, Any] = {**plan.settings, "verbose": 0}
    if plan.deadline is not None:
        # Every worker returns a cover, even when starting it used up the time.
        values["time_limit"] = max(0.0, plan.deadline - time.time())
    init = initial_solution(inst, list(plan.initial) if plan.initial else None)
    control = _engine.SolveControl()
    costs = list(inst.costs)
    last_poll = [time.monotonic()]
    asked: list[Any] = []  # the pending question whether to stop

    def post_cover(found: engine.Cover) -> None:
        columns = list(found.columns)
        cost = float32_sum(costs, columns)
        incumbent.post.remote(cost, columns, -math.inf, plan.index, 0)

    def watch(p: Any) -> None:
        now = time.monotonic()
        if now - last_poll[0] < POLL_SECONDS:
            return
        last_poll[0] = now
        incumbent.post.remote(math.inf, [], p.bound, plan.index, p.runs)
        if asked and not ready(asked[0]):
            return
        if asked and get(asked.pop()):
            control.request_stop()
        asked.append(incumbent.should_stop.remote())

    report = engine.solve(
        values,
        inst,
        init,
        threads=plan.threads,
        runs=plan.runs,
        first_worker=plan.first_worker,
        log=None,
        progress=watch,
        search=plan.search,
        cover=post_cover,
        control=control,
    )
    cost = report.cost if report.columns else math.inf
    incumbent.post.remote(cost, list(report.columns), report.bound, plan.index, report.runs)
    return report


def _worker_task(
    plan: WorkerPlan, source: tuple[str, Any], fmt: str | None, incumbent: Any
) -> engine.Report:
    import ray

    kind, payload = source
    with tempfile.TemporaryDirectory(prefix="cft-ray-") as tmp:
        if kind == "file":
            name, data = payload
            path = Path(tmp) / name
            path.write_bytes(data)
            inst = read(path, fmt)
        else:
            inst = to_instance(payload)[0]
        return run_worker(
            plan, inst, incumbent, ray.get, lambda ref: bool(ray.wait([ref], timeout=0)[0])
        )


def source_of(
    instance: Any, fmt: str | None
) -> tuple[tuple[str, Any], Any, bool, Callable[[int], str]]:
    """Returns what a task gets to build the instance, the instance here, its costs' kind
    and how the input numbers its rows (a file as it writes them, else from 0)."""
    row_label: Callable[[int], str] = str
    if isinstance(instance, (str, Path)):
        path = Path(instance)
        loaded = load(path, fmt)
        for note in loaded.parsed.notes:
            warnings.warn(note, ModelWarning, stacklevel=2)
        if loaded.note:
            warnings.warn(loaded.note, CostPrecisionWarning, stacklevel=2)
        inst, row_label = loaded.inst, loaded.parsed.row_label
        source: tuple[str, Any] = ("file", (path.name, path.read_bytes()))
    else:
        inst = to_instance(instance)[0]
        idxs, begs = list(inst.cols.idxs), list(inst.cols.begs)
        columns = [(idxs[begs[j] : begs[j + 1]], float(c)) for j, c in enumerate(list(inst.costs))]
        source = ("columns", columns)
    integral = all(float(c).is_integer() for c in inst.costs)
    return source, inst, integral, row_label
