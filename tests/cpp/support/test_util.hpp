#pragma once
// Shared test helpers: exception checks with exact messages, temporary files,
// an independent cover checker and small instance builders.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft::test {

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
inline Instance make_instance(std::vector<std::vector<RowIdx>> const& cols,
                              std::vector<float> const& costs) {
  Instance inst;
  for (std::size_t j = 0; j < cols.size(); ++j) inst.add(cols[j], costs[j]);
  inst.prepare();
  return inst;
}

/// True when the columns `sol` cover every row of `inst`; written apart from the solver.
inline bool covers_all_rows(Instance const& inst, std::vector<ColIdx> const& sol) {
  std::vector<char> covered(inst.rows.size(), 0);
  for (ColIdx j : sol) {
    if (j < 0 || static_cast<std::size_t>(j) >= inst.cols.size()) return false;
    for (RowIdx r : inst.cols[static_cast<std::size_t>(j)])
      covered[static_cast<std::size_t>(r)] = 1;
  }
  for (char c : covered)
    if (!c) return false;
  return true;
}

/// The cost of `sol`, summed in the order of its columns in single precision.
inline float cost_of(Instance const& inst, std::vector<ColIdx> const& sol) {
  float cost = 0.0F;
  for (ColIdx j : sol) cost += inst.costs[static_cast<std::size_t>(j)];
  return cost;
}

/// A random prepared instance: every row covered by at least one column.
inline Instance random_instance(std::mt19937& rng, int nrows, int ncols, double density,
                                int max_cost) {
  std::bernoulli_distribution in(density);
  std::uniform_int_distribution<int> cost(1, max_cost);
  std::uniform_int_distribution<int> pick_col(0, ncols - 1);
  std::vector<std::vector<RowIdx>> cols(static_cast<std::size_t>(ncols));
  for (int r = 0; r < nrows; ++r) {
    bool any = false;
    for (int j = 0; j < ncols; ++j)
      if (in(rng)) {
        cols[static_cast<std::size_t>(j)].push_back(static_cast<RowIdx>(r));
        any = true;
      }
    if (!any) cols[static_cast<std::size_t>(pick_col(rng))].push_back(static_cast<RowIdx>(r));
  }
  Instance inst;
  for (auto const& c : cols) inst.add(c, static_cast<float>(cost(rng)));
  inst.prepare();
  return inst;
}

/// The optimum of a tiny instance by enumeration of all column subsets (ncols <= 20).
inline float brute_force_optimum(Instance const& inst) {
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
