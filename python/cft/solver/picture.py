"""A solve's history as a file and as a picture: :func:`write_trace` writes
:attr:`Result.trace` as CSV, :func:`plot` draws the best cost and the bound over time
(matplotlib, an optional dependency, is imported only here and only when drawing).
"""

from __future__ import annotations

import csv
import io
import math
from collections.abc import Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any

from ..engine import TracePoint
from ..io.atomic import replacing
from .result import Result

if TYPE_CHECKING:
    from matplotlib.axes import Axes

# The columns of a trace file, in order.
TRACE_COLUMNS = ("time", "cost", "bound", "improved", "method", "worker")

# How each search's better covers are marked: marker and colour (colour-blind safe).
_MARKS = {
    "initial": ("s", "#555555"),
    "lagrangian": ("o", "#0072B2"),
    "local search": ("^", "#009E73"),
    "mip": ("D", "#CC79A7"),
}
_COST_COLOUR = "#D55E00"
_BOUND_COLOUR = "#0072B2"


def trace_text(trace: Sequence[TracePoint]) -> str:
    """Returns `trace` as CSV with a header of :data:`TRACE_COLUMNS`; a cost before the
    first cover is an empty field."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(TRACE_COLUMNS)
    for t in trace:
        cost = repr(t.cost) if math.isfinite(t.cost) else ""
        writer.writerow([repr(t.time), cost, repr(t.bound), t.improved, t.method, t.worker])
    return out.getvalue()


def write_trace(path: str | Path, result: Result) -> None:
    """Writes the trace of `result` to `path` as CSV (see :func:`trace_text`), replacing
    the file only once it is whole."""
    text = trace_text(result.trace)
    with replacing(path) as tmp:
        tmp.write_text(text, encoding="utf-8")


def need_matplotlib() -> None:
    """Raises ImportError with the way to install it when matplotlib is missing."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        msg = "drawing a solve needs matplotlib: pip install matplotlib (the plot extra)"
        raise ImportError(msg) from None


def _steps(
    times: list[float], values: list[float], end: float, last: float
) -> tuple[list[float], list[float]]:
    # A step curve that holds each value until the next and the last one until `end`.
    if not times:
        return [], []
    return [*times, max(end, times[-1])], [*values, last]


def plot(
    result: Result,
    path: str | Path | None = None,
    *,
    name: str | None = None,
    ax: Axes | None = None,
) -> Axes:
    """Draws the best cost and the bound of `result` over time (a log time axis) from its
    trace, marking each better cover by the search that found it, and returns the Axes.

    `name` (an instance's name) heads the title, which states the cost, bound, gap and
    status. With `path` the figure is saved there (its format from the suffix: .png,
    .svg, .pdf) and closed; without it, a new figure comes from pyplot, to be shown or
    saved by the caller. `ax` draws into an Axes of the caller's instead. Raises
    ImportError when matplotlib is missing and ValueError for a result without a trace
    (a solve on Ray keeps none).
    """
    need_matplotlib()
    if not result.trace:
        msg = "the result has no trace to draw (a solve on Ray keeps none)"
        raise ValueError(msg)
    if ax is None:
        if path is not None:  # no window system needed to save
            from matplotlib.figure import Figure

            ax = Figure(figsize=(7.0, 4.2), layout="constrained").add_subplot()
        else:
            import matplotlib.pyplot as plt

            ax = plt.figure(figsize=(7.0, 4.2), layout="constrained").add_subplot()
    _draw(ax, result, name)
    if path is not None:
        figure: Any = ax.figure
        suffix = Path(path).suffix.lstrip(".").lower() or "png"
        with replacing(path) as tmp:
            figure.savefig(tmp, format=suffix, dpi=150)
    return ax


def _plain_time_ticks(ax: Axes) -> None:
    """Labels the log time axis in plain numbers (0.3, 2, 50): every tick over less than
    a decade, the 1-2-5 ticks over less than three, the powers of ten beyond."""
    from matplotlib.ticker import FuncFormatter, NullFormatter

    low, high = ax.get_xlim()
    ratio = high / max(low, 1e-12)

    def label(value: float, _: object) -> str:
        return f"{value:g}"

    def some(value: float, _: object) -> str:
        lead = round(value / 10 ** math.floor(math.log10(value) + 1e-9))
        return f"{value:g}" if lead in (2, 5) else ""

    ax.xaxis.set_major_formatter(FuncFormatter(label))
    if ratio < 10.0:
        ax.xaxis.set_minor_formatter(FuncFormatter(label))
    elif ratio < 1000.0:
        ax.xaxis.set_minor_formatter(FuncFormatter(some))
    else:
        ax.xaxis.set_minor_formatter(NullFormatter())


def _draw(ax: Axes, result: Result, name: str | None) -> None:
    trace = result.trace
    end = max(result.time, trace[-1].time)
    # A log axis has no 0: a point at 0 s is drawn at the first millisecond.
    first = min((t.time for t in trace if t.time > 0.0), default=1e-3)
    floor = min(first, 1e-3)

    def at(t: float) -> float:
        return max(t, floor)

    covers = [t for t in trace if math.isfinite(t.cost)]
    cost_x, cost_y = _steps(
        [at(t.time) for t in covers], [t.cost for t in covers], at(end), result.cost
    )
    bounds = [t for t in trace if t.bound > 0.0]
    bound_x, bound_y = _steps(
        [at(t.time) for t in bounds], [t.bound for t in bounds], at(end), result.lower_bound
    )
    if cost_x:
        ax.step(cost_x, cost_y, where="post", color=_COST_COLOUR, lw=1.8, label="best cost")
    if bound_x:
        ax.step(bound_x, bound_y, where="post", color=_BOUND_COLOUR, lw=1.8, label="lower bound")
    for method, (marker, colour) in _MARKS.items():
        found = [t for t in trace if t.improved == "cost" and t.method == method]
        if found:
            ax.scatter(
                [at(t.time) for t in found],
                [t.cost for t in found],
                marker=marker,
                s=22,
                color=colour,
                zorder=3,
                label=f"better cover: {method}",
            )
    ax.set_xscale("log")
    _plain_time_ticks(ax)
    ax.set_xlabel("time (s, log scale)")
    ax.set_ylabel("cost")
    ax.grid(True, which="major", alpha=0.3)
    ax.grid(True, which="minor", alpha=0.1)
    # The first bounds climb from 0: the axis shows the covers and the bounds within three
    # times the final gap below the first cover, so neither curve is squashed.
    if cost_y:
        top = max(cost_y)
        reach = top - 3.0 * max(top - result.lower_bound, 0.0)
        low = min([result.lower_bound, *cost_y, *(b for b in bound_y if b >= reach)])
        span = max(top - low, 1e-9 * max(1.0, abs(top)))
        ax.set_ylim(max(0.0, low - 0.08 * span), top + 0.08 * span)
    gap = f"{result.gap:.2%}" if math.isfinite(result.gap) else "none"
    head = f"{name}: " if name else ""
    cost = f"{result.cost:g}" if math.isfinite(result.cost) else "no cover"
    ax.set_title(
        f"{head}cost {cost}, bound {result.lower_bound:g}, gap {gap} ({result.status})",
        fontsize=11,
    )
    ax.legend(loc="best", fontsize=8, framealpha=0.85)
