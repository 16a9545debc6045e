"""``cft batch`` ended from outside: by Ctrl-C, SIGTERM, SIGHUP, a signal to its whole
process group, or SIGKILL. Whatever way it ends, its processes (solver processes, the
forkserver, the resource tracker) end with it, its temporary folder is gone, and the
results file holds whole lines of the instances that finished, which a rerun completes.

The batch runs through a small driver that makes each solver process print
``started NAME PID`` before it solves, so that the tests act on that line, not on a
clock. Linux only: the processes are found through /proc and awaited through pidfds.
"""

from __future__ import annotations

import json
import os
import random
import select
import signal
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import IO

import pytest
from cft.distributed import task
from cft.io.generate import random_instance, write_instance

pytestmark = pytest.mark.skipif(
    not (Path("/proc/self/stat").exists() and hasattr(os, "pidfd_open")),
    reason="finds processes through /proc and awaits them through pidfds (Linux)",
)

DRIVER = """
import os
import sys

from cft.cli import main
from cft.distributed import local
from cft.distributed.local import _child as _solve


def announcing_child(conn, path, options):
    print(f"started {path.name} {os.getpid()}", flush=True)
    _solve(conn, path, options)


if __name__ == "__main__":
    local._child = announcing_child
    sys.exit(main(sys.argv[1:]))
"""

# Generous: a process that outlives its batch stays on, and this only bounds the wait.
ENDS_WITHIN = 60.0


def _small() -> object:
    # Every column covers both rows at cost 1: the bound proves the first cover at once.
    return random_instance(2, 4, 1.0, unit_costs=True, seed=1)


@pytest.fixture
def driver(tmp_path: Path) -> Path:
    path = tmp_path / "driver.py"
    path.write_text(DRIVER)
    return path


def _start(driver: Path, folder: Path, out: Path, temp: Path, *extra: str) -> subprocess.Popen[str]:
    temp.mkdir(exist_ok=True)
    env = {**os.environ, "TMPDIR": str(temp)}
    argv = [sys.executable, str(driver), "batch", str(folder), "--out", str(out), *extra]
    # A session of its own, so that a signal to the batch's group reaches nothing else.
    return subprocess.Popen(
        argv,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
        start_new_session=True,
    )


def _started(stdout: IO[str]) -> Iterator[tuple[str, int]]:
    """The (instance, pid) of each solver process as it starts."""
    for line in stdout:
        if line.startswith("started "):
            _, name, pid = line.split()
            yield name, int(pid)


def _children(pid: int) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The fields after the command name (in parentheses): state, ppid, ...
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            found.append(int(entry.name))
    return found


def _watch(pids: list[int]) -> dict[int, int]:
    """A pidfd for each process still there."""
    fds = {}
    for pid in pids:
        try:
            fds[pid] = os.pidfd_open(pid)
        except ProcessLookupError:
            continue
    return fds


def _running_after(fds: dict[int, int]) -> list[int]:
    """Waits for each process to end (a pidfd becomes readable when it does) and
    returns those still running after the bound."""
    left = []
    for pid, fd in fds.items():
        ready, _, _ = select.select([fd], [], [], ENDS_WITHIN)
        os.close(fd)
        if not ready:
            left.append(pid)
    return left


def _lines(out: Path) -> list[str]:
    path = out / task.RESULTS_FILE
    return path.read_text().splitlines() if path.exists() else []


def _whole(out: Path) -> list[dict[str, object]]:
    records = []
    for line in _lines(out):
        try:
            records.append(json.loads(line))
        except json.JSONDecodeError:
            continue
    return records


@pytest.mark.parametrize(
    ("signals", "group", "status"),
    [
        pytest.param([signal.SIGINT], False, 130, id="sigint"),
        pytest.param([signal.SIGTERM], False, 143, id="sigterm"),
        pytest.param([signal.SIGHUP], False, 129, id="sighup"),
        # `timeout`: the process and then its group, one burst.
        pytest.param([signal.SIGTERM, signal.SIGTERM], True, 143, id="timeout-burst"),
        pytest.param([signal.SIGINT], True, 130, id="terminal-ctrl-c"),
        pytest.param([signal.SIGKILL], False, -9, id="sigkill"),
    ],
)
def test_every_way_of_ending_a_batch_ends_its_processes_and_keeps_what_finished(
    driver, tmp_path, signals, group, status
):
    folder = tmp_path / "instances"
    folder.mkdir()
    write_instance(_small(), folder / "scp-a-small.txt", "SCP")
    write_instance(random_instance(400, 8000, 0.02, seed=11), folder / "scp-b-big.txt", "SCP")
    out, temp = tmp_path / "out", tmp_path / "tmp"
    # So many greedy calls per heuristic phase that the big instance runs until stopped.
    flags = ["--jobs", "1", "--time-limit", "300", "--heur-iters", "1000000000"]
    proc = _start(driver, folder, out, temp, *flags)
    assert proc.stdout is not None
    started = _started(proc.stdout)
    assert next(started)[0] == "scp-a-small.txt"
    name, worker = next(started)
    assert name == "scp-b-big.txt"
    # The forkserver and the resource tracker are the batch's children; the solver
    # process is the forkserver's.
    fds = _watch([worker, *_children(proc.pid)])
    assert len(fds) >= 2
    for k, sig in enumerate(signals):
        if group and k == len(signals) - 1:
            os.killpg(proc.pid, sig)
        else:
            proc.send_signal(sig)
    # The output pipes close only once every process that holds them has ended.
    _, err = proc.communicate(timeout=ENDS_WITHIN)
    assert proc.returncode == status, err
    assert _running_after(fds) == []
    if status > 0:
        assert err.strip().splitlines()[-1] == "Interrupted; run the same command again to resume."
    assert [json.loads(line)["instance"] for line in _lines(out)] == ["scp-a-small.txt"]
    assert sorted(p.name for p in out.iterdir()) == ["results.jsonl", "scp-a-small.txt.sol"]
    assert list(temp.iterdir()) == []


def test_a_batch_killed_at_random_moments_resumes_to_one_whole_line_each(driver, tmp_path):
    folder = tmp_path / "instances"
    folder.mkdir()
    names = [f"scp-{k}.txt" for k in range(6)]
    for name in names:
        write_instance(_small(), folder / name, "SCP")
    out, temp = tmp_path / "out", tmp_path / "tmp"
    flags = ["--jobs", "2", "--time-limit", "30", "--quiet"]
    rng = random.Random(7)
    for _ in range(6):
        todo = len(names) - len(_whole(out))
        proc = _start(driver, folder, out, temp, *flags)
        assert proc.stdout is not None
        started = _started(proc.stdout)
        fds = _watch(_children(proc.pid))
        # Killed as the k-th solver process of this run starts, or once it has ended.
        moment = rng.randint(0, todo)
        for _, pid in zip(range(moment), started, strict=False):
            fds.update(_watch([pid[1]]))
        proc.kill()
        proc.communicate(timeout=ENDS_WITHIN)
        assert _running_after(fds) == []
        # Only a line being written as the batch died may be cut short.
        lines = _lines(out)
        assert len(_whole(out)) >= len(lines) - 1
        instances = [r["instance"] for r in _whole(out)]
        assert len(instances) == len(set(instances))
    rerun = _start(driver, folder, out, temp, *flags)
    _, err = rerun.communicate(timeout=ENDS_WITHIN)
    assert rerun.returncode == 0, err
    records = [json.loads(line) for line in _lines(out)]
    assert sorted(r["instance"] for r in records) == names
    for record in records:
        assert record["error"] is None
        assert (out / record["solution"]).is_file()
    assert not [p for p in out.iterdir() if p.name.endswith(task.PART_SUFFIX)]
    assert list(temp.iterdir()) == []
