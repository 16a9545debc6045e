"""Ctrl-C as a stop request for a running search."""

from ._bindings_wide import Environment

def attach(arg0: Environment, /) -> None:
    """Install the SIGINT handler and point the environment's stop request at its flag."""

def detach(arg0: Environment, /) -> bool:
    """Restore the previous SIGINT handler; return whether a stop was requested."""

def request_stop() -> None:
    """Set the stop flag as a first Ctrl-C would."""
