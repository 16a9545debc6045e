#pragma once
// Column fixing: takes columns into the solution for good and reduces the instance in place
// to the rows they leave uncovered and the columns that still cover one of them, keeping the
// maps back to the instance the search level started from, or writes the reduced instance
// to another one. Linear in the instance's size, with the two maps as the only extra storage.
// Checked by column_fixing_test.cpp.

#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

/// Where a reduced instance comes from, and what was fixed to get there.
template <RowIndex Row>
struct FixingData {
  std::vector<ColIdx> orig_col_idxs;  ///< per current column: its index in the input instance
  std::vector<Row> orig_row_idxs;     ///< per current row: its index in the input instance
  std::vector<ColIdx> fixed_cols;     ///< input-instance indices, in the order they were fixed
  float fixed_cost = 0.0F;            ///< sum of the costs of fixed_cols
};

/// The old-to-new maps of one reduction.
template <RowIndex Row>
struct ReductionMaps {
  std::vector<ColIdx> new_col_idxs;  ///< per old column: new index, or removed_col
  std::vector<Row> new_row_idxs;     ///< per old row: new index, or removed_row
};

/// Puts `fixing` into the identity state for an instance of `inst`'s size.
template <RowIndex Row>
void make_identity(FixingData<Row>& fixing, BasicInstance<Row> const& inst);

/// Fixes `cols_to_fix`, reducing `inst` in place and moving `fixing` forward.
template <RowIndex Row>
void fix_columns(std::vector<ColIdx> const& cols_to_fix, BasicInstance<Row>& inst,
                 FixingData<Row>& fixing, ReductionMaps<Row>& maps);

/// The same, writing the reduced instance to `dst` (its storage reused) and reading `src`,
/// which stays as it is: `dst` becomes what fixing a copy of `src` in place would give.
template <RowIndex Row>
void fix_columns(std::vector<ColIdx> const& cols_to_fix, BasicInstance<Row> const& src,
                 BasicInstance<Row>& dst, FixingData<Row>& fixing, ReductionMaps<Row>& maps);

}  // namespace cft
