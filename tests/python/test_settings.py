"""The one settings table: the flags and help, the README's table and the JSON keys come
from it, and each setting of a call is checked once."""

from __future__ import annotations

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


def test_every_command_offers_the_flags_of_its_settings():
    parser = build_parser()
    commands = next(a for a in parser._actions if a.dest == "command").choices
    for command in ("solve", "batch"):
        flags = {f for a in commands[command]._actions for f in a.option_strings}
        offered = {s.flag for s in TABLE if command in s.commands}
        assert offered <= flags, command
        # A flag that the table does not offer to this command is not a setting of it.
        assert not {s.flag for s in TABLE if command not in s.commands} & flags - {
            "--time-limit",
            "--threads",
        }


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
