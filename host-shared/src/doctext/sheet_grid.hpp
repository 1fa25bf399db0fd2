#pragma once
// What the workbook readers hand to the text layout: the cells of one sheet as rendered
// texts at their positions, and the shared pieces every reader uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// What the sheets of one workbook have added so far, across all its sheets.
struct WorkbookTally {
  std::uint64_t kept_text = 0;  // bytes of cell text kept for the layout
  std::uint64_t cell_text = 0;  // bytes of all cell text, kept or only counted
};

// Cell text kept for the layout, across a workbook: well past what the answer keeps
// (MAX_TEXT_BYTES), so the cut of the answer falls inside kept text. Later rows are only
// measured, so that `byteLen` is the whole text's length while memory stays bounded.
inline constexpr std::uint64_t SHEET_TEXT_STOP_BYTES = 2 * 1'048'576;

// The used cells of one sheet, in any order; a later cell at the same place wins. Cells are
// kept with their texts until the workbook's kept text passes SHEET_TEXT_STOP_BYTES; from
// the next row on, each row is reduced to its measure (`Measured`) as it ends. Rows are
// taken to come in order once measuring starts (a row given again is measured again).
class SheetGrid {
 public:
  struct Cell {
    std::uint32_t row, col;
    std::string_view text;  // owned by a TextArena or by a static
  };
  // A measured row after normalisation, as its layout needs it: its first and last column,
  // the line feeds that open its first cell and close its last one (each at most two), and
  // the bytes between them (cells and the tabs between them), which hold no run of line
  // feeds that reaches outside.
  struct Measured {
    std::uint32_t row, first_col, last_col;
    std::uint64_t inner;
    std::uint8_t lead, trail;
  };

  explicit SheetGrid(WorkbookTally& tally) : tally_(&tally) {}
  // Fails once the sheet holds MAX_SHEET_CELLS cells, or the workbook's cell text passes
  // MAX_RAW_TEXT_BYTES.
  bt::Result<void> add(std::uint64_t row, std::uint64_t col, std::string_view text);
  // The same text at `rows` x `cols` places from (row, col); the bound is checked first.
  bt::Result<void> add_block(std::uint64_t row, std::uint64_t rows, std::uint64_t col, std::uint64_t cols,
                             std::string_view text);
  // `add` for a text that does not outlive the call: copied to `arena` when kept.
  bt::Result<void> add_copy(std::uint64_t row, std::uint64_t col, std::string_view text, TextArena& arena);
  // The cells of one row given `rows` times from `row` on, one whole row after the other (a
  // repeated row); each cell is `cols` columns of the same text. The texts are copied to
  // `arena` when kept.
  struct RowCell {
    std::uint64_t col, cols;
    std::string_view text;
  };
  bt::Result<void> add_rows_copy(std::uint64_t row, std::uint64_t rows, std::span<const RowCell> cells,
                                 TextArena& arena);
  // Ends the row being measured; the layout calls it before reading `measured()`.
  void finish();
  std::vector<Cell>& cells() { return cells_; }
  const std::vector<Measured>& measured() const { return measured_; }
  // The sheet's rectangle: first and last column of every cell, kept or measured.
  bool empty() const { return count_ == 0; }
  std::uint32_t first_col() const { return first_col_; }
  std::uint32_t last_col() const { return last_col_; }

 private:
  struct Shape {
    std::uint32_t col;
    std::uint64_t len;
    std::uint8_t lead, trail;
    bool blank;
  };
  static Shape shape_of(std::uint32_t col, std::string_view text);
  // Whether the cells of `row` are kept; starts measuring at the first row past the bound.
  bool keeps(std::uint64_t row);
  void end_row();  // measures the open row
  WorkbookTally* tally_;
  std::vector<Cell> cells_;
  std::vector<Measured> measured_;
  std::vector<Shape> open_row_;
  std::uint32_t open_row_index_ = 0;
  std::uint64_t count_ = 0;
  std::uint32_t first_col_ = UINT32_MAX, last_col_ = 0;
  std::uint32_t last_kept_row_ = 0;
  bool measuring_ = false;
};

// A reader gives every sheet it lists, in workbook order: the grid (made by `grid()`), or
// null when the sheet cannot be read. The sink's error ends the reading.
class SheetSink {
 public:
  using Fn = std::function<bt::Result<void>(std::string_view name, SheetGrid* grid)>;
  SheetSink(WorkbookTally& tally, Fn fn) : tally_(&tally), fn_(std::move(fn)) {}
  SheetGrid grid() const { return SheetGrid(*tally_); }
  bt::Result<void> operator()(std::string_view name, SheetGrid* grid) const { return fn_(name, grid); }

 private:
  WorkbookTally* tally_;
  Fn fn_;
};

// Each reader answers true when it opened the bytes (and gave every sheet to the sink),
// false when the bytes are not its format or it refuses them, or an error that ends the
// command (an inflate or size bound).
bt::Result<bool> read_xls(std::span<const std::uint8_t> bytes, const SheetSink& sink);
bt::Result<bool> read_xlsx(std::span<const std::uint8_t> bytes, const SheetSink& sink);
bt::Result<bool> read_xlsb(std::span<const std::uint8_t> bytes, const SheetSink& sink);
bt::Result<bool> read_ods(std::span<const std::uint8_t> bytes, const SheetSink& sink);

// Cell value texts.
std::string render_float(double x);
// The text of a number cell from its stored value (an xsd:double: XML white space around it
// and one leading "+" allowed), or the stored text unchanged when it is no number.
std::string render_number_text(std::string_view stored);
// The number of an RK value (xls and xlsb): 30 bits of integer or of a double's top, maybe /100.
double rk_value(std::uint32_t rk);
std::string_view error_name_of_code(std::uint8_t code);      // BIFF/xlsb error codes; empty when unknown
std::string_view error_name_of_text(std::string_view text);  // "#DIV/0!" ...; empty when unknown
std::string error_cell_text(std::string_view name);          // "#ERR:" + name

std::string cells_bound_text();
std::string depth_bound_text();
std::string raw_text_bound();

}  // namespace bt::doctext
