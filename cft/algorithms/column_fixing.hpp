#pragma once

#include <vector>

#include "cft/core/instance.hpp"

namespace cft {

struct FixingData {
  std::vector<ColIdx> orig_col_idxs;
  std::vector<RowIdx> orig_row_idxs;
  std::vector<ColIdx> fixed_cols;
  float fixed_cost = 0.0F;
};

struct ReductionMaps {
  std::vector<ColIdx> new_col_idxs;
  std::vector<RowIdx> new_row_idxs;
};

/// Puts `fixing` into the identity state for an instance of `inst`'s size.
void make_identity(FixingData& fixing, Instance const& inst);

/// Fixes `cols_to_fix`, reducing `inst` in place and moving `fixing` forward.
void fix_columns(std::vector<ColIdx> const& cols_to_fix, Instance& inst, FixingData& fixing,
                 ReductionMaps& maps);

}  // namespace cft
