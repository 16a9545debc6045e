"""Why a solve ended: one enum from the engine to every caller."""

from __future__ import annotations

import enum


class Status(str, enum.Enum):
    """Why a solve ended. A member is its text ("time limit"), so it compares equal to it,
    prints as it and goes into JSON as it; the engine's status converts to it by name."""

    OPTIMAL = "optimal"
    TIME_LIMIT = "time limit"
    INTERRUPTED = "interrupted"
    FINISHED = "search finished"
    WORKER_LOST = "worker lost"
    TARGET_REACHED = "target reached"
    GAP_REACHED = "gap reached"

    def __str__(self) -> str:
        return self.value

    @classmethod
    def of(cls, engine_status: object) -> Status:
        """The member of the engine's status (``_engine.Status``, named as ours)."""
        return cls[str(getattr(engine_status, "name", engine_status)).upper()]
