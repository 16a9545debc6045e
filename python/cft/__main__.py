"""Runs the command line: ``python -m cft``."""

import sys

from .cli import main

sys.exit(main())
