"""The tool's instance files: RAIL, SCP, CVRP, MPS and LP, plain or gzip-compressed.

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

import bisect
import gzip
import io
import mmap
import os
import re
import stat
import sys
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

FORMATS = ("RAIL", "SCP", "CVRP", "MPS", "LP")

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


class SettingError(ValueError, TypeError):
    """A setting outside its range, or of the wrong type (so both excepts catch it). The
    solver's settings and the instance generator's arguments raise it."""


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
    """Returns the format a file name hints at (.mps, .lp, .cvrp, .rail, .scp, rail*,
    scp*), or None."""
    name = _base_name(path)
    for fmt in FORMATS:
        if name.endswith(f".{fmt.lower()}"):
            return fmt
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
    # What the reader took with a liberty, as "file:line: what" (an objective's constant
    # left out, continuous columns read as 0-1).
    notes: list[str] = field(default_factory=list)
    init_line: int = 0  # the line of the starting columns (CVRP), 0 when none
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


# A .gz file is decompressed in pieces of this size, each kept with its runs of blanks
# squeezed to one and its runs of EMPTY_RUN or more lines of blanks only kept as one
# line, so that the memory follows what the text holds rather than its expansion (a
# small file of blanks can expand a thousandfold). The readers part fields at any blank
# and skip lines of blanks alike, so they read the squeezed text as the text; the lines
# of their messages and of the costs are counted back to the file's.
GZIP_PIECE = 1 << 20
EMPTY_RUN = 64
_BLANKS = b" \t\v\f\r"
_BLANK_RUN = re.compile(rb"[ \t\v\f\r]{2,}")
# A line feed and the lines of blanks only after it, through the last one's line feed.
_EMPTY_LINES = re.compile(rb"\n[ \t\v\f\r\n]*\n")


class LineMap:
    """The lines of a squeezed text counted back to the file's: each run of empty lines
    kept as one shifts the lines after it."""

    def __init__(self) -> None:
        self.kept: list[int] = []  # the line kept of each run, in the squeezed text
        self.removed: list[int] = []  # the lines removed by it and every run before

    def note(self, line: int, removed: int) -> None:
        self.kept.append(line)
        self.removed.append((self.removed[-1] if self.removed else 0) + removed)

    def original(self, line: int) -> int:
        """Returns the file's line of `line` (1-based) of the squeezed text."""
        i = bisect.bisect_left(self.kept, line)
        return line + (self.removed[i - 1] if i else 0)

    def originals(self, lines: IntArray) -> IntArray:
        if not self.kept:
            return lines
        i = np.searchsorted(np.asarray(self.kept, dtype=np.int64), lines, side="left")
        shift = np.concatenate(([0], np.asarray(self.removed, dtype=np.int64)))
        return np.asarray(lines + shift[i], dtype=np.int64)


class _Squeezer:
    """Builds the squeezed text of a stream of complete lines and a last line."""

    def __init__(self) -> None:
        self.out = bytearray()
        self.lines = 0  # line feeds in out
        self.pending = 0  # empty lines read and not yet written
        self.map = LineMap()

    def _write(self, text: bytes) -> None:
        self.out += text
        self.lines += text.count(b"\n")

    def _keep_one(self, removed: int) -> None:
        self._write(b"\n")
        self.map.note(self.lines, removed)

    def _flush_empty(self) -> None:
        if self.pending >= EMPTY_RUN:
            self._keep_one(self.pending - 1)
        else:
            self._write(b"\n" * self.pending)
        self.pending = 0

    def add(self, body: bytes) -> None:
        """Takes complete lines (ending with a line feed) whose blanks are squeezed."""
        first = len(body) - len(body.lstrip(_BLANKS + b"\n"))  # the first field's byte
        if first == len(body):
            self.pending += body.count(b"\n")
            return
        start = body.rfind(b"\n", 0, first) + 1
        self.pending += body.count(b"\n", 0, start)
        self._flush_empty()
        end = body.find(b"\n", len(body.rstrip(_BLANKS + b"\n"))) + 1
        at = start
        for run in _EMPTY_LINES.finditer(body, start, end):
            feeds = run.group().count(b"\n")
            if feeds - 1 >= EMPTY_RUN:
                self._write(body[at : run.start() + 1])
                self._keep_one(feeds - 2)
                at = run.end()
        self._write(body[at:end])
        self.pending = body.count(b"\n", end)

    def finish(self, last: bytes) -> bytearray:
        self._flush_empty()
        self.out += last
        return self.out


def _read_gzip(source: Path | io.BytesIO) -> tuple[bytearray, LineMap]:
    squeezer = _Squeezer()
    carry = b""
    with gzip.open(source, "rb") as f:
        while piece := f.read(GZIP_PIECE):
            text = _BLANK_RUN.sub(b" ", carry + piece)
            cut = text.rfind(b"\n") + 1
            if cut:
                squeezer.add(text[:cut])
            carry = text[cut:]
    return squeezer.finish(carry), squeezer.map


def read_bytes(path: Path) -> tuple[bytes | bytearray | mmap.mmap, LineMap]:
    """Returns the bytes of a plain or gzip-compressed file and how their lines count
    back to the file's: a plain file mapped rather than copied, as it is; a .gz file
    squeezed as it is decompressed (see GZIP_PIECE). A .gz file that does not decompress
    whole is refused with a ReadError naming it.
    ``-`` is standard input; it and other streams (a pipe, ``<(...)`` of a shell) are read
    to their end and decompressed when they hold gzip data.
    """
    if path == STDIN:
        return _stream_bytes(STDIN_NAME, sys.stdin.buffer.read())
    check_file(path, "an instance file")
    if path.name.lower().endswith(".gz"):
        return _gunzip(path, path)
    with path.open("rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            return _stream_bytes(path, f.read())
        if os.fstat(f.fileno()).st_size == 0:
            return b"", LineMap()
        # Mapped with its pages read in at once where the system can (Linux).
        flags = mmap.MAP_SHARED | getattr(mmap, "MAP_POPULATE", 0)
        return mmap.mmap(f.fileno(), 0, flags=flags, prot=mmap.PROT_READ), LineMap()


def _gunzip(path: Path, source: Path | io.BytesIO) -> tuple[bytearray, LineMap]:
    """Decompresses `source` (the file `path`, or data read from it) as _read_gzip does;
    refuses data that do not decompress whole with a ReadError naming `path`."""
    try:
        return _read_gzip(source)
    except EOFError:
        raise ReadError(path, None, "the gzip data end early (a truncated file?)") from None
    except (gzip.BadGzipFile, zlib.error) as err:
        raise ReadError(path, None, f"not readable as gzip data: {err}") from None


def _stream_bytes(path: Path, data: bytes) -> tuple[bytes | bytearray, LineMap]:
    if data.startswith(GZIP_MAGIC):
        return _gunzip(path, io.BytesIO(data))
    return data, LineMap()
