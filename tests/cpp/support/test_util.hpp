#pragma once
// Shared test helpers: exception checks with exact messages, temporary files, quiet
// settings, an independent cover checker and small instance builders. The builders and
// checkers are templates on the row index type (16-bit unless asked otherwise).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/solve/portfolio.hpp"

namespace cft::test {

/// Column lists as the tests write them, and a list of columns.
template <RowIndex Row = RowIdx>
using ColsOf = std::vector<std::vector<Row>>;
using Cols = ColsOf<>;
using Sol = std::vector<ColIdx>;

/// No limit on a solution's size, on a move count, on a cost.
inline constexpr ColIdx no_size_limit = std::numeric_limits<ColIdx>::max();
inline constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
inline constexpr float flt_max = std::numeric_limits<float>::max();

/// Settings that print nothing below `verbose` 1.
inline Environment quiet_env(std::uint64_t verbose = 0) {
  Environment env;
  env.verbose = verbose;
  return env;
}

/// Portfolio options with `threads` workers that print nothing and tick every 10 ms.
inline SolveOptions quiet_options(std::size_t threads) {
  SolveOptions o;
  o.threads = threads;
  o.env.verbose = 0;
  o.tick_seconds = 0.01;
  return o;
}

/// Expects `fn` to throw exactly type E with message `text`.
template <typename E, typename Fn>
void expect_throw_message(Fn&& fn, std::string const& text) {
  try {
    fn();
    ADD_FAILURE() << "expected an exception with message: " << text;
  } catch (E const& e) {
    EXPECT_EQ(std::string(e.what()), text);
  } catch (std::exception const& e) {
    ADD_FAILURE() << "wrong exception type, message: " << e.what();
  }
}

/// Returns what `fn` prints to standard output.
template <typename Fn>
std::string output_of(Fn&& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

/// Returns how often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t count_of(std::string const& text, std::string const& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

/// A file in the temporary folder holding `text`, removed on destruction.
class TempFile {
 public:
  explicit TempFile(std::string const& text) {
    static int counter = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("cft_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                .string();
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(TempFile const&) = delete;
  TempFile& operator=(TempFile const&) = delete;
  [[nodiscard]] std::string const& path() const { return path_; }

 private:
  std::string path_;
};

/// Builds a prepared instance from column lists and costs.
template <RowIndex Row = RowIdx>
BasicInstance<Row> make_instance(std::vector<std::vector<Row>> const& cols,
                                 std::vector<float> const& costs) {
  BasicInstance<Row> inst;
  for (std::size_t j = 0; j < cols.size(); ++j) inst.add(cols[j], costs[j]);
  inst.prepare();
  return inst;
}

/// n rows, each covered by a column of cost 1 of its own.
template <RowIndex Row = RowIdx>
BasicInstance<Row> singletons(int n) {
  std::vector<std::vector<Row>> cols;
  for (int r = 0; r < n; ++r) cols.push_back({static_cast<Row>(r)});
  return make_instance(cols, std::vector<float>(cols.size(), 1.0F));
}

/// True when the columns `sol` cover every row of `inst`; written apart from the solver.
template <RowIndex Row>
bool covers_all_rows(BasicInstance<Row> const& inst, std::vector<ColIdx> const& sol) {
  std::vector<char> covered(inst.rows.size(), 0);
  for (ColIdx j : sol) {
    if (j < 0 || static_cast<std::size_t>(j) >= inst.cols.size()) return false;
    for (Row r : inst.cols[static_cast<std::size_t>(j)]) covered[static_cast<std::size_t>(r)] = 1;
  }
  for (char c : covered)
    if (!c) return false;
  return true;
}

/// The cost of `sol`, summed in the order of its columns in single precision.
template <RowIndex Row>
float cost_of(BasicInstance<Row> const& inst, std::vector<ColIdx> const& sol) {
  float cost = 0.0F;
  for (ColIdx j : sol) cost += inst.costs[static_cast<std::size_t>(j)];
  return cost;
}

/// A random prepared instance: every row covered by at least one column.
template <RowIndex Row = RowIdx>
BasicInstance<Row> random_instance(std::mt19937& rng, int nrows, int ncols, double density,
                                   int max_cost) {
  std::bernoulli_distribution in(density);
  std::uniform_int_distribution<int> cost(1, max_cost);
  std::uniform_int_distribution<int> pick_col(0, ncols - 1);
  std::vector<std::vector<Row>> cols(static_cast<std::size_t>(ncols));
  for (int r = 0; r < nrows; ++r) {
    bool any = false;
    for (int j = 0; j < ncols; ++j)
      if (in(rng)) {
        cols[static_cast<std::size_t>(j)].push_back(static_cast<Row>(r));
        any = true;
      }
    if (!any) cols[static_cast<std::size_t>(pick_col(rng))].push_back(static_cast<Row>(r));
  }
  BasicInstance<Row> inst;
  for (auto const& c : cols) inst.add(c, static_cast<float>(cost(rng)));
  inst.prepare();
  return inst;
}

/// The optimum of a tiny instance by enumeration of all column subsets (ncols <= 20).
template <RowIndex Row>
float brute_force_optimum(BasicInstance<Row> const& inst) {
  std::size_t const n = inst.cols.size();
  float best = std::numeric_limits<float>::max();
  std::vector<ColIdx> sol;
  for (std::size_t mask = 0; mask < (std::size_t{1} << n); ++mask) {
    sol.clear();
    for (std::size_t j = 0; j < n; ++j)
      if (mask >> j & 1U) sol.push_back(static_cast<ColIdx>(j));
    if (covers_all_rows(inst, sol)) best = std::min(best, cost_of(inst, sol));
  }
  return best;
}

}  // namespace cft::test
