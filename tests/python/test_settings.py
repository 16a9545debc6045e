"""The one settings table: the flags and help, the README's table and the JSON keys come
from it, and each setting of a call is checked once."""

from __future__ import annotations

import argparse
import json
from collections import Counter
from pathlib import Path

import pytest
from cft.cli import build_parser, main
from cft.io.generate import random_instance, write_instance
from cft.solver import settings
from cft.solver.settings import TABLE, Options

import cft

README = Path(__file__).resolve().parents[2] / "README.md"
START = "<!-- settings table: made by cft.solver.settings.markdown_table() -->\n"
END = "<!-- end of the settings table -->"


def test_the_readme_table_is_the_table():
    text = README.read_text()
    assert START in text, "the README has lost its settings table"
    shown = text.split(START, 1)[1].split(END, 1)[0]
    assert shown == settings.markdown_table()


def _subparsers() -> dict[str, argparse.ArgumentParser]:
    parser = build_parser()
    return next(a for a in parser._actions if a.dest == "command").choices


@pytest.mark.parametrize("command", ["solve", "batch", "bench", "demo"])
def test_every_command_offers_the_flags_of_its_settings(command):
    flags = {f for a in _subparsers()[command]._actions for f in a.option_strings}
    offered = {s.flag for s in TABLE if command in s.commands}
    assert offered <= flags
    # A flag that the table does not offer to this command is not a setting of it.
    assert not {s.flag for s in TABLE if command not in s.commands} & flags


SHARED_FLAGS = ("--time-limit", "--threads", "--seed", "--no-prove")


def test_the_commands_that_solve_share_the_flags_of_a_solve():
    assert {s.flag for s in TABLE if s.commands == settings.SHARED_COMMANDS} == set(SHARED_FLAGS)


@pytest.mark.parametrize("flag", SHARED_FLAGS)
def test_a_shared_flag_has_one_help_on_every_command(flag):
    helps = {}
    for command in settings.SHARED_COMMANDS:
        action = next(a for a in _subparsers()[command]._actions if flag in a.option_strings)
        # The default a command shows (or that it requires the flag) may differ.
        helps[command] = action.help.rsplit(" (", 1)[0]
    assert len(set(helps.values())) == 1, helps
    setting = next(s for s in TABLE if s.flag == flag)
    assert next(iter(helps.values())).startswith(setting.help)


def _argv(command: str, path: Path, out: Path) -> list[str]:
    """A command line of `command` that lacks nothing but the flag under test."""
    return {
        "solve": ["solve", str(path)],
        "batch": ["batch", str(path), "--out", str(out), "--time-limit", "1"],
        "bench": ["bench", str(path), "--out", str(out), "--time-limit", "1"],
        "demo": ["demo"],
    }[command]


U64 = "18446744073709551615"


@pytest.mark.parametrize("command", ["solve", "batch", "bench", "demo"])
@pytest.mark.parametrize(
    ("given", "line"),
    [
        (["--time-limit", "nan"], "--time-limit must be a number at least 0, got nan"),
        (["--time-limit", "-1"], "--time-limit must be a number at least 0, got -1.0"),
        (["--time-limit", "soon"], "--time-limit must be a number at least 0, got 'soon'"),
        (["--threads", "2000"], "--threads must be an integer in 0..1024, got 2000"),
        (["--threads", "1.5"], "--threads must be an integer in 0..1024, got '1.5'"),
        (["--seed", "-1"], f"--seed must be an integer in 0..{U64}, got -1"),
        (["--seed", "1" + U64], f"--seed must be an integer in 0..{U64}, got 1{U64}"),
        (["--no-prove=yes"], "argument --no-prove: ignored explicit argument 'yes'"),
    ],
    ids=[
        "nan",
        "negative",
        "text",
        "threads-beyond",
        "threads-fraction",
        "seed-negative",
        "seed-beyond",
        "switch",
    ],
)
def test_a_shared_flag_is_checked_alike_on_every_command(
    capfd, small_file, tmp_path, command, given, line
):
    out = tmp_path / "out"
    argv = _argv(command, small_file, out)
    if given[0] == "--time-limit" and "--time-limit" in argv:
        del argv[-2:]
    assert main([*argv, *given]) == 2
    captured = capfd.readouterr()
    assert captured.err.splitlines() == [f"cft: error: {line}"]
    # Refused before any work: no banner, no output folder.
    assert (captured.out, out.exists()) == ("", False)


@pytest.fixture
def small_file(tmp_path: Path) -> Path:
    path = tmp_path / "scp-small.txt"
    write_instance(random_instance(20, 60, 0.2, seed=1), path, "SCP")
    return path


@pytest.fixture
def checks(monkeypatch: pytest.MonkeyPatch) -> Counter[str]:
    """Counts the checks of each setting."""
    counted: Counter[str] = Counter()
    real = settings.check

    def counting(name: str, value: object, label: str | None = None) -> object:
        counted[name] += 1
        return real(name, value, label)

    monkeypatch.setattr(settings, "check", counting)
    return counted


def test_the_command_line_checks_each_setting_once(capfd, small_file, checks):
    argv = ["solve", str(small_file), "--seed", "3", "--time-limit", "5", "--beta", "0.5"]
    assert main([*argv, "--no-prove", "--search", "local", "--json"]) == 0
    result = json.loads(capfd.readouterr().out)
    assert {n: checks[n] for n in ("seed", "time_limit", "beta", "prove", "search")} == {
        "seed": 1,
        "time_limit": 1,
        "beta": 1,
        "prove": 1,
        "search": 1,
    }
    assert max(checks.values()) == 1
    # The JSON lists the table's settings that a result shows, defaults included.
    shown = {s.name for s in TABLE if s.json}
    assert set(result["settings"]) == shown | {"use_unit_costs", "format"}
    assert (result["settings"]["beta"], result["settings"]["search"]) == (0.5, "local")
    assert result["settings"]["epsilon"] == settings.default("epsilon")


def test_the_api_checks_each_setting_once(small_file, checks):
    res = cft.solve(small_file, seed=2, time_limit=5, threads=1, prove=False, alpha=1.5)
    assert res.seed == 2
    assert max(checks.values()) == 1
    assert {n for n, k in checks.items() if k} == {
        "seed",
        "time_limit",
        "threads",
        "prove",
        "alpha",
        "verbose",
        "search",
    }


@pytest.mark.parametrize(
    ("values", "error", "message"),
    [
        pytest.param({"bogus": 1}, TypeError, "unknown setting 'bogus'", id="unknown"),
        pytest.param({"search": "tabu"}, ValueError, "one of both, lagrangian", id="choice"),
        pytest.param({"prove": 1}, ValueError, "prove must be True or False", id="bool"),
        pytest.param({"threads": 1025}, ValueError, r"0\.\.1024, got 1025", id="range"),
    ],
)
def test_options_refuse_what_the_table_refuses(values, error, message):
    with pytest.raises(error, match=message):
        Options(values)


def test_options_fill_the_defaults_and_replace_checked_values():
    options = Options({"seed": 5})
    assert options.given == {"seed"}
    assert (options["seed"], options["search"], options["prove"]) == (5, "both", True)
    assert options["verbose"] == 0  # the tool's default, not the Environment's
    assert "threads" not in options.environment()  # the Environment has no such field
    assert options.replaced(threads=2)["threads"] == 2
    with pytest.raises(ValueError, match="threads must be"):
        options.replaced(threads=-1)
