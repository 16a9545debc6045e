"""One instance across a Ray cluster: :func:`solve_on_ray` and ``cft solve --ray``.

Each worker is one call of the same portfolio that :func:`cft.solve` runs, for the whole
time limit, with its share of the cluster's CPUs as threads; the calls' workers are
numbered as one portfolio of all of them (the first thread of Ray worker k continues
where worker k-1's last one ends), so every run draws the random stream that the native
portfolio gives its worker and restart. The workers share the best cover and the best
bound through one Ray actor, the incumbent: each better cover and, about twice a
second, each worker's bound and runs are posted there, and a worker stops once the
incumbent says so (the shared bound proves the shared cover optimal by the portfolio's
rule, or Ctrl-C). Every worker starts from the call's starting cover, if any. Ray is
imported only when called.

The driver joins the workers' reports into one report of the portfolio and turns it
into a :class:`cft.Result` as a local solve does. A worker that dies (its process
killed, its node lost) ends nothing but itself: the others go on, and the result is the
best cover posted by any worker, with status "worker lost" and the count in
``Result.lost_workers``.

The driver holds the time limit itself: a worker's process may take seconds to start, so
at the deadline (and a short grace) the driver asks every worker to stop, waits that grace
again for their reports and cancels the rest. When no worker has posted a cover by then,
the driver makes one of its own from the instance it has read (the portfolio's first
cover, at once), so the call returns within about half a second of its limit however
slowly the cluster starts.
"""

from __future__ import annotations

import math
import sys
import time
from collections.abc import Callable, Sequence
from dataclasses import replace
from typing import Any

import numpy as np

from .. import engine
from ..io.formats import InitialCoverError, InputError
from ..io.solution_file import format_bound, format_cost
from ..solver.inputs import initial_solution
from ..solver.result import (
    Interrupted,
    Result,
    gap_fraction,
    make_result,
    proves_optimal,
)
from ..solver.settings import Options, SettingError
from ..status import Status
from .cluster import connect_ray, node_cpus
from .incumbent import Incumbent, IncumbentStore
from .ray_worker import POLL_SECONDS, WorkerPlan, _worker_task, source_of

# How long the driver waits past the deadline for the workers to end by their own clocks,
# and then again for their reports and the incumbent actor once it has asked them to stop.
DEADLINE_GRACE = 0.1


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
    stopped_at_deadline: bool = False,
) -> engine.Report:
    """Returns the report of the whole portfolio: the best cover and bound any worker
    posted, the runs of the workers that ended, and the status by the portfolio's rules
    (a proof first; then Ctrl-C, a lost worker, the time limit, which the driver may
    have enforced itself: `stopped_at_deadline`)."""
    if proves_optimal(best.cost, best.bound, integral):
        status = Status.OPTIMAL
    elif interrupted:
        status = Status.INTERRUPTED
    elif lost:
        status = Status.WORKER_LOST
    elif stopped_at_deadline or any(r.status is Status.TIME_LIMIT for r in reports):
        status = Status.TIME_LIMIT
    else:
        status = Status.FINISHED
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
    for rule in ("gap", "target"):
        if math.isfinite(options.number(rule)):
            msg = f"{rule} is not taken by a solve on Ray (its workers search to the time limit)"
            raise SettingError(msg)
    limit = options.number("time_limit")
    deadline = start_wall + limit if math.isfinite(limit) else None
    seed = options.whole("seed")
    source, inst, integral, row_label = source_of(instance, format)
    first = Incumbent()
    if initial is not None and len(initial) > 0:
        first = _first_cover(inst, initial, row_label)
    read_time = time.perf_counter() - start
    ray, connected = connect_ray(address)
    interrupted = False
    stopped_at_deadline = False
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
                initial=first.columns,
            )
            first_worker += solver_threads
            strategy = NodeAffinitySchedulingStrategy(node_id=node, soft=False)
            refs.append(
                task.options(num_cpus=cpus, scheduling_strategy=strategy, max_retries=0).remote(
                    plan, source_ref, format, incumbent
                )
            )
        try:
            late = _follow(
                ray, refs, incumbent, options.whole("verbose"), progress, lost, reports, deadline
            )
            if late:
                stopped_at_deadline = True
                _stop_workers(ray, late, incumbent, reports, DEADLINE_GRACE)
        except KeyboardInterrupt:
            interrupted = True
            # The workers see the request at their next poll and return their reports.
            _stop_workers(ray, refs, incumbent, reports, 5.0)
        # Past the deadline the actor's answer is waited for until the end of the grace.
        timeout = None
        if deadline is not None:
            timeout = max(0.0, deadline + 2 * DEADLINE_GRACE - time.time())
        best = _final_incumbent(ray, incumbent, first, reports, timeout, start_wall)
        if not math.isfinite(best.cost):
            _take_driver_cover(best, inst, options, start_wall)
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
        stopped_at_deadline=stopped_at_deadline,
    )
    result = make_result(joined, inst, read_time)
    bound = result.lower_bound
    if result.status is Status.OPTIMAL:  # the bound rounded up reaches the cost
        bound = max(bound, result.cost)
    result = replace(
        result,
        lower_bound=bound,
        gap=gap_fraction(result.cost, bound),
        lost_workers=len(lost),
        proved_by="bound" if result.status is Status.OPTIMAL else "",
    )
    if result.interrupted:
        raise Interrupted(result)
    return result


def _lost_line(worker: int, where: tuple[str, int] | None, err: Exception) -> str:
    place = f" (pid {where[1]} on {where[0]})" if where is not None else ""
    lines = str(err).strip().splitlines()
    reason = f": {lines[0]}" if lines else ""
    return f"Worker {worker}{place} was lost: {type(err).__name__}{reason}"


def _stop_workers(
    ray: Any, running: list[Any], incumbent: Any, reports: list[engine.Report], grace: float
) -> None:
    """Asks the workers still running to stop, keeps the reports of those that end within
    `grace` seconds and cancels the others (a worker still starting would hold the call
    for as long as its process takes to start). Nothing here waits for the incumbent
    actor, whose process may still be starting too."""
    incumbent.request_stop.remote()
    done, pending = ray.wait(running, num_returns=len(running), timeout=grace)
    # Cancelled, a worker still starting never runs; one running is ended with its process.
    for ref in pending:
        ray.cancel(ref, force=True)
    for ref in done:
        try:
            reports.append(ray.get(ref))
        except ray.exceptions.RayError:
            continue


def _final_incumbent(
    ray: Any,
    incumbent: Any,
    first: Incumbent,
    reports: Sequence[engine.Report],
    timeout: float | None,
    start_wall: float,
) -> Incumbent:
    """Returns the actor's incumbent (the starting one when the actor does not answer
    within `timeout` seconds) with the covers and bounds of `reports` folded in: a
    worker's last post may reach the actor after its report reaches the driver."""
    ref = incumbent.snapshot.remote()
    answered, _ = ray.wait([ref], timeout=timeout)
    best: Incumbent = ray.get(ref) if answered else replace(first)
    for report in reports:
        if report.columns and report.cost < best.cost:
            best.cost, best.columns = report.cost, tuple(report.columns)
            best.found_at = time.time() - start_wall
        if math.isfinite(report.bound) and report.bound > best.bound:
            best.bound = report.bound
    return best


def _take_driver_cover(best: Incumbent, inst: Any, options: Options, start_wall: float) -> None:
    """Puts into `best` (which has no cover) the cover that the portfolio gives at once
    (time limit 0, one thread): the call has used its time and no worker has posted one."""
    report = engine.solve(
        {**options.environment(), "time_limit": 0.0, "verbose": 0},
        inst,
        initial_solution(inst, None),
        threads=1,
        log=None,
        search=options.text("search"),
    )
    if report.columns:
        best.cost, best.columns, best.worker = report.cost, tuple(report.columns), -1
        best.found_at = time.time() - start_wall
        best.bound = max(best.bound, report.bound)


def _follow(
    ray: Any,
    refs: list[Any],
    incumbent: Any,
    verbose: int,
    progress: Callable[[Incumbent], object] | None,
    lost: list[int],
    reports: list[engine.Report],
    deadline: float | None = None,
) -> list[Any]:
    """Waits for every worker, or until `deadline` (wall-clock time) and the grace have
    passed, printing each new best cover and lost worker when asked and passing each
    changed incumbent to `progress`; returns the workers still running then.

    Adds the reports of the workers that end to `reports` and the workers that die to
    `lost`; an error raised by a worker's own code ends the solve.
    """
    seen_version = 0
    seen_best = (math.inf, -math.inf)
    asked: list[Any] = []  # the pending snapshot of the incumbent
    remaining = list(refs)
    while remaining:
        timeout = POLL_SECONDS
        if deadline is not None:
            left = deadline + DEADLINE_GRACE - time.time()
            if left <= 0.0:
                return remaining
            timeout = min(timeout, left)
        done, remaining = ray.wait(remaining, num_returns=len(remaining), timeout=timeout)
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
        # The actor's process may still be starting: ask, and read the answer once it came.
        if not asked:
            asked.append(incumbent.snapshot.remote())
        if not ray.wait(asked, timeout=0)[0]:
            continue
        best = ray.get(asked.pop())
        if best.version == seen_version:
            continue
        seen_version = best.version
        if verbose > 0 and math.isfinite(best.cost) and (best.cost, best.bound) != seen_best:
            seen_best = (best.cost, best.bound)
            cost = format_cost(best.cost)
            print(
                f"Best cost {cost} (worker {best.worker}, {best.found_at:.2f}s), "
                f"bound {format_bound(best.bound, cost)}, runs {best.runs}",
                file=sys.stderr,
                flush=True,
            )
        if progress is not None:
            progress(best)
    return []
