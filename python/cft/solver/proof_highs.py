"""The proof worker on HiGHS: in-process, in a thread, told of better covers while it runs."""

from __future__ import annotations

import math
import time
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from .proof_common import ABS_GAP, MISSING, _Proof, covers, highspy, new_highs


class MipProof(_Proof):
    """HiGHS on the covering model of `inst`, in a thread of its own."""

    def _prepare(self) -> None:
        if highspy is None:
            raise RuntimeError(MISSING)
        self._offered: npt.NDArray[np.float64] | None = None
        self._offered_cost = math.inf
        self._highs = new_highs()  # here, on the caller's thread: see new_highs

    # HiGHS takes a better cover while it runs (its user-solution callback).
    takes_covers = True

    # ------------------------------------------------------------ model

    def _model(self, threads: int) -> Any:
        assert highspy is not None
        inst = self.inst
        ncols = len(self.costs)
        lp = highspy.HighsLp()
        lp.num_col_ = ncols
        lp.num_row_ = len(inst.rows)
        lp.col_cost_ = self.costs
        lp.col_lower_ = np.zeros(ncols)
        lp.col_upper_ = np.ones(ncols)
        lp.row_lower_ = np.ones(lp.num_row_)
        lp.row_upper_ = np.full(lp.num_row_, highspy.kHighsInf)
        lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
        lp.a_matrix_.start_ = np.asarray(inst.cols.begs, dtype=np.int32)
        idxs = np.asarray(inst.cols.idxs, dtype=np.int32)
        lp.a_matrix_.index_ = idxs
        lp.a_matrix_.value_ = np.ones(idxs.size)
        lp.integrality_ = [highspy.HighsVarType.kInteger] * ncols
        h = self._highs
        h.setOptionValue("threads", max(1, threads))
        h.setOptionValue("mip_rel_gap", 0.0)
        h.setOptionValue("mip_abs_gap", ABS_GAP)
        h.passModel(lp)
        h.cbMipInterrupt.subscribe(self._interrupt)
        h.cbSimplexInterrupt.subscribe(self._interrupt)
        h.cbIpmInterrupt.subscribe(self._interrupt)
        h.cbMipImprovingSolution.subscribe(self._improved)
        h.cbMipUserSolution.subscribe(self._user_solution)
        return h

    def _vector(self, columns: Sequence[int]) -> npt.NDArray[np.float64]:
        x = np.zeros(len(self.costs))
        x[np.asarray(columns, dtype=np.int64)] = 1.0
        return x

    def _set_start(self, h: Any) -> None:
        # The best cover known: the start given or a cheaper one offered since.
        with self._lock:
            x, self._offered = self._offered, None
        if x is None and self._start:
            x = self._vector(self._start)
            self._record(self._start, time.monotonic())
        if x is not None:
            sol = highspy.HighsSolution()
            sol.col_value = x.tolist()
            sol.value_valid = True
            h.setSolution(sol)

    # ------------------------------------------------------------ callbacks

    def _interrupt(self, event: Any) -> None:
        if self._cancel.is_set() or time.monotonic() >= self.deadline:
            event.interrupt()

    def _improved(self, event: Any) -> None:
        x = np.asarray(event.data_out.mip_solution)
        self._record(np.flatnonzero(x > 0.5).tolist(), time.monotonic())

    def _user_solution(self, event: Any) -> None:
        with self._lock:
            x, self._offered = self._offered, None
        if x is not None:
            event.data_in.setSolution(x)

    # ------------------------------------------------------------ running

    def _run(self) -> None:
        try:
            h = self._model(self._threads)
            self._set_start(h)
            left = self.deadline - time.monotonic()
            if math.isfinite(left):
                h.setOptionValue("time_limit", max(0.0, left))
            if left > 0 and not self._cancel.is_set():
                h.run()
                self._finish(h)
        except Exception as err:  # HiGHS failed: the search goes on without a proof
            self.outcome.error = str(err)
        finally:
            self.outcome.end_time = time.monotonic()
            self._done.set()

    def _finish(self, h: Any) -> None:
        info = h.getInfo()
        status = h.getModelStatus()
        if info.primal_solution_status == 2:  # kSolutionStatusFeasible
            x = np.asarray(h.getSolution().col_value)
            columns = np.flatnonzero(x > 0.5).tolist()
            if covers(self.inst, columns):
                self._record(columns, time.monotonic())
        dual = float(info.mip_dual_bound)
        with self._lock:
            out = self.outcome
            if math.isfinite(dual):
                out.dual_bound = max(out.dual_bound, dual)
            optimal = status == highspy.HighsModelStatus.kOptimal
            objective = float(info.objective_function_value)
            out.proved = (
                optimal
                and bool(out.columns)
                and covers(self.inst, out.columns)
                and abs(objective - out.cost) <= ABS_GAP + 1e-9 * max(1.0, abs(out.cost))
            )

    def offer(self, columns: Sequence[int]) -> None:
        """Passes a cover to HiGHS when it is cheaper than every cover it knows."""
        cost = math.fsum(self.costs[j] for j in columns)
        with self._lock:
            if cost >= self.outcome.cost or cost >= self._offered_cost:
                return
            self._offered = self._vector(columns)
            self._offered_cost = cost
        self._record(columns, time.monotonic())

    def _slack(self, dual: float) -> float:
        # HiGHS stops at its absolute gap tolerance.
        return ABS_GAP


# ---------------------------------------------------------------- sharing the budget

# One thread: the search runs first and hands the processor to the MIP solver once its
# best cover is older than this share of the time it took to find it, and at least
