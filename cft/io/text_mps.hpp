#pragma once
// The tool's MPS reader: a covering model in free MPS over the grammar of grammar.hpp,
// and the section keywords by which inference knows an MPS text. O(size of the text).

#include <string_view>

#include "cft/io/text_fields.hpp"
#include "cft/io/text_reader.hpp"

namespace cft::text {

// Whether `word` (in upper case) is the keyword of an MPS section.
bool is_section(std::string_view word);

// Reads MPS.
TextInstance read_mps(Lines& lines);

}  // namespace cft::text
