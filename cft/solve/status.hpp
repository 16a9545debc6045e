#pragma once
// Why a solve ended, in the words a MIP user expects.

#include <string_view>

namespace cft {

enum class SolveStatus {
  optimal,         ///< the best cover's cost is proven by the bound
  time_limit,      ///< the time limit ended the search
  interrupted,     ///< a stop request (Ctrl-C) ended the search
  finished,        ///< every worker ended its runs by the search's own rules
  worker_lost,     ///< a worker of a solve spread over machines was lost (never a local solve)
  target_reached,  ///< the best cover costs at most the caller's target
  gap_reached,     ///< the gap between the best cover and the bound is at most the caller's
};

/// Returns the status as a short lower-case phrase ("time limit").
constexpr std::string_view status_name(SolveStatus s) {
  switch (s) {
    case SolveStatus::optimal:
      return "optimal";
    case SolveStatus::time_limit:
      return "time limit";
    case SolveStatus::interrupted:
      return "interrupted";
    case SolveStatus::finished:
      return "search finished";
    case SolveStatus::worker_lost:
      return "worker lost";
    case SolveStatus::target_reached:
      return "target reached";
    case SolveStatus::gap_reached:
      return "gap reached";
  }
  return "unknown";
}

}  // namespace cft
