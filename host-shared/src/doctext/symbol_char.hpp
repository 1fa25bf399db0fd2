#pragma once
// The character a symbol run of a Word document stands for.
#include <cstdint>
#include <string_view>

namespace bt::doctext {

// The Unicode character of symbol `code` (the run's w:char) in `font` (its w:font): a code of
// the symbol fonts' private block through the font's table (Symbol, Wingdings), any other
// code as it stands; 0 when the symbol has no Unicode counterpart (a control code, another
// symbol font's private code, a glyph the font's table lacks).
std::uint32_t symbol_char(std::string_view font, std::uint32_t code);

}  // namespace bt::doctext
