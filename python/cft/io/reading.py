"""Reading an instance file: by its format's reader, or by the one reader that takes it
whole (the native readers of ``_engine.read_text``)."""

from __future__ import annotations

import mmap
from pathlib import Path

import numpy as np

from .. import _engine
from .formats import (
    STDIN,
    STDIN_NAME,
    FormatError,
    Parsed,
    ReadError,
    check_row_count,
    format_from_name,
    normalize_format,
    read_bytes,
)


def read_file(
    path: Path, fmt: str | None = None, *, build: bool = False, unit_costs: bool = False
) -> Parsed:
    """Reads a file (``-``: standard input) with the reader of `fmt`, or with the one
    reader that takes it whole (the name settles a tie). With `build`, also the module's
    Instance when it takes the arrays as they are (`unit_costs`: its costs all 1).
    """
    name = normalize_format(fmt) if fmt is not None else None
    data, lines = read_bytes(path)
    if path == STDIN:
        path = STDIN_NAME
    try:
        got = _engine.read_text(
            data,
            name,
            None if name else format_from_name(path),
            build=build,
            unit_costs=unit_costs,
        )
    except _engine.ReadFailure as err:
        kind, line, reason = err.args
        if kind == "rows":
            check_row_count(line, str(path))
        if kind == "ambiguous":
            msg = f"{path} reads as {reason} alike; pass --format (format= in Python)"
            raise FormatError(msg) from None
        raise ReadError(path, lines.original(line) if line else None, reason) from None
    finally:
        if isinstance(data, mmap.mmap):
            data.close()
    init = got["init"]
    cost_lines = got["cost_lines"]
    notes = [f"{path}:{lines.original(line)}: {text}" for line, text in got["notes"]]
    if lines.kept:  # lines of blanks were squeezed out: count the file's lines
        if cost_lines is None:
            cost_lines = np.arange(len(got["costs"]), dtype=np.int64) + 2
        cost_lines = lines.originals(cost_lines)
    return Parsed(
        path,
        got["format"],
        got["nrows"],
        got["begs"],
        got["idxs"],
        got["costs"],
        cost_lines,
        None if init is None else init.tolist(),
        got["row_base"],
        got["row_names"],
        notes,
        lines.original(got["init_line"]) if got["init_line"] else 0,
        instance=got["instance"],
        rounded=got["rounded"],
    )
