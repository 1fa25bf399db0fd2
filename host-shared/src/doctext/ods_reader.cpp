// OpenDocument spreadsheets (ods): the tables of content.xml, with repeated rows and
// columns expanded only where they hold values, and bounded.
#include <charconv>

#include "doctext/doctext.hpp"
#include "doctext/sheet_grid.hpp"
#include "doctext/xml_cursor.hpp"
#include "doctext/zip_package.hpp"

namespace bt::doctext {
namespace {

using Kind = XmlCursor::Kind;

std::uint64_t repeat_count(const XmlCursor& cur, std::string_view attr) {
  auto v = cur.attribute(attr);
  std::uint64_t n = 1;
  if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n == 0) return 1;
  return n;
}

// The paragraphs of a cell, joined by line feeds: text, spaces, tabs and line breaks of
// text:p and its spans and links; annotations are left out. Ends after the cell's end tag.
std::string cell_paragraphs(XmlCursor& cur) {
  const int cell_depth = cur.depth();
  std::string out;
  bool first_paragraph = true;
  int in_p = 0, in_note = 0;
  for (;;) {
    const Kind k = cur.next();
    if (k == Kind::End_of_input || k == Kind::Error) return out;
    const std::string_view name = cur.name();
    if (k == Kind::Start) {
      if (name == "office:annotation") ++in_note;
      else if (in_note == 0 && name == "text:p") {
        if (in_p == 0) {
          if (!first_paragraph) out.push_back('\n');
          first_paragraph = false;
        }
        ++in_p;
      }
    } else if (k == Kind::End) {
      if (cur.depth() < cell_depth) return out;
      if (name == "office:annotation" && in_note > 0) --in_note;
      else if (in_note == 0 && name == "text:p" && in_p > 0) --in_p;
    } else if (k == Kind::Empty) {
      if (in_note > 0) continue;
      if (name == "text:p" && in_p == 0) {
        if (!first_paragraph) out.push_back('\n');
        first_paragraph = false;
      } else if (in_p > 0 && name == "text:s") {
        out.append(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(cur, "text:c"), 1024)), ' ');
      } else if (in_p > 0 && name == "text:tab") {
        out.push_back('\t');
      } else if (in_p > 0 && name == "text:line-break") {
        out.push_back('\n');
      }
    } else if (k == Kind::Text && in_p > 0 && in_note == 0) {
      const std::size_t keep = out.size();
      if (!unescape_xml(cur.raw_text(), out)) out.resize(keep);
    } else if (k == Kind::CData && in_p > 0 && in_note == 0) {
      out.append(cur.raw_text());
    }
  }
}

// The text of a cell by its value type; nothing for a cell without a value.
std::optional<std::string> cell_value(XmlCursor& cur, bool is_empty_tag) {
  const auto type = cur.attribute("office:value-type");
  const bool error = cur.attribute("calcext:value-type").value_or("") == "error";
  std::optional<std::string> out;
  if (type == "float" || type == "percentage" || type == "currency") {
    auto v = cur.attribute("office:value").value_or("");
    double x = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    out = ec == std::errc() && p == v.data() + v.size() ? render_float(x) : v;
  } else if (type == "boolean") {
    out = cur.attribute("office:boolean-value").value_or("false") == "true" ? "true" : "false";
  } else if (type == "date") {
    out = cur.attribute("office:date-value").value_or("");
  } else if (type == "time") {
    out = cur.attribute("office:time-value").value_or("");
  } else if (type == "string") {
    out = cur.attribute("office:string-value");
  }
  if (!is_empty_tag) {
    std::string paragraphs = cell_paragraphs(cur);
    if (type == "string" && (!out || (error && out->empty()))) out = std::move(paragraphs);
  }
  if (error && out) {
    const std::string_view name = error_name_of_text(*out);
    if (!name.empty()) out = error_cell_text(name);
  }
  return out;
}

bt::Result<void> read_table(XmlCursor& cur, TextArena& arena, SheetGrid& grid) {
  const int table_depth = cur.depth();
  std::uint64_t row = 0;
  struct Pending {
    std::uint64_t col, cols;
    std::string_view text;
  };
  std::vector<Pending> row_cells;
  std::uint64_t row_repeat = 1, col = 0;
  bool in_row = false;
  for (;;) {
    const Kind k = cur.next();
    if (k == Kind::End_of_input || k == Kind::Error) return {};
    const std::string_view name = cur.name();
    if (k == Kind::End && cur.depth() < table_depth) return {};
    if ((k == Kind::Start || k == Kind::Empty) && name == "table:table-row") {
      row_repeat = repeat_count(cur, "table:number-rows-repeated");
      row_cells.clear();
      col = 0;
      in_row = k == Kind::Start;
      if (!in_row) row += row_repeat;
      continue;
    }
    if (k == Kind::End && name == "table:table-row" && in_row) {
      in_row = false;
      // Rows repeated only where they hold values; the bound is checked before expanding.
      std::uint64_t per_row = 0;
      for (const auto& c : row_cells) per_row += c.cols;
      if (per_row > 0) {
        if (row_repeat > MAX_SHEET_CELLS || per_row * row_repeat > MAX_SHEET_CELLS) return bt::fail(cells_bound_text());
        for (const auto& c : row_cells)
          if (auto ok = grid.add_block(row, row_repeat, c.col, c.cols, c.text); !ok) return ok;
      }
      row += row_repeat;
      if (row > UINT32_MAX && per_row > 0) return bt::fail(cells_bound_text());
      continue;
    }
    if (in_row && (k == Kind::Start || k == Kind::Empty) &&
        (name == "table:table-cell" || name == "table:covered-table-cell")) {
      const std::uint64_t cols = repeat_count(cur, "table:number-columns-repeated");
      auto value = cell_value(cur, k == Kind::Empty);
      if (value) {
        if (cols > MAX_SHEET_CELLS) return bt::fail(cells_bound_text());
        row_cells.push_back(Pending{col, cols, arena.store(*value)});
      }
      col += cols;
      continue;
    }
  }
}

}  // namespace

bt::Result<bool> read_ods(std::span<const std::uint8_t> bytes, const SheetSink& sink) {
  auto zip = ZipPackage::open(bytes);
  if (!zip) return false;
  const auto mime_index = zip->find("mimetype");
  const auto content_index = zip->find("content.xml");
  if (!mime_index || !content_index) return false;
  auto mime = zip->read(*mime_index);
  if (mime.status != ZipPackage::ReadStatus::Ok ||
      !mime.data.starts_with("application/vnd.oasis.opendocument.spreadsheet"))
    return false;
  auto content = zip->read_text(*content_index);
  if (content.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(content.error));
  if (content.status != ZipPackage::ReadStatus::Ok) return false;

  XmlCursor cur(content.data);
  TextArena arena;
  for (Kind k; (k = cur.next()) != Kind::End_of_input && k != Kind::Error;) {
    if ((k != Kind::Start && k != Kind::Empty) || cur.name() != "table:table") continue;
    const std::string name = cur.attribute("table:name").value_or("");
    SheetGrid grid;
    if (k == Kind::Start) {
      if (auto r = read_table(cur, arena, grid); !r) return bt::fail(std::move(r.error()));
    } else if (k != Kind::Empty) {
      continue;
    }
    if (auto r = sink(name, &grid); !r) return bt::fail(std::move(r.error()));
  }
  return true;
}

}  // namespace bt::doctext
