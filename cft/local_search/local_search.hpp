#pragma once
// Local search on a cover with adaptive row weights. From a cover it removes columns until
// the cost is below the best cover's; then each move adds a column covering a random
// uncovered row and removes columns until the cost is below the best again (with unit costs
// a swap), and every row that stays uncovered grows in weight, so that the search leaves
// local minima. Scores are cost-aware: a column's score is the weight of the rows it would
// newly cover (outside the cover) or leave uncovered (inside, negative), and columns are
// compared by score per unit of cost. Every cover reached loses its redundant columns
// (dearest first) before it is compared with the best.
//
// Kept up to date per move, never rebuilt: per row its cover count, the sum of the indices
// of the columns covering it (so the single column of a row covered once is known without
// a scan) and its weight; per column its score, a configuration flag and the move it last
// changed in; the list of uncovered rows and the list of chosen columns. A move costs the
// length of the columns it adds or removes plus the lengths of the rows whose cover count
// goes between 0 and 1, and of the uncovered rows whose weight grows.
//
// Rule against undoing moves (configuration checking): a removed column may come back only
// after one of its rows has been covered or uncovered by some other move (when that bars
// every column of the row, the best of them is taken); the column just added is not among
// the removals that follow it. Ties go to the column unchanged the longest.
//
// A perturbation may drop random columns of the start before the first move; the moves then
// repair the cover from there, which leads elsewhere than the start's own neighbourhood.
//
// Limits measured on the unit-cost instance of benchmarks/scale.py (20,000 rows, 200,000
// columns of 20 random rows, about 200 columns per row): from the greedy cover (1,582
// columns) the swaps at one column below it leave 1,400 rows uncovered after 2,000 moves
// and settle between 170 and 230 after 400,000 to 2,000,000 moves, so no cheaper cover is
// reached; 7,000-14,000 moves per second there, a third of the time in weight increases
// (16 rows of 200 columns per move). Sampling every chosen column for removals, all
// uncovered rows' weights, candidates by reduced cost, the best column of 8 or 32 uncovered
// rows per addition and a greedy repair every 200 or 2,000 moves did not change that.
//
// Checked by local_search_test.cpp; speed and quality by benchmarks/local_search_bench.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// The defaults are the solve path's: with them a solve of 10 s reaches the best known values
/// on the unit-cost, nre/nrf/nrg and classic instances tried.
struct LocalSearchParams {
  /// Seed of the search's own random generator; one seed gives one sequence of moves.
  std::uint64_t seed = 0;
  /// Moves of one call at most (a move: one addition, the removals that bring the cost below
  /// the best cover's, weight updates).
  std::uint64_t max_moves = std::numeric_limits<std::uint64_t>::max();
  /// Moves without a new best cover after which the call returns. A tenth of this (200,000)
  /// gave 176 on rail507 where 2,000,000 gave 175, with one worker.
  std::uint64_t max_stale_moves = 2'000'000;
  /// Chosen columns sampled per removal (best of the sample); 0 compares every chosen column.
  std::uint32_t removal_samples = 100;
  /// With multipliers: per row, the columns of smallest reduced cost that stay candidates
  /// (besides every column of non-positive reduced cost and the start's columns).
  /// 0 keeps every column.
  std::uint32_t candidates_per_row = 5;
  /// Uncovered rows whose weight grows per move: all of them when there are at most this
  /// many, else this many drawn at random, so that a move far from a cover stays cheap.
  /// 0: all of them.
  std::uint32_t max_weight_bumps = 16;
  /// Chosen columns dropped at random after the start has lost its redundant columns and
  /// before the first move, so that the search leaves the start's neighbourhood: it covers
  /// their rows again by its own rule, and a dropped column comes back only after one of its
  /// rows has changed. At most all but one of the start's columns; 0: none. The best cover
  /// stays the start until a cheaper one is found.
  std::uint32_t perturb = 0;
  /// Every move is followed by a recomputation of all counts, scores and the cost from
  /// scratch, and any difference throws std::logic_error; so is every new best cover by
  /// check_cover. Slow: for tests and debugging. Debug builds (no NDEBUG) check the returned
  /// cover in any case.
  bool check_moves = false;
};

/// Throws std::logic_error unless `sol` lists distinct columns of `inst` in increasing
/// order that cover every row, with `sol.cost` equal to the float sum of their costs added
/// in that order.
template <RowIndex Row>
void check_cover(BasicInstance<Row> const& inst, Solution const& sol);

template <RowIndex Row>
class LocalSearch {
 public:
  /// Improves `start`, a cover of `inst` (repeated columns are taken once), and returns the
  /// best cover found: its columns sorted increasingly, its cost the float sum of their
  /// costs added in that order. That cover is never dearer than `start` and has no
  /// redundant column. `mults` is empty or holds one multiplier per row; with
  /// `params.candidates_per_row` above 0 it restricts the candidate columns to those of
  /// small reduced cost. `should_stop` (may be empty) is polled before the first move and
  /// every 256 moves after; `on_improve` (may be empty) receives every cover cheaper than
  /// all before it, the first one being `start` without its redundant columns when that is
  /// cheaper than `start`. Throws std::invalid_argument when `start` is not a cover or
  /// `mults` has the wrong size. Each call first copies the candidate columns without
  /// repeated rows, and their row lists, in time linear in the nonzeros. One object per
  /// thread: its storage is kept from call to call, and moves allocate nothing.
  Solution operator()(BasicInstance<Row> const& inst, Solution const& start,
                      std::vector<float> const& mults, LocalSearchParams const& params,
                      std::function<bool()> const& should_stop,
                      std::function<void(Solution const&)> const& on_improve);

  /// Moves made by the last call.
  [[nodiscard]] std::uint64_t moves() const { return moves_; }

 private:
  // The state of a call, in steps: the random generator, the candidate columns, their rows
  // listed once and the transposed lists, then the start as the cover.
  void build(BasicInstance<Row> const& inst, Solution const& start, std::vector<float> const& mults,
             LocalSearchParams const& params);
  void select_candidates(BasicInstance<Row> const& inst, Solution const& start,
                         std::vector<float> const& mults, std::uint32_t per_row);
  void copy_candidates(BasicInstance<Row> const& inst);
  void transpose_candidates(std::size_t nrows);
  void take_start(Solution const& start, std::size_t nrows);
  void add_col(ColIdx j);
  void remove_col(ColIdx j);
  void bump_weights();
  void bump_weight(int r);
  void remove_redundant();
  void perturb(std::uint32_t count);
  ColIdx pick_removal(ColIdx keep);
  ColIdx pick_addition(int row);
  bool record_best(BasicInstance<Row> const& inst);
  void verify(BasicInstance<Row> const& inst) const;
  std::uint64_t next_random();

  // The candidate columns, their rows without repeats, and the transposed lists.
  std::vector<std::size_t> col_begs_;
  std::vector<Row> col_rows_;
  std::vector<std::size_t> row_begs_;
  std::vector<ColIdx> row_cols_;
  std::vector<ColIdx> orig_;  ///< candidate -> column of the instance

  // Per row.
  std::vector<std::int64_t> weights_;
  std::vector<int> cover_;             ///< chosen columns covering the row
  std::vector<std::int64_t> cov_sum_;  ///< sum of their candidate indices
  std::vector<int> unc_pos_;           ///< position in uncovered_, or -1
  std::vector<int> uncovered_;

  // Per column, in one record: a row scan touches one cache line per column.
  struct Col {
    std::int64_t score;
    double inv_cost;        ///< 1 / cost, a large finite value for cost 0
    std::uint64_t changed;  ///< move of the last addition or removal
    float cost;
    std::uint32_t conf;  ///< may be added (configuration changed since its removal)
  };
  std::vector<Col> cols_;
  std::vector<int> sol_pos_;  ///< position in chosen_, or -1
  std::vector<ColIdx> chosen_;

  // Scratch of the build and of the best cover.
  std::vector<int> stamp_;
  std::vector<float> reduced_;
  std::vector<ColIdx> order_;
  std::vector<std::size_t> row_fill_;
  std::vector<std::uint8_t> keep_;
  std::vector<ColIdx> redundant_;
  Solution best_;
  double cost_ = 0.0;       ///< cost of chosen_, summed as moves go
  double best_cost_ = 0.0;  ///< best_.cost as a double
  std::uint64_t move_ = 0;
  std::uint64_t moves_ = 0;
  std::uint64_t rng_[4] = {0, 0, 0, 0};
  std::uint32_t samples_ = 0;
  std::uint32_t max_bumps_ = 0;
};

}  // namespace cft
