"""What every command shares: the program's name, exit statuses, usage errors, the
settings given as flags, and printing that survives a closed pipe.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import sys
from collections.abc import Mapping
from typing import Any

from .._dist import DIST
from ..solver import settings

PROG = "cft"

DEMO_TIME_LIMIT = 5.0
DEMO = (200, 2000, 0.02)

# Exit statuses besides 0 and 1 (see the module's docstring).
EXIT_INPUT = 2
EXIT_INTERNAL = 3
EXIT_INTERRUPTED = 130
# Set to anything but 0 or empty, an internal error prints its traceback.
DEBUG_VARIABLE = "CFT_DEBUG"

EXIT_STATUSES = f"""exit status:
  0    solved, generated, or check found the solution valid
  1    check found the solution wrong, bench saw a wrong cover or could not read an
       instance, or batch's results file holds a failed instance
  2    bad invocation or input (one line on standard error)
  3    internal error: a fault of {PROG}, not of the input ({DEBUG_VARIABLE}=1 shows the traceback)
  130  aborted by Ctrl-C
  143, 129  stopped by SIGTERM or SIGHUP (solve writes the best cover, batch keeps
       what finished, as for Ctrl-C)"""


class UsageError(Exception):
    """A bad invocation or input: reported in one line, exit status 2."""


# ---------------------------------------------------------------- output


def say(text: str, *, err: bool = False) -> None:
    """Prints a line; a closed standard output is not an error of the run."""
    stream = sys.stderr if err else sys.stdout
    try:
        print(text, file=stream, flush=True)
    except BrokenPipeError:
        silence(stream)


def silence(stream: Any) -> None:
    # Further writes, the interpreter's last flush included, go nowhere.
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, stream.fileno())
    finally:
        os.close(devnull)


def warn(text: str) -> None:
    say(f"{PROG}: warning: {text}", err=True)


def need_ray() -> None:
    # A missing package is the user's to install, not a fault of this program.
    if importlib.util.find_spec("ray") is None:
        msg = f"--ray needs Ray: pip install ray (or pip install '{DIST}[ray]')"
        raise UsageError(msg)


def given_settings(args: argparse.Namespace, command: str) -> dict[str, object]:
    """Returns the settings given as flags of `command`, converted from their text but
    not checked: :func:`checked_options` checks them, once."""
    values: dict[str, object] = {}
    for setting in settings.TABLE:
        value = getattr(args, setting.name, None) if command in setting.commands else None
        if isinstance(value, str):
            try:
                value = settings.convert(setting.name, value, setting.flag)
            except settings.SettingError as err:
                raise UsageError(str(err)) from None
        if value is not None:
            values[setting.name] = value
    return values


def checked_options(values: Mapping[str, object]) -> settings.Options:
    """Returns the options of `values`, each checked against the table and named by its
    flag when refused (a usage error)."""
    try:
        return settings.Options(values, labels={s.name: s.flag for s in settings.TABLE})
    except settings.SettingError as err:
        raise UsageError(str(err)) from None
