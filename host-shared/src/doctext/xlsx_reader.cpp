// Office Open XML workbooks (xlsx, xlsm): workbook, relationships, shared strings, sheets.
#include <charconv>
#include <map>

#include "doctext/row_runs.hpp"
#include "doctext/sheet_grid.hpp"
#include "doctext/text_util.hpp"
#include "doctext/xml_cursor.hpp"
#include "doctext/zip_package.hpp"

namespace bt::doctext {
namespace {

using Kind = XmlCursor::Kind;

// "B12" as zero-based (row, column).
bool parse_cell_ref(std::string_view ref, std::uint64_t& row, std::uint64_t& col) {
  // The letters are folded to upper case and read as a base-26 number with A=1 through Z=26. "B12"
  // gives c = 2 and "AA1" gives 26+1 = 27, and the stored column is c - 1.
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char ch = static_cast<char>(ref[i] & ~0x20);
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    // Checking after each letter keeps the next multiply by 26 within 64 bits, however many
    // letters follow.
    if (c > UINT32_MAX) return false;
    ++i;
  }
  // At least one letter and at least one character after the letters are required, so "12" and "B"
  // both fail.
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  auto [p, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  // The rest must be all digits and at least 1, since rows are one-based in the reference. "B0"
  // and "B12x" fail.
  if (ec != std::errc() || p != ref.data() + ref.size() || r == 0) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

// The text of <t> elements inside the current element, leaving phonetic runs out; stops at
// the end of the element that was open when called.
void collect_string_item(XmlCursor& cur, std::string& out) {
  // base is the depth with the starting element open, so the End that drops below it is that
  // element's own closing tag.
  const int base = cur.depth();
  // Counters rather than flags, so repeated or nested t and rPh elements balance out.
  int in_t = 0, in_phonetic = 0;
  for (;;) {
    const Kind k = cur.next();
    if (k == Kind::End_of_input || k == Kind::Error) return;
    if (k == Kind::Start) {
      if (cur.local_name() == "t") ++in_t;
      else if (cur.local_name() == "rPh") ++in_phonetic;
    } else if (k == Kind::End) {
      // The depth test comes before the name tests, so the starting element's own end tag stops
      // the walk whatever its name.
      if (cur.depth() < base) return;
      if (cur.local_name() == "t" && in_t > 0) --in_t;
      else if (cur.local_name() == "rPh" && in_phonetic > 0) --in_phonetic;
    } else if ((k == Kind::Text || k == Kind::CData) && in_t > 0 && in_phonetic == 0) {
      if (k == Kind::CData) out.append(cur.raw_text());
      else {
        // A run with an unknown or malformed reference is dropped whole; runs read before it stay
        // in out.
        const std::size_t keep = out.size();
        if (!unescape_xml(cur.raw_text(), out)) out.resize(keep);
      }
    }
  }
}

// A sheet's name from the workbook and the package path of its part. The path is empty when the
// sheet's relationship is missing.
struct SheetRef {
  std::string name;
  std::string part;
};

// Where the walk of a sheet stands between two pieces of its rows.
struct RowPlace {
  // row is the row of the last row element, and next_row and next_col are where a row or cell
  // without r goes. These live across calls so numbering carries on from one run to the next.
  std::uint64_t row = 0, next_row = 0, next_col = 0;
};

// Reads the cells of `xml`: a whole sheet part or a run of whole rows out of one.
bt::Result<void> read_sheet(std::string_view xml, const std::vector<std::string_view>& shared, TextArena& arena,
                            SheetGrid& grid, RowPlace& place) {
  XmlCursor cur(xml);
  std::uint64_t& row = place.row;
  std::uint64_t& next_row = place.next_row;
  std::uint64_t& next_col = place.next_col;
  for (Kind k; (k = cur.next()) != Kind::End_of_input && k != Kind::Error;) {
    if (k != Kind::Start && k != Kind::Empty) continue;
    const std::string_view local = cur.local_name();
    if (local == "row") {
      std::uint64_t r = 0;
      auto rattr = cur.attribute("r");
      // A positive r sets the row. Otherwise the row follows the previous one, so r="3" and then a
      // row without r give rows 2 and 3.
      if (rattr && std::from_chars(rattr->data(), rattr->data() + rattr->size(), r).ec == std::errc() && r > 0)
        row = r - 1;
      else row = next_row;
      next_row = row + 1;
      // Each row resets next_col, so its cells without r start at the first column.
      next_col = 0;
      continue;
    }
    if (local != "c") continue;
    std::uint64_t crow = row, ccol = next_col;
    if (auto ref = cur.attribute("r")) {
      // A cell whose r does not parse is skipped, and next_col is left as it was.
      if (!parse_cell_ref(*ref, crow, ccol)) continue;
    }
    // This is set before the Empty check, so a cell without a value still moves later cells that
    // lack r one column on.
    next_col = ccol + 1;
    if (k == Kind::Empty) continue;  // no value
    // A missing t means a number.
    const std::string type = cur.attribute("t").value_or("n");
    std::string value;
    bool has_value = false;
    std::string inline_text;
    bool has_inline = false;
    const int cell_depth = cur.depth();
    for (Kind e; (e = cur.next()) != Kind::End_of_input && e != Kind::Error;) {
      if (e == Kind::End && cur.depth() < cell_depth) break;
      if (e == Kind::Start && cur.local_name() == "v") {
        // Text and CDATA events inside v are concatenated; the first event of any other kind ends
        // the loop and is consumed.
        for (Kind t; (t = cur.next()) == Kind::Text || t == Kind::CData;) {
          if (t == Kind::CData) value.append(cur.raw_text());
          else if (!unescape_xml(cur.raw_text(), value)) value.clear();
        }
        has_value = true;
        // The event that ended the text loop is already consumed. If it closed the cell itself,
        // the cell loop must stop here instead of reading into the next cell.
        if (cur.depth() < cell_depth) break;
      } else if (e == Kind::Start && cur.local_name() == "is") {
        collect_string_item(cur, inline_text);
        has_inline = true;
      }
    }
    std::string_view text;
    std::string rendered;
    bool stable = false;  // a shared string or a static: no copy needed
    if (type == "inlineStr") {
      if (!has_inline) continue;
      text = inline_text;
    } else if (!has_value) {
      continue;
    } else if (type == "s") {
      std::size_t index = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
      // A non-numeric index, or one past the end of the shared table, drops the cell.
      if (ec != std::errc() || index >= shared.size()) continue;
      text = shared[index];
      stable = true;
    } else if (type == "b") {
      // Only "1" or "true" reads as true; any other value, "0" included, gives "false".
      text = value == "1" || value == "true" ? "true" : "false";
      stable = true;
    } else if (type == "e") {
      const std::string_view name = error_name_of_text(value);
      // A value that error_name_of_text recognises is written in error_cell_text's form; any other
      // value is kept as it stands.
      rendered = name.empty() ? value : error_cell_text(name);
      text = rendered;
    } else if (type == "str" || type == "d") {
      text = value;
    } else {
      // Type "n", and any type not handled above, goes through render_number_text.
      rendered = render_number_text(value);
      text = rendered;
    }
    // value, inline_text and rendered end with this iteration, so their text is copied into the
    // arena. A failing add ends the whole read with its error.
    if (auto ok = stable ? grid.add(crow, ccol, text) : grid.add_copy(crow, ccol, text, arena); !ok) return ok;
  }
  return {};
}

}  // namespace

// Returns false when the bytes are no readable workbook. It returns an error for a size limit, a
// grid failure or a sink failure, and true otherwise. Each sheet reaches sink with its grid, or
// with null when its part is missing or cannot be read.
bt::Result<bool> read_xlsx(std::span<const std::uint8_t> bytes, const SheetSink& sink) {
  auto opened = open_workbook_package(bytes, "xl/workbook.xml", true);
  if (!opened) return bt::fail(std::move(opened.error()));
  if (!*opened) return false;
  auto& [zip, workbook, rels] = **opened;

  std::vector<SheetRef> sheets;
  {
    XmlCursor cur(workbook);
    for (Kind k; (k = cur.next()) != Kind::End_of_input && k != Kind::Error;) {
      if ((k == Kind::Start || k == Kind::Empty) && cur.local_name() == "sheet") {
        auto name = cur.attribute("name");
        // Matching by local name finds the relationship id whatever prefix the file binds it to.
        auto id = cur.attribute_local("id");
        // A sheet without a name is skipped. One whose id does not resolve keeps an empty part, so
        // the sink still hears of it.
        if (!name) continue;
        std::string part;
        if (id) {
          auto it = rels.find(*id);
          if (it != rels.end()) part = it->second.target;
        }
        sheets.push_back(SheetRef{*name, part});
      }
    }
    // The cursor stays at the event that ended the loop, so this asks which one it was. A
    // malformed workbook with no sheet found counts as no workbook; sheets found before an error
    // are still read.
    if (cur.next() == Kind::Error && sheets.empty()) return false;
  }

  // The arena holds shared strings and copied cell texts and outlives every grid handed to the
  // sink.
  TextArena arena;
  std::vector<std::string_view> shared;
  if (auto i = find_related_part(zip, rels, "/sharedStrings", "xl/sharedStrings.xml")) {
    auto e = zip.read_text(*i);
    // Going over the size limit fails the workbook. An unreadable table, or one that is not UTF-8,
    // leaves shared empty, so every "s" cell is dropped.
    if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
    if (e.status == ZipPackage::ReadStatus::Ok) {
      XmlCursor cur(e.data);
      std::string item;
      for (Kind k; (k = cur.next()) != Kind::End_of_input && k != Kind::Error;) {
        if (k == Kind::Start && cur.local_name() == "si") {
          item.clear();
          collect_string_item(cur, item);
          // An index n in a cell means the nth si element, so an empty si at 191 still takes a
          // slot.
          shared.push_back(arena.store(item));
        } else if (k == Kind::Empty && cur.local_name() == "si") {
          shared.push_back({});
        }
      }
    }
  }

  for (const auto& sheet : sheets) {
    auto index = sheet.part.empty() ? std::nullopt : zip.find(sheet.part);
    if (!index) {
      if (auto r = sink(sheet.name, nullptr); !r) return bt::fail(std::move(r.error()));
      continue;
    }
    // The part is inflated in pieces and read a run of whole rows at a time, so a large sheet
    // is never held whole.
    SheetGrid grid = sink.grid();
    RowPlace place;
    bool unreadable = false;
    bt::Result<void> failed;
    auto take_rows = [&](std::string_view run) {
      // A run that is not valid UTF-8 marks the sheet unreadable; returning false stops the
      // stream.
      if (!utf8::valid(run)) return unreadable = true, false;
      // A grid error is kept in failed and stops the stream as well.
      if (auto r = read_sheet(run, shared, arena, grid, place); !r) return failed = r, false;
      return true;
    };
    auto last_row = [](std::string_view s) { return s.rfind("<row"); };
    RowRuns runs(3, last_row, take_rows);
    // The return value of runs.add decides whether read_stream goes on inflating.
    auto e = zip.read_stream(*index, [&](std::string_view piece) { return runs.add(piece); });
    if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
    // The held-back rows are read only when no run failed or was refused and the stream ended Ok.
    if (failed && !unreadable && e.status == ZipPackage::ReadStatus::Ok) (void)runs.finish();
    if (!failed) return bt::fail(std::move(failed.error()));
    // A sheet whose part could not be fully inflated or decoded reaches the sink as null, like a
    // missing one.
    if (unreadable || e.status != ZipPackage::ReadStatus::Ok) {
      if (auto r = sink(sheet.name, nullptr); !r) return bt::fail(std::move(r.error()));
      continue;
    }
    runs.release();
    if (auto r = sink(sheet.name, &grid); !r) return bt::fail(std::move(r.error()));
  }
  return true;
}

}  // namespace bt::doctext
