#pragma once
// Random streams of the solve path: every run gets the generator state derived from
// (seed, worker, restart). The stream of (0, 0, 0) is the fixed state of a fresh
// Environment, so that the first run of worker 0 with seed 0 repeats `run` exactly.
// Checked by solve_test.cpp.

#include <array>
#include <cstdint>

namespace cft {

/// Returns the xoshiro128+ state of run `restart` of `worker` under `seed`: the low 32
/// bits of the first four splitmix64 outputs from a start that is `seed` itself for
/// worker 0's first run and `seed` mixed with the pair otherwise.
std::array<std::uint32_t, 4> seed_stream(std::uint64_t seed, std::uint64_t worker,
                                         std::uint64_t restart);

}  // namespace cft
