"""The solver's settings: one table of names, types, ranges, defaults and help texts.

Everything that names a setting comes from :data:`TABLE`: the command line's flags and
their help, the checks of :func:`cft.solve` and :func:`cft.solve_on_ray`, the keys of
the settings in the JSON of ``cft solve --json`` and of ``cft batch``, and the README's
table of settings (:func:`markdown_table`). A solve's settings are checked once, when
its :class:`Options` are made, so a bad value is refused with its name (or flag), the
value and the allowed range before any work.
"""

from __future__ import annotations

import math
import numbers
import struct
from collections.abc import Iterator, Mapping
from dataclasses import dataclass

import numpy as np

from .. import _bindings
from ..io.formats import SettingError as SettingError  # raised by the checks below

UINT64_MAX = 2**64 - 1

# The values of the search setting, the default first.
SEARCH_MODES = ("both", "lagrangian", "local")
# The MIP solvers the engine links, the default first.
MIP_SOLVERS = ("highs", "cbc")

# The commands that offer a setting as a flag. Every command that solves offers the time
# limit, the threads, the seed and the proof, with one meaning, help text and check; the
# search's parameters go to the commands that run this solver's search as given.
SHARED_COMMANDS = ("solve", "batch", "bench", "demo")
SEARCH_COMMANDS = ("solve", "batch", "demo")
SOLVE_COMMANDS = ("solve", "demo")


@dataclass(frozen=True)
class Setting:
    """One setting: its type, its range and what it does.

    ``low``/``high`` bound a number; ``low_open``/``high_open`` exclude the bound; a text
    setting takes one of ``choices``. Float settings are held in single precision
    (except time_limit), so their values must be finite there too. Settings that no
    Environment holds (``in_environment`` false) state their default themselves
    (``own_default``), as does a setting whose default in Python and the tool differs
    from the Environment's (``tool_default``). ``commands`` are the commands that offer
    the setting as a flag, ``metavar`` names its value there and ``shown_default``
    replaces the default in its help; ``json`` tells whether the JSON of a result lists
    it among its settings.
    """

    name: str
    kind: type
    low: float
    high: float
    help: str
    low_open: bool = False
    high_open: bool = False
    single: bool = True
    in_environment: bool = True
    own_default: bool | int | float | str = 0
    tool_default: int | None = None
    choices: tuple[str, ...] = ()
    commands: tuple[str, ...] = SEARCH_COMMANDS
    metavar: str = "N"
    shown_default: str | None = None
    json: bool = True

    @property
    def flag(self) -> str:
        """The command-line flag: --no-NAME for a setting that is on by default."""
        if self.kind is bool and self.own_default:
            return "--no-" + self.name.replace("_", "-")
        return "--" + self.name.replace("_", "-")

    def rule(self) -> str:
        """Returns the allowed range in words, as the messages quote it."""
        if self.kind is bool:
            return "True or False"
        if self.kind is str:
            return "one of " + ", ".join(self.choices)
        if self.kind is int:
            return f"an integer in {int(self.low)}..{int(self.high)}"
        if math.isinf(self.high):
            word = "greater than" if self.low_open else "at least"
            return f"a number {word} {self.low:g}"
        left = "(" if self.low_open else "["
        right = ")" if self.high_open else "]"
        return f"a number in {left}{self.low:g}, {self.high:g}{right}"


# Ranges under which the search ends and behaves as described; time_limit may be
# infinite (no limit). The order is that of the flags in the help.
TABLE: tuple[Setting, ...] = (
    Setting(
        "time_limit",
        float,
        0.0,
        math.inf,
        "seconds before the search stops",
        single=False,
        commands=SHARED_COMMANDS,
        metavar="S",
        shown_default="none",
    ),
    Setting(
        "verbose",
        int,
        0,
        5,
        "progress level, 0 silent ... 5 every iteration",
        tool_default=0,
        commands=SOLVE_COMMANDS,
        shown_default="2, 0 with --json",
        json=False,
    ),
    Setting(
        "threads",
        int,
        0,
        1024,
        "worker threads, each repeating the search; 0: one per CPU the process may use",
        in_environment=False,
        commands=SHARED_COMMANDS,
    ),
    Setting(
        "gap",
        float,
        0.0,
        math.inf,
        "stop once (cost - bound) / cost is at most this (status 'gap reached'); inf: never",
        single=False,
        in_environment=False,
        own_default=math.inf,
        metavar="G",
        shown_default="none",
    ),
    Setting(
        "target",
        float,
        0.0,
        math.inf,
        "stop once a cover costs at most this (status 'target reached'); inf: never",
        single=False,
        in_environment=False,
        own_default=math.inf,
        metavar="COST",
        shown_default="none",
    ),
    Setting("seed", int, 0, UINT64_MAX, "seed of the random choices", commands=SHARED_COMMANDS),
    Setting(
        "runs",
        int,
        0,
        UINT64_MAX,
        "runs per worker; 0: one without a time limit, as many as fit with one",
        in_environment=False,
        commands=SOLVE_COMMANDS,
    ),
    Setting(
        "search",
        str,
        0,
        0,
        "the searches: the Lagrangian search and a local search on the best cover (both), "
        "or one of them alone",
        in_environment=False,
        own_default=SEARCH_MODES[0],
        choices=SEARCH_MODES,
        commands=SOLVE_COMMANDS,
        metavar="MODE",
    ),
    Setting(
        "prove",
        bool,
        0,
        1,
        "share the processor with a MIP solver where a proof of optimality is in reach",
        in_environment=False,
        own_default=True,
        commands=SHARED_COMMANDS,
    ),
    Setting(
        "mip_solver",
        str,
        0,
        0,
        "the MIP solver of the proof",
        in_environment=False,
        own_default=MIP_SOLVERS[0],
        choices=MIP_SOLVERS,
        commands=SEARCH_COMMANDS,
        metavar="NAME",
    ),
    Setting("heur_iters", int, 1, UINT64_MAX, "greedy calls per heuristic phase"),
    Setting("epsilon", float, 0.0, math.inf, "cost margin for improvements and the stop test"),
    Setting(
        "alpha",
        float,
        1.0,
        math.inf,
        "growth factor of the refinement's fixing fraction",
        low_open=True,
    ),
    Setting(
        "beta",
        float,
        0.0,
        math.inf,
        "factor on the first lower bound in the stop test",
        low_open=True,
    ),
    Setting("min_fixing", float, 0.0, 1.0, "fixing fraction after an improvement", low_open=True),
    Setting(
        "abs_subgrad_exit",
        float,
        0.0,
        math.inf,
        "subgradient phase ends when the bound gains less than this",
    ),
    Setting(
        "rel_subgrad_exit",
        float,
        0.0,
        math.inf,
        "subgradient phase ends when the bound gains less than this fraction",
    ),
)

BY_NAME: dict[str, Setting] = {s.name: s for s in TABLE}


def default(name: str) -> float | int | bool | str:
    """Returns the default of a setting: its own, else as a fresh Environment holds it."""
    setting = BY_NAME[name]
    if setting.tool_default is not None:
        return setting.tool_default
    if not setting.in_environment:
        own = setting.own_default
        return bool(own) if setting.kind is bool else own
    value: float | int = getattr(_bindings.Environment(), name)
    return shortest(value)


def shortest(value: float | int) -> float | int:
    """Returns a single-precision value as the shortest decimal that rounds back to it."""
    if isinstance(value, int) or not math.isfinite(value):
        return value
    packed = struct.pack("f", value)
    for digits in range(6, 10):
        short = float(f"{value:.{digits}g}")
        if struct.pack("f", short) == packed:
            return short
    return value


def _unknown(name: str) -> TypeError:
    allowed = ", ".join(s.name for s in TABLE)
    return TypeError(f"unknown setting {name!r}; allowed: {allowed}")


def _plain(value: object) -> object:
    # A NumPy scalar is quoted as the number it holds (-1.0, not np.float64(-1.0)).
    if isinstance(value, np.generic):
        return value.item()
    return value


def check(name: str, value: object, label: str | None = None) -> float | int | bool | str:
    """Returns `value` as the setting's type, or raises SettingError (TypeError for a name
    that is no setting) naming `label` (default: the setting's name), the value and the
    allowed range.
    """
    setting = BY_NAME.get(name)
    if setting is None:
        raise _unknown(name)
    label = label or name
    why = f"{label} must be {setting.rule()}, got {_plain(value)!r}"
    if setting.kind is bool:
        if not isinstance(value, (bool, np.bool_)):
            raise SettingError(why)
        return bool(value)
    if setting.kind is str:
        if not isinstance(value, str) or value not in setting.choices:
            raise SettingError(why)
        return value
    if isinstance(value, bool):
        raise SettingError(why)
    if setting.kind is int:
        if not isinstance(value, numbers.Integral):
            raise SettingError(why)
        number: float | int = int(value)
    else:
        if not isinstance(value, numbers.Real):
            raise SettingError(why)
        number = float(value)
        if math.isnan(number):
            raise SettingError(why)
        if setting.single and math.isfinite(number):
            try:
                single = struct.unpack("f", struct.pack("f", number))[0]
            except OverflowError:
                single = math.inf
            if math.isinf(single):
                raise SettingError(why + " (beyond single precision)")
    low_ok = number > setting.low if setting.low_open else number >= setting.low
    high_ok = number < setting.high if setting.high_open else number <= setting.high
    if setting.single and setting.kind is float and math.isinf(number):
        high_ok = False
    if not (low_ok and high_ok):
        raise SettingError(why)
    return number


def convert(name: str, text: str, label: str) -> float | int | str:
    """Returns a command-line value as the setting's type, unchecked: :class:`Options`
    checks it. Text that is no number of the setting's type is refused here."""
    setting = BY_NAME[name]
    if setting.kind is str:
        return text
    try:
        return int(text) if setting.kind is int else float(text)
    except ValueError:
        msg = f"{label} must be {setting.rule()}, got {text!r}"
        raise SettingError(msg) from None


def parse(name: str, text: str, label: str) -> float | int | bool | str:
    """Returns a command-line value checked against the table."""
    return check(name, convert(name, text, label), label)


class Options(Mapping[str, object]):
    """The settings of one solve: every setting of the table, the given ones checked once
    (a message names the setting by its label, by default its name) and the others at
    their defaults. ``given`` holds the names of the given ones."""

    def __init__(
        self, values: Mapping[str, object] | None = None, labels: Mapping[str, str] | None = None
    ) -> None:
        labels = labels or {}
        checked = {n: check(n, v, labels.get(n)) for n, v in (values or {}).items()}
        self.given = frozenset(checked)
        self._values: dict[str, object] = {
            s.name: checked[s.name] if s.name in checked else default(s.name) for s in TABLE
        }

    @classmethod
    def of_call(cls, keywords: Mapping[str, object], **named: object) -> Options:
        """Returns the options of a call: its `keywords`, each checked, and its `named`
        keywords whose None means the default (a time limit, threads, runs)."""
        return cls({**keywords, **{n: v for n, v in named.items() if v is not None}})

    def replaced(self, **values: object) -> Options:
        """Returns these options with `values` in place of their own, each checked."""
        new = Options.__new__(Options)
        new.given = self.given | frozenset(values)
        new._values = {**self._values, **{n: check(n, v) for n, v in values.items()}}
        return new

    def __getitem__(self, name: str) -> object:
        if name not in self._values:
            raise _unknown(name)
        return self._values[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __repr__(self) -> str:
        return f"Options({self._values!r})"

    def number(self, name: str) -> float:
        """Returns a numeric setting as a float."""
        value = self[name]
        assert isinstance(value, (int, float))
        return float(value)

    def whole(self, name: str) -> int:
        """Returns an integer or on/off setting as an int."""
        value = self[name]
        assert isinstance(value, int)
        return int(value)

    def text(self, name: str) -> str:
        """Returns a text setting."""
        value = self[name]
        assert isinstance(value, str)
        return value

    def environment(self) -> dict[str, float | int]:
        """Returns the values of the settings that the Environment holds."""
        out: dict[str, float | int] = {}
        for s in TABLE:
            value = self._values[s.name]
            if s.in_environment and isinstance(value, (int, float)):
                out[s.name] = value
        return out

    def shown(self) -> dict[str, object]:
        """Returns the settings as the JSON of a result lists them (no limit: null)."""
        out: dict[str, object] = {}
        for s in TABLE:
            value = self._values[s.name]
            if s.json:
                finite = not isinstance(value, float) or math.isfinite(value)
                out[s.name] = value if finite else None
        return out


def markdown_table() -> str:
    """Returns the README's table of settings: keyword and flag, range, default, meaning."""
    lines = [
        "| keyword | flag | range | default (of the flag) | what it sets |",
        "| --- | --- | --- | --- | --- |",
    ]
    for s in TABLE:
        shown = s.shown_default or str(default(s.name))
        commands = ", ".join(f"`cft {c}`" for c in s.commands)
        flag = f"`{s.flag}` ({commands})" if s.commands else "none"
        lines.append(f"| `{s.name}` | {flag} | {s.rule()} | {shown} | {s.help} |")
    return "\n".join(lines) + "\n"
