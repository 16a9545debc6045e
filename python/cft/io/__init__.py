"""Reading and writing files: instance formats, solution files, whole-file writes, and the
random instances of ``cft generate``.

:func:`read_file` reads an instance file with its format's reader (``formats``,
``text_formats``, ``mps``); ``solution_file`` reads and writes solutions; ``check``
verifies a cover apart from the solver; ``atomic`` replaces a file only once the new one
is whole.
"""

from .formats import FORMATS, FormatError, InputError, Parsed, ReadError
from .reading import READERS, read_file

__all__ = ["FORMATS", "READERS", "FormatError", "InputError", "Parsed", "ReadError", "read_file"]
