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
from .cluster import connect_ray, node_cpus
from .incumbent import Incumbent, IncumbentStore
from .ray_worker import POLL_SECONDS, WorkerPlan, _worker_task, source_of

WORKER_LOST = "worker lost"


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
            cost = format_cost(best.cost)
            print(
                f"Best cost {cost} (worker {best.worker}, {best.found_at:.2f}s), "
                f"bound {format_bound(best.bound, cost)}, runs {best.runs}",
                file=sys.stderr,
                flush=True,
            )
        if progress is not None:
            progress(best)
