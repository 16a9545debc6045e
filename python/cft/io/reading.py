"""Reading an instance file: by its format's reader, or by the one reader that takes it whole."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

from .formats import FormatError, Parsed, ReadError, format_from_name, normalize_format, read_text
from .mps import read_mps
from .text_formats import read_cvrp, read_rail, read_scp

READERS: dict[str, Callable[[str, Path], Parsed]] = {
    "RAIL": read_rail,
    "SCP": read_scp,
    "CVRP": read_cvrp,
    "MPS": read_mps,
}


def read_file(path: Path, fmt: str | None = None) -> Parsed:
    """Reads a file with the reader of `fmt`, or with the one reader that takes it whole."""
    text = read_text(path)
    if fmt is not None:
        return READERS[normalize_format(fmt)](text, path)
    taken: dict[str, Parsed] = {}
    refused: dict[str, ReadError] = {}
    for name, reader in READERS.items():
        try:
            taken[name] = reader(text, path)
        except ReadError as err:
            refused[name] = err
    hint = format_from_name(path)
    if len(taken) == 1:
        return next(iter(taken.values()))
    if hint in taken:
        return taken[hint]
    if taken:
        told = " and ".join(f.lower() for f in taken)
        msg = f"{path} reads as {told} alike; pass --format (format= in Python)"
        raise FormatError(msg)
    # No reader takes it: report the hinted reader, else the one that read furthest.
    name = hint if hint is not None else max(refused, key=lambda k: refused[k].line or 0)
    refusal = refused[name]
    raise ReadError(path, refusal.line, f"{refusal.reason} (read as {name.lower()})")
