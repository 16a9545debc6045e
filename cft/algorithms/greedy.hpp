#pragma once
// Greedy heuristic: extends a set of columns to a cover, always taking the column with the
// smallest score (Lagrangian cost over the still-uncovered rows it covers), then hands the
// result to redundancy removal. Keeps a window of the best scores, rebuilt by a partial
// selection only when it runs empty; per pick, a window scan plus the score updates of the
// newly covered rows' columns. Checked by greedy_test.cpp.

#include <utility>
#include <vector>

#include "cft/algorithms/redundancy.hpp"
#include "cft/core/instance.hpp"

namespace cft {

template <RowIndex Row>
struct Greedy {
  std::vector<std::pair<float, ColIdx>> scores;  ///< (score, column); [0, w) is the window
  std::vector<float> gammas;                     ///< per column: the running Lagrangian cost
  std::vector<Row> mus;                          ///< per column: uncovered rows it covers
  std::vector<ColIdx> score_pos;                 ///< per column: its position in `scores`
  RedundancyData<Row> redund;  ///< its total_cover is kept current by the covering loop

  /// Extends `sol` to a cover driven by `lagr_mult`, then removes redundant columns.
  /// Columns must list each row at most once (run's working copy has no repeats).
  /// Returns flt_max, with nothing removed, when some uncovered row has no column outside
  /// `sol` (the instance has a row no column covers).
  float operator()(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                   std::vector<float> const& lagr_costs, std::vector<ColIdx>& sol,
                   ColIdx max_sol_size, float cutoff);

 private:
  void init_scores(BasicInstance<Row> const& inst, std::vector<float> const& lagr_costs);
  Row cover_entry_columns(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                          std::vector<ColIdx> const& sol);
  bool cover_rows(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                  Row uncovered, std::vector<ColIdx>& sol, ColIdx max_sol_size);
  std::size_t rebuild_window(Row uncovered, std::size_t sol_size);
  Row cover_column(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult, ColIdx j,
                   std::size_t& w, float theta);
  void update_row(BasicInstance<Row> const& inst, Row i, float u, std::size_t& w, float theta);
};

}  // namespace cft
