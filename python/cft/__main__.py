"""Runs the command line: ``python -m cft``."""

import sys

from .cli.main import main

sys.exit(main())
