// Entry checks of the solver, run before any work: settings under which the search
// could not end, instances whose invariants do not hold, and initial solutions that
// are not covers. Costs one pass over the columns. Checked by refinement_test.cpp.

#include "cft/algorithms/validate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "cft/algorithms/limits.hpp"

namespace cft {

namespace {

void check_number(char const* name, double value) {
  if (std::isnan(value))
    throw std::invalid_argument(fmt::format("{} must be a number, got {}.", name, value));
}

// Walks the columns once and checks every entry against the row lists: each row list
// must hold exactly the columns that list the row, in increasing order, once per entry.
// Returns what is wrong, or an empty text.
template <RowIndex Row>
std::string transpose_fault(BasicInstance<Row> const& inst) {
  std::size_t const nrows = inst.rows.size();
  std::vector<std::size_t> seen(nrows, 0);
  auto const ncols = static_cast<ColIdx>(inst.cols.size());
  for (ColIdx j = 0; j < ncols; ++j) {
    for (Row r : inst.cols[static_cast<std::size_t>(j)]) {
      if (r < 0) return fmt::format("Column {} lists the negative row index {}.", j, r);
      auto const row = static_cast<std::size_t>(r);
      if (row >= nrows)
        return fmt::format(
            "Column {} lists row {} but the instance has {} rows; call prepare() after "
            "changing the columns.",
            j, r, nrows);
      auto const& list = inst.rows[row];
      if (seen[row] >= list.size() || list[seen[row]] != j)
        return fmt::format(
            "Row {} does not list the columns that cover it; call prepare() after changing "
            "the columns.",
            r);
      ++seen[row];
    }
  }
  for (std::size_t r = 0; r < nrows; ++r)
    if (seen[r] != inst.rows[r].size())
      return fmt::format(
          "Row {} does not list the columns that cover it; call prepare() after changing "
          "the columns.",
          r);
  return {};
}

}  // namespace

void check_settings(Environment const& env) {
  check_number("time_limit", env.time_limit);
  check_number("epsilon", env.epsilon);
  check_number("beta", env.beta);
  // A NaN threshold would never compare true, so the progress exit could never fire.
  check_number("abs_subgrad_exit", env.abs_subgrad_exit);
  check_number("rel_subgrad_exit", env.rel_subgrad_exit);
  // The fixing fraction must grow after a pass without improvement, or the refinement
  // could repeat the same pass forever.
  if (!(env.alpha > 1.0F))
    throw std::invalid_argument(fmt::format("alpha must be greater than 1, got {}.", env.alpha));
  if (!(env.min_fixing > 0.0F && env.min_fixing <= 1.0F))
    throw std::invalid_argument(
        fmt::format("min_fixing must lie in (0, 1], got {}.", env.min_fixing));
}

template <RowIndex Row>
bool rows_are_stale(BasicInstance<Row> const& inst) {
  try {
    check_shape(inst.cols);
  } catch (std::runtime_error const&) {
    return false;  // no prepare can mend the columns: check_instance names the fault
  }
  return !transpose_fault(inst).empty();
}

template <RowIndex Row>
void check_instance(BasicInstance<Row> const& inst) {
  check_shape(inst.cols);
  if (inst.costs.size() != inst.cols.size())
    throw std::runtime_error(
        fmt::format("Instance has {} costs for {} columns.", inst.costs.size(), inst.cols.size()));
  for (std::size_t j = 0; j < inst.costs.size(); ++j)
    if (!(inst.costs[j] >= 0.0F) || std::isinf(inst.costs[j]))
      throw std::runtime_error(fmt::format(
          "Column {} has cost {}; costs must be finite and non-negative.", j, inst.costs[j]));
  // removed_row marks a removed row, so row indices stop below it (at 32766 with 16-bit rows).
  if (inst.rows.size() > static_cast<std::size_t>(removed_row<Row>))
    throw std::runtime_error(fmt::format("Instance has {} rows; at most {} are supported.",
                                         inst.rows.size(), removed_row<Row>));
  if (std::string const fault = transpose_fault(inst); !fault.empty())
    throw std::runtime_error(fault);
  for (std::size_t r = 0; r < inst.rows.size(); ++r)
    if (inst.rows[r].empty()) throw UncoveredRowError(r);
}

template <RowIndex Row>
void check_initial_solution(BasicInstance<Row> const& inst, Solution const& init_sol) {
  if (init_sol.idxs.empty()) return;  // no initial solution
  std::size_t const ncols = inst.cols.size();
  std::vector<char> covered(inst.rows.size(), 0);
  for (ColIdx j : init_sol.idxs) {
    if (j < 0 || static_cast<std::size_t>(j) >= ncols)
      throw std::invalid_argument(fmt::format(
          "Initial solution lists column {}, but the instance has {} columns.", j, ncols));
    for (Row r : inst.cols[static_cast<std::size_t>(j)]) covered[static_cast<std::size_t>(r)] = 1;
  }
  for (std::size_t r = 0; r < covered.size(); ++r)
    if (!covered[r])
      throw std::invalid_argument(fmt::format("Initial solution does not cover row {}.", r));
  check_number("Initial solution cost", static_cast<double>(init_sol.cost));
  // An infinite cost could never be improved on (+inf) or would be returned as a bound
  // no cover reaches (-inf).
  if (std::isinf(init_sol.cost))
    throw std::invalid_argument(
        fmt::format("Initial solution cost must be finite, got {}.", init_sol.cost));
}

#define CFT_INSTANTIATE(Row)                               \
  template bool rows_are_stale(BasicInstance<Row> const&); \
  template void check_instance(BasicInstance<Row> const&); \
  template void check_initial_solution(BasicInstance<Row> const&, Solution const&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
