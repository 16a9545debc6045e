#pragma once
// The solver's entry point: the refinement loop around the three-phase search.

#include "cft/algorithms/search_params.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Returns the best cover of `inst` found by three-phase searches on ever smaller parts
/// of it, starting from `init_sol` when it has columns, with the first pass's dual state.
/// Throws std::invalid_argument or std::runtime_error for input it cannot search.
template <RowIndex Row>
CftResult run(Environment const& env, BasicInstance<Row> const& inst, Solution const& init_sol);

/// The same search with other limits, calling `hooks` as it goes.
template <RowIndex Row>
CftResult run(Environment const& env, BasicInstance<Row> const& inst, Solution const& init_sol,
              SearchParams const& params, SearchHooks const& hooks);

}  // namespace cft
