"""The Pythonic face of the solver: ``solve``, from any input to a ``Result``.

These functions turn any accepted input into the module's records, check the settings
against one table, call the search in one place (:func:`run_search`, the portfolio of
``cft._engine``) and turn what it returns into plain Python values. Instances of more
than 32767 rows go to the same modules built with 32-bit row indices (see ``cft.engine``).

Ctrl-C during :func:`solve` stops the search and raises :class:`Interrupted`, a
``KeyboardInterrupt`` that carries the best solution found so far as ``.result``: a
loop of calls stops as Python code does, and no solution is lost.
"""

from __future__ import annotations

import math
import re
import sys
import threading
import time
import warnings
from collections.abc import Callable
from dataclasses import replace
from pathlib import Path
from typing import Any

from .. import _bindings, _engine
from ..engine import (
    AnyInstance,
    AnySolution,
    AnySolveControl,
    AnySolveReport,
    new_control,
)
from ..engine import solve as engine_solve
from ..io.formats import (
    InputError,
    Parsed,
)
from . import prove as proof_worker
from . import settings
from .inputs import (
    CostPrecisionWarning,
    CostsLike,
    InitialCoverError,
    InitialLike,
    InstanceLike,
    check_initial_cover,
    initial_solution,
    load,
    to_instance,
    uncovered_message,
)
from .result import Interrupted, Result, make_result, proved_result
from .settings import SettingError
from .settings import check as settings_check

# The values of solve()'s search keyword, the default first.
SEARCH_MODES = ("both", "lagrangian", "local")

# The names solve() takes as keywords besides time_limit, verbose, threads and runs.
SETTINGS: tuple[str, ...] = tuple(
    s.name for s in settings.TABLE if s.in_environment and s.name not in {"time_limit", "verbose"}
)

# ---------------------------------------------------------------- settings


def make_environment(
    time_limit: float | None = None, verbose: int = 0, **values: object
) -> _bindings.Environment:
    """Returns an Environment with the given settings, each checked against the table:
    an unknown name raises TypeError, a bad value ``settings.SettingError`` (ValueError).
    """
    env = _bindings.Environment()
    if time_limit is not None:
        env.time_limit = float(settings.check("time_limit", time_limit))
    env.verbose = int(settings.check("verbose", verbose))
    for name, value in values.items():
        if name not in SETTINGS:
            allowed = ", ".join(SETTINGS)
            msg = f"unknown setting {name!r}; allowed: {allowed}"
            raise TypeError(msg)
        setattr(env, name, settings.check(name, value))
    return env


# ---------------------------------------------------------------- the search


_UNCOVERED = re.compile(r"Item (\d+) not contained in any set\.")
_PREPARE = "call prepare() after changing the columns"
_NOT_COVERED = re.compile(r"Initial solution does not cover row (\d+)\.")


def _line_by_line(log: Callable[[str], object]) -> Callable[[str], object]:
    """Returns a sink that passes `log` each line of the search's text without its
    newline; the blank lines that space out the printed progress are left out."""

    def take(text: str) -> None:
        for line in text.split("\n"):
            if line.strip():
                log(line)

    return take


def _print_line(line: str) -> None:
    # Looked up at each line, so that redirect_stdout and notebooks see the lines.
    sys.stdout.write(line)
    sys.stdout.flush()


def run_search(
    env: _bindings.Environment,
    inst: AnyInstance,
    init: AnySolution,
    *,
    threads: int = 0,
    runs: int = 0,
    elapsed: float = 0.0,
    log: Callable[[str], object] | None = None,
    progress: Callable[[_engine.Progress], object] | None = None,
    search: str = "both",
    cover: Callable[[list[int]], object] | None = None,
    control: AnySolveControl | None = None,
    tick: float = 0.1,
) -> AnySolveReport:
    """Runs the portfolio once, in the build of `inst` (``_engine_wide`` beyond 32767
    rows, with `env` copied into that build; `progress` then gets its Progress, which has
    the same fields); `elapsed` seconds of the time limit are spent already.

    An Instance whose row lists are stale (built by ``add`` without ``prepare``) is
    prepared as a copy, so the caller's Instance stays as it was. Ctrl-C stops the
    search (status "interrupted") when called from the main thread. `cover`, when given,
    is told the columns of each better cover, on the calling thread; `control` (of the
    build of `inst`) lets other code stop this search alone; `progress` is called every
    `tick` seconds.
    """
    limit = env.time_limit
    extra: dict[str, Any] = {} if cover is None else {"cover": cover}
    if control is not None:
        extra["control"] = control

    def call(ready: AnyInstance) -> AnySolveReport:
        return engine_solve(
            env,
            ready,
            init,
            threads=threads,
            seed=env.seed,
            runs=runs,
            time_limit=limit,
            elapsed=elapsed,
            log=log if log is not None else (_print_line if env.verbose > 0 else None),
            progress=progress,
            handle_sigint=threading.current_thread() is threading.main_thread(),
            search=search,
            tick=tick,
            **extra,
        )

    try:
        return call(inst)
    except RuntimeError as err:
        text = str(err)
        found = _UNCOVERED.fullmatch(text)
        if found:
            raise InputError(uncovered_message(found.group(1), "the instance")) from None
        if _PREPARE not in text:
            raise
        ready = inst.copy()
        ready.prepare()
        return call(ready)
    except ValueError as err:
        # The engine refuses a starting solution that is no cover: a fault of the input.
        text = str(err)
        if type(err) is ValueError and (row := _NOT_COVERED.fullmatch(text)):
            why = f"row {row.group(1)} is not covered by the {len(init.idxs)} columns"
            raise InitialCoverError(why) from None
        if type(err) is ValueError and text.startswith("Initial solution"):
            raise InputError("the i" + text[1:].rstrip(".")) from None
        raise


def solve(
    instance: InstanceLike,
    *,
    time_limit: float | None = None,
    verbose: int = 0,
    initial: InitialLike | None = None,
    costs: CostsLike | None = None,
    format: str | None = None,
    threads: int | None = None,
    runs: int | None = None,
    log: Callable[[str], object] | None = None,
    progress: Callable[[_engine.Progress], object] | None = None,
    started: float | None = None,
    search: str = "both",
    prove: bool = True,
    **settings: float | int,
) -> Result:
    """Solves a set-covering instance and returns the best solution found.

    ``instance`` is a file path (``format`` names its format, else the content tells),
    an ``Instance`` (prepared on a copy when needed), a sequence of ``(rows, cost)``
    pairs (one per column, rows 0-based), a SciPy sparse matrix or a dense NumPy array
    of rows x columns whose nonzero entries are the covers (``costs`` gives its column
    costs, default 1).

    The search runs on ``threads`` workers (default: one per CPU the process may use),
    each repeating it with its own random stream, derived from ``seed``, until
    ``time_limit`` (seconds, counted from this call, reading included), Ctrl-C or a
    proof of optimality; without a time limit each worker makes ``runs`` runs (default
    1).

    With ``prove`` (the default) a MIP solver (CBC from PuLP's wheel, else HiGHS; see
    ``cft.solver.prove``) works beside the search to prove the best cover optimal: with one
    thread the search runs first, while it improves, then the MIP solver gets the thread
    from its best cover; with two or more one thread is the MIP solver's (CBC's from the
    search's first stalled cover, HiGHS's from the start, taking each better cover). A
    proof ends the solve with status "optimal" and ``proved_by`` "mip". Without a time
    limit such a solve runs until the proof (or Ctrl-C), however long that takes.
    ``prove=False`` runs the search alone.

    ``search`` picks the searches: "both" (default) alternates the Lagrangian search
    with a local search on the best cover (one worker: a short local search from a
    greedy cover, then a Lagrangian run, then a local search from the best cover with
    the Lagrangian multipliers, and again; several: odd workers make the local
    searches), "lagrangian" runs the Lagrangian search alone and "local" the local
    search alone (no lower bound). Without a time limit the local search ends by its
    move counts, so one worker returns the same result for the same seed in every mode;
    one worker with seed 0, no time limit, ``search="lagrangian"`` and ``prove=False``
    returns exactly what ``cft.run`` returns.

    ``verbose`` selects the search's progress lines (0: none); they go to ``log`` (a
    callable taking each line without its newline, ready for ``logging``; blank spacer
    lines are left out) or, by default, to ``sys.stdout`` as printed text.
    ``progress`` is called about ten times a second with a ``cft._engine.Progress``
    (``cft._engine_wide.Progress``, with the same fields, beyond 32767 rows).
    ``started`` is the ``time.monotonic()`` reading at which the caller's clock started
    (default: now), for callers that read the input first. Further keywords set solver
    parameters: epsilon, heur_iters, alpha, beta, abs_subgrad_exit, rel_subgrad_exit,
    min_fixing, seed; each is checked against its range. Ctrl-C stops the search and
    raises :class:`Interrupted` carrying the best solution found so far.
    """
    start = time.monotonic() if started is None else started
    prove_on = bool(settings_check("prove", prove))
    env = make_environment(time_limit, verbose, **settings)
    if search not in SEARCH_MODES:
        msg = f"search must be one of {', '.join(SEARCH_MODES)}, got {search!r}"
        raise SettingError(msg)
    workers = 0 if threads is None else int(settings_check("threads", threads))
    repeat = 0 if runs is None else int(settings_check("runs", runs))
    parsed: Parsed | None = None  # a file's own row numbering, for messages
    if isinstance(instance, (str, Path)) and costs is None:
        loaded = load(instance, format)
        inst, file_init, note, parsed = loaded.inst, loaded.init, loaded.note, loaded.parsed
    else:
        inst, file_init, note = to_instance(instance, costs, format)
    if note:
        warnings.warn(note, CostPrecisionWarning, stacklevel=2)
    init = file_init
    if initial is not None:
        init = initial_solution(inst, initial)
        if parsed is not None:  # rows as the file numbers them; else the engine checks
            check_initial_cover(parsed, list(init.idxs))
    if log is not None:
        log = _line_by_line(log)
    read_time = time.monotonic() - start
    if prove_on and len(inst.rows) > 0 and not proof_worker.available():
        warnings.warn(proof_worker.MISSING, RuntimeWarning, stacklevel=2)
    if prove_on and len(inst.rows) > 0 and proof_worker.available():
        total = workers or _engine.default_threads()

        control = new_control(inst)

        def search_part(
            threads: int,
            watch: Callable[[Any], object] | None,
            cover: Callable[[list[int]], object] | None,
        ) -> AnySolveReport:
            return run_search(
                env,
                inst,
                init,
                threads=threads,
                runs=repeat,
                elapsed=time.monotonic() - start,
                log=log,
                progress=watch,
                search=search,
                cover=cover,
                control=control,
                tick=proof_worker.TICK,
            )

        limit = env.time_limit
        handoff = proof_worker.run_with_proof(
            inst,
            list(init.idxs),
            search_part,
            control.request_stop,
            threads=total,
            deadline=start + limit if math.isfinite(limit) else math.inf,
            progress=progress,
            bounded=search != "local",
        )
        result = proved_result(handoff, inst, read_time, start, total)
    else:
        rep = run_search(
            env,
            inst,
            init,
            threads=workers,
            runs=repeat,
            elapsed=read_time,
            log=log,
            progress=progress,
            search=search,
        )
        result = make_result(rep, inst, read_time)
        if result.status == "optimal":
            # The search proves a cover optimal when its bound, rounded up for
            # whole-number costs, reaches the cost: the optimum is then a bound too.
            result = replace(result, proved_by="bound", lower_bound=result.cost, gap=0.0)
    if result.interrupted:
        raise Interrupted(result)
    return result
