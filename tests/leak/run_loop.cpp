// Solves small instances many times in a row and fails when the heap in use after a
// solve (its result destroyed) is larger than after the first one. scripts/test.sh runs
// it under valgrind --leak-check=full, which fails on memory lost outright.
//   run_loop [calls]   (default 50)

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace {

// Bytes the C library's allocator has handed out and not taken back. Under valgrind and
// the sanitizers the allocator is replaced and may report nothing: there the check of
// lost memory is theirs, and the growth check here is meaningful in a plain build.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Random columns over `nrows` rows, every row covered; a few columns repeat a row or
// cover nothing, and some cost nothing, so that those paths run as well.
cft::Instance make_instance(std::mt19937& rng, int nrows, int ncols) {
  std::uniform_int_distribution<int> row(0, nrows - 1);
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<int> cost(0, 20);
  std::vector<std::vector<cft::RowIdx>> cols(static_cast<std::size_t>(ncols));
  for (auto& col : cols)
    for (int k = length(rng); k > 0; --k) col.push_back(static_cast<cft::RowIdx>(row(rng)));
  for (int r = 0; r < nrows; ++r)
    cols[static_cast<std::size_t>(r % ncols)].push_back(static_cast<cft::RowIdx>(r));
  cft::Instance inst;
  for (auto const& col : cols) inst.add(col, static_cast<float>(cost(rng)));
  inst.prepare();
  return inst;
}

}  // namespace

int main(int argc, char** argv) {
  // glibc keeps freed blocks in per-thread caches that mallinfo2 counts as in use, so the
  // figure drifts by a few kilobytes as those caches fill; with the caches off it is exact.
  // The program restarts itself with them off unless the caller has set the tunables, or
  // runs under valgrind, whose allocator has no such caches (and which would not follow
  // the restart).
  char const* preload = std::getenv("LD_PRELOAD");
  bool const valgrind = preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
  if (std::getenv("GLIBC_TUNABLES") == nullptr && !valgrind) {
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    execv("/proc/self/exe", argv);
    std::perror("run_loop: execv");
    return 1;
  }
  int const calls = argc > 1 ? std::atoi(argv[1]) : 50;
  std::mt19937 rng(7);
  std::vector<cft::Instance> instances;
  instances.push_back(make_instance(rng, 30, 120));
  instances.push_back(make_instance(rng, 80, 300));
  cft::Environment env;
  env.verbose = 0;
  env.heur_iters = 10;

  std::size_t first = 0;
  std::size_t most = 0;
  for (int call = 0; call < calls; ++call) {
    auto const& inst = instances[static_cast<std::size_t>(call) % instances.size()];
    {
      // Every other call starts from the previous result, so both starts are exercised.
      cft::Solution init;
      if (call % 4 >= 2) init = cft::run(env, inst, cft::Solution{}).sol;
      cft::CftResult const res = cft::run(env, inst, init);
      if (res.sol.idxs.empty()) {
        std::fprintf(stderr, "run_loop: call %d found no solution\n", call);
        return 1;
      }
    }
    if (call < static_cast<int>(instances.size()) * 2) {
      first = std::max(first, heap_in_use());
    } else {
      most = std::max(most, heap_in_use());
    }
  }
  std::printf("run_loop: %d calls, %zu bytes in use after the first round, at most %zu after\n",
              calls, first, most);
  if (most > first) {
    std::fprintf(stderr, "run_loop: the heap grew across calls\n");
    return 1;
  }
  return 0;
}
