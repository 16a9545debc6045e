"""Example of PyBind11 and CGAL."""

from collections.abc import Sequence

class _Pybind11Type(type):
    """pybind11's metaclass (pybind11_builtins.pybind11_type), which every class here has."""

class Environment(metaclass=_Pybind11Type):
    """The Environment for the talvex solver."""

    inst_path: str
    sol_path: str
    initsol_path: str
    parser: str
    seed: int
    time_limit: float
    verbose: int
    epsilon: float
    heur_iters: int
    alpha: float
    beta: float
    abs_subgrad_exit: float
    rel_subgrad_exit: float
    use_unit_costs: bool
    min_fixing: float
    def __init__(self) -> None: ...

class SparseBinMat(metaclass=_Pybind11Type):
    idxs: list[int]
    begs: list[int]
    def __init__(self) -> None: ...
    def __getitem__(self, arg0: int, /) -> object: ...
    def __len__(self) -> int: ...
    def clear(self) -> None: ...
    def push_back(self, arg0: Sequence[int], /) -> None: ...

class Instance(metaclass=_Pybind11Type):
    cols: SparseBinMat
    rows: list[list[int]]
    costs: list[float]
    def __init__(self) -> None: ...
    def add(self, arg0: Sequence[int], arg1: float, /) -> int: ...
    def copy(self) -> Instance: ...
    def prepare(self) -> None: ...

class CftResult(metaclass=_Pybind11Type):
    sol: Solution
    dual: DualState
    def __init__(self) -> None: ...
    def copy(self) -> CftResult: ...

class Solution(metaclass=_Pybind11Type):
    idxs: list[int]
    cost: float
    def __init__(self) -> None: ...
    def copy(self) -> Solution: ...

class DualState(metaclass=_Pybind11Type):
    idxs: list[float]
    cost: float
    def __init__(self) -> None: ...
    def copy(self) -> DualState: ...

class FileData(metaclass=_Pybind11Type):
    inst: Instance
    init_sol: Solution

def parse_inst_and_initsol(arg0: Environment, /) -> FileData:
    """Parse the instance and initial solution."""

def fill_rows_from_cols(arg0: SparseBinMat, arg1: int, arg2: Sequence[Sequence[int]], /) -> None:
    """Fill rows from columns."""

def run(arg0: Environment, arg1: Instance, arg2: Solution, /) -> CftResult:
    """Run the talvex solver."""
