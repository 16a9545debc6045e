"""Solution files: the cost, then the 0-based column indices, on one line as written
(a reader takes them on any number of lines, and gzip-compressed).

This is the format the solver reads as an initial solution, so a written solution
can be fed back with ``--initsol``. Costs are single precision: the writer prints the
shortest decimal that reads back to the same value without exceeding the largest
float, and the reader rounds values just above it (up to 3.40282357e38) to it.
"""

from __future__ import annotations

import gzip
import math
import os
import struct
import tempfile
import zlib
from collections.abc import Sequence
from dataclasses import dataclass
from decimal import ROUND_FLOOR, Context, Decimal
from pathlib import Path

from .atomic import output_target, replacing
from .formats import ReadError, check_file

_GZIP_MAGIC = b"\x1f\x8b"
# The largest single-precision value, exactly.
_FLT_MAX = Decimal(struct.unpack("f", struct.pack("I", 0x7F7FFFFF))[0])


@dataclass(frozen=True)
class SolutionFile:
    """The contents of a solution file."""

    cost: float
    columns: tuple[int, ...]


def _single(value: float) -> bytes:
    try:
        return struct.pack("f", value)
    except OverflowError:
        return b""


def format_cost(cost: float) -> str:
    """Returns the shortest decimal that a single-precision reader reads back as `cost`
    and whose magnitude does not exceed the largest float.
    """
    value = float(cost)
    if value.is_integer() and abs(value) < 2**53:
        return str(int(value))
    packed = _single(value)
    for digits in range(6, 18):
        text = f"{value:.{digits}g}"
        if _single(float(text)) == packed and abs(Decimal(text)) <= _FLT_MAX:
            return _positional(text)
    return repr(value)


def format_bound(bound: float, ceiling: str | None = None) -> str:
    """Returns a lower bound as the shortest decimal that a single-precision reader reads
    back as the bound's single-precision value (a double reader beyond single precision),
    rounded down where as many digits allow it, else to nearest; and never above the
    decimal `ceiling` (the cost shown beside it), so that the bound shown never exceeds
    the cost shown.
    """
    value = float(bound)
    if not math.isfinite(value):
        return f"{value:g}"
    packed = _single(value)
    if packed and abs(Decimal(value)) <= _FLT_MAX:
        value = struct.unpack("f", packed)[0]  # the value a single-precision reader holds

        def same(text: str) -> bool:
            return _single(float(text)) == packed
    else:

        def same(text: str) -> bool:
            return float(text) == value

    exact = Decimal(value)
    text = repr(value)
    for digits in range(1, 18):
        floor = Context(prec=digits, rounding=ROUND_FLOOR).plus(exact)
        candidates = (f"{float(floor):.{digits}g}", f"{value:.{digits}g}")
        found = next((t for t in candidates if same(t)), None)
        if found is not None:
            text = found
            break
    text = _positional(text)
    if ceiling is not None and Decimal(text) > Decimal(ceiling):
        return ceiling
    return text


def _positional(text: str) -> str:
    """Returns a decimal without an exponent ("2.6e+02" as "260") unless its magnitude
    asks for one (at least 1e16, or below 1e-4 but not 0)."""
    number = Decimal(text)
    if number != 0 and not Decimal("1e-4") <= abs(number) < Decimal("1e16"):
        return text
    return format(number, "f")


def write_solution(path: Path, cost: float, columns: Sequence[int]) -> None:
    """Writes `cost` and `columns` on one line, replacing the file only once it is whole."""
    text = " ".join([format_cost(cost), *(str(j) for j in columns)]) + "\n"
    with replacing(path) as tmp:
        tmp.write_text(text, encoding="ascii")


def check_writable(path: Path, what: str = "the solution") -> None:
    """Raises OSError with one plain line unless `path` can be written: checked before
    a long search or draw. `what` names the contents in the message. A link is judged by
    its target; a FIFO, a character device or a descriptor's name (``/dev/stdout``) is
    written in place; anything else but a regular file is refused."""
    try:
        target = output_target(path)
    except OSError as err:
        msg = f"cannot write {what} to {err}"
        raise type(err)(msg) from None
    if target.fd is not None:
        return
    if target.in_place:
        if not os.access(target.path, os.W_OK):
            msg = f"cannot write {what} to {path}: permission denied"
            raise PermissionError(msg)
        return
    parent = target.path.parent
    if not parent.is_dir():
        msg = f"cannot write {what} to {path}: no folder {parent}"
        raise FileNotFoundError(msg)
    try:
        fd, tmp = tempfile.mkstemp(dir=parent, prefix=f".{target.path.name}.", suffix=".tmp")
    except OSError as err:
        msg = f"cannot write {what} to {path}: {err.strerror}"
        raise PermissionError(msg) from None
    os.close(fd)
    Path(tmp).unlink()
    if target.path.exists() and not os.access(target.path, os.W_OK):
        msg = f"cannot write {what} to {path}: permission denied"
        raise PermissionError(msg)


def check_not_input(
    output: Path, inputs: dict[str, Path | None], what: str = "the solution"
) -> None:
    """Raises OSError with one plain line when `output` is the same file (through links
    too) as one of `inputs`, each named by what it is: writing it would lose the input."""
    try:
        out = output.stat()
    except OSError:
        return  # no file yet: nothing to lose
    for name, path in inputs.items():
        if path is None:
            continue
        try:
            same = os.path.samestat(out, path.stat())
        except OSError:
            continue
        if same:
            msg = f"cannot write {what} to {output}: it is {name} {path}"
            raise FileExistsError(msg)


def read_solution(path: Path) -> SolutionFile:
    """Reads a solution file, plain or gzip-compressed (told by its first bytes): the
    cost, then the column indices, separated by any white space, line breaks included.
    Raises ReadError (a ValueError) naming the line of a malformed token. The cost may be
    any number, NaN included: judging it is the checker's work.
    """
    check_file(path, "a solution file")
    with path.open("rb") as raw:
        compressed = raw.read(2) == _GZIP_MAGIC
    try:
        if compressed:
            with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
                text = f.read()
        else:
            text = path.read_text(encoding="utf-8", errors="replace")
    except (OSError, EOFError, zlib.error) as err:
        raise ReadError(path, None, f"not a readable gzip file ({err})") from None
    tokens = [(n, t) for n, line in enumerate(text.splitlines(), 1) for t in line.split()]
    if not tokens:
        raise ReadError(path, 1, "the file is empty, expected a cost and column indices")
    line, first = tokens[0]
    try:
        cost = float(first)
    except ValueError:
        raise ReadError(path, line, f"the cost {first!r} is not a number") from None
    columns = []
    for line, token in tokens[1:]:
        try:
            columns.append(int(token))
        except ValueError:
            msg = f"the column index {token!r} is not an integer"
            raise ReadError(path, line, msg) from None
    return SolutionFile(cost, tuple(columns))
