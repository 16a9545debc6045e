#pragma once
// Reads the structure of a linear program in MPS notation as a covering instance:
// every constraint row is a row to cover, every entry a cover, the objective entry a
// column's cost. One pass over the file, one hash lookup per entry. Checked by
// readers_test.cpp.

#include <string>

#include "cft/core/instance.hpp"

namespace cft {

/// Reads the MPS file at `path` into an instance with its row lists filled.
Instance parse_mps_inst(std::string const& path);

}  // namespace cft
