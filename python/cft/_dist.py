"""The distribution's name on PyPI (the import name is ``cft``), for install hints."""

DIST = "cft-setcover"
# The extra of `cft bench`'s peers, plots and progress bar.
BENCH_EXTRA = f"pip install '{DIST}[bench]'"
