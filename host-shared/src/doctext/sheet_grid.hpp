#pragma once
// What the workbook readers hand to the text layout: the cells of one sheet as rendered
// texts at their positions, and the shared pieces every reader uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::doctext {

// Texts with stable addresses for the life of one workbook (shared strings, cell texts).
class TextArena {
 public:
  std::string_view store(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0, capacity_ = 0;
};

// The used cells of one sheet, in any order; a later cell at the same place wins.
class SheetGrid {
 public:
  struct Cell {
    std::uint32_t row, col;
    std::string_view text;  // owned by a TextArena or by a static
  };
  // Fails once the sheet holds MAX_SHEET_CELLS cells.
  bt::Result<void> add(std::uint64_t row, std::uint64_t col, std::string_view text);
  // The same text at `rows` x `cols` places from (row, col); the bound is checked first.
  bt::Result<void> add_block(std::uint64_t row, std::uint64_t rows, std::uint64_t col, std::uint64_t cols,
                             std::string_view text);
  std::vector<Cell>& cells() { return cells_; }
  // Bytes of all cell texts added so far.
  std::uint64_t text_bytes() const { return text_bytes_; }
  // Set by a reader that stopped inside this sheet because enough text was read.
  bool cut = false;

 private:
  std::vector<Cell> cells_;
  std::uint64_t text_bytes_ = 0;
};

// Cell text after which a streaming reader stops: well past what the answer keeps
// (MAX_TEXT_BYTES), so the cut of the answer falls inside what was read.
inline constexpr std::uint64_t SHEET_TEXT_STOP_BYTES = 2 * 1'048'576;

// A reader gives every sheet it lists, in workbook order: the grid, or null when the sheet
// cannot be read. The sink's error ends the reading.
using SheetSink = std::function<bt::Result<void>(std::string_view name, SheetGrid* grid)>;

// Each reader answers true when it opened the bytes (and gave every sheet to the sink),
// false when the bytes are not its format or it refuses them, or an error that ends the
// command (an inflate or size bound).
bt::Result<bool> read_xls(std::span<const std::uint8_t> bytes, const SheetSink& sink);
bt::Result<bool> read_xlsx(std::span<const std::uint8_t> bytes, const SheetSink& sink);
bt::Result<bool> read_xlsb(std::span<const std::uint8_t> bytes, const SheetSink& sink);
bt::Result<bool> read_ods(std::span<const std::uint8_t> bytes, const SheetSink& sink);

// Cell value texts.
std::string render_float(double x);
// The number of an RK value (xls and xlsb): 30 bits of integer or of a double's top, maybe /100.
double rk_value(std::uint32_t rk);
std::string_view error_name_of_code(std::uint8_t code);   // BIFF/xlsb error codes; empty when unknown
std::string_view error_name_of_text(std::string_view text);  // "#DIV/0!" ...; empty when unknown
std::string error_cell_text(std::string_view name);        // "#ERR:" + name

std::string cells_bound_text();

}  // namespace bt::doctext
