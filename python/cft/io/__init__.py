"""Reading and writing files: instance formats, solution files, whole-file writes, and the
random instances of ``cft generate``.

:func:`read_file` reads an instance file with its format's native reader (``reading``;
``formats`` names the formats and errors); ``solution_file`` reads and writes solutions; ``check``
verifies a cover apart from the solver; ``atomic`` replaces a file only once the new one
is whole.
"""

from .formats import FORMATS, FormatError, InputError, Parsed, ReadError
from .reading import read_file

__all__ = ["FORMATS", "FormatError", "InputError", "Parsed", "ReadError", "read_file"]
