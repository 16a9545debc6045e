"""Instance file formats: inference from the name or the content, and gzip input."""

from __future__ import annotations

import contextlib
import gzip
import os
import shutil
import tempfile
from collections.abc import Iterator
from pathlib import Path

FORMATS = ("RAIL", "SCP", "CVRP", "MPS")

# How many lines of a file the content sniffers look at.
_SNIFF_LINES = 60


class FormatError(ValueError):
    """The format of an instance file cannot be told or is not known."""


def normalize_format(name: str) -> str:
    """Returns the reader name for a format given in any case ('rail' -> 'RAIL')."""
    upper = name.upper()
    if upper not in FORMATS:
        allowed = ", ".join(f.lower() for f in FORMATS)
        msg = f"unknown format {name!r}; expected one of {allowed}"
        raise FormatError(msg)
    return upper


def _base_name(path: Path) -> str:
    name = path.name.lower()
    return name[:-3] if name.endswith(".gz") else name


def format_from_name(path: Path) -> str | None:
    """Returns the format a file name tells (.mps, rail*, scp*), or None."""
    name = _base_name(path)
    if name.endswith(".mps"):
        return "MPS"
    if name.startswith("rail"):
        return "RAIL"
    if name.startswith("scp"):
        return "SCP"
    return None


def _open_text(path: Path):  # type: ignore[no-untyped-def]
    if path.name.lower().endswith(".gz"):
        return gzip.open(path, "rt", encoding="latin-1")
    return path.open(encoding="latin-1")


def _head(path: Path) -> list[list[str]]:
    lines: list[list[str]] = []
    with _open_text(path) as f:
        for _, line in zip(range(_SNIFF_LINES), f, strict=False):
            lines.append(line.split())
    return lines


def _ints(tokens: list[str]) -> list[int] | None:
    try:
        return [int(t) for t in tokens]
    except ValueError:
        return None


def _floats(tokens: list[str]) -> list[float] | None:
    try:
        return [float(t) for t in tokens]
    except ValueError:
        return None


def _looks_like_rail(m: int, n: int, body: list[list[str]]) -> bool:
    checked = 0
    for tokens in body[: max(0, n)]:
        if len(tokens) < 2 or _floats(tokens[:1]) is None:
            return False
        nums = _ints(tokens[1:])
        if nums is None or nums[0] != len(nums) - 1:
            return False
        if any(r < 1 or r > m for r in nums[1:]):
            return False
        checked += 1
    return checked > 0 or n == 0


def _looks_like_cvrp(m: int, n: int, body: list[list[str]]) -> bool:
    checked = 0
    for tokens in body[: max(0, n)]:
        if len(tokens) < 2:
            return False
        pair = _floats(tokens[:2])
        rows = _ints(tokens[2:])
        if pair is None or rows is None or pair[1] < pair[0]:
            return False
        if any(r < 0 or r >= m for r in rows):
            return False
        checked += 1
    return checked > 0 or n == 0


def _looks_like_scp(m: int, n: int, body: list[list[str]]) -> bool:
    # Costs first, spread over lines; the rest of the line of the n-th cost is ignored.
    line, costs = 0, 0
    while costs < n:
        if line == len(body):
            return True  # the sample ends inside the costs
        values = _floats(body[line])
        if values is None or not values:
            return False
        costs += len(values)
        line += 1
    # Then per row: a line holding only the count, then that many columns in 1..n.
    for _ in range(max(0, m)):
        if line == len(body):
            return True
        count = _ints(body[line])
        if count is None or len(count) != 1:
            return False
        need, line = count[0], line + 1
        while need > 0:
            if line == len(body):
                return True
            cols = _ints(body[line])
            if cols is None or not cols or any(c < 1 or c > n for c in cols):
                return False
            need -= len(cols)
            line += 1
    return True


def format_from_content(path: Path) -> str:
    """Returns the only format the first lines of the file fit, or raises FormatError."""
    head = _head(path)
    if any(tokens == ["ROWS"] for tokens in head[:11]):
        return "MPS"
    size = _ints(head[0]) if head else None
    if size is None or len(size) != 2:
        msg = (
            f"cannot tell the format of {path}: its first line is not 'rows columns'; pass --format"
        )
        raise FormatError(msg)
    m, n = size
    body = head[1:]
    fits = [
        name
        for name, test in (
            ("RAIL", _looks_like_rail),
            ("SCP", _looks_like_scp),
            ("CVRP", _looks_like_cvrp),
        )
        if test(m, n, body)
    ]
    if len(fits) != 1:
        told = " or ".join(f.lower() for f in fits) if fits else "none of rail, scp, cvrp"
        msg = f"cannot tell the format of {path} (it looks like {told}); pass --format"
        raise FormatError(msg)
    return fits[0]


def infer_format(path: Path) -> str:
    """Returns the format told by the file name, else by its content."""
    return format_from_name(path) or format_from_content(path)


@contextlib.contextmanager
def plain_file(path: Path) -> Iterator[Path]:
    """Yields a path the readers can open: the file itself, or a decompressed copy of a .gz."""
    if not path.name.lower().endswith(".gz"):
        yield path
        return
    fd, tmp = tempfile.mkstemp(prefix="cft-", suffix="-" + _base_name(path))
    try:
        with os.fdopen(fd, "wb") as out, gzip.open(path, "rb") as src:
            shutil.copyfileobj(src, out, 1 << 20)
        yield Path(tmp)
    finally:
        Path(tmp).unlink(missing_ok=True)
