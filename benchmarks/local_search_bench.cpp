// Benchmark of the local search: moves per second, and the cost it reaches in a time budget
// from a greedy cover, next to the best known value. Not a test: the figures depend on the
// machine. Build with -DCFT_BUILD_BENCHMARKS=ON in a Release build.
//
//   local_search_bench speed [seconds] [nonzeros]
//       moves per second on rail507, nrg1 and a generated instance of `nonzeros` (10 million),
//       on all columns and on the candidates of first-iteration multipliers
//   local_search_bench quality [seconds] [seed] [name...]
//       cost after `seconds` (10) from a greedy cover on the named instances of bks.csv (a
//       default list if none); a call that ends by itself is followed by one with the next seed
// Environment: CFT_LS_SAMPLES, CFT_LS_STALE, CFT_LS_CANDIDATES, CFT_LS_BUMPS override the
// defaults; CFT_LS_LAGR=s starts instead from the cover and multipliers of an s-second run of
// the Lagrangian search (multipliers restrict the candidates).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cft/algorithms/greedy.hpp"
#include "cft/algorithms/three_phase.hpp"
#include "cft/io/rail_reader.hpp"
#include "cft/io/scp_reader.hpp"
#include "cft/local_search/local_search.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using Clock = std::chrono::steady_clock;

std::string const data_dir = CFT_SHARED_DATA_DIR;

struct Entry {
  std::string file;
  std::string format;
  std::string best_known;
};

std::vector<Entry> read_bks() {
  std::vector<Entry> out;
  std::ifstream in(data_dir + "/bks.csv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    if (f.size() >= 6) out.push_back({f[0], f[1], f[5]});
  }
  return out;
}

// The entry whose file name contains `name` (scp41 matches scp/scp41.txt only).
Entry const* find_entry(std::vector<Entry> const& bks, std::string const& name) {
  for (auto const& e : bks) {
    auto const base = e.file.substr(e.file.find('/') + 1);
    if (base == name || base == name + ".txt" || base == "scp" + name + ".txt") return &e;
  }
  return nullptr;
}

bool load(Entry const& e, cft::Instance& inst) {
  std::string const path = data_dir + "/" + e.file;
  if (!std::ifstream(path)) return false;
  if (e.format == "RAIL")
    inst = cft::parse_rail_inst(path);
  else if (e.format == "SCP")
    inst = cft::parse_scp_inst(path);
  else
    return false;
  return true;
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
  for (RowIdx r = 0; r < nrows; ++r) inst.add({r}, 50.0F);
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

// A greedy cover on the original costs (no multipliers).
cft::Solution greedy_cover(cft::Instance const& inst) {
  std::vector<float> const u(inst.rows.size(), 0.0F);
  cft::Greedy<RowIdx> greedy;
  cft::Solution sol;
  sol.cost = greedy(inst, u, inst.costs, sol.idxs, std::numeric_limits<ColIdx>::max(),
                    std::numeric_limits<float>::max());
  return sol;
}

// A cover and multipliers from a short run of the Lagrangian search (its instance copy is
// reduced in place).
cft::CftResult lagrangian_start(cft::Instance const& inst, double seconds) {
  cft::Environment env;
  env.verbose = 0;
  env.time_limit = seconds;
  env.heur_iters = 10;
  cft::Instance copy = inst;
  cft::ThreePhase<RowIdx> three_phase;
  return three_phase(env, copy);
}

cft::LocalSearchParams params_from_env(std::uint64_t seed) {
  cft::LocalSearchParams p;
  p.seed = seed;
  if (char const* s = std::getenv("CFT_LS_SAMPLES"))
    p.removal_samples = static_cast<std::uint32_t>(std::stoul(s));
  if (char const* s = std::getenv("CFT_LS_STALE")) p.max_stale_moves = std::stoull(s);
  if (char const* s = std::getenv("CFT_LS_CANDIDATES"))
    p.candidates_per_row = static_cast<std::uint32_t>(std::stoul(s));
  if (char const* s = std::getenv("CFT_LS_BUMPS"))
    p.max_weight_bumps = static_cast<std::uint32_t>(std::stoul(s));
  return p;
}

struct Run {
  cft::Solution sol;
  std::uint64_t moves = 0;
  double seconds = 0;
  double last_improvement = 0;
};

// Restarts with the next seed when a call ends by itself, until the budget is spent.
Run run_for(cft::Instance const& inst, cft::Solution const& start, double seconds,
            std::uint64_t seed, std::vector<float> const& mults = {}) {
  cft::LocalSearch<RowIdx> ls;
  auto const t0 = Clock::now();
  auto const elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  Run run;
  run.sol = start;
  auto const stop = [&] { return elapsed() > seconds; };
  auto const improve = [&](cft::Solution const& s) {
    if (s.cost < run.sol.cost) run.last_improvement = elapsed();
  };
  while (!stop()) {
    auto const p = params_from_env(seed++);
    cft::Solution const next = ls(inst, run.sol, mults, p, stop, improve);
    cft::check_cover(inst, next);
    run.moves += ls.moves();
    if (next.cost < run.sol.cost) run.sol = next;
  }
  run.seconds = elapsed();
  return run;
}

// Multipliers of a first Lagrangian iteration: per row, the smallest cost per row among its
// columns. Enough to restrict the candidates as a caller's multipliers would.
std::vector<float> initial_multipliers(cft::Instance const& inst) {
  std::vector<float> u(inst.rows.size(), std::numeric_limits<float>::max());
  for (std::size_t i = 0; i < inst.rows.size(); ++i)
    for (ColIdx j : inst.rows[i]) {
      auto const k = static_cast<std::size_t>(j);
      u[i] = std::min(u[i], inst.costs[k] / static_cast<float>(inst.cols[k].size()));
    }
  return u;
}

// Moves per second of one call from a greedy cover, its setup (copy of the instance without
// repeated rows, transposition, start cover) timed apart by a call that makes no move; with
// `mults`, on the candidates they select.
void speed(double seconds, cft::Instance const& inst, char const* name,
           std::vector<float> const& mults) {
  cft::Solution const start = greedy_cover(inst);
  cft::LocalSearch<RowIdx> ls;
  auto params = params_from_env(1);
  params.max_stale_moves = std::numeric_limits<std::uint64_t>::max();
  params.max_moves = 0;
  auto t0 = Clock::now();
  ls(inst, start, mults, params, {}, {});
  double const setup = std::chrono::duration<double>(Clock::now() - t0).count();
  params.max_moves = std::numeric_limits<std::uint64_t>::max();
  t0 = Clock::now();
  auto const stop = [&] {
    return std::chrono::duration<double>(Clock::now() - t0).count() > seconds + setup;
  };
  cft::Solution const sol = ls(inst, start, mults, params, stop, {});
  double const total = std::chrono::duration<double>(Clock::now() - t0).count();
  cft::check_cover(inst, sol);
  std::printf(
      "%-10s %-11s %6zu rows %8zu cols %9zu nnz  setup %6.3f s  greedy %8.1f  ls %8.1f  %9.0f "
      "moves/s\n",
      name, mults.empty() ? "all columns" : "candidates", inst.rows.size(), inst.cols.size(),
      inst.cols.idxs.size(), setup, static_cast<double>(start.cost), static_cast<double>(sol.cost),
      static_cast<double>(ls.moves()) / (total - setup));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string const mode = argc > 1 ? argv[1] : "speed";
  double const seconds = argc > 2 ? std::stod(argv[2]) : (mode == "speed" ? 3.0 : 10.0);
  auto const bks = read_bks();
  if (bks.empty()) {
    std::printf("no %s/bks.csv, skipped\n", data_dir.c_str());
    if (mode != "speed") return 0;
  }
  if (mode == "speed") {
    std::size_t const nonzeros = argc > 3 ? std::stoull(argv[3]) : 10'000'000;
    for (char const* name : {"rail507", "nrg1"}) {
      Entry const* e = find_entry(bks, name);
      cft::Instance inst;
      if (e == nullptr || !load(*e, inst)) {
        std::printf("%s: not found, skipped\n", name);
        continue;
      }
      speed(seconds, inst, name, {});
      speed(seconds, inst, name, initial_multipliers(inst));
    }
    auto const gen = generate(nonzeros, 20000, 12345);
    speed(seconds, gen, "generated", {});
    speed(seconds, gen, "generated", initial_multipliers(gen));
    return 0;
  }
  std::uint64_t const seed = argc > 3 ? std::stoull(argv[3]) : 1;
  std::vector<std::string> names(argv + std::min(argc, 4), argv + argc);
  if (names.empty())
    names = {"stn27", "stn45", "stn81", "e1",      "clr10",
             "clr11", "scp41", "nrg1",  "rail507", "rail516"};
  std::printf("%-10s %10s %10s %10s %8s %12s %10s\n", "instance", "best known", "greedy", "ls",
              "gap %", "moves/s", "last impr");
  for (auto const& name : names) {
    Entry const* e = find_entry(bks, name);
    cft::Instance inst;
    if (e == nullptr || !load(*e, inst)) {
      std::printf("%-10s not found, skipped\n", name.c_str());
      continue;
    }
    cft::Solution start;
    std::vector<float> mults;
    if (std::getenv("CFT_LS_LAGR") != nullptr) {
      auto res = lagrangian_start(inst, std::stod(std::getenv("CFT_LS_LAGR")));
      start = res.sol;
      mults = res.dual.mults;
    } else {
      start = greedy_cover(inst);
    }
    Run const run = run_for(inst, start, seconds, seed, mults);
    double const bk = std::stod(e->best_known);
    std::printf("%-10s %10s %10.1f %10.1f %8.2f %12.0f %9.2fs\n", name.c_str(),
                e->best_known.c_str(), static_cast<double>(start.cost),
                static_cast<double>(run.sol.cost),
                100.0 * (static_cast<double>(run.sol.cost) - bk) / bk,
                static_cast<double>(run.moves) / run.seconds, run.last_improvement);
    std::fflush(stdout);
  }
  return 0;
}
