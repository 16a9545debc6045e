// Runs the whole search once on one file and prints what a side-by-side comparison of
// two builds needs: the seconds of `run` alone, the final cost, the first pass's bound,
// a digest of the sorted best columns, and the memory of the loaded instance and of the
// run's working copies in bytes per nonzero (heap held after reading; peak heap growth
// during the run). Uses only the library's entry points, so the same source builds
// against any checkout (see CMakeLists.txt).
//
//   run_driver FILE PARSER [name=value ...]   settings: heur_iters, seed, time_limit,
//                                             verbose (default 0), use_unit_costs
//   run_driver --generate FILE NONZEROS       writes a generated SCP instance to FILE

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/io/read_instance.hpp"

// Heap accounting: every allocation through operator new (all the library's vectors) is
// counted, so the figures are the bytes held, whatever the allocator keeps in reserve and
// whatever process started this one.
namespace {
std::size_t heap_now = 0;
std::size_t heap_peak = 0;
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  heap_now += malloc_usable_size(p);
  heap_peak = std::max(heap_peak, heap_now);
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) heap_now -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// FNV-1a over the sorted columns: equal digests mean equal covers.
std::uint64_t digest(std::vector<cft::ColIdx> cols) {
  std::sort(cols.begin(), cols.end());
  std::uint64_t h = 1469598103934665603ULL;
  for (cft::ColIdx j : cols) {
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(j));
    h *= 1099511628211ULL;
  }
  return h;
}

bool apply_setting(cft::Environment& env, std::string const& arg) {
  auto const eq = arg.find('=');
  if (eq == std::string::npos) return false;
  std::string const name = arg.substr(0, eq);
  std::string const value = arg.substr(eq + 1);
  if (name == "heur_iters")
    env.heur_iters = std::stoull(value);
  else if (name == "seed")
    env.seed = std::stoull(value);
  else if (name == "time_limit")
    env.time_limit = std::stod(value);
  else if (name == "verbose")
    env.verbose = std::stoull(value);
  else if (name == "use_unit_costs")
    env.use_unit_costs = value == "1" || value == "true";
  else
    return false;
  return true;
}

// Columns of 3 to 17 distinct random rows of 20000, costs growing with their size (as
// in blocks_bench), plus one column per row so that every row is covered; SCP format.
int generate(char const* path, std::size_t nonzeros) {
  constexpr int nrows = 20000;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(3, 17);
  std::uniform_int_distribution<int> row(0, nrows - 1);
  std::uniform_int_distribution<int> extra(0, 40);
  std::vector<std::vector<int>> cols;
  std::vector<int> costs;
  std::vector<char> seen(nrows, 0);
  std::size_t nnz = 0;
  for (int r = 0; r < nrows; ++r, ++nnz) {
    cols.push_back({r});
    costs.push_back(50);
  }
  while (nnz < nonzeros) {
    std::vector<int> col;
    int const k = len(rng);
    while (static_cast<int>(col.size()) < k) {
      int const r = row(rng);
      if (seen[static_cast<std::size_t>(r)] != 0) continue;
      seen[static_cast<std::size_t>(r)] = 1;
      col.push_back(r);
    }
    for (int r : col) seen[static_cast<std::size_t>(r)] = 0;
    nnz += col.size();
    costs.push_back(k + extra(rng));
    cols.push_back(std::move(col));
  }
  // SCP: "m n", the n costs, then per row its count and its 1-based columns.
  std::vector<std::vector<std::size_t>> rows(nrows);
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (int r : cols[j]) rows[static_cast<std::size_t>(r)].push_back(j + 1);
  std::ofstream out(path);
  out << nrows << ' ' << cols.size() << '\n';
  // Up to 12 numbers a line, as in the shared files; no line is left empty.
  auto const put = [&out](std::size_t p, std::size_t n) {
    out << (p % 12 == 11 || p + 1 == n ? '\n' : ' ');
  };
  for (std::size_t j = 0; j < costs.size(); ++j) {
    out << costs[j];
    put(j, costs.size());
  }
  for (auto const& r : rows) {
    out << r.size() << '\n';
    for (std::size_t p = 0; p < r.size(); ++p) {
      out << r[p];
      put(p, r.size());
    }
  }
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--generate")
    return generate(argv[2], std::stoull(argv[3]));
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: run_driver FILE PARSER [name=value ...]\n"
                 "       run_driver --generate FILE NONZEROS\n");
    return 2;
  }
  cft::Environment env;
  env.verbose = 0;
  env.inst_path = argv[1];
  env.parser = argv[2];
  for (int a = 3; a < argc; ++a)
    if (!apply_setting(env, argv[a])) {
      std::fprintf(stderr, "unknown setting %s\n", argv[a]);
      return 2;
    }

  std::size_t const heap0 = heap_now;
  cft::FileData data = cft::parse_inst_and_initsol(env);
  std::size_t const heap_loaded = heap_now;
  heap_peak = heap_now;
  auto const nnz = static_cast<double>(data.inst.cols.idxs.size());

  // Elapsed times in progress lines then count from the start of the run, not the reading.
  env.timer = std::chrono::steady_clock::now();
  auto const t0 = std::chrono::steady_clock::now();
  cft::CftResult const res = cft::run(env, data.inst, data.init_sol);
  auto const t1 = std::chrono::steady_clock::now();

  std::printf(
      "seconds %.3f cost %.9g lb %.9g cols %zu digest %016llx "
      "load_bytes_per_nnz %.2f run_bytes_per_nnz %.2f nnz %.0f\n",
      std::chrono::duration<double>(t1 - t0).count(), static_cast<double>(res.sol.cost),
      static_cast<double>(res.dual.lb), res.sol.idxs.size(),
      static_cast<unsigned long long>(digest(res.sol.idxs)),
      static_cast<double>(heap_loaded - heap0) / nnz,
      static_cast<double>(heap_peak - heap_loaded) / nnz, nnz);
  return 0;
}
