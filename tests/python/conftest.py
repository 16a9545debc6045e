"""Shared fixtures of the Python tests."""

from __future__ import annotations

from pathlib import Path

import pytest

# The public benchmark files live beside the project, never inside it.
SHARED_DATA = Path(__file__).resolve().parents[2].parent / "shared" / "data"


@pytest.fixture
def shared_data() -> Path:
    """The shared benchmark folder; the test is skipped when it is absent."""
    if not SHARED_DATA.is_dir():
        pytest.skip(f"no shared data at {SHARED_DATA}")
    return SHARED_DATA
