"""Solving beyond one process: many instances at once (``batch``, locally or one Ray task
each) and one instance across the nodes of a Ray cluster (``ray_solve``)."""
