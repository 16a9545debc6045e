"""Solving: :func:`api.solve` and :func:`inputs.read`, the inputs they take, the one table
of settings, the :class:`result.Result` they return, the proof worker beside the search
(``prove``) and the status line of a solve's progress."""
