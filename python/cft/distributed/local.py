"""The local runner of a batch: one process per instance, at most `jobs` at once."""

from __future__ import annotations

import multiprocessing
import signal
import sys
from collections.abc import Callable, Generator, Mapping, Sequence
from multiprocessing.connection import Connection, wait
from pathlib import Path
from typing import Any

from .task import INTERRUPTED_EXIT, Record, attempt, base_record

# ---------------------------------------------------------------------------------------
# Local runner: a process per instance, at most `jobs` at once. A process of its own
# means a crash (a signal, the memory killer) is told apart and charged to its instance.


def _child(conn: Connection, path: Path, options: Mapping[str, Any]) -> None:
    try:
        conn.send(attempt(path, options))
    except KeyboardInterrupt:
        # Ctrl-C: the parent stops the batch and records nothing for this instance.
        sys.exit(INTERRUPTED_EXIT)
    finally:
        conn.close()


def _context() -> Any:
    methods = multiprocessing.get_all_start_methods()
    if "forkserver" in methods:
        ctx = multiprocessing.get_context("forkserver")
        ctx.set_forkserver_preload([__name__])
        return ctx
    return multiprocessing.get_context("spawn")


def _crash_message(exitcode: int | None) -> str:
    if exitcode == INTERRUPTED_EXIT:
        return "the solver process was stopped by Ctrl-C (SIGINT)"
    if exitcode is not None and exitcode < 0:
        try:
            name = signal.Signals(-exitcode).name
        except ValueError:
            name = f"signal {-exitcode}"
        return f"the solver process was killed by {name}"
    return f"the solver process ended with exit code {exitcode} and no result"


def run_local(
    paths: Sequence[Path],
    options: Mapping[str, Any],
    jobs: int,
    child: Callable[[Connection, Path, Mapping[str, Any]], None] = _child,
) -> Generator[Record, None, None]:
    """Yields the record of each instance as its process ends, `jobs` processes at once.

    ``child`` runs in each process and sends the record through the connection.
    """
    ctx = _context()
    pending = list(reversed(paths))
    running: dict[Connection, tuple[Any, Path]] = {}
    try:
        while pending or running:
            while pending and len(running) < jobs:
                path = pending.pop()
                receiver, sender = ctx.Pipe(duplex=False)
                proc = ctx.Process(target=child, args=(sender, path, options), daemon=True)
                proc.start()
                sender.close()
                running[receiver] = (proc, path)
            for conn in wait(list(running)):
                assert isinstance(conn, Connection)
                proc, path = running.pop(conn)
                try:
                    record: Record = conn.recv()
                except EOFError:
                    proc.join()
                    record = base_record(path, options)
                    record["error"] = _crash_message(proc.exitcode)
                conn.close()
                proc.join()
                yield record
    finally:
        for conn, (proc, _) in running.items():
            proc.terminate()
            proc.join()
            conn.close()
