// Solves small instances many times in a row and fails when the heap in use after a
// solve (its result destroyed) is larger than after the first one. scripts/test.sh runs
// it under valgrind --leak-check=full, which fails on memory lost outright.
//   run_loop [calls]   (default 50)

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace {

// Bytes held through the global operator new, measured by the allocator's own block
// sizes so that allocation and release count the same amount.
std::size_t live_bytes = 0;

void* tracked_alloc(std::size_t size) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) live_bytes += malloc_usable_size(p);
  return p;
}

void tracked_free(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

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

void* operator new(std::size_t size) {
  if (void* p = tracked_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = tracked_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return tracked_alloc(size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  return tracked_alloc(size);
}
void operator delete(void* p) noexcept { tracked_free(p); }
void operator delete[](void* p) noexcept { tracked_free(p); }
void operator delete(void* p, std::size_t) noexcept { tracked_free(p); }
void operator delete[](void* p, std::size_t) noexcept { tracked_free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { tracked_free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { tracked_free(p); }

int main(int argc, char** argv) {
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
      first = std::max(first, live_bytes);
    } else {
      most = std::max(most, live_bytes);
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
