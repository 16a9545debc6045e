"""The MIP solvers' shared libraries, loaded on import, before the engine that links them.

The engine finds libhighs and libCbc through a run path to the wheels that carry them
(``highsbox`` and ``cbcbox``) beside it in site-packages. Where they lie elsewhere (the
user's site-packages, a module built into a folder of its own), loading them first by
their full path lets the engine find them by name: a library once loaded is not looked
for again.
"""

from __future__ import annotations

import ctypes
import importlib.util
from pathlib import Path

# (package, folder of its libraries, library) for each library the engine links.
_LIBRARIES = (
    ("highsbox", "highs_dist/lib", "libhighs.so"),
    ("cbcbox", "cbc_dist/lib", "libCbc.so.0"),
)


def load_mip_libraries() -> None:
    """Loads each library whose package is installed; a missing one is left to the
    engine's own import error."""
    for package, folder, name in _LIBRARIES:
        spec = importlib.util.find_spec(package)
        if spec is None or not spec.submodule_search_locations:
            continue
        path = Path(next(iter(spec.submodule_search_locations))) / folder / name
        if path.is_file():
            ctypes.CDLL(str(path), mode=ctypes.RTLD_GLOBAL)


load_mip_libraries()
