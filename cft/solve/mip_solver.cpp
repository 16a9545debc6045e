/*
 * Maps a back end to its solve function; anything but highs gives CBC.
 */
#include "cft/solve/mip_backend.hpp"

namespace cft {

MipSolver mip_solver(MipBackend b) {
  return b == MipBackend::highs ? MipSolver(solve_with_highs) : MipSolver(solve_with_cbc);
}

}  // namespace cft
