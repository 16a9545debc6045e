"""One instance across a Ray cluster: :func:`solve_on_ray` and ``cft solve --ray``.

Each worker is one call of the same portfolio that :func:`cft.solve` runs, for the whole
time limit, with its share of the cluster's CPUs as threads; the calls' workers are
numbered as one portfolio of all of them (the first thread of Ray worker k continues
where worker k-1's last one ends), so every run draws the random stream that the native
portfolio gives its worker and restart. The workers share the best cover and the best
bound through one Ray actor, the incumbent: each better cover and, about twice a
second, each worker's bound and runs are posted there, and a worker stops once the
incumbent says so (the shared bound proves the shared cover optimal by the portfolio's
rule, or Ctrl-C). A worker starts from the best cover known when it starts. Ray is
imported only when called.

The driver joins the workers' reports into one report of the portfolio and turns it
into a :class:`cft.Result` as a local solve does. A worker that dies (its process
killed, its node lost) ends nothing but itself: the others go on, and the result is the
best cover posted by any worker, with status "worker lost" and the count in
``Result.lost_workers``.
"""

from __future__ import annotations

import math
import os
import socket
import sys
import tempfile
import time
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field, fields, replace
from pathlib import Path
from typing import Any

import numpy as np

from .. import engine
from ..io.formats import InputError
from ..solver.inputs import initial_solution, read, to_instance
from ..solver.result import (
    Interrupted,
    Result,
    float32_sum,
    gap_fraction,
    make_result,
    proves_optimal,
)
from ..solver.settings import Options
from .cluster import connect_ray, node_cpus

# How often a worker posts its bound and asks whether to stop, and how often the driver
# looks at the incumbent to report progress (seconds).
POLL_SECONDS = 0.5
# The status of a solve during which a worker died and that no proof ended.
WORKER_LOST = "worker lost"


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


@dataclass(frozen=True)
class WorkerPlan:
    """What one worker runs: its number, the number of its first thread in the portfolio
    of all workers, its threads, and the settings every worker shares."""

    index: int
    first_worker: int
    threads: int
    deadline: float | None  # wall-clock time (time.time()) at which every worker stops
    runs: int
    search: str
    settings: Mapping[str, float | int]  # the Environment's, checked


def run_worker(
    plan: WorkerPlan, inst: engine.AnyInstance, incumbent: Any, get: Callable[[Any], Any]
) -> engine.Report:
    """Runs one call of the portfolio until the deadline, its own end, or the incumbent
    says stop, posting its covers, bound and runs; returns its report.

    ``incumbent`` is the actor handle (its methods are called with ``.remote``), and
    ``get`` turns an actor call into its value (``ray.get``).
    """
    get(incumbent.started.remote(plan.index, socket.gethostname(), os.getpid()))
    values: dict[str, Any] = {**plan.settings, "verbose": 0}
    if plan.deadline is not None:
        # Every worker returns a cover, even when starting it used up the time.
        values["time_limit"] = max(0.0, plan.deadline - time.time())
    best = get(incumbent.snapshot.remote())
    init = initial_solution(inst, list(best.columns) if best.columns else None)
    control = engine.new_control(inst)
    costs = list(inst.costs)
    last_poll = [time.monotonic()]

    def post_cover(columns: list[int]) -> None:
        cost = float32_sum(costs, columns)
        incumbent.post.remote(cost, columns, -math.inf, plan.index, 0)

    def watch(p: Any) -> None:
        now = time.monotonic()
        if now - last_poll[0] < POLL_SECONDS:
            return
        last_poll[0] = now
        incumbent.post.remote(math.inf, [], p.bound, plan.index, p.runs)
        if get(incumbent.should_stop.remote()):
            control.request_stop()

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
    get(incumbent.post.remote(cost, list(report.columns), report.bound, plan.index, report.runs))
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
        return run_worker(plan, inst, incumbent, ray.get)


def _source(instance: Any, fmt: str | None) -> tuple[tuple[str, Any], Any, bool]:
    """Returns what a task gets to build the instance, the instance here and its costs' kind."""
    if isinstance(instance, (str, Path)):
        path = Path(instance)
        inst = read(path, fmt)
        source: tuple[str, Any] = ("file", (path.name, path.read_bytes()))
    else:
        inst = to_instance(instance)[0]
        idxs, begs = list(inst.cols.idxs), list(inst.cols.begs)
        columns = [(idxs[begs[j] : begs[j + 1]], float(c)) for j, c in enumerate(list(inst.costs))]
        source = ("columns", columns)
    integral = all(float(c).is_integer() for c in inst.costs)
    return source, inst, integral


def _first_cover(inst: Any, initial: Sequence[int]) -> Incumbent:
    """Returns the incumbent holding a starting cover, checked as :func:`cft.solve`
    checks one: columns in range, every row covered (InputError otherwise).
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
        msg = f"Initial solution does not cover row {int(missing[0])}."
        raise InputError(msg)
    return Incumbent(cost=float(sol.cost), columns=tuple(sol.idxs), found_at=0.0)


def _slots(nodes: Sequence[tuple[str, int]], threads: int) -> list[tuple[str, int, int]]:
    """Returns (node, CPUs asked of Ray, solver threads) of each worker: one worker per
    node using its CPUs, or with `threads` > 0 one worker per `threads` CPUs of each node
    (at least one)."""
    if threads == 0:
        return [(node, cpus, cpus) for node, cpus in nodes]
    return [
        (node, min(threads, cpus), threads)
        for node, cpus in nodes
        for _ in range(max(1, cpus // threads))
    ]


def joined_report(
    reports: Sequence[engine.Report],
    best: Incumbent,
    *,
    integral: bool,
    interrupted: bool,
    lost: int,
    threads: int,
    seed: int,
    elapsed: float,
) -> engine.Report:
    """Returns the report of the whole portfolio: the best cover and bound any worker
    posted, the runs of the workers that ended, and the status by the portfolio's rules
    (a proof first; then Ctrl-C, a lost worker, the time limit)."""
    if proves_optimal(best.cost, best.bound, integral):
        status = "optimal"
    elif interrupted:
        status = "interrupted"
    elif lost:
        status = WORKER_LOST
    elif any(r.status == "time limit" for r in reports):
        status = "time limit"
    else:
        status = "search finished"
    return engine.Report(
        columns=tuple(sorted(set(best.columns))),
        cost=best.cost,
        bound=best.bound,
        status=status,
        runs=sum(r.runs for r in reports),
        threads=threads,
        seed=seed,
        best_time=best.found_at if math.isfinite(best.found_at) else 0.0,
        time=elapsed,
    )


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
    runs: int | None = None,
    search: str = "both",
    progress: Callable[[Incumbent], object] | None = None,
    **settings: float | int,
) -> Result:
    """Solves one instance with workers on every node of a Ray cluster.

    ``instance`` is a file path or anything :func:`cft.solve` takes; ``address`` is the
    cluster's address (``auto``, ``HOST:PORT``, or ``local`` to start one here). The
    time limit counts from this call; every worker stops at the same moment (nodes'
    clocks are taken to agree). ``threads`` is the solver threads of each worker
    (default, or 0: all CPUs of its node); ``runs``, ``search`` and further keywords
    are those of :func:`cft.solve`, checked against the same table. ``initial`` is a
    first cover (columns listed twice count once; InputError when it leaves a row
    uncovered or names no column of the instance). The search runs alone: no MIP solver
    proves on the workers.

    Returns a :class:`cft.Result` as :func:`cft.solve` does, with the best cover any
    worker found and the best bound any worker proved (``runs`` the runs of all
    workers, ``threads`` their threads, ``read_time`` the time spent reading the input
    here). A worker that dies ends only itself: the result then has status "worker
    lost" (unless the bound proves the cover optimal) and ``lost_workers`` counts such
    workers; a worker's own error (an exception in its solve) ends the solve with
    RuntimeError. Ctrl-C stops every worker and raises :class:`cft.Interrupted`
    carrying the best result so far, as :func:`cft.solve` does.

    ``verbose`` > 0 prints each new best cover and each lost worker on stderr;
    ``progress`` is called here, at most about twice a second, with an
    :class:`Incumbent` each time the shared state changes (a cover, a bound, a worker
    starting); a KeyboardInterrupt it raises stops the solve as Ctrl-C does.
    """
    start_wall, start = time.time(), time.perf_counter()
    given: dict[str, object] = {
        **settings,
        "prove": False,
        "seed": seed,
        "verbose": verbose,
        "search": search,
    }
    for name, value in (("time_limit", time_limit), ("threads", threads), ("runs", runs)):
        if value is not None:
            given[name] = value
    options = Options(given)
    return solve_on_ray_with(
        instance,
        options,
        address=address,
        format=format,
        initial=initial,
        progress=progress,
        started=(start_wall, start),
    )


def solve_on_ray_with(
    instance: Any,
    options: Options,
    *,
    address: str,
    format: str | None = None,
    initial: Sequence[int] | None = None,
    progress: Callable[[Incumbent], object] | None = None,
    started: tuple[float, float] | None = None,
) -> Result:
    """Solves as :func:`solve_on_ray` does, with settings checked already (the command
    line's): `options` holds every setting (``prove`` is not used: the workers search
    alone). `started` is the (``time.time()``, ``time.perf_counter()``) reading at which
    the clock started (default: now)."""
    start_wall, start = started if started is not None else (time.time(), time.perf_counter())
    limit = options.number("time_limit")
    deadline = start_wall + limit if math.isfinite(limit) else None
    seed = options.whole("seed")
    source, inst, integral = _source(instance, format)
    first = Incumbent()
    if initial is not None and len(initial) > 0:
        first = _first_cover(inst, initial)
    read_time = time.perf_counter() - start
    ray, connected = connect_ray(address)
    interrupted = False
    lost: list[int] = []
    reports: list[engine.Report] = []
    try:
        nodes = node_cpus(ray)
        if not nodes:
            msg = "the Ray cluster has no node with CPUs"
            raise RuntimeError(msg)
        slots = _slots(nodes, options.whole("threads"))
        actor_class = ray.remote(num_cpus=0)(IncumbentStore)
        incumbent = actor_class.remote(start_wall, integral, first)
        source_ref = ray.put(source)
        task = ray.remote(_worker_task)
        from ray.util.scheduling_strategies import NodeAffinitySchedulingStrategy

        refs = []
        first_worker = 0
        for k, (node, cpus, solver_threads) in enumerate(slots):
            plan = WorkerPlan(
                index=k,
                first_worker=first_worker,
                threads=solver_threads,
                deadline=deadline,
                runs=options.whole("runs"),
                search=options.text("search"),
                settings=options.environment(),
            )
            first_worker += solver_threads
            strategy = NodeAffinitySchedulingStrategy(node_id=node, soft=False)
            refs.append(
                task.options(num_cpus=cpus, scheduling_strategy=strategy, max_retries=0).remote(
                    plan, source_ref, format, incumbent
                )
            )
        try:
            _follow(ray, refs, incumbent, options.whole("verbose"), progress, lost, reports)
        except KeyboardInterrupt:
            interrupted = True
            ray.get(incumbent.request_stop.remote())
            # The workers see the request at their next poll and return their reports.
            done, pending = ray.wait(refs, num_returns=len(refs), timeout=5.0)
            for ref in pending:
                ray.cancel(ref, force=True)
            for ref in done:
                try:
                    reports.append(ray.get(ref))
                except ray.exceptions.RayError:
                    continue
        best: Incumbent = ray.get(incumbent.snapshot.remote())
        elapsed = time.perf_counter() - start
    finally:
        if connected:
            ray.shutdown()
    joined = joined_report(
        reports,
        best,
        integral=integral,
        interrupted=interrupted,
        lost=len(lost),
        threads=first_worker,
        seed=seed,
        elapsed=elapsed,
    )
    result = make_result(joined, inst, read_time)
    bound = result.lower_bound
    if result.status == "optimal":  # the bound rounded up reaches the cost
        bound = max(bound, result.cost)
    result = replace(
        result,
        lower_bound=bound,
        gap=gap_fraction(result.cost, bound),
        lost_workers=len(lost),
        proved_by="bound" if result.status == "optimal" else "",
    )
    if result.interrupted:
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
    reports: list[engine.Report],
) -> None:
    """Waits for every worker, printing each new best cover and lost worker when asked
    and passing each changed incumbent to `progress`.

    Adds the reports of the workers that end to `reports` and the workers that die to
    `lost`; an error raised by a worker's own code ends the solve.
    """
    seen_version = 0
    seen_best = (math.inf, -math.inf)
    remaining = list(refs)
    while remaining:
        done, remaining = ray.wait(remaining, num_returns=len(remaining), timeout=POLL_SECONDS)
        for ref in done:
            try:
                reports.append(ray.get(ref))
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
