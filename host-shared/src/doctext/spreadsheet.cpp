// Workbook text: the readers in their order, and the layout of sheets, rows and cells.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "doctext/doctext.hpp"
#include "doctext/sheet_grid.hpp"

namespace bt::doctext {

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > capacity_ - used_) {
    const std::size_t size = std::max<std::size_t>(text.size(), 1u << 20);
    blocks_.push_back(std::make_unique<char[]>(size));
    used_ = 0;
    capacity_ = size;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

std::string cells_bound_text() {
  return "시트의 셀 수가 제한을 넘습니다 (시트당 최대 " + std::to_string(MAX_SHEET_CELLS) + " 셀)";
}

bt::Result<void> SheetGrid::add(std::uint64_t row, std::uint64_t col, std::string_view text) {
  return add_block(row, 1, col, 1, text);
}

bt::Result<void> SheetGrid::add_block(std::uint64_t row, std::uint64_t rows, std::uint64_t col, std::uint64_t cols,
                                      std::string_view text) {
  if (rows == 0 || cols == 0) return {};
  const std::uint64_t room = MAX_SHEET_CELLS - std::min<std::uint64_t>(cells_.size(), MAX_SHEET_CELLS);
  if (rows > room || cols > room || rows * cols > room) return bt::fail(cells_bound_text());
  if (row + rows - 1 > UINT32_MAX || col + cols - 1 > UINT32_MAX) return bt::fail(cells_bound_text());
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t c = 0; c < cols; ++c)
      cells_.push_back(Cell{static_cast<std::uint32_t>(row + r), static_cast<std::uint32_t>(col + c), text});
  text_bytes_ += rows * cols * text.size();
  return {};
}

std::string render_float(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<long long>(x));
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 0x2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 0x1) ? v / 100 : v;
}

std::string_view error_name_of_code(std::uint8_t code) {
  switch (code) {
    case 0x00: return "Null";
    case 0x07: return "Div0";
    case 0x0F: return "Value";
    case 0x17: return "Ref";
    case 0x1D: return "Name";
    case 0x24: return "Num";
    case 0x2A: return "NA";
    case 0x2B: return "GettingData";
    default: return {};
  }
}

std::string_view error_name_of_text(std::string_view text) {
  if (text == "#NULL!") return "Null";
  if (text == "#DIV/0!") return "Div0";
  if (text == "#VALUE!") return "Value";
  if (text == "#REF!") return "Ref";
  if (text == "#NAME?") return "Name";
  if (text == "#NUM!") return "Num";
  if (text == "#N/A") return "NA";
  if (text == "#GETTING_DATA") return "GettingData";
  return {};
}

std::string error_cell_text(std::string_view name) { return "#ERR:" + std::string(name); }

namespace {

std::string raw_text_bound() {
  return "추출한 텍스트가 제한을 넘습니다 (최대 " + std::to_string(MAX_RAW_TEXT_BYTES) + " 바이트)";
}

// "## 시트: {name}\n\n", then one line per row that holds anything, cells joined by tabs
// across the sheet's used columns, then one line feed.
bt::Result<void> append_sheet(std::string& out, std::string_view name, SheetGrid& grid) {
  out += "## 시트: ";
  out += name;
  out += "\n\n";
  auto& cells = grid.cells();
  auto by_place = [](const SheetGrid::Cell& a, const SheetGrid::Cell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  };
  if (!std::is_sorted(cells.begin(), cells.end(), by_place)) std::stable_sort(cells.begin(), cells.end(), by_place);
  if (!cells.empty()) {
    std::uint32_t first_col = UINT32_MAX, last_col = 0;
    for (const auto& c : cells) {
      first_col = std::min(first_col, c.col);
      last_col = std::max(last_col, c.col);
    }
    for (std::size_t i = 0; i < cells.size();) {
      std::size_t j = i;
      bool blank = true;
      while (j < cells.size() && cells[j].row == cells[i].row) {
        blank = blank && is_blank(cells[j].text);
        ++j;
      }
      if (!blank) {
        std::uint32_t col = first_col;
        for (std::size_t k = i; k < j; ++k) {
          // A later cell at the same place wins.
          if (k + 1 < j && cells[k + 1].col == cells[k].col) continue;
          const std::uint64_t gap = std::uint64_t(cells[k].col) - col;
          if (out.size() + gap + cells[k].text.size() > MAX_RAW_TEXT_BYTES) return bt::fail(raw_text_bound());
          out.append(static_cast<std::size_t>(gap), '\t');
          out += cells[k].text;
          col = cells[k].col;
        }
        const std::uint64_t tail = std::uint64_t(last_col) - col;
        if (out.size() + tail + 1 > MAX_RAW_TEXT_BYTES) return bt::fail(raw_text_bound());
        out.append(static_cast<std::size_t>(tail), '\t');
        out.push_back('\n');
      }
      i = j;
    }
  }
  out.push_back('\n');
  return {};
}

}  // namespace

bt::Result<ExtractResult> spreadsheet_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  bool cut = false;
  SheetSink sink = [&](std::string_view name, SheetGrid* grid) -> bt::Result<void> {
    if (!grid) return {};  // a sheet that cannot be read leaves no trace
    cut = cut || grid->cut;
    return append_sheet(text, name, *grid);
  };
  using Reader = bt::Result<bool> (*)(std::span<const std::uint8_t>, const SheetSink&);
  bool opened = false;
  for (Reader reader : {read_xls, read_xlsx, read_xlsb, read_ods}) {
    text.clear();
    cut = false;
    auto r = reader(bytes, sink);
    if (!r) return bt::fail(std::move(r.error()));
    if (*r) {
      opened = true;
      break;
    }
  }
  if (!opened) return bt::fail("xlsx 열기 실패: Cannot detect file format");
  if (is_blank(text)) return bt::fail("스프레드시트에서 데이터를 찾지 못함");
  ExtractResult result = finish_extracted_text(std::move(text));
  // The reader stopped early: the text is a beginning even where normalising made it short.
  if (cut && !result.truncated) {
    result.text += TRUNCATION_MARKER;
    result.truncated = true;
  }
  return result;
}

}  // namespace bt::doctext
