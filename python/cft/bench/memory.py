"""Peak memory of a process: read from /proc, sampled while it runs."""

from __future__ import annotations

import threading
from pathlib import Path


def peak_rss_mb(pid: int | str = "self") -> float | None:
    """Peak resident memory of a process since its program started (VmHWM), in MB.

    Not ``ru_maxrss``: on Linux that keeps the peak of the process it was forked from.
    """
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    for line in status.splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return None


class PeakSampler:
    """Samples the peak memory of a child process until it ends (read from /proc)."""

    def __init__(self, pid: int) -> None:
        self.pid = pid
        self.peak: float | None = None
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._done.is_set():
            self.sample()
            self._done.wait(0.05)

    def sample(self) -> None:
        mb = peak_rss_mb(self.pid)
        if mb is not None:
            self.peak = max(self.peak or 0.0, mb)

    def stop(self) -> float | None:
        self._done.set()
        self._thread.join()
        return self.peak
