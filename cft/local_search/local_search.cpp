/*
 * Improves a given set cover by weighted local search over a reduced set of candidate columns. A
 * call first builds its own tables of candidates and rows, then alternates between two states: a
 * complete cover is recorded if cheaper and broken up again, and an incomplete one gains a column
 * for an uncovered row and sheds others. Adding and removing columns keep the cover counts,
 * uncovered list and column scores in step, so that the selection steps only read scores. Chosen
 * columns carry candidate numbers, translated back to the instance's numbers when a best cover is
 * recorded. The tables are members refilled by every call.
 */
#include "cft/local_search/local_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace cft {

namespace {

// Score per unit of cost of a zero-cost column: above that of any column whose cost is a
// positive float (at most 1 / 2^-149 per unit of score).
constexpr double zero_cost_inverse = 1e50;

// Moves between two polls of the caller's stop function.
constexpr std::uint64_t poll_period = 256;

// Advances `x` in place and returns a mix of its new value, so that repeated calls on one variable
// give a sequence. The build step draws the generator's four state words this way.
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// `k` must lie in 1 to 63: at 0 the right shift would be by 64, which is undefined for a 64-bit
// value.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Sum of the costs of `cols` (sorted) added as floats in that order.
template <RowIndex Row>
float float_cost(BasicInstance<Row> const& inst, std::vector<ColIdx> const& cols) {
  // Float addition depends on the order of its terms. The cover check adds the same costs in the
  // same increasing column order and compares for equality, so this sum must stay a float sum over
  // sorted columns.
  float cost = 0.0F;
  for (ColIdx j : cols) cost += inst.costs[idx(j)];
  return cost;
}

// Throws std::invalid_argument unless `mults` is empty or has one multiplier per row and
// every column of `start` lies in range.
template <RowIndex Row>
void check_input(BasicInstance<Row> const& inst, Solution const& start,
                 std::vector<float> const& mults) {
  std::size_t const nrows = inst.rows.size();
  std::size_t const ncols = inst.cols.size();
  if (!mults.empty() && mults.size() != nrows)
    throw std::invalid_argument("local search: " + std::to_string(mults.size()) +
                                " multipliers for " + std::to_string(nrows) + " rows");
  // Repeated columns pass here; they are skipped when the start is loaded. Whether the start
  // covers every row is found out only after the tables are built.
  for (ColIdx j : start.idxs)
    if (j < 0 || idx(j) >= ncols)
      throw std::invalid_argument("local search: start column " + std::to_string(j) +
                                  " out of range");
}

}  // namespace

// Recomputes everything from the instance and the solution alone, without the search's tables, and
// throws std::logic_error at the first mismatch.
template <RowIndex Row>
void check_cover(BasicInstance<Row> const& inst, Solution const& sol) {
  std::vector<char> covered(inst.rows.size(), 0);
  float cost = 0.0F;
  for (std::size_t p = 0; p < sol.idxs.size(); ++p) {
    ColIdx const j = sol.idxs[p];
    if (j < 0 || idx(j) >= inst.cols.size())
      throw std::logic_error("cover check: column " + std::to_string(j) + " out of range");
    // Strict increase also rules out a column listed twice, whose cost would be counted twice.
    if (p > 0 && sol.idxs[p - 1] >= j)
      throw std::logic_error("cover check: columns not strictly increasing at position " +
                             std::to_string(p));
    cost += inst.costs[idx(j)];
    for (Row r : inst.cols[idx(j)]) covered[static_cast<std::size_t>(r)] = 1;
  }
  for (std::size_t r = 0; r < covered.size(); ++r)
    if (covered[r] == 0)
      throw std::logic_error("cover check: row " + std::to_string(r) + " uncovered");
  // Exact comparison is intended: the cost must be the float sum taken in increasing column order,
  // so a total added in another order or in double precision may fail here.
  if (cost != sol.cost)
    throw std::logic_error("cover check: cost " + std::to_string(sol.cost) + ", columns sum to " +
                           std::to_string(cost));
}

// The result comes from the state before the update. An all-zero state would yield zeros for ever,
// which the seeding avoids by filling the words from four consecutive splitmix64 outputs.
template <RowIndex Row>
std::uint64_t LocalSearch<Row>::next_random() {
  // xoshiro256**
  std::uint64_t const result = rotl(rng_[1] * 5, 7) * 9;
  // Taken before rng_[1] changes below; the update steps depend on their order.
  std::uint64_t const t = rng_[1] << 17;
  rng_[2] ^= rng_[0];
  rng_[3] ^= rng_[1];
  rng_[1] ^= rng_[2];
  rng_[0] ^= rng_[3];
  rng_[2] ^= t;
  rng_[3] = rotl(rng_[3], 45);
  return result;
}

// The order of the steps matters: the candidate choice fills keep_, the copy reads it and leaves
// in order_ the map from instance columns to candidates, the transpose needs the copied rows, and
// loading the start needs both that map and the row lists.
template <RowIndex Row>
void LocalSearch<Row>::build(BasicInstance<Row> const& inst, Solution const& start,
                             std::vector<float> const& mults, LocalSearchParams const& params) {
  check_input(inst, start, mults);
  std::uint64_t s = params.seed;
  for (auto& word : rng_) word = splitmix64(s);
  samples_ = params.removal_samples;
  max_bumps_ = params.max_weight_bumps;
  select_candidates(inst, start, mults, params.candidates_per_row);
  copy_candidates(inst);
  transpose_candidates(inst.rows.size());
  take_start(start, inst.rows.size());
}

template <RowIndex Row>
void LocalSearch<Row>::select_candidates(BasicInstance<Row> const& inst, Solution const& start,
                                         std::vector<float> const& mults, std::uint32_t per_row) {
  std::size_t const ncols = inst.cols.size();
  // Candidates: every column, or with multipliers those of small reduced cost.
  keep_.assign(ncols, 1);
  // Without multipliers, or with `per_row` 0, every column stays a candidate.
  if (!mults.empty() && per_row > 0) {
    reduced_.resize(ncols);
    for (std::size_t j = 0; j < ncols; ++j) {
      float rc = inst.costs[j];
      // Cost less the multipliers of the rows covered. Cost 5 with multipliers 2 and 1.5 leaves
      // 1.5, so such a column survives only through the per-row quota or the start; one at or
      // below zero is kept outright.
      for (Row r : inst.cols[j]) rc -= mults[static_cast<std::size_t>(r)];
      reduced_[j] = rc;
      keep_[j] = rc <= 0.0F ? 1 : 0;
    }
    std::size_t const k = per_row;
    for (auto const& row : inst.rows) {
      order_.assign(row.begin(), row.end());
      if (order_.size() > k) {
        // The column number breaks ties, so that which k columns are kept does not depend on how
        // nth_element arranges equal values.
        auto const by_reduced = [&](ColIdx a, ColIdx b) {
          return reduced_[idx(a)] < reduced_[idx(b)] ||
                 (reduced_[idx(a)] == reduced_[idx(b)] && a < b);
        };
        // A full sort is not needed: afterwards the first k entries are the k smallest, in no
        // particular order.
        std::nth_element(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(k),
                         order_.end(), by_reduced);
        order_.resize(k);
      }
      for (ColIdx j : order_) keep_[idx(j)] = 1;
    }
    // Start columns must be candidates whatever their reduced cost: a dropped one would map to -1
    // and be used as an index when the start is loaded.
    for (ColIdx j : start.idxs) keep_[idx(j)] = 1;
  }
}

template <RowIndex Row>
void LocalSearch<Row>::copy_candidates(BasicInstance<Row> const& inst) {
  std::size_t const nrows = inst.rows.size();
  std::size_t const ncols = inst.cols.size();
  // Candidate columns with their rows listed once.
  orig_.clear();
  cols_.clear();
  cols_.reserve(ncols);
  orig_.reserve(ncols);
  col_begs_.reserve(ncols + 1);
  col_rows_.reserve(inst.cols.idxs.size());
  col_begs_.assign(1, 0);
  col_rows_.clear();
  // stamp_[r] holds the last candidate that listed row r. Candidate numbers only grow, so the
  // array needs no clearing between columns: rows 4, 7, 4 are stored as 4, 7.
  stamp_.assign(nrows, -1);
  // From here order_ is a map rather than scratch space, with -1 for columns left out. It must
  // survive until the start is loaded; recording a best cover overwrites it.
  order_.assign(ncols, -1);  // column of the instance -> candidate
  for (std::size_t j = 0; j < ncols; ++j) {
    if (keep_[j] == 0) continue;
    auto const local = static_cast<int>(orig_.size());
    order_[j] = local;
    orig_.push_back(static_cast<ColIdx>(j));
    for (Row r : inst.cols[j]) {
      auto const rr = static_cast<std::size_t>(r);
      if (stamp_[rr] == local) continue;
      stamp_[rr] = local;
      col_rows_.push_back(r);
    }
    float const c = inst.costs[j];
    // The score starts as the number of distinct rows, which is right for the empty cover with
    // every weight 1. The inverse cost turns later ratios into products, 0.25 for a cost of 4; a
    // cost that is not positive takes the fixed large value. The last field marks the column as
    // free to be added.
    cols_.push_back({static_cast<std::int64_t>(col_rows_.size() - col_begs_[idx(local)]),
                     c > 0.0F ? 1.0 / static_cast<double>(c) : zero_cost_inverse, 0, c, 1});
    col_begs_.push_back(col_rows_.size());
  }
}

template <RowIndex Row>
void LocalSearch<Row>::transpose_candidates(std::size_t nrows) {
  std::size_t const ncand = orig_.size();
  // Counting sort by row. Counts go one slot up, so that the running sum turns them into starts:
  // rows with 2, 0 and 3 candidates give 0, 2, 2, 5.
  row_begs_.assign(nrows + 1, 0);
  for (Row r : col_rows_) ++row_begs_[static_cast<std::size_t>(r) + 1];
  for (std::size_t r = 0; r < nrows; ++r) row_begs_[r + 1] += row_begs_[r];
  row_cols_.resize(col_rows_.size());
  // The next free slot of each row. Candidates are visited in increasing order, so each row's list
  // comes out increasing too.
  row_fill_.assign(row_begs_.begin(), row_begs_.end() - 1);
  for (std::size_t c = 0; c < ncand; ++c)
    for (std::size_t p = col_begs_[c]; p < col_begs_[c + 1]; ++p)
      row_cols_[row_fill_[static_cast<std::size_t>(col_rows_[p])]++] = static_cast<ColIdx>(c);
}

// Starts from the empty cover that the initial scores describe and adds the start's columns one by
// one, so that the normal update builds the counts and scores. Throws std::invalid_argument if a
// row remains uncovered.
template <RowIndex Row>
void LocalSearch<Row>::take_start(Solution const& start, std::size_t nrows) {
  std::size_t const ncand = orig_.size();
  // Empty cover: every row uncovered with weight 1.
  weights_.assign(nrows, 1);
  cover_.assign(nrows, 0);
  cov_sum_.assign(nrows, 0);
  uncovered_.resize(nrows);
  unc_pos_.resize(nrows);
  // uncovered_ and unc_pos_ are inverse to each other, which lets a row leave the list in constant
  // time by a swap with the last entry.
  for (std::size_t r = 0; r < nrows; ++r) {
    uncovered_[r] = static_cast<int>(r);
    unc_pos_[r] = static_cast<int>(r);
  }
  sol_pos_.assign(ncand, -1);
  chosen_.clear();
  chosen_.reserve(ncand);
  redundant_.reserve(ncand);
  best_.idxs.reserve(ncand);
  cost_ = 0.0;
  move_ = 0;
  for (ColIdx j : start.idxs) {
    ColIdx const c = order_[idx(j)];
    // A column repeated in the start is added once; a second addition would count its rows and
    // cost twice.
    if (sol_pos_[idx(c)] < 0) add_col(c);
  }
  // Past this check every row has at least one candidate, so the choice of a column for an
  // uncovered row always finds one.
  if (!uncovered_.empty())
    throw std::invalid_argument("local search: the start leaves row " +
                                std::to_string(uncovered_.front()) + " uncovered");
}

// Requires that `j` is not chosen. Keeps the score rule: outside the cover a score is the weight
// of the uncovered rows the column would cover, inside it is minus the weight of the rows it alone
// covers.
template <RowIndex Row>
void LocalSearch<Row>::add_col(ColIdx j) {
  sol_pos_[idx(j)] = static_cast<int>(chosen_.size());
  chosen_.push_back(j);
  cost_ += static_cast<double>(cols_[idx(j)].cost);
  for (std::size_t p = col_begs_[idx(j)]; p < col_begs_[idx(j) + 1]; ++p) {
    auto const r = static_cast<std::size_t>(col_rows_[p]);
    int const count = ++cover_[r];
    // The sum of the chosen candidates covering the row. With a single one left, the sum is that
    // candidate's number, so it is found without a search.
    cov_sum_[r] += j;
    if (count == 1) {
      // Newly covered: no column outside gains it any more.
      std::int64_t const w = weights_[r];
      for (std::size_t q = row_begs_[r]; q < row_begs_[r + 1]; ++q) {
        auto const k = idx(row_cols_[q]);
        cols_[k].score -= w;
        cols_[k].conf = 1;
      }
      cols_[idx(j)].score += w;  // undo the loop's change of j itself
      // The last row takes the freed place. Its position is written before unc_pos_[r] is set to
      // -1, which keeps the result right when r is itself the last.
      int const pos = unc_pos_[r];
      int const last = uncovered_.back();
      uncovered_[idx(pos)] = last;
      unc_pos_[idx(last)] = pos;
      uncovered_.pop_back();
      unc_pos_[r] = -1;
    } else if (count == 2) {
      // Its other column no longer covers it alone.
      cols_[idx(static_cast<ColIdx>(cov_sum_[r] - j))].score += weights_[r];
    }
  }
  // Until now the score was the gain from outside. The rows that made up that gain are now covered
  // by `j` alone, so the same amount becomes its loss: 5 turns into -5.
  cols_[idx(j)].score = -cols_[idx(j)].score;
  cols_[idx(j)].changed = move_;
}

// The inverse of adding: requires that `j` is chosen, and frees its place by moving the last
// chosen column there. The order of chosen_ therefore changes, and callers must not iterate over
// it while removing.
template <RowIndex Row>
void LocalSearch<Row>::remove_col(ColIdx j) {
  int const pos = sol_pos_[idx(j)];
  ColIdx const last = chosen_.back();
  chosen_[idx(pos)] = last;
  sol_pos_[idx(last)] = pos;
  chosen_.pop_back();
  sol_pos_[idx(j)] = -1;
  cost_ -= static_cast<double>(cols_[idx(j)].cost);
  for (std::size_t p = col_begs_[idx(j)]; p < col_begs_[idx(j) + 1]; ++p) {
    auto const r = static_cast<std::size_t>(col_rows_[p]);
    int const count = --cover_[r];
    cov_sum_[r] -= j;
    if (count == 0) {
      std::int64_t const w = weights_[r];
      for (std::size_t q = row_begs_[r]; q < row_begs_[r + 1]; ++q) {
        auto const k = idx(row_cols_[q]);
        cols_[k].score += w;
        cols_[k].conf = 1;
      }
      // The loop above also raised the score of `j`, which is still stored as a loss and is
      // negated at the end.
      cols_[idx(j)].score -= w;
      unc_pos_[r] = static_cast<int>(uncovered_.size());
      uncovered_.push_back(static_cast<int>(r));
    } else if (count == 1) {
      // One column remains on the row and now covers it alone, so removing that column would lose
      // this weight.
      cols_[idx(static_cast<ColIdx>(cov_sum_[r]))].score -= weights_[r];
    }
  }
  cols_[idx(j)].score = -cols_[idx(j)].score;
  // Must come after the loop, which sets the flag of `j` too when it uncovers a row. The column is
  // then passed over until a row it covers changes between covered and uncovered.
  cols_[idx(j)].conf = 0;
  cols_[idx(j)].changed = move_;
}

// Requires that the row is uncovered. All its columns are then outside the cover and gain the
// added weight; for a covered row this update would break the scores.
template <RowIndex Row>
void LocalSearch<Row>::bump_weight(int r) {
  ++weights_[idx(r)];
  for (std::size_t q = row_begs_[idx(r)]; q < row_begs_[idx(r) + 1]; ++q)
    ++cols_[idx(row_cols_[q])].score;
}

template <RowIndex Row>
void LocalSearch<Row>::bump_weights() {
  // Every uncovered row, or a random sample of them when there are many: a move then costs
  // at most that many row lengths.
  std::size_t const n = uncovered_.size();
  if (max_bumps_ == 0 || n <= max_bumps_) {
    for (int r : uncovered_) bump_weight(r);
  } else {
    // Draws are with replacement, so a row drawn twice gains 2. Weights do not alter uncovered_,
    // so n stays valid throughout.
    for (std::uint32_t t = 0; t < max_bumps_; ++t) bump_weight(uncovered_[next_random() % n]);
  }
}

template <RowIndex Row>
void LocalSearch<Row>::remove_redundant() {
  // A chosen column of score 0 covers no row alone; the dearest go first.
  redundant_.clear();
  // Weights are at least 1, so a score of 0 means exactly that no row depends on the column. The
  // columns are copied first because removal reorders chosen_.
  for (ColIdx j : chosen_)
    if (cols_[idx(j)].score == 0) redundant_.push_back(j);
  std::sort(redundant_.begin(), redundant_.end(), [&](ColIdx a, ColIdx b) {
    return cols_[idx(a)].cost > cols_[idx(b)].cost ||
           (cols_[idx(a)].cost == cols_[idx(b)].cost && a < b);
  });
  // The second test is needed: of two columns that cover the same row between them, removing the
  // first makes the second indispensable, and its score is no longer 0.
  for (ColIdx j : redundant_)
    if (cols_[idx(j)].score == 0) remove_col(j);
}

template <RowIndex Row>
void LocalSearch<Row>::perturb(std::uint32_t count) {
  // Random chosen columns go, one column at least staying.
  std::size_t const n = std::min<std::size_t>(count, chosen_.size() > 0 ? chosen_.size() - 1 : 0);
  // The size is read again at each draw because every removal shortens the list.
  for (std::size_t t = 0; t < n; ++t) remove_col(chosen_[next_random() % chosen_.size()]);
}

// Returns -1 when nothing but `keep` is chosen, and also when every random draw hit `keep`.
template <RowIndex Row>
ColIdx LocalSearch<Row>::pick_removal(ColIdx keep) {
  // The least weight lost per unit of cost saved; then the dearer, then the older.
  ColIdx best = -1;
  double best_key = 0.0;
  auto const consider = [&](ColIdx j) {
    if (j == keep) return;
    Col const& c = cols_[idx(j)];
    // Chosen columns have scores of at most 0, so the largest key wins: a loss of 4 at cost 4
    // gives -1 and beats a loss of 3 at cost 2, which gives -1.5.
    double const key = static_cast<double>(c.score) * c.inv_cost;
    if (best >= 0) {
      if (key < best_key) return;
      if (key == best_key) {
        Col const& b = cols_[idx(best)];
        if (c.cost < b.cost || (c.cost == b.cost && c.changed >= b.changed)) return;
      }
    }
    best = j;
    best_key = key;
  };
  std::size_t const n = chosen_.size();
  if (samples_ == 0 || n <= samples_) {
    for (ColIdx j : chosen_) consider(j);
  } else {
    for (std::uint32_t t = 0; t < samples_; ++t) consider(chosen_[next_random() % n]);
  }
  return best;
}

// `row` must be uncovered, so that all its columns are outside the cover and their scores are
// gains.
template <RowIndex Row>
ColIdx LocalSearch<Row>::pick_addition(int row) {
  // The most weight gained per unit of cost among the columns whose configuration changed
  // since their removal (any column when there is none); then the older.
  ColIdx best = -1;
  double best_key = 0.0;
  ColIdx any = -1;
  double any_key = 0.0;
  for (std::size_t q = row_begs_[idx(row)]; q < row_begs_[idx(row) + 1]; ++q) {
    ColIdx const j = row_cols_[q];
    double const key = static_cast<double>(cols_[idx(j)].score) * cols_[idx(j)].inv_cost;
    // The flag keeps the search from putting straight back a column it has just removed, which
    // would make it cycle. `any` follows the best without regard to the flag, for the case where
    // all are blocked.
    if (cols_[idx(j)].conf != 0 &&
        (best < 0 || key > best_key ||
         (key == best_key && cols_[idx(j)].changed < cols_[idx(best)].changed))) {
      best = j;
      best_key = key;
    }
    if (any < 0 || key > any_key ||
        (key == any_key && cols_[idx(j)].changed < cols_[idx(any)].changed)) {
      any = j;
      any_key = key;
    }
  }
  return best >= 0 ? best : any;
}

// Expects chosen_ to be a complete cover and does not test this. Returns true only for a strictly
// lower float cost, and then stores the sorted instance columns.
template <RowIndex Row>
bool LocalSearch<Row>::record_best(BasicInstance<Row> const& inst) {
  order_.resize(chosen_.size());
  double exact = 0.0;
  for (std::size_t p = 0; p < chosen_.size(); ++p) {
    order_[p] = orig_[idx(chosen_[p])];
    exact += static_cast<double>(cols_[idx(chosen_[p])].cost);
  }
  cost_ = exact;  // drop the rounding of the running sum
  std::sort(order_.begin(), order_.end());
  // The float sum decides and is what the caller sees; the double sum is kept beside it for the
  // cost tests during the moves.
  float const cost = float_cost(inst, order_);
  if (cost >= best_.cost) return false;
  best_.idxs.assign(order_.begin(), order_.end());
  best_.cost = cost;
  best_cost_ = exact;
  return true;
}

// Rebuilds counts, sums, positions and scores from the chosen columns and compares them with the
// maintained ones. Its cost grows with the whole candidate table, so it runs only when
// `check_moves` is set.
template <RowIndex Row>
void LocalSearch<Row>::verify(BasicInstance<Row> const& inst) const {
  auto const fail = [&](std::string const& what) {
    throw std::logic_error("local search check after move " + std::to_string(move_) + ": " + what);
  };
  std::size_t const nrows = cover_.size();
  std::size_t const ncand = orig_.size();
  std::vector<int> cover(nrows, 0);
  std::vector<std::int64_t> sums(nrows, 0);
  std::vector<char> in(ncand, 0);
  double cost = 0.0;
  for (std::size_t p = 0; p < chosen_.size(); ++p) {
    ColIdx const c = chosen_[p];
    if (in[idx(c)] != 0) fail("column chosen twice");
    if (sol_pos_[idx(c)] != static_cast<int>(p)) fail("wrong position of a chosen column");
    in[idx(c)] = 1;
    cost += static_cast<double>(inst.costs[idx(orig_[idx(c)])]);
    // Rows from the instance's own list, a repeat counted once.
    auto const col = inst.cols[idx(orig_[idx(c)])];
    std::vector<Row> rows(col.begin(), col.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (Row r : rows) {
      ++cover[static_cast<std::size_t>(r)];
      sums[static_cast<std::size_t>(r)] += c;
    }
  }
  // The running sum collects rounding between two recordings, hence a relative tolerance: about
  // 1e-6 for a cost of 1000.
  if (std::abs(cost - cost_) > 1e-9 * (1.0 + std::abs(cost)))
    fail("cost " + std::to_string(cost_) + ", columns sum to " + std::to_string(cost));
  std::size_t nunc = 0;
  for (std::size_t r = 0; r < nrows; ++r) {
    if (cover[r] != cover_[r] || sums[r] != cov_sum_[r])
      fail("cover count of row " + std::to_string(r));
    // A row counts as listed only if its position lies inside the list and the entry there points
    // back to it.
    bool const listed = unc_pos_[r] >= 0 && idx(unc_pos_[r]) < uncovered_.size() &&
                        idx(uncovered_[idx(unc_pos_[r])]) == r;
    if (listed != (cover[r] == 0)) fail("uncovered list at row " + std::to_string(r));
    nunc += cover[r] == 0 ? 1 : 0;
  }
  // The row tests alone would miss surplus entries, such as a row listed twice.
  if (nunc != uncovered_.size()) fail("uncovered list length");
  for (std::size_t c = 0; c < ncand; ++c) {
    if ((sol_pos_[c] >= 0) != (in[c] != 0)) fail("position of column " + std::to_string(c));
    std::int64_t score = 0;
    for (std::size_t p = col_begs_[c]; p < col_begs_[c + 1]; ++p) {
      auto const r = static_cast<std::size_t>(col_rows_[p]);
      if (in[c] != 0 && cover[r] == 1) score -= weights_[r];
      if (in[c] == 0 && cover[r] == 0) score += weights_[r];
    }
    if (score != cols_[c].score) fail("score of column " + std::to_string(orig_[c]));
  }
}

// Returns the cheapest cover recorded, at worst the start itself. Throws std::invalid_argument for
// an unusable start or multiplier count.
template <RowIndex Row>
Solution LocalSearch<Row>::operator()(BasicInstance<Row> const& inst, Solution const& start,
                                      std::vector<float> const& mults,
                                      LocalSearchParams const& params,
                                      std::function<bool()> const& should_stop,
                                      std::function<void(Solution const&)> const& on_improve) {
  build(inst, start, mults, params);
  moves_ = 0;
  // The start as a sorted set, then without its redundant columns.
  order_.assign(start.idxs.begin(), start.idxs.end());
  std::sort(order_.begin(), order_.end());
  order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
  // The start becomes the best before anything is removed, so a valid result exists even if the
  // search stops at once.
  best_.idxs.assign(order_.begin(), order_.end());
  best_.cost = float_cost(inst, order_);
  best_cost_ = cost_;
  remove_redundant();
  if (record_best(inst) && on_improve) on_improve(best_);
  if (params.check_moves) {
    verify(inst);
    check_cover(inst, best_);
  }
  if (params.perturb > 0) {
    perturb(params.perturb);
    if (params.check_moves) verify(inst);
  }

  ColIdx last_added = -1;
  std::uint64_t stale = 0;
  while (moves_ < params.max_moves && stale < params.max_stale_moves) {
    // Also polled before the first move, so a stop already requested ends the search with the
    // start less its redundant columns.
    if (moves_ % poll_period == 0 && should_stop && should_stop()) break;
    if (uncovered_.empty()) {
      remove_redundant();
      if (record_best(inst)) {
        stale = 0;
        if (params.check_moves) check_cover(inst, best_);
        if (on_improve) on_improve(best_);
      }
      if (best_.cost <= 0.0F) break;  // nothing is cheaper
      // Below the best cost again, by at least one removal.
      do {
        // Sparing the column added last keeps the search from undoing its latest step. No column
        // is redundant at this point, so the first removal uncovers a row.
        ColIdx j = pick_removal(last_added);
        if (j < 0) j = pick_removal(-1);  // the cover is that one column
        if (j < 0) break;
        remove_col(j);
      } while (cost_ >= best_cost_);
    }
    // move_ stamps the columns changed from here on, so removals made above still bear the
    // previous move's number.
    ++move_;
    ++moves_;
    ++stale;
    if (!uncovered_.empty()) {
      // Add a column for a random uncovered row, then drop columns until the cost is below
      // the best again: with unit costs a swap, with general costs as many as it takes.
      int const row = uncovered_[idx(static_cast<int>(next_random() % uncovered_.size()))];
      last_added = pick_addition(row);
      add_col(last_added);
      // With a best of 10 and a cost of 9, adding a column of cost 3 gives 12, and columns go
      // until the cost is under 10. A cover completed while this holds is therefore cheaper than
      // the best.
      while (cost_ >= best_cost_) {
        ColIdx const j = pick_removal(last_added);
        if (j < 0) break;
        remove_col(j);
      }
      // Only rows still uncovered after the move gain weight, so rows that stay uncovered for long
      // draw their columns in.
      bump_weights();
    }
    if (params.check_moves) verify(inst);
  }

#ifndef NDEBUG
  check_cover(inst, best_);
#endif
  if (params.check_moves) check_cover(inst, best_);
  return best_;
}

// The templates are defined in this source file, so other translation units can link only against
// the row types instantiated here.
#define CFT_INSTANTIATE(Row)                                             \
  template void check_cover(BasicInstance<Row> const&, Solution const&); \
  template class LocalSearch<Row>;
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
