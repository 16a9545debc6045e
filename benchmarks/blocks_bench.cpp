// Micro-benchmark of the search's building blocks: one pricing pass (reduced costs, bound
// and core rebuild) and one greedy call on the whole instance and on the core, in
// nanoseconds per nonzero, on rail507 and on a generated instance of about 10 million
// nonzeros. Not a test: the figures depend on the machine. Build with
// -DCFT_BUILD_BENCHMARKS=ON in a Release build (the library then gets -O3; -march=native
// applies to this file only); run blocks_bench [path/to/rail507] [nonzeros].

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cft/algorithms/greedy.hpp"
#include "cft/algorithms/pricer.hpp"
#include "cft/core/instance.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;

// RAIL format: "m n", then per column: cost, k, and k 1-based rows.
bool load_rail(std::string const& path, cft::Instance& inst) {
  std::ifstream in(path);
  std::size_t m = 0;
  std::size_t n = 0;
  if (!(in >> m >> n)) return false;
  std::vector<RowIdx> col;
  for (std::size_t j = 0; j < n; ++j) {
    float cost = 0;
    std::size_t k = 0;
    if (!(in >> cost >> k)) return false;
    col.resize(k);
    for (RowIdx& r : col) {
      int one_based = 0;
      in >> one_based;
      r = static_cast<RowIdx>(one_based - 1);
    }
    inst.add(col, cost);
  }
  inst.prepare();
  return inst.rows.size() == m;
}

// Columns of 3 to 17 distinct random rows with costs that grow with their size, like
// crew-scheduling instances; every row is covered by some column.
cft::Instance generate(std::size_t nonzeros, RowIdx nrows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(3, 17);
  std::uniform_int_distribution<int> row(0, nrows - 1);
  std::uniform_int_distribution<int> extra(0, 40);
  cft::Instance inst;
  std::vector<RowIdx> col;
  std::vector<char> seen(static_cast<std::size_t>(nrows), 0);
  for (RowIdx r = 0; r < nrows; ++r) inst.add({r}, 50.0F);  // covers every row
  while (inst.cols.idxs.size() < nonzeros) {
    col.clear();
    auto const k = len(rng);
    while (static_cast<int>(col.size()) < k) {
      auto const r = static_cast<RowIdx>(row(rng));
      if (seen[static_cast<std::size_t>(r)]) continue;
      seen[static_cast<std::size_t>(r)] = 1;
      col.push_back(r);
    }
    for (RowIdx r : col) seen[static_cast<std::size_t>(r)] = 0;
    inst.add(col, static_cast<float>(k + extra(rng)));
  }
  inst.prepare();
  return inst;
}

// Multipliers of a first iteration: per row, the smallest cost per row among its columns.
std::vector<float> initial_multipliers(cft::Instance const& inst) {
  std::vector<float> u(inst.rows.size(), std::numeric_limits<float>::max());
  for (std::size_t i = 0; i < inst.rows.size(); ++i)
    for (ColIdx j : inst.rows[i]) {
      auto const k = static_cast<std::size_t>(j);
      u[i] = std::min(u[i], inst.costs[k] / static_cast<float>(inst.cols[k].size()));
    }
  return u;
}

struct Timing {
  double min_ns;
  double median_ns;
};

// The machine may be shared: the minimum shows the code, the median what a run can expect.
template <typename Fn>
Timing time_reps(int reps, Fn&& fn) {
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    auto const t0 = std::chrono::steady_clock::now();
    fn();
    auto const t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

void report(char const* what, Timing t, double nnz, std::string const& note) {
  std::printf("  %-12s min %9.3f ms %7.3f ns/nonzero   median %9.3f ms %7.3f ns/nonzero   %s\n",
              what, t.min_ns / 1e6, t.min_ns / nnz, t.median_ns / 1e6, t.median_ns / nnz,
              note.c_str());
}

void bench(char const* name, cft::Instance const& inst, int reps) {
  auto const nnz = static_cast<double>(inst.cols.idxs.size());
  std::printf("%s: %zu rows, %zu columns, %.0f nonzeros\n", name, inst.rows.size(),
              inst.cols.size(), nnz);
  auto const u = initial_multipliers(inst);
  cft::Pricer<RowIdx> pricer;
  cft::CoreInstance<RowIdx> core;
  float bound = 0;
  Timing const pricing = time_reps(reps, [&] { bound = pricer(inst, u, core); });
  report("pricing", pricing, nnz,
         "bound " + std::to_string(bound) + ", core of " + std::to_string(core.cols.size()) +
             " columns");

  // The greedy starts from the reduced costs of these multipliers, as in the search: once
  // on the whole instance, once on the core pricing just built.
  std::vector<float> const lagr_costs = pricer.reduced_costs;
  cft::Greedy<RowIdx> greedy;
  std::vector<ColIdx> sol;
  sol.reserve(inst.cols.size());
  float cost = 0;
  auto const greedy_call = [&](cft::Instance const& of, std::vector<float> const& g) {
    sol.clear();
    cost = greedy(of, u, g, sol, std::numeric_limits<ColIdx>::max(),
                  std::numeric_limits<float>::max());
  };
  Timing const whole = time_reps(reps, [&] { greedy_call(inst, lagr_costs); });
  report("greedy", whole, nnz,
         "cost " + std::to_string(cost) + ", " + std::to_string(sol.size()) + " columns");

  std::vector<float> core_costs(core.cols.size());
  for (std::size_t k = 0; k < core_costs.size(); ++k)
    core_costs[k] = lagr_costs[static_cast<std::size_t>(core.col_map[k])];
  auto const core_nnz = static_cast<double>(core.cols.idxs.size());
  Timing const on_core = time_reps(reps, [&] { greedy_call(core, core_costs); });
  report("greedy, core", on_core, core_nnz,
         "cost " + std::to_string(cost) + ", " + std::to_string(sol.size()) + " columns, " +
             std::to_string(core.cols.idxs.size()) + " core nonzeros");
}

}  // namespace

int main(int argc, char** argv) {
  std::string const rail = argc > 1 ? argv[1] : CFT_SHARED_DATA_DIR "/rail/rail507";
  std::size_t const nonzeros = argc > 2 ? std::stoull(argv[2]) : 10'000'000;

  cft::Instance rail507;
  if (load_rail(rail, rail507))
    bench("rail507", rail507, 101);
  else
    std::printf("rail507: cannot read %s, skipped\n", rail.c_str());

  bench("generated", generate(nonzeros, 20000, 12345), 11);
  return 0;
}
