"""The state of a running solve on a text stream (the command line's standard error).

On a terminal one status line is redrawn in place (elapsed and remaining time, best
cost, bound, gap, runs); elsewhere a plain line is written whenever the best cost or
the bound changes. The search's own progress lines are written above the status line.
"""

from __future__ import annotations

import math
from typing import TextIO

from .._engine import Progress
from ..io.solution_file import format_bound, format_cost

# ANSI: carriage return, then erase to the end of the line.
_CLEAR = "\r\x1b[K"


def gap_fraction(cost: float, bound: float) -> float:
    """Returns (cost - bound) / cost, at least 0; 0 when the cost is 0."""
    if cost == 0.0:
        return 0.0
    if not math.isfinite(cost):
        return 1.0
    return max(0.0, (cost - bound) / cost)


# Shown for a bound or gap that no run has given yet.
NONE_YET = "\u2013"


def describe(p: Progress) -> str:
    """Returns one status line for the state `p`: the best cover and the best bound of
    all runs so far (a refinement pass's own lines show that pass's bound)."""
    clock = f"{p.elapsed:6.1f}s"
    if math.isfinite(p.time_limit):
        clock += f" ({max(0.0, p.time_limit - p.elapsed):.1f}s left)"
    # Costs are never negative, so every solve starts from the bound 0: a positive
    # bound is the first that a run has proved.
    has_bound = p.bound > 0.0
    if not p.has_cover:
        bound = format_bound(p.bound) if has_bound else NONE_YET
        return f"{clock}  no cover yet  best bound {bound}  runs {p.runs}"
    cost = format_cost(p.cost)
    bound = format_bound(p.bound, cost) if has_bound else NONE_YET
    if has_bound or p.cost == 0.0:
        gap = f"{gap_fraction(p.cost, p.bound) * 100.0:.2f}%"
    else:
        gap = NONE_YET
    return f"{clock}  best {cost}  best bound {bound}  gap {gap}  runs {p.runs}"


class StatusLine:
    """Writes the state of one solve to `stream`; `live` redraws one line in place
    (default: when the stream is a terminal)."""

    def __init__(self, stream: TextIO, *, live: bool | None = None) -> None:
        self.stream = stream
        self.live = stream.isatty() if live is None else live
        self._shown = ""
        self._last: tuple[bool, float, float] | None = None

    def progress(self, p: Progress) -> None:
        """Shows the state `p` (the solve calls this at every tick)."""
        text = describe(p)
        if self.live:
            self._shown = text
            self._write(_CLEAR + text)
            return
        key = (p.has_cover, p.cost, round(p.bound, 2))
        if key != self._last:
            self._last = key
            self._write(text + "\n")

    def log(self, line: str) -> None:
        """Writes one of the search's progress lines (without its newline) above the
        status line."""
        if self.live and self._shown:
            self._write(_CLEAR + line + "\n" + self._shown)
        else:
            self._write(line + "\n")

    def finish(self, text: str) -> None:
        """Replaces the status line by the closing line `text`."""
        self._write((_CLEAR if self.live and self._shown else "") + text + "\n")
        self._shown = ""

    def _write(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except (BrokenPipeError, ValueError):  # a closed stream must not end the solve
            pass
