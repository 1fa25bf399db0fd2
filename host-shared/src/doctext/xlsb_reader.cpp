// Excel binary workbooks (xlsb): records of the workbook, shared-string and sheet parts.
#include <cstring>
#include <map>

#include "doctext/sheet_grid.hpp"
#include "doctext/text_util.hpp"
#include "doctext/zip_package.hpp"

namespace bt::doctext {
namespace {

// Record types used here.
enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  // Cells in the column after the previous cell: no column field of their own.
  kShortBlank = 12,
  kShortRk = 13,
  kShortError = 14,
  kShortBool = 15,
  kShortReal = 16,
  kShortSt = 17,
  kShortIsst = 18,
  kSstItem = 19,
  kCellRString = 62,
  kBundleSh = 156,
};

// Walks the records of one part: a type of one or two bytes and a size of up to four
// bytes, each seven bits a byte.
class RecordReader {
 public:
  explicit RecordReader(std::string_view data) : d_(data) {}
  // False at the end or on a broken record: one that does not fit in what is left, which
  // leaves the position before it.
  bool next(std::uint32_t& type, std::string_view& body) {
    if (pos_ >= d_.size()) return false;
    std::size_t at = pos_;
    std::uint32_t t = 0;
    for (int i = 0; i < 2; ++i) {
      if (at >= d_.size()) return broken();
      const auto b = static_cast<unsigned char>(d_[at++]);
      t |= std::uint32_t(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= d_.size()) return broken();
      const auto b = static_cast<unsigned char>(d_[at++]);
      n |= std::uint32_t(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    if (n > d_.size() - at) return broken();
    type = t;
    body = d_.substr(at, n);
    pos_ = at + n;
    return true;
  }
  bool broken_part() const { return broken_; }
  // Bytes of the whole records read so far.
  std::size_t done() const { return pos_; }

 private:
  bool broken() {
    broken_ = true;
    return false;
  }
  std::string_view d_;
  std::size_t pos_ = 0;
  bool broken_ = false;
};

std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;  // little-endian hosts only, like the rest of the readers
}

double f64(std::string_view b, std::size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// XLWideString at `at`: a count of UTF-16 units and the units. False when it does not fit.
bool wide_string(std::string_view b, std::size_t& at, std::string& out) {
  if (b.size() < at + 4) return false;
  const std::uint32_t units = u32(b, at);
  at += 4;
  if (units == 0xFFFFFFFF) return true;  // the nullable form's null
  if (units > (b.size() - at) / 2) return false;
  append_utf16le(out, reinterpret_cast<const std::uint8_t*>(b.data() + at), units);
  at += std::size_t(units) * 2;
  return true;
}

// Where the walk of a sheet part stands between two pieces of it.
struct SheetPlace {
  std::uint64_t row = 0;
  std::int64_t prev_col = -1;
};

// Reads the whole records of `part` (the whole part, or what has been inflated of it so
// far); answers the bytes read. A record that does not fit is left for the next piece.
bt::Result<std::size_t> read_sheet(std::string_view part, const std::vector<std::string_view>& shared, TextArena& arena,
                                   SheetGrid& grid, SheetPlace& place) {
  RecordReader rr(part);
  std::uint32_t type;
  std::string_view b;
  std::uint64_t& row = place.row;
  std::int64_t& prev_col = place.prev_col;
  while (rr.next(type, b)) {
    if (type == kRowHdr) {
      if (b.size() >= 4) row = u32(b, 0);
      prev_col = -1;
      continue;
    }
    // Full cells carry their column before the style; short ones only the style.
    const bool full = (type >= kCellBlank && type <= kFmlaError) || type == kCellRString;
    const bool short_cell = type >= kShortBlank && type <= kShortIsst;
    if (!full && !short_cell) continue;
    if (b.size() < (full ? 8u : 4u)) continue;
    const std::uint64_t col = full ? u32(b, 0) : static_cast<std::uint64_t>(prev_col + 1);
    prev_col = static_cast<std::int64_t>(col);
    const std::size_t v = full ? 8 : 4;  // where the value starts
    const std::uint32_t kind = short_cell ? type - kShortBlank + 1 : type;
    std::string text;
    std::string_view stored;
    switch (type == kCellRString ? kCellSt : kind) {
      case kCellRk:
        if (b.size() < v + 4) continue;
        text = render_float(rk_value(u32(b, v)));
        break;
      case kCellReal:
      case kFmlaNum:
        if (b.size() < v + 8) continue;
        text = render_float(f64(b, v));
        break;
      case kCellBool:
      case kFmlaBool:
        if (b.size() < v + 1) continue;
        stored = b[v] ? "true" : "false";
        break;
      case kCellError:
      case kFmlaError: {
        if (b.size() < v + 1) continue;
        const auto code = static_cast<std::uint8_t>(b[v]);
        const std::string_view name = error_name_of_code(code);
        text = error_cell_text(name.empty() ? std::to_string(code) : std::string(name));
        break;
      }
      case kCellSt:
      case kFmlaString: {
        // BrtCellRString holds a flags byte before its text.
        std::size_t at = type == kCellRString ? v + 1 : v;
        if (!wide_string(b, at, text)) continue;
        break;
      }
      case kCellIsst: {
        if (b.size() < v + 4) continue;
        const std::uint32_t i = u32(b, v);
        if (i >= shared.size()) continue;
        stored = shared[i];
        break;
      }
      default:  // blank cells
        continue;
    }
    auto ok = text.empty() ? grid.add(row, col, stored) : grid.add_copy(row, col, text, arena);
    if (!ok) return bt::fail(std::move(ok.error()));
  }
  return rr.done();
}

}  // namespace

bt::Result<bool> read_xlsb(std::span<const std::uint8_t> bytes, const SheetSink& sink) {
  auto opened = open_workbook_package(bytes, "xl/workbook.bin", false);
  if (!opened) return bt::fail(std::move(opened.error()));
  if (!*opened) return false;
  auto& [zip, workbook, rels] = **opened;

  struct Sheet {
    std::string name, part;
  };
  std::vector<Sheet> sheets;
  {
    RecordReader rr(workbook);
    std::uint32_t type;
    std::string_view b;
    while (rr.next(type, b)) {
      if (type != kBundleSh) continue;
      std::size_t at = 8;
      std::string rel, name;
      if (!wide_string(b, at, rel) || !wide_string(b, at, name)) continue;
      auto it = rels.find(rel);
      sheets.push_back(Sheet{std::move(name), it == rels.end() ? std::string() : it->second.target});
    }
    if (rr.broken_part() && sheets.empty()) return false;
  }

  TextArena arena;
  std::vector<std::string_view> shared;
  if (auto i = find_related_part(zip, rels, "/sharedStrings", "xl/sharedStrings.bin")) {
    auto e = zip.read(*i);
    if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
    RecordReader rr(e.data);
    std::uint32_t type;
    std::string_view b;
    std::string item;
    while (rr.next(type, b)) {
      if (type != kSstItem || b.empty()) continue;
      item.clear();
      std::size_t at = 1;  // flags byte: rich runs and phonetic data follow the text
      wide_string(b, at, item);
      shared.push_back(arena.store(item));
    }
  }

  // Each sheet part is inflated in pieces and its whole records read as they arrive, so a
  // large sheet is never held whole.
  for (const auto& sheet : sheets) {
    auto index = sheet.part.empty() ? std::nullopt : zip.find(sheet.part);
    if (!index) {
      if (auto r = sink(sheet.name, nullptr); !r) return bt::fail(std::move(r.error()));
      continue;
    }
    SheetGrid grid = sink.grid();
    SheetPlace place;
    std::string pending;
    bt::Result<std::size_t> failed = std::size_t{0};
    auto e = zip.read_stream(*index, [&](std::string_view piece) {
      pending.append(piece);
      failed = read_sheet(pending, shared, arena, grid, place);
      if (!failed) return false;
      pending.erase(0, *failed);
      return true;
    });
    if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
    if (!failed) return bt::fail(std::move(failed.error()));
    // A record cut off by the part's end: the part is broken.
    const bool readable = e.status == ZipPackage::ReadStatus::Ok && pending.empty();
    if (auto r = sink(sheet.name, readable ? &grid : nullptr); !r) return bt::fail(std::move(r.error()));
  }
  return true;
}

}  // namespace bt::doctext
