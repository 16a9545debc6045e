"""``cft bench``: this solver next to the MIP solvers HiGHS, SCIP and CBC, on your instances.

Every (instance, solver, repeat) run is one child process, run one after another, never
two at once. A child is the only place where the peak resident memory of one run can be
read (``ru_maxrss`` of a process only grows), where a peer's banner and log cannot mix
with ours, and which can be killed, with the CBC binary it started, when a run overruns
its budget badly. Its clock starts before the instance is read, so every solver's wall
time covers reading the instance, building the model and solving; the peers get what is
left of the budget as their own time limit, and the time past the budget is reported as
overshoot.

Each cover that a run returns is checked by :mod:`cft.io.check` against the instance
before its value enters any table: a wrong cover is reported as ``WRONG`` and makes
:func:`run` report failure.

Results are appended to ``results.jsonl`` in the output folder, one line per run, so an
interrupted benchmark resumes where it stopped; ``table.md``, ``profile.png`` and
``gaps.png`` are written from all the runs of the current settings.
"""

from .common import (
    CFT_SEARCH,
    GAPS_PNG,
    LABELS,
    PROFILE_PNG,
    RESULTS,
    SOLVERS,
    TABLE,
    BenchError,
    Report,
    family,
    read_bks,
    record_path,
)
from .report import markdown, plot, summarize, time_to_target, write_report
from .runner import run

__all__ = [
    "CFT_SEARCH",
    "GAPS_PNG",
    "LABELS",
    "PROFILE_PNG",
    "RESULTS",
    "SOLVERS",
    "TABLE",
    "BenchError",
    "Report",
    "family",
    "markdown",
    "plot",
    "read_bks",
    "record_path",
    "run",
    "summarize",
    "time_to_target",
    "write_report",
]
