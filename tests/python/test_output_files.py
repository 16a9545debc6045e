"""Where the output of ``solve``, ``generate`` and ``batch`` goes: links followed,
FIFOs and devices written in place, inputs never overwritten, and a solution file
that cannot be written losing nothing else."""

from __future__ import annotations

import os
import socket
import stat
import subprocess
import sys
from pathlib import Path

import pytest
from cft.cli import solve as cli_solve
from cft.io.generate import random_instance, write_instance
from conftest import run_cli

ROOT = os.geteuid() == 0


def _writer(command: str, instance: Path, output: Path) -> list[str]:
    if command == "solve":
        return ["solve", str(instance), "--output", str(output), "--verbose", "0"]
    return ["generate", "--rows", "20", "--cols", "50", "-o", str(output)]


def _is_written(command: str, text: str) -> bool:
    # A solution line (cost, then columns) or an SCP instance of 20 rows and 50 columns.
    words = text.split()
    return words[:2] == ["20", "50"] if command == "generate" else len(words) > 1


@pytest.mark.parametrize("command", ["solve", "generate"])
@pytest.mark.parametrize("dangling", [False, True], ids=["link", "dangling-link"])
def test_a_link_is_followed_and_its_target_replaced(capfd, scp_file, tmp_path, command, dangling):
    target = tmp_path / "sub" / "target.out"
    target.parent.mkdir()
    if not dangling:
        target.write_text("old\n")
    link = tmp_path / "link.out"
    link.symlink_to(target)
    code, _, err = run_cli(capfd, *_writer(command, scp_file, link))
    assert code == 0, err
    assert link.is_symlink()
    assert link.readlink() == target
    assert _is_written(command, target.read_text())
    assert sorted(p.name for p in target.parent.iterdir()) == ["target.out"]  # no temporary


@pytest.mark.parametrize("command", ["solve", "generate"])
def test_a_fifo_is_written_in_place(capfd, scp_file, tmp_path, command):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # The reading end is open before the command runs, so that its writing neither waits
    # for a reader nor fills the pipe (a few kilobytes).
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        code, _, err = run_cli(capfd, *_writer(command, scp_file, fifo))
        got = os.read(reader, 1 << 16) if code == 0 else b""
    finally:
        os.close(reader)
    assert code == 0, err
    assert stat.S_ISFIFO(fifo.stat().st_mode)
    assert _is_written(command, got.decode())


@pytest.mark.skipif(not ROOT, reason="making a device node needs root")
def test_a_character_device_is_written_in_place(capfd, scp_file, tmp_path):
    null = tmp_path / "null"  # a device node of the system's /dev/null, in a test folder
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    code, out, err = run_cli(capfd, *_writer("solve", scp_file, null))
    assert code == 0, err
    assert out.startswith("Cost ")
    assert stat.S_ISCHR(null.stat().st_mode)


def test_dev_stdout_is_written_to_the_standard_output(scp_file):
    proc = subprocess.run(
        [sys.executable, "-m", "cft", *_writer("solve", scp_file, Path("/dev/stdout"))],
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    solution, summary = proc.stdout.splitlines()
    assert _is_written("solve", solution)
    assert summary.startswith("Cost ")
    assert Path("/dev/stdout").is_symlink()


@pytest.mark.parametrize("command", ["solve", "generate"])
def test_a_socket_is_refused_before_any_work(capfd, scp_file, tmp_path, command):
    path = tmp_path / "sock"
    with socket.socket(socket.AF_UNIX) as sock:
        sock.bind(str(path))
        code, out, err = run_cli(capfd, *_writer(command, scp_file, path))
    assert code == 2
    assert out == ""
    assert err.splitlines() == [
        f"cft: error: cannot write the {'solution' if command == 'solve' else 'instance'} to "
        f"{path}: it is not a regular file, a FIFO or a character device"
    ]
    assert stat.S_ISSOCK(path.stat().st_mode)


@pytest.mark.parametrize(
    ("make_output", "named"),
    [
        pytest.param(lambda inst, init: inst, "the instance", id="instance"),
        pytest.param(lambda inst, init: init, "the initial solution", id="initsol"),
        pytest.param(
            lambda inst, init: _link(inst.with_name("sym"), inst), "the instance", id="symlink"
        ),
        pytest.param(
            lambda inst, init: _hard(inst.with_name("hard"), init),
            "the initial solution",
            id="hard-link",
        ),
    ],
)
def test_an_input_is_never_the_output(capfd, scp_file, tmp_path, make_output, named):
    init = tmp_path / "start.sol"
    assert run_cli(capfd, "solve", str(scp_file), "--output", str(init), "--verbose", "0")[0] == 0
    before = {p: p.read_bytes() for p in (scp_file, init)}
    output = make_output(scp_file, init)
    argv = ["solve", str(scp_file), "--initsol", str(init), "--output", str(output)]
    code, out, err = run_cli(capfd, *argv, "--verbose", "0")
    assert code == 2
    assert out == ""
    source = scp_file if named == "the instance" else init
    assert err == f"cft: error: cannot write the solution to {output}: it is {named} {source}\n"
    assert {p: p.read_bytes() for p in before} == before


def _link(link: Path, target: Path) -> Path:
    link.symlink_to(target)
    return link


def _hard(link: Path, target: Path) -> Path:
    link.hardlink_to(target)
    return link


@pytest.mark.parametrize(
    ("names", "clash"),
    [
        pytest.param(["results.jsonl"], "results.jsonl", id="results-file"),
        pytest.param(["scp-a", "scp-a.sol"], "scp-a.sol", id="solution-file"),
    ],
)
def test_batch_never_writes_over_an_instance(capfd, tmp_path, names, clash):
    folder = tmp_path / "inst"
    folder.mkdir()
    for name in names:
        write_instance(random_instance(20, 50, 0.2, seed=3), folder / name, "SCP")
    before = {name: (folder / name).read_bytes() for name in names}
    argv = ["batch", *(str(folder / n) for n in names), "--out", str(folder), "--quiet"]
    code, out, err = run_cli(capfd, *argv, "--time-limit", "1")
    assert code == 2, out
    assert f"would write {folder / clash}, which is the instance {folder / clash}" in err
    assert {name: (folder / name).read_bytes() for name in names} == before


def test_a_folder_removed_during_the_solve_keeps_the_summary(
    capfd, scp_file, tmp_path, monkeypatch
):
    folder = tmp_path / "gone"
    folder.mkdir()
    solve_job = cli_solve.solve_job

    def remove_then_solve(job: cli_solve.Job):  # the folder goes while the search runs
        folder.rmdir()
        return solve_job(job)

    monkeypatch.setattr(cli_solve, "solve_job", remove_then_solve)
    output = folder / "x.sol"
    code, out, err = run_cli(
        capfd, "solve", str(scp_file), "--output", str(output), "--verbose", "0"
    )
    assert code == 2
    assert out.startswith("Cost ")
    assert err.splitlines() == [
        f"cft: error: cannot write the solution to {output}: No such file or directory"
    ]
