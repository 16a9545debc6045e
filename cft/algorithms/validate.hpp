#pragma once
// Entry checks of the solver: the settings, the instance and the initial solution must
// let the search end with a cover. Checked by refinement_test.cpp and test_run.py.

#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Throws std::invalid_argument for settings under which the search cannot end.
void check_settings(Environment const& env);

/// Returns true when the columns are well formed but the row lists are not their
/// transpose (built by `add` without `prepare`, or changed since): `prepare` mends that.
template <RowIndex Row>
bool rows_are_stale(BasicInstance<Row> const& inst);

/// Throws std::runtime_error unless `inst` is prepared: costs finite and non-negative,
/// one per column, row lists the exact transpose of the columns, every row covered
/// (UncoveredRowError otherwise).
template <RowIndex Row>
void check_instance(BasicInstance<Row> const& inst);

/// Throws std::invalid_argument unless an initial solution with columns is a cover of
/// `inst` with a cost that is a number; an empty one is ignored by the search.
template <RowIndex Row>
void check_initial_solution(BasicInstance<Row> const& inst, Solution const& init_sol);

}  // namespace cft
