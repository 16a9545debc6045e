"""The proof worker: a MIP solver on the whole covering model, beside the search.

The heuristic finds good covers fast but can prove a cost optimal only when its
Lagrangian bound reaches it. A MIP solver closes the rest of the gap by branch and
bound. Two workers share one interface: :class:`CbcProof` runs CBC (the binary of
PuLP's wheel) as a child process from the best cover known, killed at the deadline;
:class:`MipProof` runs HiGHS (``highspy``, in-process: its ``run`` releases the
interpreter lock) in a thread, and is told of better covers while it runs (HiGHS's
user-solution callback); it stops at the deadline through its own time limit and its
interrupt callbacks. CBC is the default (``BACKEND``): on the classic instances it
proves several times faster than HiGHS (see the README's Proofs section).

A proof counts only when the MIP solver reports the model optimal, the cover it returns
covers every row by our own check, and its objective matches the cover's cost; its dual
bound is a valid lower bound only then or when it is lowered by the solver's slack (its
gap tolerance, or the rounding of its printed numbers: see :meth:`_Proof.bound`).
"""

from __future__ import annotations

import math
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Protocol, Union

from ..engine import AnyInstance
from .proof_cbc import CbcProof
from .proof_common import (
    ABS_GAP,
    MISSING,
    Outcome,
    available,
    cbc_binary,
    covers,
    highspy,
    integral_costs,
    new_highs,
    printed_tolerance,
)
from .proof_highs import MipProof

STALL_SHARE = 1.0
STALL_MIN = 0.1
# Seconds between two looks of the search's calling thread at the proof worker (and at
# the stall); the caller's progress callable is still called every PROGRESS_SECONDS.
TICK = 0.02
PROGRESS_SECONDS = 0.1


class Search(Protocol):
    """Runs the portfolio on `threads` workers with a progress callable called every
    TICK seconds and a callable told each better cover; `stop` ends it early, keeping
    its report."""

    def __call__(
        self,
        threads: int,
        progress: Callable[[Any], object] | None,
        cover: Callable[[list[int]], object] | None,
        /,
    ) -> Any: ...


def _every(seconds: float, call: Callable[[Any], object] | None) -> Callable[[Any], None]:
    """Returns a callable that passes its argument on to `call` at most every `seconds`."""
    last = [-math.inf]

    def forward(p: Any) -> None:
        now = time.monotonic()
        if call is not None and now - last[0] >= seconds:
            last[0] = now
            call(p)

    return forward


@dataclass
class Handoff:
    """What the proof worker adds to the portfolio's report."""

    report: Any
    proof: AnyProof | None
    # The part that ended the search early, if any: "mip" (the MIP solver proved
    # optimality) or "stall" (one thread: the search stopped improving and the MIP solver
    # took over).
    stopped_for: str = ""
    # Ctrl-C came while only the MIP solver ran.
    interrupted: bool = False


class _Stall:
    """Tells when the search's best cover has not improved for long enough to hand over:
    older than STALL_SHARE times the time it took to find it, and STALL_MIN seconds."""

    def __init__(self) -> None:
        self.began = time.monotonic()
        self.cost = math.inf
        self.at = self.began

    def stalled(self, p: Any, *, bounded: bool = False) -> bool:
        """With `bounded`, a search whose first Lagrangian pass has not ended has not
        stalled (on rail507 the pass runs for 5 s, while a local search improves the
        cover in steps a second apart, and its first bounds come long before its covers:
        handing over at the first bound left rail507 at 177-181 instead of 175 in 10 s)."""
        now = time.monotonic()
        if p.has_cover and p.cost < self.cost:
            self.cost, self.at = p.cost, now
        wait = max(STALL_MIN, STALL_SHARE * (self.at - self.began))
        return bool(p.has_cover) and (p.passes > 0 or not bounded) and now - self.at >= wait


def run_with_proof(
    inst: AnyInstance,
    start: Sequence[int],
    search: Search,
    stop: Callable[[], None],
    *,
    threads: int,
    deadline: float,
    progress: Callable[[Any], object] | None = None,
    bounded: bool = True,
) -> Handoff:
    """Runs the search and the proof worker on `threads` threads in all.

    Two or more: the search runs on all but one; the proof worker gets that one from the
    start when it takes covers while it runs (HiGHS), else (CBC) once the search has
    stalled as with one thread, from its best cover, and the search goes on beside it
    (on rail507 at 10 s, CBC started before the search's first pass ended took the
    processor from the search and left it at 180 instead of 176).
    Its proof stops the search. One: the search first, while it improves, then the proof
    worker from its best cover for the time left; `bounded` (a search that gives a
    bound) hands over only once a first Lagrangian pass has ended. Ctrl-C while only the proof
    worker runs stops it (``interrupted`` in the Handoff).
    """
    forward = _every(PROGRESS_SECONDS, progress)
    stall = _Stall()
    if threads >= 2:
        proof = new_proof(inst, start, deadline)
        started = [proof.takes_covers]
        if started[0]:
            proof.start()
        stopped: list[str] = []

        def watch(p: Any) -> None:
            if not started[0] and stall.stalled(p, bounded=bounded):
                started[0] = True
                proof.start()
            if not stopped and proof.done and proof.outcome.proved:
                stopped.append("mip")
                stop()
            forward(p)

        try:
            report = search(threads - 1, watch, proof.offer)
        except BaseException:
            proof.cancel()
            if started[0]:
                proof.wait()
            raise
        if report.status in {"optimal", "time limit", "interrupted"} and not stopped:
            if not started[0]:
                return Handoff(report, None)
            proof.cancel()
        elif not started[0]:
            proof.offer(report.columns)
            proof.start()
        interrupted = _wait(proof)
        return Handoff(report, proof, stopped[0] if stopped else "", interrupted)

    handed: list[str] = []

    def watch_one(p: Any) -> None:
        if not handed and stall.stalled(p, bounded=bounded):
            handed.append("stall")
            stop()
        forward(p)

    report = search(1, watch_one, None)
    if report.status in {"optimal", "interrupted"} and not handed:
        return Handoff(report, None)
    if report.status == "time limit" or time.monotonic() >= deadline:
        return Handoff(report, None)
    proof = new_proof(inst, report.columns or start, deadline)
    interrupted = _wait(proof, start=True)
    return Handoff(report, proof, handed[0] if handed else "", interrupted)


# Seconds past the deadline after which the solve returns without waiting for the proof
# worker to end: it may still be writing CBC's model (which takes a second on rail507)
# or inside a HiGHS step between two interrupt checks. Cancelled, it ends by itself in
# the background, starting no solver.
DEADLINE_GRACE = 0.02


def _wait(proof: AnyProof, *, start: bool = False) -> bool:
    """Starts the proof worker when asked and waits for it in short steps, so that
    Ctrl-C reaches this thread and stops it, and at most until DEADLINE_GRACE past its
    deadline; returns whether Ctrl-C came (then it waits a second at most for the
    cancelled worker, which may have been starting)."""
    try:
        if start:
            proof.start()
        while not proof.wait(0.01):
            if time.monotonic() >= proof.deadline + DEADLINE_GRACE:
                proof.cancel()
                break
    except KeyboardInterrupt:
        proof.cancel()
        proof.wait(1.0)
        return True
    return False


# ---------------------------------------------------------------- CBC


AnyProof = Union[MipProof, CbcProof]
# The MIP solver of the proof worker: "cbc" or "highs" (see the README's Proofs).
BACKEND = "cbc"


def new_proof(inst: AnyInstance, start: Sequence[int], deadline: float) -> AnyProof:
    """Returns the proof worker of BACKEND, HiGHS when CBC's binary is missing."""
    if BACKEND == "cbc" and cbc_binary() is not None:
        return CbcProof(inst, start, deadline=deadline)
    return MipProof(inst, start, deadline=deadline)


__all__ = [
    "ABS_GAP",
    "BACKEND",
    "MISSING",
    "TICK",
    "AnyProof",
    "CbcProof",
    "Handoff",
    "MipProof",
    "Outcome",
    "available",
    "cbc_binary",
    "covers",
    "highspy",
    "integral_costs",
    "new_highs",
    "new_proof",
    "printed_tolerance",
    "run_with_proof",
]
