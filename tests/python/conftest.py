"""Shared builders and fixtures of the Python tests."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

import pytest

from cft import _bindings as b
from cft import _engine as e

# The public benchmark files live beside the project, never inside it.
SHARED_DATA = Path(__file__).resolve().parents[2].parent / "shared" / "data"


def build_instance(cols: Sequence[Sequence[int]], costs: Sequence[float]) -> b.Instance:
    """Returns a prepared instance with the given column lists and costs."""
    inst = b.Instance()
    for col, cost in zip(cols, costs, strict=True):
        inst.add(list(col), cost)
    inst.prepare()
    return inst


def engine_solve(
    inst: b.Instance | e.WideInstance,
    initial: b.Solution,
    env: b.Environment,
    *,
    log: Callable[[str], Any] | None = None,
    progress: Callable[[e.Progress], Any] | None = None,
    cover: Callable[[e.Cover], Any] | None = None,
    control: e.SolveControl | None = None,
    **options: Any,
) -> e.SolveReport:
    """Calls ``_engine.solve`` with a SolveOptions of the other keywords."""
    return e.solve(
        inst,
        initial,
        env,
        e.SolveOptions(**options),
        log=log,
        progress=progress,
        cover=cover,
        control=control,
    )


@pytest.fixture
def small_instance() -> b.Instance:
    """Three rows; columns [0, 1] (2.0), [1] (1.0), [2] (3.0)."""
    return build_instance([[0, 1], [1], [2]], [2.0, 1.0, 3.0])


@pytest.fixture
def shared_data() -> Path:
    """The shared benchmark folder; the test is skipped when it is absent."""
    if not SHARED_DATA.is_dir():
        pytest.skip(f"no shared data at {SHARED_DATA}")
    return SHARED_DATA


@pytest.fixture
def scp_file(tmp_path: Path) -> Path:
    """A small random SCP file."""
    from cft.io.generate import random_instance, write_instance

    path = tmp_path / "scp-small.txt"
    write_instance(random_instance(30, 120, 0.1, seed=1), path, "SCP")
    return path


def run_cli(capfd: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    """Runs the command line in this process; returns its status, stdout and stderr."""
    from cft.cli import main

    code = main(list(argv))
    out, err = capfd.readouterr()
    return code, out, err
