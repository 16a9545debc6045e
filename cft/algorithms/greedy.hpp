#pragma once
// Greedy heuristic: extends a set of columns to a cover, always taking the column with the
// smallest score (Lagrangian cost over the still-uncovered rows it covers), then hands the
// result to redundancy removal. Keeps a window of the best scores, rebuilt by a partial
// selection only when it runs empty; per pick, the score updates of the newly covered rows'
// columns, plus a scan of a small window or, for a window of 1024 or more, a walk up a tree
// of minima per changed score inside it. Checked by greedy_test.cpp.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "cft/algorithms/redundancy.hpp"
#include "cft/core/instance.hpp"

namespace cft {

/// The window's position of the smallest score, ties to the lower position, kept by a
/// tree of minima over the positions: a changed score costs a walk to the root.
class WindowMin {
 public:
  using Scores = std::vector<std::pair<float, ColIdx>>;

  /// Takes positions [0, w) of `scores`.
  void build(Scores const& scores, std::size_t w) {
    leaves_ = std::bit_ceil(std::max<std::size_t>(w, 1));
    tree_.assign(2 * leaves_, none);
    for (std::size_t p = 0; p < w; ++p) tree_[leaves_ + p] = static_cast<ColIdx>(p);
    for (std::size_t n = leaves_ - 1; n >= 1; --n) tree_[n] = better(scores, n);
  }

  /// Takes the new score at position p.
  void update(Scores const& scores, std::size_t p) { climb(scores, leaves_ + p); }

  /// Takes out position w, the window having shrunk to [0, w).
  void drop_last(Scores const& scores, std::size_t w) {
    tree_[leaves_ + w] = none;
    climb(scores, leaves_ + w);
  }

  /// The best position; the window must not be empty.
  [[nodiscard]] std::size_t best() const { return static_cast<std::size_t>(tree_[1]); }

 private:
  static constexpr ColIdx none = -1;

  ColIdx better(Scores const& scores, std::size_t n) const {
    ColIdx const a = tree_[2 * n];
    ColIdx const b = tree_[2 * n + 1];
    if (b == none) return a;
    if (a == none) return b;
    // a lies left of b: it wins ties.
    return scores[static_cast<std::size_t>(b)].first < scores[static_cast<std::size_t>(a)].first
               ? b
               : a;
  }

  void climb(Scores const& scores, std::size_t leaf) {
    for (std::size_t n = leaf / 2; n >= 1; n /= 2) tree_[n] = better(scores, n);
  }

  std::vector<ColIdx> tree_;
  std::size_t leaves_ = 1;
};

template <RowIndex Row>
struct Greedy {
  /// What the covering loop keeps per column.
  struct ColState {
    float gamma;  ///< the running Lagrangian cost
    Row mu;       ///< uncovered rows it covers
    ColIdx pos;   ///< its position in `scores`
  };

  std::vector<std::pair<float, ColIdx>> scores;  ///< (score, column); [0, w) is the window
  std::vector<ColState> cols;                    ///< per column
  WindowMin window;                              ///< the best of [0, w), for large windows
  bool use_tree = false;                         ///< this window keeps `window`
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
