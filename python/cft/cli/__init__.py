"""The ``cft`` command line: ``parser`` reads the arguments, ``main`` dispatches to one
module per command (``solve``, ``batch``, ``check``, ``generate``, ``bench``) and turns
errors into exit statuses; ``report`` writes a solve's summary or JSON."""

from .main import main
from .parser import build_parser

__all__ = ["build_parser", "main"]
