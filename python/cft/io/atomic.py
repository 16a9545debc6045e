"""Writing a file whole or not at all.

The text goes to a temporary file in the same folder, which is renamed over the target
only once it is complete: an error or Ctrl-C midway removes the temporary file and
leaves whatever the target held before. A symbolic link is followed: its target is
replaced and the link stays. A FIFO or a character device (a terminal, ``/dev/null``)
is written in place, and a name of one of this process's descriptors
(``/dev/stdout``, ``/dev/stderr``, ``/dev/fd/N``) is written to that descriptor;
anything else that is not a regular file (a folder, a socket, a block device) is
refused.
"""

from __future__ import annotations

import os
import re
import secrets
import shutil
import stat
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from dataclasses import dataclass
from pathlib import Path

_DESCRIPTOR_NAMES = {"/dev/stdin": 0, "/dev/stdout": 1, "/dev/stderr": 2}
_DESCRIPTOR_PATH = re.compile(r"/(?:dev|proc/self)/fd/(\d+)")


@dataclass(frozen=True)
class Target:
    """Where the text for a path goes: ``path`` replaced whole (a regular file or none
    yet), written in place (``in_place``: a FIFO or a character device), or this
    process's descriptor ``fd``."""

    path: Path
    in_place: bool = False
    fd: int | None = None


class NotAFileError(OSError):
    """An output path that names something other than a file to write (a folder, a
    socket, a block device)."""


def _descriptor(path: Path) -> int | None:
    text = os.path.abspath(path)  # noqa: PTH100 - the name as given, links unresolved
    if text in _DESCRIPTOR_NAMES:
        return _DESCRIPTOR_NAMES[text]
    match = _DESCRIPTOR_PATH.fullmatch(text)
    return int(match.group(1)) if match else None


def output_target(path: str | Path) -> Target:
    """Returns where writing `path` goes; raises OSError (one plain line, naming `path`)
    for a folder or anything else that is neither a regular file nor one written in
    place."""
    path = Path(path)
    fd = _descriptor(path)
    if fd is not None:
        return Target(path, fd=fd)
    # A link is followed to its last target, which is what gets replaced.
    real = Path(os.path.realpath(path)) if path.is_symlink() else path
    try:
        mode = real.stat().st_mode
    except FileNotFoundError:
        return Target(real)
    if stat.S_ISREG(mode):
        return Target(real)
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode):
        return Target(real, in_place=True)
    if stat.S_ISDIR(mode):
        msg = f"{path}: it is a folder"
        raise IsADirectoryError(msg)
    msg = f"{path}: it is not a regular file, a FIFO or a character device"
    raise NotAFileError(msg)


def _copy_to_descriptor(source: Path, fd: int) -> None:
    if fd == sys.stdout.fileno():
        sys.stdout.flush()  # what was printed before comes first
    elif fd == sys.stderr.fileno():
        sys.stderr.flush()
    with source.open("rb") as src, os.fdopen(os.dup(fd), "wb") as dst:
        shutil.copyfileobj(src, dst)


@contextmanager
def replacing(path: str | Path) -> Iterator[Path]:
    """Yields a file to write for `path`: for a regular file (or none yet), a new,
    empty temporary file beside it (beside a link's target), renamed to it when the
    block ends normally and removed when the block raises (Ctrl-C included); for a FIFO
    or a character device, the path itself; for a descriptor's name, a temporary file
    copied to the descriptor when the block ends normally.

    A file that is replaced keeps its permission bits; a new one gets those that the
    process's umask gives.
    """
    path = Path(path)
    target = output_target(path)
    if target.fd is not None:
        with tempfile.TemporaryDirectory(prefix="cft-") as folder:
            tmp = Path(folder) / path.name
            tmp.touch()
            yield tmp
            _copy_to_descriptor(tmp, target.fd)
        return
    if target.in_place:
        yield target.path
        return
    path = target.path
    while True:
        tmp = path.with_name(f".{path.name}.{secrets.token_hex(4)}.tmp")
        try:
            # Created inside the try, so that Ctrl-C right after creating it removes it.
            # os.open with mode 0o666 lets the umask decide the permissions, as open() would.
            os.close(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        except FileExistsError:
            continue
        except BaseException:
            tmp.unlink(missing_ok=True)
            raise
        break
    try:
        yield tmp
        with suppress(FileNotFoundError):
            tmp.chmod(stat.S_IMODE(path.stat().st_mode))
        tmp.replace(path)
    except BaseException:
        tmp.unlink(missing_ok=True)
        raise
