"""The tool's instance files: RAIL, SCP, CVRP and MPS, plain or gzip-compressed.

The readers are native (``_engine.read_text``, one pass over the bytes; see
:mod:`cft.io.reading`); this module does what Python must: it finds and decompresses the
file, names the formats and the errors, and turns a refusal into a :class:`ReadError`
"file:line: reason". A file is read whole or
refused; the columns come as arrays (0-based rows), the costs in double precision as
written, with how the file numbers its rows, so that messages can speak its language.
The SCP reader takes a row's count and its columns on one line as well as on separate
lines. The format of a file is the one whose reader takes it; the file name only
settles a tie. A file that no reader takes is refused with the error of the format it
most likely is: the one its name suggests, else the one its first lines show, else the
one whose reader read furthest. An instance of more than 32767 rows goes to the solver's build with
32-bit row indices.
"""

from __future__ import annotations

import gzip
import mmap
import os
import stat
import sys
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

FORMATS = ("RAIL", "SCP", "CVRP", "MPS")

# The default build has 16-bit row indices and 0x7fff marks a removed row, so it takes
# at most 32767 rows; larger instances go to the build with 32-bit row indices, whose
# largest index marks a removed row.
MAX_NARROW_ROWS = 32767
MAX_ROWS = 2**31 - 1

IntArray = npt.NDArray[np.int64]
RowArray = npt.NDArray[np.int32]
FloatArray = npt.NDArray[np.float64]


class FormatError(ValueError):
    """The format of an instance file cannot be told or is not known."""


class InputError(ValueError):
    """An instance that cannot be solved as given: too many rows, a row no column covers."""


class InitialCoverError(InputError):
    """A starting solution that is no cover of its instance; ``why`` says where it fails
    (a row as the input numbers it), as ``cft check`` says it."""

    def __init__(self, why: str) -> None:
        super().__init__(f"the initial solution is no cover: {why}")
        self.why = why


class ReadError(FormatError):
    """A file that its reader refuses, with the line where reading stopped."""

    def __init__(self, path: Path, line: int | None, reason: str) -> None:
        where = f"{path}:{line}" if line is not None else str(path)
        super().__init__(f"{where}: {reason}")
        self.path, self.line, self.reason = path, line, reason


def check_row_count(nrows: int, source: str) -> None:
    """Refuses an instance with more rows than the solver can index: the one place that
    knows the limit, for files and Python inputs alike.
    """
    if nrows > MAX_ROWS:
        msg = f"{source} has {nrows} rows; the solver supports at most {MAX_ROWS} rows"
        raise InputError(msg)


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
    """Returns the format a file name hints at (.mps, rail*, scp*), or None."""
    name = _base_name(path)
    if name.endswith(".mps"):
        return "MPS"
    if name.startswith("rail"):
        return "RAIL"
    if name.startswith("scp"):
        return "SCP"
    return None


@dataclass
class Parsed:
    """A file's instance as arrays: column j covers rows idxs[begs[j]:begs[j+1]]."""

    path: Path
    format: str
    nrows: int
    begs: IntArray
    idxs: RowArray
    costs: FloatArray
    cost_lines: IntArray | None  # the line of each column's cost; None: line j + 2
    init: list[int] | None = None
    row_base: int = 0
    row_names: list[str] | None = None
    notes: list[str] = field(default_factory=list)
    # The module's Instance of these arrays, built by the reader when asked and when the
    # module takes them as they are (at most 32767 rows, every row covered, costs in
    # single precision); None otherwise.
    instance: Any = field(default=None, repr=False)
    # With that Instance: how many costs single precision changes and the first such
    # column (-1 when none), counted as the reader built it; None otherwise.
    rounded: tuple[int, int] | None = field(default=None, repr=False)

    def cost_line(self, j: int) -> int:
        """Returns the line that holds column j's cost."""
        return j + 2 if self.cost_lines is None else int(self.cost_lines[j])

    def row_label(self, row: int) -> str:
        """Returns a 0-based row as the file names it."""
        if self.row_names is not None:
            return repr(self.row_names[row])
        return str(row + self.row_base)


def sorted_unique(values: IntArray) -> IntArray:
    """Returns the distinct values in increasing order (by sorting: faster than hashing)."""
    values = np.sort(values)
    if values.size < 2:
        return values
    return values[np.concatenate(([True], values[1:] != values[:-1]))]


def check_file(path: Path, what: str) -> None:
    """Raises OSError with one plain line unless `path` is a file: a folder is named as one."""
    if path.is_dir():
        msg = f"{path} is a folder, not {what}"
        raise IsADirectoryError(msg)
    if not path.exists():
        msg = f"no such file: {path}"
        raise FileNotFoundError(msg)


# The path that names standard input, as the command line takes it, and its name in
# messages.
STDIN = Path("-")
STDIN_NAME = Path("<stdin>")
GZIP_MAGIC = b"\x1f\x8b"


def _gunzip(path: Path, data: bytes | None = None) -> bytes:
    """Decompresses a whole gzip file (or `data` read from `path`); refuses data that do
    not decompress whole with a ReadError naming `path`."""
    try:
        if data is not None:
            return gzip.decompress(data)
        with gzip.open(path, "rb") as f:
            return f.read()
    except EOFError:
        raise ReadError(path, None, "the gzip data end early (a truncated file?)") from None
    except (gzip.BadGzipFile, zlib.error) as err:
        raise ReadError(path, None, f"not readable as gzip data: {err}") from None


def read_bytes(path: Path) -> bytes | mmap.mmap:
    """Returns the bytes of a plain or gzip-compressed file: a plain file mapped rather
    than copied; a .gz file that does not decompress whole is refused with a ReadError
    naming it. ``-`` is standard input; it and other streams (a pipe, ``<(...)`` of a
    shell) are read to their end and decompressed when they hold gzip data.
    """
    if path == STDIN:
        return _stream_bytes(STDIN_NAME, sys.stdin.buffer.read())
    check_file(path, "an instance file")
    if path.name.lower().endswith(".gz"):
        return _gunzip(path)
    with path.open("rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            return _stream_bytes(path, f.read())
        if os.fstat(f.fileno()).st_size == 0:
            return b""
        # Mapped with its pages read in at once where the system can (Linux).
        flags = mmap.MAP_SHARED | getattr(mmap, "MAP_POPULATE", 0)
        return mmap.mmap(f.fileno(), 0, flags=flags, prot=mmap.PROT_READ)


def _stream_bytes(path: Path, data: bytes) -> bytes:
    return _gunzip(path, data) if data.startswith(GZIP_MAGIC) else data
