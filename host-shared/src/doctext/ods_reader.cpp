// OpenDocument spreadsheets (ods): the tables of content.xml, with repeated rows and
// columns expanded only where they hold values, and bounded.
#include <charconv>
#include <optional>
#include <vector>

#include "doctext/doctext.hpp"
#include "doctext/row_runs.hpp"
#include "doctext/sheet_grid.hpp"
#include "doctext/text_util.hpp"
#include "doctext/xml_cursor.hpp"
#include "doctext/zip_package.hpp"
#include "util/ascii.hpp"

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
    out = render_number_text(cur.attribute("office:value").value_or(""));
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

// The walk of content.xml, fed runs of whole rows: each run ends before a row's start tag.
// A run is read on from the elements the previous one left open, so that its end tags match;
// their nesting is bounded (MAX_SHEET_XML_DEPTH), so what is carried stays small.
class ContentWalk {
 public:
  explicit ContentWalk(const SheetSink& sink) : sink_(sink) {}

  // False once the walk has ended (an XML error, nesting past the bound or a failed sink:
  // see `error`).
  bool feed(std::string_view run) {
    if (ended_) return false;
    XmlCursor cur(run, std::move(open_));
    cur.limit_depth(MAX_SHEET_XML_DEPTH);
    for (;;) {
      const Kind k = cur.next();
      if (k == Kind::End_of_input) {
        open_ = cur.open_elements();
        return true;
      }
      if (k == Kind::Error) {
        if (cur.too_deep()) fail(bt::fail(depth_bound_text()));
        return end();
      }
      if (!step(cur, k)) return end();
    }
  }
  // The end of content.xml: a table still open (a cut-off document) is given as it is.
  bool finish() { return end(); }
  bt::Result<void> error;

 private:
  bool end() {
    if (table_ && error) {
      error = sink_(name_, &*table_);
      table_.reset();
    }
    ended_ = true;
    return false;
  }

  bool step(XmlCursor& cur, Kind k) {
    const std::string_view name = cur.name();
    if (k == Kind::End) {
      if (name == "table:table" && table_) {
        error = sink_(name_, &*table_);
        table_.reset();
        return static_cast<bool>(error);
      }
      if (name == "table:table-row" && in_row_) return end_row();
      return true;
    }
    if (k != Kind::Start && k != Kind::Empty) return true;
    if (name == "table:table" && !table_) {
      name_ = cur.attribute("table:name").value_or("");
      table_.emplace(sink_.grid());
      row_ = 0;
      in_row_ = false;
      if (k == Kind::Empty) {
        error = sink_(name_, &*table_);
        table_.reset();
        return static_cast<bool>(error);
      }
      return true;
    }
    if (table_ && name == "table:table-row") {
      row_repeat_ = repeat_count(cur, "table:number-rows-repeated");
      row_cells_.clear();
      col_ = 0;
      in_row_ = k == Kind::Start;
      if (!in_row_) row_ += row_repeat_;
      return true;
    }
    if (in_row_ && (name == "table:table-cell" || name == "table:covered-table-cell")) {
      const std::uint64_t cols = repeat_count(cur, "table:number-columns-repeated");
      auto value = cell_value(cur, k == Kind::Empty);  // reads the cell to its end tag
      if (value) {
        if (cols > MAX_SHEET_CELLS) return fail(bt::fail(cells_bound_text()));
        row_cells_.push_back(Pending{col_, cols, std::move(*value)});
      }
      col_ += cols;
      return true;
    }
    return true;
  }

  // Rows repeated only where they hold values; the bound is checked before expanding.
  bool end_row() {
    in_row_ = false;
    std::uint64_t per_row = 0;
    std::vector<SheetGrid::RowCell> cells;
    cells.reserve(row_cells_.size());
    for (const auto& c : row_cells_) {
      per_row += c.cols;
      cells.push_back({c.col, c.cols, c.text});
    }
    if (per_row > 0) {
      if (row_repeat_ > MAX_SHEET_CELLS || per_row * row_repeat_ > MAX_SHEET_CELLS)
        return fail(bt::fail(cells_bound_text()));
      if (auto ok = table_->add_rows_copy(row_, row_repeat_, cells, arena_); !ok) return fail(std::move(ok));
    }
    row_ += row_repeat_;
    if (row_ > UINT32_MAX && per_row > 0) return fail(bt::fail(cells_bound_text()));
    return true;
  }

  bool fail(bt::Result<void> r) {
    error = std::move(r);
    table_.reset();
    return false;
  }

  struct Pending {
    std::uint64_t col, cols;
    std::string text;
  };
  const SheetSink& sink_;
  TextArena arena_;
  XmlCursor::Open open_;
  std::optional<SheetGrid> table_;
  std::string name_;
  std::vector<Pending> row_cells_;
  std::uint64_t row_ = 0, row_repeat_ = 1, col_ = 0;
  bool in_row_ = false, ended_ = false;
};

// Where a run may end: before a row's start tag (not "<table:table-rows>").
std::size_t last_row_start(std::string_view s) {
  static constexpr std::string_view tag = "<table:table-row";
  for (std::size_t at = s.rfind(tag); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : s.rfind(tag, at - 1)) {
    const std::size_t after = at + tag.size();
    if (after >= s.size()) continue;
    const char c = s[after];
    if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') return at;
  }
  return std::string_view::npos;
}

}  // namespace

// content.xml is inflated in pieces and read a run of whole rows at a time, so a large
// spreadsheet is never held whole.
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
  if (manifest_encrypts(*zip, [](std::string_view name) { return ascii_iequals(name, "content.xml"); }))
    return bt::fail("xlsx 열기 실패: " + std::string(kProtectedDocument));

  ContentWalk walk(sink);
  bool invalid = false;
  auto take = [&](std::string_view run) {
    if (!utf8::valid(run)) return invalid = true, false;
    return walk.feed(run);
  };
  RowRuns runs(16, last_row_start, take);
  auto e = zip->read_stream(*content_index, [&](std::string_view piece) { return runs.add(piece); });
  if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
  if (e.status != ZipPackage::ReadStatus::Ok) return false;
  if (!invalid) (void)runs.finish();
  if (invalid) return false;
  walk.finish();
  if (!walk.error) return bt::fail(std::move(walk.error.error()));
  return true;
}

}  // namespace bt::doctext
