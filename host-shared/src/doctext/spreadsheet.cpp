// Workbook text: the readers in their order, and the layout of sheets, rows and cells.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "doctext/compound_file.hpp"
#include "doctext/doctext.hpp"
#include "doctext/sheet_grid.hpp"
#include "doctext/text_util.hpp"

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

std::string depth_bound_text() {
  return "문서의 요소 중첩이 제한을 넘습니다 (최대 " + std::to_string(MAX_SHEET_XML_DEPTH) + " 단계)";
}

std::string raw_text_bound() {
  return "추출한 텍스트가 제한을 넘습니다 (최대 " + std::to_string(MAX_RAW_TEXT_BYTES) + " 바이트)";
}

bt::Result<void> SheetGrid::add(std::uint64_t row, std::uint64_t col, std::string_view text) {
  return add_block(row, 1, col, 1, text);
}

bt::Result<void> SheetGrid::add_block(std::uint64_t row, std::uint64_t rows, std::uint64_t col, std::uint64_t cols,
                                      std::string_view text) {
  if (rows == 0 || cols == 0) return {};
  const std::uint64_t room = MAX_SHEET_CELLS - std::min<std::uint64_t>(count_, MAX_SHEET_CELLS);
  if (rows > room || cols > room || rows * cols > room) return bt::fail(cells_bound_text());
  if (row + rows - 1 > UINT32_MAX || col + cols - 1 > UINT32_MAX) return bt::fail(cells_bound_text());
  tally_->cell_text += rows * cols * text.size();
  if (tally_->cell_text > MAX_RAW_TEXT_BYTES) return bt::fail(raw_text_bound());
  count_ += rows * cols;
  first_col_ = std::min(first_col_, static_cast<std::uint32_t>(col));
  last_col_ = std::max(last_col_, static_cast<std::uint32_t>(col + cols - 1));
  std::optional<Shape> shape;
  for (std::uint64_t r = row; r < row + rows; ++r) {
    const auto r32 = static_cast<std::uint32_t>(r);
    if (keeps(r)) {
      for (std::uint64_t c = col; c < col + cols; ++c) cells_.push_back(Cell{r32, static_cast<std::uint32_t>(c), text});
      tally_->kept_text += cols * text.size();
      last_kept_row_ = r32;
      continue;
    }
    if (!open_row_.empty() && r32 != open_row_index_) end_row();
    open_row_index_ = r32;
    if (!shape) shape = shape_of(0, text);
    for (std::uint64_t c = col; c < col + cols; ++c) {
      open_row_.push_back(*shape);
      open_row_.back().col = static_cast<std::uint32_t>(c);
    }
  }
  return {};
}

bt::Result<void> SheetGrid::add_copy(std::uint64_t row, std::uint64_t col, std::string_view text, TextArena& arena) {
  if (keeps(row)) text = arena.store(text);
  return add(row, col, text);
}

bt::Result<void> SheetGrid::add_rows_copy(std::uint64_t row, std::uint64_t rows, std::span<const RowCell> cells,
                                          TextArena& arena) {
  std::uint64_t per_row = 0;
  for (const auto& c : cells) per_row += c.cols;
  if (rows == 0 || per_row == 0) return {};
  const std::uint64_t room = MAX_SHEET_CELLS - std::min<std::uint64_t>(count_, MAX_SHEET_CELLS);
  if (rows > room || per_row > room || rows * per_row > room) return bt::fail(cells_bound_text());
  // Kept rows come first: only the first row can be kept while its texts are not copied yet.
  std::vector<std::string_view> texts;
  texts.reserve(cells.size());
  const bool kept = keeps(row);
  for (const auto& c : cells) texts.push_back(kept ? arena.store(c.text) : c.text);
  for (std::uint64_t r = row; r < row + rows; ++r)
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (auto ok = add_block(r, 1, cells[i].col, cells[i].cols, texts[i]); !ok) return ok;
  return {};
}

// Measuring starts at a row boundary, so no row is split between the two forms.
bool SheetGrid::keeps(std::uint64_t row) {
  if (!measuring_ && tally_->kept_text > SHEET_TEXT_STOP_BYTES && (cells_.empty() || row != last_kept_row_))
    measuring_ = true;
  return !measuring_;
}

SheetGrid::Shape SheetGrid::shape_of(std::uint32_t col, std::string_view text) {
  std::string fixed;
  if (!utf8::valid(text)) text = fixed = utf8::repair(text);
  Shape s{col, 0, 0, 0, is_blank(text)};
  std::uint64_t run = 0;
  bool other = false;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (++run > 2) continue;
      ++s.len;
      if (!other) ++s.lead;
    } else {
      run = 0;
      other = true;
      ++s.len;
    }
  }
  s.trail = static_cast<std::uint8_t>(std::min<std::uint64_t>(run, 2));
  return s;
}

void SheetGrid::end_row() {
  auto& row = open_row_;
  std::stable_sort(row.begin(), row.end(), [](const Shape& a, const Shape& b) { return a.col < b.col; });
  // A later cell at the same place wins.
  std::vector<Shape> cells;
  for (std::size_t i = 0; i < row.size(); ++i)
    if (i + 1 == row.size() || row[i + 1].col != row[i].col) cells.push_back(row[i]);
  row.clear();
  if (std::all_of(cells.begin(), cells.end(), [](const Shape& c) { return c.blank; })) return;
  Measured m{open_row_index_, cells.front().col, cells.back().col, 0, cells.front().lead, cells.back().trail};
  std::uint64_t len = 0;
  for (const auto& c : cells) len += c.len;
  // A row that is not blank has a cell with something besides line feeds, so the bytes
  // between the first cell's opening and the last cell's closing line feeds are not empty.
  m.inner = len - m.lead - m.trail + (m.last_col - m.first_col);
  measured_.push_back(m);
}

void SheetGrid::finish() {
  if (!open_row_.empty()) end_row();
  auto by_row = [](const Measured& a, const Measured& b) { return a.row < b.row; };
  if (!std::is_sorted(measured_.begin(), measured_.end(), by_row))
    std::stable_sort(measured_.begin(), measured_.end(), by_row);
}

std::string render_float(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<long long>(x));
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string render_number_text(std::string_view stored) {
  std::string_view v = stored;
  auto xml_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!v.empty() && xml_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && xml_space(v.back())) v.remove_suffix(1);
  if (v.size() > 1 && v[0] == '+' && v[1] != '-' && v[1] != '+') v.remove_prefix(1);
  double x = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return std::string(stored);
  return render_float(x);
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

// The workbook text as finish_extracted_text would make it of the whole layout, built piece
// by piece: tabs become spaces, carriage returns go, runs of line feeds stop at two. It keeps
// the first bytes the answer needs and counts all of them. Measured rows are counted only;
// once one is, nothing later is kept, so what is kept is always the text's beginning.
class TextOutput {
 public:
  void text(std::string_view raw) {
    std::string fixed;
    if (!utf8::valid(raw)) raw = fixed = utf8::repair(raw);
    raw_ += raw.size();
    for (const char c : raw) {
      if (c == '\n') {
        if (++run_ <= 2) put('\n');
      } else if (c != '\r') {
        put(c == '\t' ? ' ' : c);
        run_ = 0;
      }
    }
  }
  void tabs(std::uint64_t n) {
    if (n == 0) return;
    raw_ += n;
    run_ = 0;
    count_ += n;
    if (!keeping_) return;
    const std::uint64_t room = kKeep - kept_.size();
    kept_.append(static_cast<std::size_t>(std::min(n, room)), ' ');
    if (n > room) keeping_ = false;
  }
  void measured_plain(std::uint64_t n) {
    if (n == 0) return;
    raw_ += n;
    keeping_ = false;
    run_ = 0;
    count_ += n;
  }
  void measured_line_feeds(std::uint64_t n) {
    if (n == 0) return;
    raw_ += n;
    keeping_ = false;
    for (; n > 0; --n)
      if (++run_ <= 2) ++count_;
  }
  std::uint64_t raw() const { return raw_; }
  // Every read sheet leaves its header: no text at all means no sheet was read.
  bool empty() const { return count_ == 0; }

  ExtractResult finish() && {
    ExtractResult r;
    r.byteLen = count_;
    if (count_ <= MAX_TEXT_BYTES && kept_.size() == count_) {
      r.text = std::move(kept_);
      return r;
    }
    // What was kept ends on a character boundary when it is shorter than the cut.
    cut_with_marker(kept_, MAX_TEXT_BYTES);
    r.text = std::move(kept_);
    r.truncated = true;
    return r;
  }

 private:
  static constexpr std::size_t kKeep = MAX_TEXT_BYTES + 4;
  void put(char c) {
    ++count_;
    if (!keeping_) return;
    if (kept_.size() < kKeep) kept_.push_back(c);
    else keeping_ = false;
  }
  std::string kept_;
  std::uint64_t count_ = 0, raw_ = 0, run_ = 0;
  bool keeping_ = true;
};

// "## 시트: {name}\n\n", then one line per row that holds anything, cells joined by tabs
// across the sheet's used columns, then one line feed.
bt::Result<void> append_sheet(TextOutput& out, std::string_view name, SheetGrid& grid) {
  grid.finish();
  out.text("## 시트: ");
  out.text(name);
  out.text("\n\n");
  auto& cells = grid.cells();
  auto by_place = [](const SheetGrid::Cell& a, const SheetGrid::Cell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  };
  if (!std::is_sorted(cells.begin(), cells.end(), by_place)) std::stable_sort(cells.begin(), cells.end(), by_place);
  const std::uint32_t first_col = grid.first_col(), last_col = grid.last_col();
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
        out.tabs(std::uint64_t(cells[k].col) - col);
        out.text(cells[k].text);
        col = cells[k].col;
        if (out.raw() > MAX_RAW_TEXT_BYTES) return bt::fail(raw_text_bound());
      }
      out.tabs(std::uint64_t(last_col) - col);
      out.text("\n");
      if (out.raw() > MAX_RAW_TEXT_BYTES) return bt::fail(raw_text_bound());
    }
    i = j;
  }
  for (const auto& m : grid.measured()) {
    out.measured_plain(m.first_col - first_col);
    out.measured_line_feeds(m.lead);
    out.measured_plain(m.inner);
    out.measured_line_feeds(m.trail);
    out.measured_plain(last_col - m.last_col);
    out.measured_line_feeds(1);
    if (out.raw() > MAX_RAW_TEXT_BYTES) return bt::fail(raw_text_bound());
  }
  out.text("\n");
  return {};
}

}  // namespace

bt::Result<ExtractResult> spreadsheet_text(std::span<const std::uint8_t> bytes) {
  WorkbookTally tally;
  TextOutput text;
  SheetSink sink(tally, [&](std::string_view name, SheetGrid* grid) -> bt::Result<void> {
    if (!grid) return {};  // a sheet that cannot be read leaves no trace
    return append_sheet(text, name, *grid);
  });
  using Reader = bt::Result<bool> (*)(std::span<const std::uint8_t>, const SheetSink&);
  bool opened = false;
  for (Reader reader : {read_xls, read_xlsx, read_xlsb, read_ods}) {
    tally = WorkbookTally{};
    text = TextOutput{};
    auto r = reader(bytes, sink);
    if (!r) return bt::fail(std::move(r.error()));
    if (*r) {
      opened = true;
      break;
    }
  }
  if (!opened) {
    // A workbook saved with a password (xlsx, xlsb) is a compound file that no reader opens.
    if (is_encrypted_office_package(bytes)) return bt::fail("xlsx 열기 실패: " + std::string(kProtectedDocument));
    return bt::fail("xlsx 열기 실패: Cannot detect file format");
  }
  if (text.empty()) return bt::fail("스프레드시트에서 데이터를 찾지 못함");
  return std::move(text).finish();
}

}  // namespace bt::doctext
