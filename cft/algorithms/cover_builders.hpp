#pragma once
// Covers built from the instance alone, without multipliers: the greedy rule at zero
// multipliers, a greedy rule that favours rare rows, and the removal of redundant columns
// that both end with. Local searches start from these covers when no better one exists yet.
// Checked by solve_test.cpp (the rare-rows greedy) and, through the searches that start
// from them, by the solve tests.

#include <functional>
#include <optional>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// A cover of `inst` by the greedy rule at zero multipliers (cost per newly covered row),
/// without redundant columns (see without_redundant); its columns increasing and its cost
/// summed in that order. None when some row has no column. A column that lists a row twice
/// counts the row once (the instance is then copied without repeats, once per call).
template <RowIndex Row>
std::optional<Solution> greedy_cover(BasicInstance<Row> const& inst);

/// A cover of `inst` by a greedy rule that favours rare rows: each pick takes the column of
/// the largest sum, over the uncovered rows it covers, of 1 / (the number of columns
/// covering the row), per unit of cost (a zero-cost column first), ties to the lower
/// index; then without redundant columns, dearest first. Its columns increasing, its cost
/// summed in that order. None when some row has no column or `stop`, polled every 1024
/// columns scored or picked, gives true.
template <RowIndex Row>
std::optional<Solution> rare_rows_cover(BasicInstance<Row> const& inst,
                                        std::function<bool()> const& stop);

/// `cols`, a cover of `inst`, without redundant columns: dearest first (the order of
/// std::sort on cost), every column whose rows are all covered by another column goes (rows
/// a column lists twice count once); its columns increasing and its cost summed in that
/// order.
template <RowIndex Row>
Solution without_redundant(BasicInstance<Row> const& inst, std::vector<ColIdx> cols);

}  // namespace cft
