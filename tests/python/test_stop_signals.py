"""``cft solve`` stopped by signals: SIGTERM and SIGHUP save what Ctrl-C saves, and a
burst of signals (a process and then its group signalled) counts once."""

from __future__ import annotations

import json
import signal
import subprocess
import sys
from pathlib import Path

import pytest
from cft.io.generate import random_instance, write_instance


@pytest.fixture(scope="module")
def big_file(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("signals") / "scp-big.txt"
    write_instance(random_instance(400, 8000, 0.02, seed=11), path, "SCP")
    return path


def _cft(*args: str) -> list[str]:
    return [sys.executable, "-m", "cft", *args]


def _stop_while_searching(
    path: Path, sol: Path, signals: list[signal.Signals], flags: list[str]
) -> subprocess.CompletedProcess[str]:
    # So many greedy calls per heuristic phase that the search cannot end by its own rules
    # before the signals arrive, however fast the machine.
    args = ["--time-limit", "600", "--heur-iters", "1000000000", "--verbose", "2", *flags]
    proc = subprocess.Popen(
        _cft("solve", str(path), *args, "--output", str(sol)),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    # The status line, written from within the search, shows the cost of its first cover.
    assert proc.stderr is not None
    for line in proc.stderr:
        if "  best " in line:
            break
    for sig in signals:  # back to back, as `timeout` signals the process and its group
        proc.send_signal(sig)
    out, err = proc.communicate(timeout=60)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def _valid(path: Path, sol: Path) -> bool:
    check = subprocess.run(
        _cft("check", str(path), str(sol)), capture_output=True, text=True, timeout=60, check=False
    )
    return check.returncode == 0


@pytest.mark.parametrize(
    ("signals", "flags", "status"),
    [
        pytest.param([signal.SIGTERM], [], 143, id="sigterm"),
        pytest.param([signal.SIGHUP], [], 129, id="sighup"),
        pytest.param([signal.SIGTERM], ["--json"], 143, id="sigterm-json"),
        pytest.param([signal.SIGINT, signal.SIGINT], [], 0, id="sigint-burst"),
        pytest.param([signal.SIGTERM, signal.SIGTERM], [], 143, id="sigterm-burst"),
    ],
)
def test_a_stop_signal_writes_the_best_cover_and_the_summary(
    big_file, tmp_path, signals, flags, status
):
    sol = tmp_path / "t.sol"
    proc = _stop_while_searching(big_file, sol, signals, flags)
    assert proc.returncode == status, proc.stderr
    last = proc.stdout.splitlines()[-1]
    if flags:
        result = json.loads(last)
        assert result["interrupted"] is True
        assert result["cost"] == float(sol.read_text().split()[0])
    else:
        assert last.startswith("Interrupted. Cost ")
    assert _valid(big_file, sol)
