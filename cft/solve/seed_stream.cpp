/*
 * Mixes seed, worker and restart into one 64-bit start value, then steps splitmix64 four times to
 * fill the generator state.
 */
#include "cft/solve/seed_stream.hpp"

namespace cft {

namespace {

// Advances `x` in place, so repeated calls on one variable walk the sequence.
std::uint64_t splitmix64(std::uint64_t& x) {
  x += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::array<std::uint32_t, 4> seed_stream(std::uint64_t seed, std::uint64_t worker,
                                         std::uint64_t restart) {
  std::uint64_t x = seed;
  if (worker != 0 || restart != 0) {
    // Two rounds of the mixer, so that neighbouring pairs give unrelated offsets.
    std::uint64_t key = (worker << 32) ^ restart;
    // Worker 1, restart 2 gives key 0x100000002; restarts below 2^32 leave the worker's bits
    // alone.
    std::uint64_t const a = splitmix64(key);
    std::uint64_t b = a ^ (worker * 0xd1b54a32d192ed03ULL);
    x ^= splitmix64(b);
  }
  std::array<std::uint32_t, 4> s{};
  for (auto& word : s) word = static_cast<std::uint32_t>(splitmix64(x));
  return s;
}

}  // namespace cft
