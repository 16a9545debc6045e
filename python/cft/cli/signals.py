"""Stop signals of ``cft solve``: SIGTERM and SIGHUP stop the search as Ctrl-C does (the
best cover is written and the summary printed), and the exit status tells the signal
(128 + its number). Signals that come within :data:`BURST` seconds of the last one
counted are one burst and count once: ``timeout`` and job schedulers signal the process
and then its group, which is no second Ctrl-C.

During the search, Ctrl-C is the native handler's (it counts bursts the same way);
SIGTERM and SIGHUP are turned into it. Outside the search, while reading or writing,
the first signal of a burst raises KeyboardInterrupt.
"""

from __future__ import annotations

import math
import signal
import threading
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from types import FrameType

BURST = 0.5
Handler = Callable[[int, FrameType | None], None]
STOPPING = (signal.SIGTERM, signal.SIGHUP)


class StopSignals:
    """What the stop signals of one run did: the first SIGTERM or SIGHUP counted, and
    when the last signal was counted."""

    def __init__(self) -> None:
        self.received: int | None = None
        self.last = -math.inf
        self._forwarding = False

    def status(self, default: int) -> int:
        """The exit status of a run that ends now: 128 + the SIGTERM or SIGHUP that
        stopped it, else `default`."""
        return default if self.received is None else 128 + self.received

    def stopped(self) -> None:
        """Notes that the search stopped on a signal just now: the rest of its burst,
        arriving once the native handler is gone, counts for nothing."""
        self.last = time.monotonic()

    def _in_burst(self) -> bool:
        now = time.monotonic()
        if now - self.last < BURST:
            return True
        self.last = now
        return False

    def on_stop(self, signum: int, _frame: FrameType | None) -> None:
        if self._in_burst():
            return
        if self.received is None:
            self.received = signum
        # Raised as Ctrl-C: the native handler stops a running search; outside one,
        # on_interrupt raises KeyboardInterrupt from here.
        self._forwarding = True
        try:
            signal.raise_signal(signal.SIGINT)
        finally:
            self._forwarding = False

    def on_interrupt(self, _signum: int, _frame: FrameType | None) -> None:
        if self._forwarding or not self._in_burst():
            raise KeyboardInterrupt


# The run's signals; replaced by every `handling` block.
current = StopSignals()


@contextmanager
def handling() -> Iterator[StopSignals]:
    """Handles SIGINT, SIGTERM and SIGHUP as above during the block (on the main thread;
    elsewhere signals keep their handlers) and restores the handlers after it."""
    global current
    current = StopSignals()
    if threading.current_thread() is not threading.main_thread():
        yield current
        return
    handlers: dict[signal.Signals, Handler] = {signal.SIGINT: current.on_interrupt}
    handlers.update({s: current.on_stop for s in STOPPING})
    previous = {s: signal.signal(s, h) for s, h in handlers.items()}
    try:
        yield current
    finally:
        # A run that ends within a burst waits out its rest with these handlers in place:
        # the group's copy of the signal (`timeout`, a terminal's Ctrl-C) may still be on
        # its way, and the previous handler (often the default) would end the process
        # before it exits with its status and its output flushed.
        left = current.last + BURST - time.monotonic()
        if left > 0.0:
            time.sleep(left)
        for s, h in previous.items():
            signal.signal(s, h)
