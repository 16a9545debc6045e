"""The solver's settings: one table of names, types, ranges and help texts.

Both the command line and :func:`cft.solve` check every setting against this table, so
a bad value is refused with its name, the value and the allowed range before any work.
"""

from __future__ import annotations

import math
import numbers
import struct
from dataclasses import dataclass

import numpy as np

from .. import _bindings

UINT64_MAX = 2**64 - 1


@dataclass(frozen=True)
class Setting:
    """One setting: its type, its range and what it does.

    ``low``/``high`` bound the value; ``low_open``/``high_open`` exclude the bound.
    Float settings are held in single precision (except time_limit), so their values
    must be finite there too. Settings of the solve path that no Environment holds
    (``in_environment`` false) state their default themselves.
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
    own_default: int = 0

    @property
    def flag(self) -> str:
        return "--" + self.name.replace("_", "-")

    def rule(self) -> str:
        """Returns the allowed range in words, as the messages quote it."""
        if self.kind is bool:
            return "True or False"
        if self.kind is int:
            return f"an integer in {int(self.low)}..{int(self.high)}"
        if math.isinf(self.high):
            word = "greater than" if self.low_open else "at least"
            return f"a number {word} {self.low:g}"
        left = "(" if self.low_open else "["
        right = ")" if self.high_open else "]"
        return f"a number in {left}{self.low:g}, {self.high:g}{right}"


# Ranges under which the search ends and behaves as described; time_limit may be
# infinite (no limit).
TABLE: tuple[Setting, ...] = (
    Setting("time_limit", float, 0.0, math.inf, "seconds before the search stops", single=False),
    Setting("verbose", int, 0, 5, "progress level, 0 silent ... 5 every iteration"),
    Setting("seed", int, 0, UINT64_MAX, "seed of the random choices"),
    Setting(
        "threads",
        int,
        0,
        1024,
        "worker threads, each repeating the search; 0: one per CPU the process may use",
        in_environment=False,
    ),
    Setting(
        "runs",
        int,
        0,
        UINT64_MAX,
        "runs per worker; 0: one without a time limit, as many as fit with one",
        in_environment=False,
    ),
    Setting(
        "prove",
        bool,
        0,
        1,
        "run a MIP solver beside the search to prove the best cover optimal",
        in_environment=False,
        own_default=1,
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


class SettingError(ValueError, TypeError):
    """A setting outside its range, or of the wrong type (so both excepts catch it)."""


def default(name: str) -> float | int:
    """Returns the solver's default of a setting, as a fresh Environment holds it."""
    setting = BY_NAME[name]
    if not setting.in_environment:
        return bool(setting.own_default) if setting.kind is bool else setting.own_default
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


def _plain(value: object) -> object:
    # A NumPy scalar is quoted as the number it holds (-1.0, not np.float64(-1.0)).
    if isinstance(value, np.generic):
        return value.item()
    return value


def check(name: str, value: object, label: str | None = None) -> float | int:
    """Returns `value` as the setting's type, or raises SettingError (TypeError for a name
    that is no setting) naming `label` (default: the setting's name), the value and the
    allowed range.
    """
    setting = BY_NAME.get(name)
    if setting is None:
        allowed = ", ".join(sorted(BY_NAME))
        msg = f"unknown setting {name!r}; allowed: {allowed}"
        raise TypeError(msg)
    label = label or name
    why = f"{label} must be {setting.rule()}, got {_plain(value)!r}"
    if setting.kind is bool:
        if not isinstance(value, (bool, np.bool_)):
            raise SettingError(why)
        return bool(value)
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


def parse(name: str, text: str, label: str) -> float | int:
    """Returns a command-line value checked against the table."""
    setting = BY_NAME[name]
    try:
        value: float | int = int(text) if setting.kind is int else float(text)
    except ValueError:
        msg = f"{label} must be {setting.rule()}, got {text!r}"
        raise SettingError(msg) from None
    return check(name, value, label)
