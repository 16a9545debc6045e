// Micro-benchmark of pricing split over threads: one pricing call (reduced costs, bound and
// core) and its reduced-cost pass alone, on the calling thread (1) and on a pool of 2 (or of
// each count given, N), in nanoseconds per nonzero (least and median of the repetitions), on
// rail-like instances of 4,000 rows whose column counts grow, so that the size where a pool starts
// to pay shows. Each pooled call is checked against the single-threaded one (reduced costs, bound
// and core identical). Not a test: the figures depend on the machine and its load. Build with
// -DCFT_BUILD_BENCHMARKS=ON in a Release build; run pricing_threads [threads ...].

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "cft/algorithms/pricer.hpp"
#include "cft/algorithms/subgradient.hpp"
#include "cft/core/fork_join.hpp"
#include "cft/core/instance.hpp"

namespace {

using cft::RowIdx;

// Columns of 4 to 13 rows a few apart (a duty covers neighbouring trips), costs 1 to 3, as
// the rail instance of benchmarks/scale.py; every row is covered.
cft::Instance rail_like(std::size_t ncols, int nrows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(4, 13);
  std::uniform_int_distribution<int> step(1, 12);
  std::uniform_int_distribution<int> start(0, nrows - 1);
  std::uniform_int_distribution<int> cost(1, 3);
  cft::Instance inst;
  for (int r = 0; r < nrows; ++r) inst.add({static_cast<RowIdx>(r)}, 3.0F);
  std::vector<RowIdx> col;
  while (inst.cols.size() < ncols) {
    col.clear();
    int r = start(rng);
    for (int k = len(rng); k > 0; --k) {
      col.push_back(static_cast<RowIdx>(r % nrows));
      r += step(rng);
    }
    std::sort(col.begin(), col.end());
    col.erase(std::unique(col.begin(), col.end()), col.end());
    inst.add(col, static_cast<float>(cost(rng)));
  }
  inst.prepare();
  return inst;
}

struct Paired {
  double a_min, b_min, a_median, b_median;
};

// The least and the median of `reps` timings of `a` and of `b` in nanoseconds, taken in
// turns so that a change of the machine's load falls on both alike: the least shows what
// the code can do with the cores free, the median what a run on the shared machine gets.
template <typename A, typename B>
Paired paired_ns(int reps, A&& a, B&& b) {
  std::vector<double> ta;
  std::vector<double> tb;
  auto const time = [](auto&& fn) {
    auto const t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int r = 0; r < reps; ++r) {
    ta.push_back(time(a));
    tb.push_back(time(b));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return {ta.front(), tb.front(), ta[ta.size() / 2], tb[tb.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int a = 1; a < argc; ++a) counts.push_back(std::strtoull(argv[a], nullptr, 10));
  if (counts.empty()) counts = {2};
  constexpr int nrows = 4000;
  std::printf("%10s %8s %8s %-8s %9s %9s %6s %9s %9s %6s\n", "nonzeros", "columns", "threads",
              "what", "min 1", "min N", "ratio", "median 1", "median N", "ratio");
  for (std::size_t ncols : {15'000U, 30'000U, 60'000U, 120'000U, 250'000U, 1'000'000U}) {
    cft::Instance const inst = rail_like(ncols, nrows, 7);
    auto const nnz = static_cast<double>(inst.cols.idxs.size());
    // Multipliers about those a search starts from (per row, the least cost per row of its
    // columns), each moved by a random factor in [0.8, 1.2) as by subgradient steps, so that
    // reduced costs are rarely equal.
    std::vector<float> u(inst.rows.size(), 3.0F);
    for (std::size_t i = 0; i < inst.rows.size(); ++i)
      for (auto j : inst.rows[i]) {
        auto const k = static_cast<std::size_t>(j);
        u[i] = std::min(u[i], inst.costs[k] / static_cast<float>(inst.cols[k].size()));
      }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> factor(0.8F, 1.2F);
    for (float& x : u) x *= factor(rng);
    int const reps = std::max(5, static_cast<int>(2e8 / nnz));

    cft::Pricer<RowIdx> one;
    cft::CoreInstance<RowIdx> core_one;
    float const bound_one = one(inst, u, core_one);
    std::vector<float> r1;

    for (std::size_t threads : counts) {
      cft::ForkJoin pool(threads);
      cft::Pricer<RowIdx> many;
      many.pool = &pool;
      many.pool_min_nonzeros = 0;
      cft::CoreInstance<RowIdx> core_many;
      float const bound_many = many(inst, u, core_many);
      if (bound_many != bound_one || many.reduced_costs != one.reduced_costs ||
          core_many.col_map != core_one.col_map) {
        std::printf("pooled pricing differs at %zu columns\n", ncols);
        return 1;
      }
      Paired const price = paired_ns(
          reps, [&] { one(inst, u, core_one); }, [&] { many(inst, u, core_many); });
      // The pass alone, split as the pricer splits it (by nonzeros).
      std::vector<float> rN(inst.cols.size());
      auto const& begs = inst.cols.begs;
      auto const start_of = [&](std::size_t k) {
        auto const at = static_cast<std::size_t>(nnz * static_cast<double>(k) /
                                                 static_cast<double>(pool.size()));
        return static_cast<std::size_t>(std::lower_bound(begs.begin(), begs.end() - 1, at) -
                                        begs.begin());
      };
      Paired const pass = paired_ns(
          reps, [&] { cft::reduced_costs_into(inst, u, r1); },
          [&] {
            pool.run([&](std::size_t k) {
              std::size_t const last = k + 1 == pool.size() ? inst.cols.size() : start_of(k + 1);
              cft::reduced_costs_of(inst, u, rN, start_of(k), last);
            });
          });
      auto const row = [&](char const* what, Paired const& p) {
        std::printf("%10.0f %8zu %8zu %-8s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f\n", nnz,
                    inst.cols.size(), pool.size(), what, p.a_min / nnz, p.b_min / nnz,
                    p.a_min / p.b_min, p.a_median / nnz, p.b_median / nnz, p.a_median / p.b_median);
      };
      row("pricing", price);
      row("pass", pass);
    }
  }
  return 0;
}
