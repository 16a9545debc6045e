#pragma once
// The solver's settings, with the clock reading taken at construction (all elapsed
// times and the time limit count from it) and the random generator's state.

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace cft {

/// The one clock of the solver: elapsed times, time limits and the durations in progress lines.
using Clock = std::chrono::steady_clock;

/// Returns the seconds since `start`, in whole microseconds.
inline double seconds_since(Clock::time_point start) {
  auto const us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  return static_cast<double>(us) / 1e6;
}

struct Environment {
  std::string inst_path;
  std::string sol_path;
  std::string initsol_path;
  std::string parser = "RAIL";
  std::uint64_t seed = 0;
  double time_limit = std::numeric_limits<double>::infinity();
  std::uint64_t verbose = 4;
  float epsilon = 0.999F;
  std::uint64_t heur_iters = 250;
  float alpha = 1.1F;
  float beta = 1.0F;
  float abs_subgrad_exit = 1.0F;
  float rel_subgrad_exit = 0.001F;
  bool use_unit_costs = false;
  Clock::time_point timer = Clock::now();
  /// xoshiro128+ state s0..s3: the low 32 bits of the first four splitmix64 outputs
  /// from seed 0. The search advances it through a read-only view of the settings.
  mutable std::array<std::uint32_t, 4> rnd = {0x7b1dcdafU, 0xa1b965f4U, 0x8009454fU, 0x724c81ecU};
  float min_fixing = 0.3F;

  /// Returns the seconds since `timer`, in whole microseconds.
  [[nodiscard]] double elapsed() const { return seconds_since(timer); }

  /// Returns true once the elapsed time exceeds `time_limit`.
  [[nodiscard]] bool time_limit_exceeded() const { return time_limit < elapsed(); }
};

}  // namespace cft
