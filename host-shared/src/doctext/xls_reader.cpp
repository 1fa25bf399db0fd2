// Excel 97-2003 workbooks (BIFF8 in a compound file). libgsf opens the compound file;
// the workbook stream's records are read here, since the packaged xls readers turn date
// cells into calendar texts and drop error and boolean values.
#include <gsf/gsf-input.h>

#include <cstring>

#include "doctext/compound_file.hpp"
#include "doctext/doctext.hpp"
#include "doctext/sheet_grid.hpp"
#include "doctext/text_util.hpp"

namespace bt::doctext {
namespace {

// Record types of the BIFF8 workbook stream that this reader acts on; every other type is passed
// over.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};

// Little-endian reads at a byte offset with no bounds check, so each caller checks the body size
// first.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | (std::uint32_t(u16(b, at + 2)) << 16); }
// Copies the 8 stored bytes straight into a double, so it yields the stored value on a
// little-endian host.
double f64(std::string_view b, std::size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// The body is a view into the stream string and is valid only while that string lives.
struct Record {
  std::uint16_t type = 0;
  std::string_view body;
};

// The records of the workbook stream from a given offset.
class Records {
 public:
  Records(std::string_view stream, std::size_t at) : s_(stream), pos_(at) {}
  // Each record is a 4-byte header (type, then body length) and its body. The method returns false
  // at the end or when the length runs past the stream, and in both cases the position does not
  // move.
  bool next(Record& r) {
    if (pos_ + 4 > s_.size()) return false;
    r.type = u16(s_, pos_);
    const std::uint16_t n = u16(s_, pos_ + 2);
    if (pos_ + 4 + n > s_.size()) return false;
    r.body = s_.substr(pos_ + 4, n);
    pos_ += 4 + n;
    return true;
  }
  // The next record's type without reading it; 0 at the end.
  std::uint16_t peek() const { return pos_ + 4 <= s_.size() ? u16(s_, pos_) : 0; }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// Reads a record and its CONTINUE records as one sequence of segments. Character data
// that runs into a new segment starts there with a fresh option byte (compressed or not).
class Segments {
 public:
  // Views of an SST record's body and of each CONTINUE body after it, in stream order. Once a read
  // runs past the last segment, ok becomes false and stays false.
  std::vector<std::string_view> parts;
  bool ok = true;

  // Copies across segment ends without a break. On failure, the bytes already copied stay in
  // `out`.
  bool read(void* out, std::size_t n) {
    auto* o = static_cast<char*>(out);
    while (n > 0) {
      if (!room()) return ok = false;
      const std::size_t take = std::min(n, parts[seg_].size() - off_);
      std::memcpy(o, parts[seg_].data() + off_, take);
      o += take;
      n -= take;
      off_ += take;
    }
    return true;
  }
  // Takes a 64-bit count because the callers pass runs × 4 and a 32-bit extension size.
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (!room()) return ok = false;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts[seg_].size() - off_));
      off_ += take;
      n -= take;
    }
    return true;
  }
  // The value stays 0 when the read fails, so callers check ok after a group of reads and not
  // after each one.
  std::uint8_t byte() {
    std::uint8_t b = 0;
    read(&b, 1);
    return b;
  }
  std::uint16_t word() {
    std::uint8_t b[2] = {0, 0};
    read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t dword() {
    // Reads the low word in its own statement, because both word() calls in one expression would
    // run in an unspecified order.
    const std::uint32_t lo = word();
    return lo | (std::uint32_t(word()) << 16);
  }
  // `count` characters, one or two bytes each as `high` says.
  void chars(std::size_t count, bool high, std::string& out) {
    // When a string crosses into a new segment, that segment's first byte gives the width of the
    // rest. Example: 5 characters, 3 one-byte characters left in the segment, then a byte 0x01, so
    // the last 2 characters are read as 4 bytes of UTF-16.
    while (count > 0 && ok) {
      if (off_ >= parts[seg_].size()) {
        if (seg_ + 1 >= parts.size()) {
          ok = false;
          return;
        }
        ++seg_;
        off_ = 0;
        high = (byte() & 0x01) != 0;
        continue;
      }
      const std::size_t width = high ? 2 : 1;
      const std::size_t fit = std::min(count, (parts[seg_].size() - off_) / width);
      // Zero fits means a lone byte is left where a two-byte unit is needed, and the data is
      // treated as broken.
      if (fit == 0) {
        ok = false;
        return;
      }
      const auto* p = reinterpret_cast<const std::uint8_t*>(parts[seg_].data() + off_);
      if (high) append_utf16le(out, p, fit);
      else
        for (std::size_t i = 0; i < fit; ++i) append_utf8(out, p[i]);
      off_ += fit * width;
      count -= fit;
    }
  }

 private:
  // Steps past exhausted segments. It returns false only when no segment has bytes left.
  bool room() {
    while (seg_ < parts.size() && off_ >= parts[seg_].size()) {
      ++seg_;
      off_ = 0;
    }
    return seg_ < parts.size();
  }
  std::size_t seg_ = 0, off_ = 0;
};

// XLUnicodeRichExtendedString, as the shared-string table holds them.
bool rich_string(Segments& s, std::string& out) {
  // The layout is a character count, a flags byte (bit 0: two-byte characters, bit 3: run count
  // follows, bit 2: extension size follows), then the characters, 4 bytes per formatting run, and
  // the extension. Runs and extension are skipped.
  const std::uint16_t cch = s.word();
  const std::uint8_t flags = s.byte();
  const std::uint16_t runs = (flags & 0x08) ? s.word() : 0;
  const std::uint32_t ext = (flags & 0x04) ? s.dword() : 0;
  if (!s.ok) return false;
  s.chars(cch, (flags & 0x01) != 0, out);
  s.skip(std::uint64_t(runs) * 4);
  s.skip(ext);
  return s.ok;
}

// XLUnicodeString inside one record body (LABEL, STRING): false when it does not fit.
bool unicode_string(std::string_view b, std::size_t at, std::string& out) {
  // The layout is a 2-byte count, an option byte, then the characters. A count longer than the
  // body is cut to the characters that fit, and it fails only when the 3-byte header is missing.
  if (b.size() < at + 3) return false;
  const std::uint16_t cch = u16(b, at);
  const bool high = (static_cast<unsigned char>(b[at + 2]) & 0x01) != 0;
  const std::size_t start = at + 3;
  const std::size_t avail = (b.size() - start) / (high ? 2 : 1);
  const std::size_t n = std::min<std::size_t>(cch, avail);
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + start);
  if (high) append_utf16le(out, p, n);
  else
    for (std::size_t i = 0; i < n; ++i) append_utf8(out, p[i]);
  return true;
}

// `offset` is the stream position of the sheet's BOF record, taken from its BOUNDSHEET.
struct SheetEntry {
  std::uint32_t offset;
  std::string name;
};

// One worksheet's cells; false when its records are broken.
bool read_sheet(std::string_view stream, std::uint32_t offset, const std::vector<std::string_view>& shared,
                TextArena& arena, SheetGrid& grid, std::string& bound_error) {
  Records rs(stream, offset);
  Record r;
  if (!rs.next(r) || r.type != kBof) return false;
  // `put` stores the view as it is, so it is used only for text that outlives the grid: shared
  // strings held in the arena, and literals. `put_owned` copies into the arena first. A grid
  // refusal is kept in bound_error so the caller can tell it apart from broken records.
  auto put = [&](std::uint16_t row, std::uint16_t col, std::string_view text) {
    auto ok = grid.add(row, col, text);
    if (!ok) bound_error = ok.error();
    return static_cast<bool>(ok);
  };
  auto put_owned = [&](std::uint16_t row, std::uint16_t col, const std::string& text) {
    auto ok = grid.add_copy(row, col, text, arena);
    if (!ok) bound_error = ok.error();
    return static_cast<bool>(ok);
  };
  while (rs.next(r)) {
    const std::string_view b = r.body;
    switch (r.type) {
      case kEof: return true;
      case kNumber:
        // Body layout: row, column, style index at 4, and the double at 6, for 14 bytes in all.
        // Shorter bodies are skipped.
        if (b.size() >= 14 && !put_owned(u16(b, 0), u16(b, 2), render_float(f64(b, 6)))) return false;
        break;
      case kRk:
        if (b.size() >= 10 && !put_owned(u16(b, 0), u16(b, 2), render_float(rk_value(u32(b, 6))))) return false;
        break;
      case kMulRk:
        // Body layout: row, first column, then 6-byte pairs of a 2-byte style and a 4-byte RK
        // value, then a 2-byte last column. Example: an 18-byte body gives (18 − 6) / 6 = 2 cells,
        // whose RK values sit at offsets 6 and 12.
        if (b.size() >= 6) {
          const std::uint16_t row = u16(b, 0), first = u16(b, 2);
          const std::size_t n = (b.size() - 6) / 6;
          for (std::size_t i = 0; i < n; ++i)
            if (!put_owned(row, static_cast<std::uint16_t>(first + i), render_float(rk_value(u32(b, 4 + i * 6 + 2)))))
              return false;
        }
        break;
      case kLabelSst:
        if (b.size() >= 10) {
          const std::uint32_t i = u32(b, 6);
          // An index beyond the shared strings that were read leaves the cell out and does not
          // fail the sheet.
          if (i < shared.size() && !put(u16(b, 0), u16(b, 2), shared[i])) return false;
        }
        break;
      case kLabel:
      case kRString: {
        std::string text;
        // The text starts at 6, after the row, column and style. Formatting runs that follow it in
        // RSTRING are ignored.
        if (b.size() >= 6 && unicode_string(b, 6, text) && !put_owned(u16(b, 0), u16(b, 2), text)) return false;
        break;
      }
      case kBoolErr:
        if (b.size() >= 8) {
          const auto v = static_cast<std::uint8_t>(b[6]);
          // Byte 7 chooses between the two cases: nonzero means byte 6 is an error code, zero
          // means it is a boolean. An error code with no name is shown by its number.
          if (b[7]) {
            const std::string_view name = error_name_of_code(v);
            if (!put_owned(u16(b, 0), u16(b, 2), error_cell_text(name.empty() ? std::to_string(v) : std::string(name))))
              return false;
          } else if (!put(u16(b, 0), u16(b, 2), v ? "true" : "false")) {
            return false;
          }
        }
        break;
      case kFormula:
        if (b.size() >= 14) {
          const std::uint16_t row = u16(b, 0), col = u16(b, 2);
          // The cached result takes 8 bytes at offset 6. When its last two bytes are both 0xFF, it
          // is not a number: byte 6 gives the kind and byte 8 the value.
          const bool special = static_cast<unsigned char>(b[12]) == 0xFF && static_cast<unsigned char>(b[13]) == 0xFF;
          if (!special) {
            if (!put_owned(row, col, render_float(f64(b, 6)))) return false;
            break;
          }
          const auto kind = static_cast<std::uint8_t>(b[6]);
          const auto v = static_cast<std::uint8_t>(b[8]);
          if (kind == 0) {
            // The cached text follows in a STRING record.
            Record s;
            // Shared-formula, array and table records may stand between the two.
            while ((rs.peek() == 0x04BC || rs.peek() == 0x0221 || rs.peek() == 0x0236) && rs.next(s)) {
            }
            // When no STRING record follows, the cell is left out.
            if (rs.peek() == kString && rs.next(s)) {
              std::string text;
              if (unicode_string(s.body, 0, text) && !put_owned(row, col, text)) return false;
            }
          } else if (kind == 1) {
            if (!put(row, col, v ? "true" : "false")) return false;
          } else if (kind == 2) {
            const std::string_view name = error_name_of_code(v);
            if (!put_owned(row, col, error_cell_text(name.empty() ? std::to_string(v) : std::string(name))))
              return false;
          } else if (kind == 3) {
            // Kind 3 adds an empty text for the cell.
            if (!put(row, col, {})) return false;
          }
        }
        break;
      default: break;
    }
  }
  return false;  // no EOF record: the sheet is cut off
}

// Returns an empty string on a failed read, and read_xls treats that as an unreadable workbook.
std::string read_stream(GsfInput* in) {
  std::string out;
  const gsf_off_t size = gsf_input_size(in);
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  if (!gsf_input_read(in, static_cast<std::size_t>(size), reinterpret_cast<guint8*>(out.data()))) out.clear();
  return out;
}

}  // namespace

bt::Result<bool> read_xls(std::span<const std::uint8_t> bytes, const SheetSink& sink) {
  const CompoundFile ole = open_compound_file(bytes);
  // A plain false means these bytes are not this format. A bt::fail carries an error.
  if (!ole) return false;
  GsfInput* book = gsf_infile_child_by_name(ole.get(), "Workbook");
  std::string stream;
  if (book) {
    stream = read_stream(book);
    g_object_unref(book);
  }
  if (stream.empty()) return false;

  // Globals: BIFF8 only; an encrypted workbook is refused as protected by its password.
  Records rs(stream, 0);
  Record r;
  // The first record must be a BOF whose version field is BIFF8's.
  if (!rs.next(r) || r.type != kBof || r.body.size() < 4 || u16(r.body, 0) != 0x0600) return false;
  std::vector<SheetEntry> sheets;
  Segments sst;
  bool have_sst = false;
  while (rs.next(r) && r.type != kEof) {
    if (r.type == kFilePass) return bt::fail(std::string("xlsx 열기 실패: ") + std::string(kProtectedDocument));
    if (r.type == kBoundSheet && r.body.size() >= 8) {
      // Body layout: a 4-byte sheet offset, a visibility byte at 4, a type byte at 5, a name
      // length at 6, an option byte at 7, and the name from 8.
      const std::uint8_t type = static_cast<std::uint8_t>(r.body[5]);
      std::string name;
      const std::uint8_t cch = static_cast<std::uint8_t>(r.body[6]);
      const bool high = (static_cast<unsigned char>(r.body[7]) & 0x01) != 0;
      const std::size_t avail = (r.body.size() - 8) / (high ? 2 : 1);
      const auto* p = reinterpret_cast<const std::uint8_t*>(r.body.data() + 8);
      const std::size_t n = std::min<std::size_t>(cch, avail);
      if (high) append_utf16le(name, p, n);
      else
        for (std::size_t i = 0; i < n; ++i) append_utf8(name, p[i]);
      // Chart, macro and dialog sheets hold no cells.
      if (type == 0) sheets.push_back(SheetEntry{u32(r.body, 0), std::move(name)});
    } else if (r.type == kSst) {
      have_sst = true;
      sst.parts.push_back(r.body);
      while (rs.peek() == kContinue && rs.next(r)) sst.parts.push_back(r.body);
    }
  }

  TextArena arena;
  std::vector<std::string_view> shared;
  if (have_sst) {
    // The SST header holds two counts, and only the unique count bounds the loop.
    sst.dword();  // total references
    const std::uint32_t unique = sst.dword();
    std::string item;
    // Stops at the first broken string. The strings before it are kept, and LABELSST cells that
    // point past them are skipped.
    for (std::uint32_t i = 0; i < unique && sst.ok; ++i) {
      item.clear();
      if (!rich_string(sst, item)) break;
      // The arena keeps each string's text after `item` is reused, so read_sheet can add shared
      // strings without copying them.
      shared.push_back(arena.store(item));
    }
  }

  for (const auto& sheet : sheets) {
    SheetGrid grid = sink.grid();
    std::string bound_error;
    const bool ok = read_sheet(stream, sheet.offset, shared, arena, grid, bound_error);
    // A grid bound stops the whole workbook. Broken sheet records only hand the sink a null grid
    // for that sheet.
    if (!bound_error.empty()) return bt::fail(std::move(bound_error));
    if (auto s = sink(sheet.name, ok ? &grid : nullptr); !s) return bt::fail(std::move(s.error()));
  }
  return true;
}

}  // namespace bt::doctext
