#include "cft/algorithms/greedy.hpp"

#include <algorithm>
#include <cstddef>

#include "cft/algorithms/limits.hpp"

namespace cft {

namespace {

// Cheap per uncovered row first; a negative Lagrangian cost is better the more rows it
// spreads over. A column that covers no uncovered row is never worth taking.
// The largest float below FLT_MAX.
constexpr float max_row_score = 0x1.fffffcp+127F;

// Windows from this size on keep their best position in a tree: below it, a scan of the
// window per pick costs less than the walks up the tree for its changed scores.
constexpr std::size_t min_tree_window = 1024;

template <RowIndex Row>
float score_of(float gamma, Row mu) {
  if (mu == 0) return flt_max;
  auto const fmu = static_cast<float>(mu);
  // flt_max must stay the mark of a column that covers no uncovered row: with costs near
  // FLT_MAX, gamma / mu reaches it or overflows, and the covering loop would give up on a
  // row that such a column covers.
  return gamma > 0.0F ? std::min(gamma / fmu, max_row_score) : gamma * fmu;
}

}  // namespace

template <RowIndex Row>
float Greedy<Row>::operator()(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                              std::vector<float> const& lagr_costs, std::vector<ColIdx>& sol,
                              ColIdx max_sol_size, float cutoff) {
  if (max_sol_size < 0 || sol.size() >= static_cast<std::size_t>(max_sol_size)) return flt_max;

  init_scores(inst, lagr_costs);
  Row const uncovered = cover_entry_columns(inst, lagr_mult, sol);
  if (uncovered == 0) return flt_max;  // the entry columns already cover every row
  if (!cover_rows(inst, lagr_mult, uncovered, sol, max_sol_size)) return flt_max;
  return remove_redundancies(inst, redund, sol, cutoff);
}

template <RowIndex Row>
void Greedy<Row>::init_scores(BasicInstance<Row> const& inst,
                              std::vector<float> const& lagr_costs) {
  std::size_t const ncols = inst.cols.size();
  redund.total_cover.assign(inst.rows.size(), 0);
  scores.resize(ncols);
  cols.resize(ncols);
  for (std::size_t j = 0; j < ncols; ++j) {
    // Columns list each row once, so every entry is a row to cover.
    auto const mu = static_cast<Row>(inst.cols.begs[j + 1] - inst.cols.begs[j]);
    float const gamma = lagr_costs[j];
    cols[j] = {gamma, mu, static_cast<ColIdx>(j)};
    scores[j] = {score_of(gamma, mu), static_cast<ColIdx>(j)};
  }
}

template <RowIndex Row>
Row Greedy<Row>::cover_entry_columns(BasicInstance<Row> const& inst,
                                     std::vector<float> const& lagr_mult,
                                     std::vector<ColIdx> const& sol) {
  auto const nrows = static_cast<Row>(inst.rows.size());
  auto& total_cover = redund.total_cover;
  Row covered = 0;
  for (ColIdx j : sol) covered = static_cast<Row>(covered + add_coverage(inst, j, total_cover));
  // Row by row, so that a row covered by several entry columns is accounted once.
  std::size_t no_window = 0;
  for (Row i = 0; i < nrows; ++i)
    if (total_cover[idx(i)] > 0) update_row(inst, i, lagr_mult[idx(i)], no_window, 0.0F);
  return static_cast<Row>(nrows - covered);
}

template <RowIndex Row>
bool Greedy<Row>::cover_rows(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                             Row uncovered, std::vector<ColIdx>& sol, ColIdx max_sol_size) {
  auto const max_size = static_cast<std::size_t>(max_sol_size);
  std::size_t w = 0;
  float theta = 0.0F;
  bool fresh_window = false;
  while (uncovered > 0 && sol.size() < max_size) {
    if (w == 0) {
      if (scores.empty()) return false;  // rows but no columns
      w = rebuild_window(uncovered, sol.size());
      theta = scores[w - 1].first;
      use_tree = w >= min_tree_window;
      if (use_tree) window.build(scores, w);
      fresh_window = true;
    }

    // Among equal scores the lowest window position wins.
    std::size_t best = 0;
    if (use_tree)
      best = window.best();
    else
      for (std::size_t p = 1; p < w; ++p)
        if (scores[p].first < scores[best].first) best = p;

    // flt_max means no window column covers an uncovered row. Picking one anyway would
    // change nothing and pick it again forever: look at all columns once more, and stop if
    // none of them covers an uncovered row either.
    if (!(scores[best].first < flt_max)) {
      if (fresh_window) return false;
      w = 0;
      continue;
    }
    fresh_window = false;

    ColIdx const picked = scores[best].second;
    sol.push_back(picked);
    Row const newly = cover_column(inst, lagr_mult, picked, w, theta);
    // A finite score means uncovered rows; a pick that covers none can only come from row
    // lists that are not the transpose of the column lists, and would repeat forever.
    if (newly == 0) return false;
    uncovered = static_cast<Row>(uncovered - newly);
  }
  return true;
}

template <RowIndex Row>
std::size_t Greedy<Row>::rebuild_window(Row uncovered, std::size_t sol_size) {
  std::size_t const ncols = scores.size();
  std::size_t const free_cols = ncols > sol_size ? ncols - sol_size : 0;
  // At least one slot: with repeated entry columns free_cols can undercount.
  std::size_t const w =
      std::clamp(std::min(static_cast<std::size_t>(uncovered), free_cols), std::size_t{1}, ncols);
  std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(w - 1),
                   scores.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
  for (std::size_t p = 0; p < ncols; ++p) cols[idx(scores[p].second)].pos = static_cast<ColIdx>(p);
  return w;
}

template <RowIndex Row>
Row Greedy<Row>::cover_column(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                              ColIdx j, std::size_t& w, float theta) {
  auto& total_cover = redund.total_cover;
  Row newly = 0;
  for (Row i : inst.cols[idx(j)]) {
    if (total_cover[idx(i)] == 0) {
      update_row(inst, i, lagr_mult[idx(i)], w, theta);
      ++newly;
    }
    ++total_cover[idx(i)];
  }
  return newly;
}

template <RowIndex Row>
void Greedy<Row>::update_row(BasicInstance<Row> const& inst, Row i, float u, std::size_t& w,
                             float theta) {
  for (ColIdx j : inst.rows[idx(i)]) {
    ColState& c = cols[idx(j)];
    c.gamma += u;
    --c.mu;
    float const score = score_of(c.gamma, c.mu);
    auto const pos = static_cast<std::size_t>(c.pos);
    scores[pos].first = score;
    if (pos >= w) continue;
    if (score >= theta) {  // no longer among the best: swap it out of the window
      --w;
      ColIdx const last = scores[w].second;
      std::swap(scores[pos], scores[w]);
      cols[idx(last)].pos = static_cast<ColIdx>(pos);
      c.pos = static_cast<ColIdx>(w);
      if (!use_tree) continue;
      window.drop_last(scores, w);
      if (pos < w) window.update(scores, pos);
    } else if (use_tree) {
      window.update(scores, pos);
    }
  }
}

#define CFT_INSTANTIATE(Row) template struct Greedy<Row>;
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
