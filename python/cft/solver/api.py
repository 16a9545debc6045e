"""The Pythonic face of the solver: ``solve``, from any input to a ``Result``.

These functions turn any accepted input into the module's records, check the settings
against one table, call the search through :mod:`cft.engine` (the portfolio of
``cft._engine``) and turn what it returns into plain Python values. Instances of more
than 32767 rows go to the same modules built with 32-bit row indices (see ``cft.engine``).

Ctrl-C during :func:`solve` stops the search and raises :class:`Interrupted`, a
``KeyboardInterrupt`` that carries the best solution found so far as ``.result``: a
loop of calls stops as Python code does, and no solution is lost.
"""

from __future__ import annotations

import sys
import time
import warnings
from collections.abc import Callable
from pathlib import Path

from .. import engine
from ..io.formats import Parsed
from . import settings
from .inputs import (
    CostPrecisionWarning,
    CostsLike,
    InitialLike,
    InstanceLike,
    ModelWarning,
    check_initial_cover,
    initial_solution,
    load,
    to_instance,
)
from .result import Interrupted, Result, make_result
from .settings import Options

# The values of solve()'s search keyword, the default first.
SEARCH_MODES = settings.SEARCH_MODES


def _line_by_line(log: Callable[[str], object]) -> Callable[[str], object]:
    """Returns a sink that passes `log` each line of the search's text without its
    newline; the blank lines that space out the printed progress are left out."""

    def take(text: str) -> None:
        for line in text.split("\n"):
            if line.strip():
                log(line)

    return take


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
    progress: Callable[[engine.AnyProgress], object] | None = None,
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

    With ``prove`` (the default) a MIP solver (``mip_solver``: "highs" or "cbc", linked
    into the engine) works beside the search where a proof of optimality is in reach: the
    instance has at most two million nonzeros and the gap between the best cover and the
    bound is at most 10%. It shares the processor of one search worker in turns: it gets
    the turn once the search stands still, starting from the best cover and taking each
    better one, and gives it back once its dual bound stands still. Its covers and its
    bound join the search's; a proof ends the solve with status "optimal" and
    ``proved_by`` "mip". Without a time limit the MIP solver runs, once the search has
    ended, only while its bound moves, so such a solve always ends. A MIP solver that
    fails is a warning; the search keeps the time. ``prove=False`` runs the search alone.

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
    ``progress`` is called about ten times a second with a ``cft._engine.Progress`` (the
    best cover and bound so far, the runs done, and ``passes``: the Lagrangian runs whose
    first pass has ended).
    ``started`` is the ``time.monotonic()`` reading at which the caller's clock started
    (default: now), for callers that read the input first. Further keywords set solver
    parameters: epsilon, heur_iters, alpha, beta, abs_subgrad_exit, rel_subgrad_exit,
    min_fixing, seed; each is checked against its range. Ctrl-C stops the search and
    raises :class:`Interrupted` carrying the best solution found so far.
    """
    options = Options.of_call(
        {**settings, "verbose": verbose, "search": search, "prove": prove},
        time_limit=time_limit,
        threads=threads,
        runs=runs,
    )
    return solve_with(
        instance,
        options,
        initial=initial,
        costs=costs,
        format=format,
        log=log,
        progress=progress,
        started=started,
    )


def _outside_level() -> int:
    """Returns the stack level, for warnings.warn called here, of the first caller outside
    this package, so that a warning names the caller's line."""
    level, frame = 2, sys._getframe(2)
    while frame.f_back is not None and str(frame.f_globals.get("__name__", "")).startswith("cft."):
        level, frame = level + 1, frame.f_back
    return level


def solve_with(
    instance: InstanceLike,
    options: Options,
    *,
    initial: InitialLike | None = None,
    costs: CostsLike | None = None,
    format: str | None = None,
    log: Callable[[str], object] | None = None,
    progress: Callable[[engine.AnyProgress], object] | None = None,
    started: float | None = None,
) -> Result:
    """Solves as :func:`solve` does, with settings checked already (the command line's,
    a batch's): `options` holds every setting."""
    stacklevel = _outside_level()
    start = time.monotonic() if started is None else started
    env = options.environment()
    prove_on = bool(options["prove"])
    search = options.text("search")
    workers = options.whole("threads")
    repeat = options.whole("runs")
    parsed: Parsed | None = None  # a file's own row numbering, for messages
    if isinstance(instance, (str, Path)) and costs is None:
        loaded = load(instance, format)
        inst, file_init, note, parsed = loaded.inst, loaded.init, loaded.note, loaded.parsed
        for model_note in parsed.notes:
            warnings.warn(model_note, ModelWarning, stacklevel=stacklevel)
    else:
        inst, file_init, note = to_instance(instance, costs, format)
    if note:
        warnings.warn(note, CostPrecisionWarning, stacklevel=stacklevel)
    init = file_init
    if initial is not None:
        init = initial_solution(inst, initial)
        if parsed is not None:  # rows as the file numbers them; else the engine checks
            check_initial_cover(parsed, list(init.idxs))
    if log is not None:
        log = _line_by_line(log)
    read_time = time.monotonic() - start
    rep = engine.solve(
        env,
        inst,
        init,
        threads=workers,
        runs=repeat,
        elapsed=read_time,
        log=log,
        progress=progress,
        search=search,
        mip=options.text("mip_solver") if prove_on else "",
    )
    if rep.mip_error:
        warnings.warn(
            f"the MIP solver ({options.text('mip_solver')}) failed: {rep.mip_error}; "
            "the search had the whole time",
            RuntimeWarning,
            stacklevel=stacklevel,
        )
    result = make_result(rep, inst, read_time)
    if result.interrupted:
        raise Interrupted(result)
    return result
