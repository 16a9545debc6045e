"""The proof worker on CBC: the binary of PuLP's wheel as a child process, from the best
cover known.
"""

from __future__ import annotations

import math
import threading
import time
from collections.abc import Sequence
from typing import Any

from .proof_common import MISSING, _Proof, cbc_binary, covers, printed_tolerance


class CbcProof(_Proof):
    """CBC on the covering model of `inst`, as a child process that a thread of ours
    watches; the same interface as :class:`MipProof`.

    CBC reads the model and the start cover from files and takes no cover while it runs
    (``offer`` only improves the start before it begins); it is killed at the deadline
    or on :meth:`cancel`, so the time limit holds to the watcher's poll (10 ms). It stays
    in this process's group, so Ctrl-C at a terminal reaches it too (CBC then stops by
    itself) and a second Ctrl-C, which ends this process, leaves no CBC running.
    """

    _thread_name = "cft-prove-cbc"

    def _prepare(self) -> None:
        exe = cbc_binary()
        if exe is None:
            raise RuntimeError(MISSING)
        self.exe = exe

    # CBC takes its start from a file before it begins, and no cover after.
    takes_covers = False

    def offer(self, columns: Sequence[int]) -> None:
        """Takes a cover cheaper than every cover known as the start while CBC has not
        begun; after, it only counts in the outcome."""
        cost = math.fsum(self.costs[j] for j in columns)
        if self._thread is None and cost < self.outcome.cost:
            self._start = tuple(columns)
        self._record(columns, time.monotonic())

    def _slack(self, dual: float) -> float:
        # CBC prints its numbers with six significant digits.
        return printed_tolerance(dual)

    def _run(self) -> None:
        import tempfile
        from pathlib import Path

        from ..bench import peers
        from ..bench.peers import write_mps

        try:
            with tempfile.TemporaryDirectory(prefix="cft-cbc-") as tmp:
                mps, sol, mst = Path(tmp, "m.mps"), Path(tmp, "m.sol"), Path(tmp, "m.mst")
                write_mps(self.inst, mps)
                cmd = [self.exe, str(mps)]
                if self._start:
                    self._record(self._start, time.monotonic())
                    chosen = set(self._start)
                    lines = ["Stopped on time - objective value 0\n"]
                    lines += [
                        f"{j:>7} x{j} {1 if j in chosen else 0:>15} {0:>23}\n"
                        for j in range(len(self.costs))
                    ]
                    mst.write_text("".join(lines))
                    cmd += ["mips", str(mst)]
                left = self.deadline - time.monotonic()
                if math.isfinite(left):
                    cmd += ["sec", f"{max(left, 0.001):.3f}"]
                cmd += ["threads", str(max(1, self._threads)), "solve", "solu", str(sol)]
                if left <= 0 or self._cancel.is_set():
                    return
                optimal = self._watch(cmd, peers)
                if sol.is_file():
                    self._read_solution(sol.read_text().splitlines(), optimal)
        except Exception as err:  # CBC failed: the search goes on without a proof
            self.outcome.error = str(err)
        finally:
            self.outcome.end_time = time.monotonic()
            self._done.set()

    def _watch(self, cmd: list[str], bench: Any) -> bool:
        import subprocess

        optimal = [False]

        def read(stream: Any) -> None:
            for line in stream:
                m = (
                    bench.CBC_BEST_POSSIBLE.search(line)
                    or bench.CBC_LOWER_BOUND.search(line)
                    or bench.CBC_ROOT_LP.search(line)
                )
                if m:
                    with self._lock:
                        value = float(m.group(1))
                        self.outcome.dual_bound = max(self.outcome.dual_bound, value)
                elif bench.CBC_OPTIMAL.search(line):
                    optimal[0] = True

        killed = False
        with subprocess.Popen(
            cmd,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        ) as proc:
            reader = threading.Thread(target=read, args=(proc.stdout,), daemon=True)
            reader.start()
            while proc.poll() is None:
                if self._cancel.is_set() or time.monotonic() >= self.deadline:
                    proc.kill()
                    killed = True
                    break
                time.sleep(0.01)
            proc.wait()
            reader.join()
        return optimal[0] and not killed

    def _read_solution(self, lines: list[str], optimal: bool) -> None:
        if not lines or not optimal:
            return
        columns = []
        for line in lines[1:]:
            parts = line.replace("**", " ").split()
            if len(parts) >= 3 and parts[1].startswith("x") and float(parts[2]) > 0.5:
                columns.append(int(parts[1][1:]))
        if not covers(self.inst, columns):
            return
        self._record(columns, time.monotonic())
        objective = float(lines[0].rsplit(None, 1)[-1])
        with self._lock:
            out = self.outcome
            out.proved = abs(objective - out.cost) <= printed_tolerance(out.cost)
            if out.proved:
                out.dual_bound = max(out.dual_bound, objective)
