#pragma once
// The tool's LP reader, and the section keywords by which inference knows an LP text.
// LP, which the module does not read, has its grammar in text_lp.cpp rather than in
// grammar.hpp. O(size of the text).

#include <cstddef>
#include <optional>
#include <string_view>

#include "cft/io/text_fields.hpp"
#include "cft/io/text_reader.hpp"

namespace cft::text {

// The sections of an LP text, each opened by its keyword at the start of a line.
enum class LpSection { none, objective, constraints, bounds, binaries, generals, other, end };

// The section a line's first words open, and how many bytes of the line they take; none
// when they open none. "max" and its kin open the objective too: the reader refuses them.
std::optional<LpSection> lp_keyword(std::string_view line, std::size_t& taken, bool& maximise);

// Reads LP.
TextInstance read_lp(Lines& lines);

}  // namespace cft::text
