"""One instance across a Ray cluster: :func:`solve_on_ray` and ``cft solve --ray``.

Workers run on every node and share the best cover and the best bound through one Ray
actor, the incumbent. Each worker repeats :func:`cft.solve` with what remains of one
time limit, counted from the call, and posts every result to the incumbent; some
restarts begin from the shared best cover. Worker k's first seed is ``seed + k`` and
its r-th restart uses ``seed + k + r * workers``, so no two runs share a seed. With a
multi-threaded :func:`cft.solve`, each node gets one worker using all its CPUs (or, with
``threads``, one worker per ``threads`` CPUs) and runs are cut into rounds so that
nodes exchange covers between them; otherwise there is one single-threaded worker per
CPU. Ray is imported only when called.

A worker that dies (its process killed, its node lost) ends nothing but itself: the
others go on, and the result is the best cover posted by any worker, with status
"worker lost" and the count in ``Result.lost_workers``.
"""

from __future__ import annotations

import math
import os
import socket
import sys
import tempfile
import time
import warnings
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field, fields
from pathlib import Path
from typing import Any

import numpy as np

from ..io.formats import InputError
from ..solver import settings as settings_table
from ..solver.inputs import (
    CostPrecisionWarning,
    InitialCoverError,
    initial_solution,
    load,
    read,
    to_instance,
)
from ..solver.result import Interrupted, Result, gap_fraction
from .cluster import connect_ray, node_cpus
from .task import solve_accepts

# How long one round of a multi-threaded worker lasts at most before it picks up the
# covers of the other nodes, as a share of the whole time limit.
ROUND_SHARE = 0.2
# How often the driver looks at the incumbent to report progress (seconds).
POLL_SECONDS = 0.5
# The status of a solve during which a worker died and that no proof ended.
WORKER_LOST = "worker lost"

# The result of solve_on_ray is the result of cft.solve; the old name stays importable.
ClusterResult = Result


@dataclass
class Incumbent:
    """The best cover and the best bound that the workers have posted so far.

    ``workers`` maps the number of each worker that has started to its host name and
    process id; ``version`` grows with every change of the cover, the bound or
    ``workers``.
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


class IncumbentStore:
    """The state behind the incumbent actor (plain Python, so it is tested without Ray).

    ``integral`` tells that every cost is an integer, so that a bound whose ceiling
    reaches the best cost proves it optimal.
    """

    def __init__(self, start_wall: float, integral: bool, initial: Incumbent) -> None:
        self.start_wall = start_wall
        self.integral = integral
        self.best = initial

    def started(self, worker: int, host: str, pid: int) -> None:
        """Records that a worker runs, and where."""
        self.best.workers[worker] = (host, pid)
        self.best.version += 1

    def post(self, cost: float, columns: Sequence[int], bound: float, worker: int) -> bool:
        """Takes a worker's result; returns whether its cover is the new best."""
        best = self.best
        best.runs += 1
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
        best = self.best
        if not (self.integral and math.isfinite(best.cost) and math.isfinite(best.bound)):
            return False
        # The bound is summed in single precision: allow its rounding before the ceiling.
        slack = 1e-5 * max(1.0, abs(best.bound))
        return math.ceil(best.bound - slack) >= best.cost

    def request_stop(self) -> None:
        self.best.stop = True

    def should_stop(self) -> bool:
        return self.best.stop or self.proven()

    def snapshot(self) -> Incumbent:
        copy = Incumbent(**{f.name: getattr(self.best, f.name) for f in fields(Incumbent)})
        copy.workers = dict(copy.workers)
        return copy


@dataclass(frozen=True)
class WorkerPlan:
    """What one worker runs: its number, the CPUs it uses and the shared settings."""

    index: int
    workers: int
    threads: int | None
    seed: int
    deadline: float | None  # wall-clock time (time.time()) at which every worker stops
    round_seconds: float | None
    settings: Mapping[str, float | int]


def run_worker(plan: WorkerPlan, instance: Any, incumbent: Any, get: Callable[[Any], Any]) -> int:
    """Repeats solve until the deadline or the incumbent says stop; returns the runs done.

    ``incumbent`` is the actor handle (its methods are called with ``.remote``), and
    ``get`` turns an actor call into its value (``ray.get``).
    """
    from ..solver.api import solve

    get(incumbent.started.remote(plan.index, socket.gethostname(), os.getpid()))
    kwargs: dict[str, Any] = dict(plan.settings)
    # Each worker runs the search alone: a MIP solver per worker would repeat one proof on
    # every node, while the shared bound already stops them all.
    kwargs["prove"] = False
    if plan.threads is not None:
        kwargs["threads"] = plan.threads
    restart = 0
    while True:
        if plan.deadline is not None:
            remaining = plan.deadline - time.time()
            if remaining <= 0:
                if restart > 0:
                    break
                # Every worker returns a cover, even when starting it used up the time.
                remaining = 0.0
            if plan.round_seconds is not None:
                remaining = min(remaining, plan.round_seconds)
        else:
            remaining = None
        if restart > 0 and get(incumbent.should_stop.remote()):
            break
        initial = None
        # Odd restarts polish the shared best cover; even ones search afresh.
        if restart % 2 == 1:
            best = get(incumbent.snapshot.remote())
            if best.columns:
                initial = list(best.columns)
        seed = plan.seed + plan.index + restart * plan.workers
        try:
            res = solve(instance, time_limit=remaining, initial=initial, seed=seed, **kwargs)
        except Interrupted as stop:  # a cancelled task: post what it found, then end
            res = stop.result
        get(incumbent.post.remote(res.cost, list(res.columns), res.lower_bound, plan.index))
        restart += 1
        if plan.deadline is None or res.interrupted:
            break
    return restart


def _worker_task(plan: WorkerPlan, source: tuple[str, Any], fmt: str | None, incumbent: Any) -> int:
    import ray

    kind, payload = source
    with tempfile.TemporaryDirectory(prefix="cft-ray-") as tmp:
        if kind == "file":
            name, data = payload
            path = Path(tmp) / name
            path.write_bytes(data)
            instance: Any = read(path, fmt)
        else:
            instance = to_instance(payload)[0]
        return run_worker(plan, instance, incumbent, ray.get)


def _source(
    instance: Any, fmt: str | None
) -> tuple[tuple[str, Any], Any, bool, Callable[[int], str]]:
    """Returns what a task gets to build the instance, the instance here, its costs' kind
    and how the input numbers its rows (a file as it writes them, else from 0)."""
    row_label: Callable[[int], str] = str
    if isinstance(instance, (str, Path)):
        path = Path(instance)
        loaded = load(path, fmt)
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


def _first_cover(
    inst: Any, initial: Sequence[int], row_label: Callable[[int], str] = str
) -> Incumbent:
    """Returns the incumbent holding a starting cover, checked as :func:`cft.solve`
    checks one: columns in range, every row covered (InputError otherwise; for a row
    left uncovered an InitialCoverError naming it by `row_label`).
    """
    try:
        # A column listed twice is one column of the cover.
        sol = initial_solution(inst, np.unique(np.asarray(initial)))
    except ValueError as err:
        raise InputError(str(err)) from None
    idxs, begs = np.asarray(inst.cols.idxs), np.asarray(inst.cols.begs)
    covered = np.zeros(len(inst.rows), dtype=bool)
    for j in sol.idxs:
        covered[idxs[begs[j] : begs[j + 1]]] = True
    missing = np.flatnonzero(~covered)
    if missing.size:
        why = f"row {row_label(int(missing[0]))} is not covered by the {len(sol.idxs)} columns"
        raise InitialCoverError(why)
    return Incumbent(cost=float(sol.cost), columns=tuple(sol.idxs), found_at=0.0)


def _slots(
    nodes: Sequence[tuple[str, int]], threaded: bool, threads: int
) -> list[tuple[str, int, int]]:
    """Returns (node, CPUs asked of Ray, solver threads) of each worker.

    Multi-threaded: one worker per node using its CPUs, or with `threads` > 0 one worker
    per `threads` CPUs of each node (at least one). Otherwise one worker per CPU.
    """
    if not threaded:
        return [(node, 1, 1) for node, cpus in nodes for _ in range(cpus)]
    if threads == 0:
        return [(node, cpus, cpus) for node, cpus in nodes]
    return [
        (node, min(threads, cpus), threads)
        for node, cpus in nodes
        for _ in range(max(1, cpus // threads))
    ]


def solve_on_ray(
    instance: Any,
    *,
    address: str,
    time_limit: float | None = None,
    seed: int = 0,
    format: str | None = None,
    initial: Sequence[int] | None = None,
    verbose: int = 0,
    threads: int | None = None,
    progress: Callable[[Incumbent], object] | None = None,
    **settings: float | int,
) -> Result:
    """Solves one instance with workers on every node of a Ray cluster.

    ``instance`` is a file path or anything :func:`cft.solve` takes; ``address`` is the
    cluster's address (``auto``, ``HOST:PORT``, or ``local`` to start one here). The
    time limit counts from this call; every worker stops at the same moment (nodes'
    clocks are taken to agree). ``threads`` is the solver threads of each worker
    (default, or 0: all CPUs of its node); further keywords go to every
    :func:`cft.solve` call. ``initial`` is a first cover (columns listed twice count
    once; InputError when it leaves a row uncovered or names no column of the instance).

    Returns a :class:`cft.Result` with the best cover any worker found and the best
    bound any run proved (``gap`` a fraction, ``runs`` the solves done by all workers,
    ``threads`` the CPUs of all workers, ``read_time`` the time spent reading the
    input here). A worker that dies ends only itself: the result then has status
    "worker lost" (unless the bound proves the cover optimal) and ``lost_workers``
    counts such workers; a worker's own error (an exception in its solve) ends the
    solve with RuntimeError. Ctrl-C stops every worker and raises
    :class:`cft.Interrupted` carrying the best result so far, as :func:`cft.solve` does.

    ``verbose`` > 0 prints each new best cover and each lost worker on stderr;
    ``progress`` is called here, at most about twice a second, with an
    :class:`Incumbent` each time the shared state changes (a cover, a bound, a worker
    starting); a KeyboardInterrupt it raises stops the solve as Ctrl-C does.
    """
    start_wall, start = time.time(), time.perf_counter()
    deadline = None if time_limit is None else start_wall + time_limit
    per_worker = 0 if threads is None else int(settings_table.check("threads", threads))
    source, inst, integral, row_label = _source(instance, format)
    first = Incumbent()
    if initial is not None and len(initial) > 0:
        first = _first_cover(inst, initial, row_label)
    read_time = time.perf_counter() - start
    ray, connected = connect_ray(address)
    interrupted = False
    lost: list[int] = []
    try:
        nodes = node_cpus(ray)
        if not nodes:
            msg = "the Ray cluster has no node with CPUs"
            raise RuntimeError(msg)
        threaded = solve_accepts("threads")
        slots = _slots(nodes, threaded, per_worker)
        round_seconds = (
            max(1.0, time_limit * ROUND_SHARE) if threaded and time_limit is not None else None
        )
        actor_class = ray.remote(num_cpus=0)(IncumbentStore)
        incumbent = actor_class.remote(start_wall, integral, first)
        source_ref = ray.put(source)
        task = ray.remote(_worker_task)
        from ray.util.scheduling_strategies import NodeAffinitySchedulingStrategy

        refs = []
        for k, (node, cpus, solver_threads) in enumerate(slots):
            plan = WorkerPlan(
                index=k,
                workers=len(slots),
                threads=solver_threads if threaded else None,
                seed=seed,
                deadline=deadline,
                round_seconds=round_seconds,
                settings=dict(settings),
            )
            strategy = NodeAffinitySchedulingStrategy(node_id=node, soft=False)
            refs.append(
                task.options(num_cpus=cpus, scheduling_strategy=strategy, max_retries=0).remote(
                    plan, source_ref, format, incumbent
                )
            )
        try:
            _follow(ray, refs, incumbent, verbose, progress, lost)
        except KeyboardInterrupt:
            interrupted = True
            ray.get(incumbent.request_stop.remote())
            for ref in refs:
                ray.cancel(ref)
            ray.wait(refs, num_returns=len(refs), timeout=5.0)
        best: Incumbent = ray.get(incumbent.snapshot.remote())
        proven = ray.get(incumbent.proven.remote())
        elapsed = time.perf_counter() - start
    finally:
        if connected:
            ray.shutdown()
    if interrupted:
        status = "interrupted"
    elif proven:
        status = "optimal"
    elif lost:
        status = WORKER_LOST
    elif time_limit is not None and elapsed >= time_limit:
        status = "time limit"
    else:
        status = "search finished"
    columns = tuple(sorted(set(best.columns)))
    cost = best.cost
    bound = max(0.0, best.bound)  # costs are not negative, so 0 is always a bound
    if proven:  # the bound rounded up reaches the cost, as a local solve reports it
        bound = max(bound, cost)
    result = Result(
        columns=columns,
        cost=cost,
        lower_bound=bound,
        gap=gap_fraction(cost, bound),
        time=elapsed,
        interrupted=interrupted,
        status=status,
        runs=best.runs,
        threads=sum(cpus for _, cpus, _ in slots),
        seed=seed,
        best_time=best.found_at if math.isfinite(best.found_at) else 0.0,
        read_time=read_time,
        lost_workers=len(lost),
        proved_by="bound" if status == "optimal" else "",
    )
    if interrupted:
        raise Interrupted(result)
    return result


def _lost_line(worker: int, where: tuple[str, int] | None, err: Exception) -> str:
    place = f" (pid {where[1]} on {where[0]})" if where is not None else ""
    lines = str(err).strip().splitlines()
    reason = f": {lines[0]}" if lines else ""
    return f"Worker {worker}{place} was lost: {type(err).__name__}{reason}"


def _follow(
    ray: Any,
    refs: list[Any],
    incumbent: Any,
    verbose: int,
    progress: Callable[[Incumbent], object] | None,
    lost: list[int],
) -> None:
    """Waits for every worker, printing each new best cover and lost worker when asked
    and passing each changed incumbent to `progress`.

    Adds the workers that die to `lost`; an error raised by a worker's own code ends
    the solve.
    """
    seen_version = 0
    seen_best = (math.inf, -math.inf)
    remaining = list(refs)
    while remaining:
        done, remaining = ray.wait(remaining, num_returns=len(remaining), timeout=POLL_SECONDS)
        for ref in done:
            try:
                ray.get(ref)
            except ray.exceptions.RayTaskError as err:  # the worker's code raised
                msg = f"a Ray worker failed: {err}"
                raise RuntimeError(msg) from err
            except ray.exceptions.RayError as err:  # its process or node died
                worker = refs.index(ref)
                lost.append(worker)
                if verbose > 0:
                    where = ray.get(incumbent.snapshot.remote()).workers.get(worker)
                    print(_lost_line(worker, where, err), file=sys.stderr, flush=True)
        if verbose <= 0 and progress is None:
            continue
        best = ray.get(incumbent.snapshot.remote())
        if best.version == seen_version:
            continue
        seen_version = best.version
        if verbose > 0 and math.isfinite(best.cost) and (best.cost, best.bound) != seen_best:
            seen_best = (best.cost, best.bound)
            print(
                f"Best cost {best.cost:g} (worker {best.worker}, {best.found_at:.2f}s), "
                f"bound {best.bound:.2f}, runs {best.runs}",
                file=sys.stderr,
                flush=True,
            )
        if progress is not None:
            progress(best)
