"""The portfolio solve, its stop handler, array conversion and log sink."""

import mmap
from collections.abc import Callable
from typing import Any, ClassVar

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._bindings import Environment, Instance, Solution
from .solver.arrays import InstanceArrays

class _Pybind11Type(type):
    """pybind11's metaclass (pybind11_builtins.pybind11_type), which every class here has."""

class UncoveredRowError(ValueError):
    """A row that no column covers; `row` is its index, counted from 0."""

    row: int

class WideSparseBinMat(metaclass=_Pybind11Type):
    """The column lists of a WideInstance (read only)."""

    @property
    def idxs(self) -> list[int]: ...
    @property
    def begs(self) -> list[int]: ...
    def __len__(self) -> int: ...

class WideInstance(metaclass=_Pybind11Type):
    """An instance of more than 32767 rows, as from_csc and from_coo build it."""

    @property
    def cols(self) -> WideSparseBinMat: ...
    @property
    def rows(self) -> list[list[int]]: ...
    @property
    def costs(self) -> list[float]: ...
    @property
    def arrays(self) -> InstanceArrays:
        """The instance as read-only NumPy arrays (an InstanceArrays), built on first use."""
    def column_rows(self, j: int) -> NDArray[np.int32]:
        """The rows that column j covers, as listed: a read-only view."""
    def row_columns(self, i: int) -> NDArray[np.int64]:
        """The columns that cover row i, increasing: a read-only view."""
    def copy(self) -> WideInstance: ...

class SearchParams(metaclass=_Pybind11Type):
    """The limits of the search; the defaults are the solve path's."""

    first_iters_per_row: int
    later_iters_per_row: int
    step_check_period: int
    step_halve_spread: float
    step_grow_spread: float
    halve_only_when_stalled: bool
    exit_check_period: int
    published_later_phases: bool
    check_stop_often: bool
    first_phase_time_share: float
    first_phase_stall_seconds: float
    def __init__(self) -> None: ...
    @staticmethod
    def published() -> SearchParams:
        """Returns the published method's limits."""

class SolveOptions(metaclass=_Pybind11Type):
    """The settings of one solve; solve checks them and names a bad one."""

    threads: int
    seed: int
    runs: int
    time_limit: float
    elapsed: float
    params: SearchParams | None
    exact_first_run: bool | None
    restarts: str
    search: str
    local_stale_moves: int | None
    tick: float
    handle_sigint: bool
    first_worker: int
    mip: str
    gap: float | None
    target: float | None
    def __init__(
        self,
        *,
        threads: int = 0,
        seed: int = 0,
        runs: int = 0,
        time_limit: float = ...,
        elapsed: float = 0.0,
        params: SearchParams | None = None,
        exact_first_run: bool | None = None,
        restarts: str = "local",
        search: str = "both",
        local_stale_moves: int | None = None,
        tick: float = 0.1,
        handle_sigint: bool = True,
        first_worker: int = 0,
        mip: str = "",
        gap: float | None = None,
        target: float | None = None,
    ) -> None: ...

class Status(metaclass=_Pybind11Type):
    """How a solve ended; str() gives it in words."""

    optimal: ClassVar[Status]
    time_limit: ClassVar[Status]
    interrupted: ClassVar[Status]
    finished: ClassVar[Status]
    worker_lost: ClassVar[Status]
    target_reached: ClassVar[Status]
    gap_reached: ClassVar[Status]
    __members__: ClassVar[dict[str, Status]]
    def __init__(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __ne__(self, other: object) -> bool: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class SolveReport(metaclass=_Pybind11Type):
    """What solve returns."""

    @property
    def columns(self) -> list[int]: ...
    @property
    def cost(self) -> float: ...
    @property
    def bound(self) -> float: ...
    @property
    def first_pass_bound(self) -> float: ...
    @property
    def proved_by(self) -> str: ...
    @property
    def mip_ran(self) -> bool: ...
    @property
    def mip_error(self) -> str: ...
    @property
    def status(self) -> Status: ...
    @property
    def runs(self) -> int: ...
    @property
    def threads(self) -> int: ...
    @property
    def seed(self) -> int: ...
    @property
    def best_time(self) -> float: ...
    @property
    def time(self) -> float: ...
    @property
    def trace(self) -> list[TracePoint]:
        """A TracePoint at every better cover and bound, oldest first (at most 4096: a long
        solve's are thinned, its first and last kept)."""

class TracePoint(metaclass=_Pybind11Type):
    """The best cover and bound just after one of them improved."""

    @property
    def time(self) -> float:
        """Seconds on the solve's clock."""
    @property
    def cost(self) -> float:
        """The best cover's cost (inf before the first)."""
    @property
    def bound(self) -> float:
        """The best bound, as the report states it."""
    @property
    def cover(self) -> bool:
        """The cover improved (else the bound did)."""
    @property
    def method(self) -> str:
        """What improved it: 'initial', 'lagrangian', 'local search' or 'mip'."""
    @property
    def worker(self) -> int:
        """Its worker's index in the portfolio."""

class Cover(metaclass=_Pybind11Type):
    """A better cover, as the cover callable receives it."""

    @property
    def columns(self) -> list[int]: ...
    @property
    def cost(self) -> float:
        """The sum of its columns' costs."""
    @property
    def time(self) -> float:
        """Seconds on the solve's clock when it was found."""
    @property
    def method(self) -> str:
        """What found it: 'lagrangian', 'local search' or 'mip'."""
    @property
    def worker(self) -> int:
        """Its worker's index in the portfolio."""

class SolveControl(metaclass=_Pybind11Type):
    """A handle on one solve for code that runs beside it: give it to solve(control=...)."""

    def __init__(self) -> None: ...
    def request_stop(self) -> None:
        """Stop the solve this control is given to (status 'interrupted'); the request lasts."""

    @property
    def stop_requested(self) -> bool:
        """Whether request_stop was called."""

class Progress(metaclass=_Pybind11Type):
    """The state of a running solve, passed at every tick."""

    @property
    def elapsed(self) -> float: ...
    @property
    def time_limit(self) -> float: ...
    @property
    def has_cover(self) -> bool: ...
    @property
    def cost(self) -> float: ...
    @property
    def bound(self) -> float: ...
    @property
    def runs(self) -> int: ...
    @property
    def passes(self) -> int:
        """Three-phase runs whose first pass has ended (its covers and bound given)."""

def solve(
    inst: Instance | WideInstance,
    initial: Solution,
    env: Environment,
    options: SolveOptions = ...,
    *,
    log: Callable[[str], Any] | None = None,
    progress: Callable[[Progress], Any] | None = None,
    cover: Callable[[Cover], Any] | None = None,
    control: SolveControl | None = None,
) -> SolveReport:
    """Solve with a portfolio of worker threads; the interpreter lock is released meanwhile.

    inst: an Instance or a WideInstance; one whose row lists are stale is solved as a
    prepared copy. options: a SolveOptions (its defaults when left out).
    An instance with a row no column covers raises UncoveredRowError.
    control: a SolveControl that stops this solve alone; a control serves one solve.
    cover: called with a Cover for each better cover, at the next tick, oldest first.
    A callable that raises stops the solve; its exception carries the SolveReport as
    `report`.
    """

def from_csc(
    indptr: ArrayLike, indices: ArrayLike, data: ArrayLike | None, nrows: int, costs: ArrayLike
) -> Instance | WideInstance:
    """Build an Instance (a WideInstance beyond 32767 rows) from compressed sparse column
    arrays (zero entries are left out; data None: every entry is present)."""

def from_coo(
    row: ArrayLike, col: ArrayLike, data: ArrayLike, nrows: int, ncols: int, costs: ArrayLike
) -> Instance | WideInstance:
    """Build an Instance (a WideInstance beyond 32767 rows) from coordinate arrays (zero
    entries are left out)."""

class ReadFailure(ValueError):
    """A text the reader refuses; args are (kind, line, reason)."""

def read_text(
    data: bytes | bytearray | memoryview | mmap.mmap,
    format: str | None = None,
    hint: str | None = None,
    *,
    build: bool = False,
    unit_costs: bool = False,
) -> dict[str, Any]:
    """Read an instance from bytes in RAIL, SCP, CVRP, MPS or LP."""

def default_threads() -> int:
    """The number of CPUs this process may use."""

def request_stop() -> None:
    """Stop every running solve, as a first Ctrl-C would."""

def instance_arrays(
    inst: Instance | WideInstance,
) -> tuple[
    NDArray[np.float32], NDArray[np.int64], NDArray[np.int32], NDArray[np.int64], NDArray[np.int64]
]:
    """The arrays of an Instance or a WideInstance, each a new read-only copy: costs
    (float32), col_begs and col_rows (the column lists), row_begs and row_cols (the row
    lists, from the column lists)."""

def swap_instances(a: Instance, b: Instance) -> None:
    """Exchange the contents of two Instances, in constant time."""
