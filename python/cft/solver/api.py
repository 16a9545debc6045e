"""The Pythonic face of the solver: ``solve``, from any input to a ``Result``.

These functions turn any accepted input into the module's records, check the settings
against one table, call the search through :mod:`cft.engine` (the portfolio of
``cft._engine``) and turn what it returns into plain Python values. The one engine solves
both row widths: instances of more than 32767 rows as 32-bit ``WideInstance`` records
(see ``cft.engine``).

Ctrl-C during :func:`solve` stops the search and raises :class:`Interrupted`, a
``KeyboardInterrupt`` that carries the best solution found so far as ``.result``: a
loop of calls stops as Python code does, and no solution is lost. A :class:`SolveControl`
stops one solve from any thread (or from its callbacks), which then returns its best
result with status "interrupted"; a callback that raises stops the solve too, and its
exception carries the best result as ``.result``.
"""

from __future__ import annotations

import math
import sys
import time
import warnings
from collections.abc import Callable
from pathlib import Path

from .. import _engine, engine
from ..engine import Cover
from ..io import solution_file
from ..io.formats import Parsed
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

SolveControl = _engine.SolveControl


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
    progress: Callable[[_engine.Progress], object] | None = None,
    started: float | None = None,
    search: str = "both",
    prove: bool = True,
    control: SolveControl | None = None,
    on_cover: Callable[[Cover], object] | None = None,
    gap: float | None = None,
    target: float | None = None,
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

    Steering: ``control``, a :class:`SolveControl`, stops this solve from any thread (or
    from a callback) with ``control.request_stop()``; the call then returns the best result
    found so far with status "interrupted" (a control serves one solve: a request made
    before the call stops it as it starts). ``on_cover`` is called on the calling thread
    with a :class:`Cover` for each better cover (its cost, sorted columns, time and which
    worker found it: ``method`` "lagrangian", "local search" or "mip", and ``worker``),
    within a tick (0.1 s) of its finding and oldest first; the last call has the result's
    cover, unless the starting cover (never a call) stays the best. ``gap`` ends the solve
    with status "gap reached" once ``(cost - lower_bound) / cost`` is at most it (a relative
    gap, as ``mip_rel_gap`` in HiGHS, the bound rounded up for whole-number costs) and
    ``target`` with status "target reached" once a cover costs at most it (within a relative
    1e-6, the precision of the costs); a proof of optimality that comes with either is
    status "optimal". Both are checked by the engine whenever the cover or the bound
    improves, with any number of threads and with the MIP worker; None: no such rule. A
    callback (``on_cover``, ``progress``, ``log``) that raises stops the solve; its
    exception is raised from this call once the workers have ended, carrying the best result
    so far as ``.result`` (and a note that says so). To stop from a callback without an
    error, call ``control.request_stop()`` there.

    The result's ``trace`` holds a point at every better cover and bound (see
    :class:`Result`); :func:`cft.plot` draws it.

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
        gap=gap,
        target=target,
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
        control=control,
        on_cover=on_cover,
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
    progress: Callable[[_engine.Progress], object] | None = None,
    started: float | None = None,
    control: SolveControl | None = None,
    on_cover: Callable[[Cover], object] | None = None,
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
    gap, target = options.number("gap"), options.number("target")
    try:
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
            cover=on_cover,
            control=control,
            gap=gap if math.isfinite(gap) else None,
            target=target if math.isfinite(target) else None,
        )
    except BaseException as err:
        report = getattr(err, "report", None)
        if isinstance(report, engine.Report):  # a callback raised: its result is kept
            result = make_result(report, inst, read_time)
            err.result = result  # type: ignore[attr-defined]
            err.add_note(
                f"cft.solve stopped at this exception from a callback; the best result "
                f"(cost {result.cost:g}, status '{result.status}') is its .result"
            )
        raise
    if rep.mip_error:
        warnings.warn(
            f"the MIP solver ({options.text('mip_solver')}) failed: {rep.mip_error}; "
            "the search had the whole time",
            RuntimeWarning,
            stacklevel=stacklevel,
        )
    result = make_result(rep, inst, read_time)
    if result.interrupted and not (control is not None and control.stop_requested):
        raise Interrupted(result)  # Ctrl-C
    return result


def write_solution(path: str | Path, result: Result) -> None:
    """Writes the cover of `result` to `path` as ``cft solve --output`` does: one line with
    the cost, then the 0-based columns, the format that ``cft check`` and ``--initsol``
    read. The file is replaced only once it is whole. Raises ValueError for a result
    without a cover."""
    if not math.isfinite(result.cost):
        msg = "the result has no cover to write"
        raise ValueError(msg)
    solution_file.write_solution(Path(path), result.cost, result.columns)
