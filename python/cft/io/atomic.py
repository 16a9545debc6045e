"""Writing a file whole or not at all.

The text goes to a temporary file in the same folder, which is renamed over the target
only once it is complete: an error or Ctrl-C midway removes the temporary file and
leaves whatever the target held before.
"""

from __future__ import annotations

import os
import secrets
import stat
from collections.abc import Iterator
from contextlib import contextmanager, suppress
from pathlib import Path


@contextmanager
def replacing(path: Path) -> Iterator[Path]:
    """Yields a new, empty temporary file beside `path` to write; renames it to `path`
    when the block ends normally and removes it when the block raises (Ctrl-C included).

    A file that is replaced keeps its permission bits; a new one gets those that the
    process's umask gives.
    """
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
