"""The local runner of a batch: one process per instance, at most `jobs` at once."""

from __future__ import annotations

import atexit
import contextlib
import multiprocessing
import os
import shutil
import signal
import sys
import threading
from collections.abc import Callable, Generator, Iterator, Mapping, Sequence
from multiprocessing.connection import Connection, wait
from pathlib import Path
from types import FrameType
from typing import Any

from .task import INTERRUPTED_EXIT, Record, attempt, base_record

# ---------------------------------------------------------------------------------------
# Local runner: a process per instance, at most `jobs` at once. A process of its own
# means a crash (a signal, the memory killer) is told apart and charged to its instance.
#
# Every solver process lives no longer than the batch: it runs in a process group of its
# own (a signal to the batch's group, such as the terminal's Ctrl-C or `timeout`'s
# second signal, reaches the batch alone, which then ends it) and watches a pipe that
# only the batch holds open; when the batch closes it or ends, killed too, the process
# ends at once. The forkserver ends with the batch by its own pipe, and removes the
# batch's temporary folder (its socket) when the batch could not.

ChildFunction = Callable[[Connection, Path, Mapping[str, Any]], None]

# Names the batch's temporary folder to the forkserver started with it.
_TEMP_FOLDER_ENV = "CFT_BATCH_TEMP_FOLDER"
# The exit status of a solver process whose batch is gone.
ORPHANED_EXIT = 137


def _child(conn: Connection, path: Path, options: Mapping[str, Any]) -> None:
    try:
        conn.send(attempt(path, options))
    except KeyboardInterrupt:
        # Ctrl-C: the parent stops the batch and records nothing for this instance.
        sys.exit(INTERRUPTED_EXIT)
    finally:
        conn.close()


def _watch(lifeline: Connection) -> None:
    # The batch never sends: the read ends when the batch closes its end or dies.
    with contextlib.suppress(EOFError, OSError):
        lifeline.recv_bytes()
    os._exit(ORPHANED_EXIT)


def _run_child(
    child: ChildFunction,
    conn: Connection,
    lifeline: Connection,
    path: Path,
    options: Mapping[str, Any],
) -> None:
    if hasattr(os, "setpgid"):
        os.setpgid(0, 0)
    threading.Thread(target=_watch, args=(lifeline,), name="cft-lifeline", daemon=True).start()
    child(conn, path, options)


def _forkserver_cleanup() -> None:
    # In the forkserver of a batch: it ends when the batch does, and a batch killed by a
    # signal it cannot handle leaves its temporary folder behind.
    # The value is "batch pid:folder", and only a child of that batch takes it; the
    # solver processes the forkserver forks do not inherit it.
    parent, _, folder = os.environ.pop(_TEMP_FOLDER_ENV, "").partition(":")
    if parent == str(os.getppid()) and Path(folder).name.startswith("pymp-"):
        atexit.register(shutil.rmtree, folder, True)


_forkserver_cleanup()


def _context() -> Any:
    methods = multiprocessing.get_all_start_methods()
    if "forkserver" not in methods:
        return multiprocessing.get_context("spawn")
    ctx = multiprocessing.get_context("forkserver")
    ctx.set_forkserver_preload([__name__])
    from multiprocessing import forkserver, util

    # The forkserver's socket lives in this process's temporary folder; the forkserver,
    # started here, learns its name from its environment.
    folder = util.get_temp_dir()
    os.environ[_TEMP_FOLDER_ENV] = f"{os.getpid()}:{folder}"
    try:
        forkserver.ensure_running()
    finally:
        os.environ.pop(_TEMP_FOLDER_ENV, None)
    return ctx


# Signals that stop a batch, held back while a process starts.
_STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def _stops_held() -> Iterator[None]:
    """Holds the stop signals during the block and hands them to their handlers after it.

    Starting a process is a talk with the forkserver; cut short by Ctrl-C, it leaves the
    forkserver with half a request, which it reports on the terminal and dies of; joining
    a process runs finalizers, which swallow an exception raised inside them. (On a
    thread other than the main one, Python delivers no signal: nothing is held.)
    """
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    held: list[tuple[int, FrameType | None]] = []

    def hold(signum: int, frame: FrameType | None) -> None:
        held.append((signum, frame))

    previous = {}
    for sig in _STOPPING:
        handler = signal.getsignal(sig)
        if handler is not None:  # None: a handler set outside Python, left as it is
            previous[sig] = signal.signal(sig, hold)
    try:
        yield
    finally:
        for sig, handler in previous.items():
            signal.signal(sig, handler)
        for signum, frame in held:
            handler = previous[signal.Signals(signum)]
            if callable(handler):
                handler(signum, frame)
            elif handler == signal.SIG_DFL:
                signal.raise_signal(signum)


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
    child: ChildFunction | None = None,
) -> Generator[Record, None, None]:
    """Yields the record of each instance as its process ends, `jobs` processes at once.

    ``child`` (default: solve the instance) runs in each process and sends the record
    through the connection. Closing the generator, or an exception in it (Ctrl-C), ends
    every process still running; a process whose batch dies ends itself.
    """
    ctx = _context()
    target = child or _child
    pending = list(reversed(paths))
    # Result connection -> (process, instance, the batch's end of its lifeline).
    running: dict[Connection, tuple[Any, Path, Connection]] = {}
    # The stop signals are held while processes start and records are read and handed
    # on, and delivered between two such steps: a Ctrl-C raised inside a finalizer of
    # multiprocessing (one runs when a process is joined) would be swallowed there and
    # the batch would go on. A held signal wakes the wait through this pipe.
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_read, False)
    os.set_blocking(wake_write, False)
    on_main = threading.current_thread() is threading.main_thread()
    previous_wake = signal.set_wakeup_fd(wake_write) if on_main else -1
    try:
        while pending or running:
            with _stops_held():
                while pending and len(running) < jobs:
                    path = pending.pop()
                    receiver, sender = ctx.Pipe(duplex=False)
                    watched, lifeline = ctx.Pipe(duplex=False)
                    proc = ctx.Process(
                        target=_run_child,
                        args=(target, sender, watched, path, options),
                        daemon=True,
                    )
                    running[receiver] = (proc, path, lifeline)
                    proc.start()
                    sender.close()
                    watched.close()
                for conn in wait([*running, wake_read]):
                    if not isinstance(conn, Connection):
                        with contextlib.suppress(BlockingIOError):
                            os.read(wake_read, 512)
                        continue
                    proc, path, lifeline = running.pop(conn)
                    try:
                        record: Record = conn.recv()
                    except EOFError:
                        proc.join()
                        record = base_record(path, options)
                        record["error"] = _crash_message(proc.exitcode)
                    conn.close()
                    lifeline.close()
                    proc.join()
                    yield record
    finally:
        if on_main:
            signal.set_wakeup_fd(previous_wake)
        os.close(wake_read)
        os.close(wake_write)
        _end(running)


def _end(running: dict[Connection, tuple[Any, Path, Connection]]) -> None:
    # Every lifeline first: each process ends itself even if this is cut short.
    for _, _, lifeline in running.values():
        lifeline.close()
    for conn, (proc, _, _) in running.items():
        if proc.pid is not None:
            proc.terminate()
            proc.join()
        conn.close()
