/*
 * Wraps a libzip archive opened over the caller's byte buffer, together with the readers that
 * locate and read parts of a workbook package through it. open() records every entry name, and
 * find() searches those names, preferring an exact match over the first one equal without regard
 * to ASCII case. read(), read_text() and read_stream() each inflate one entry and add it to
 * inflated_total_, so the whole-document limit holds across all reads from one package.
 * open_workbook_package finds the workbook through the package relationships and content types,
 * reads it, then reads and resolves the workbook's own relationships.
 */
#include "doctext/zip_package.hpp"

#include <zip.h>

#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "doctext/xml_cursor.hpp"
#include "util/ascii.hpp"

namespace bt::doctext {

// Owns the archive. zip_discard closes it without writing anything, which fits the read-only open.
struct ZipPackage::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

ZipPackage::ZipPackage(ZipPackage&&) noexcept = default;
ZipPackage& ZipPackage::operator=(ZipPackage&&) noexcept = default;
ZipPackage::~ZipPackage() = default;

bt::Result<ZipPackage> ZipPackage::open(std::span<const std::uint8_t> bytes) {
  // libzip takes an empty buffer for an empty archive; no bytes are no archive here.
  if (bytes.empty()) return bt::fail("Not a zip archive");
  zip_error_t err;
  zip_error_init(&err);
  // With freep 0, libzip uses the bytes in place and never frees them, so the caller's buffer must
  // outlive the package.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return bt::fail(msg);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    // When the open fails, the source still belongs to this code and is freed here; on success the
    // archive owns it.
    zip_source_free(src);
    return bt::fail(msg);
  }
  zip_error_fini(&err);
  ZipPackage pkg;
  pkg.handle_ = std::make_unique<Handle>();
  pkg.handle_->archive = za;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  // A negative count reserves nothing, and the loop below then adds no names.
  pkg.names_.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    // An entry without a name is kept as "", so positions in names_ stay equal to libzip's entry
    // indexes.
    pkg.names_.emplace_back(name ? name : "");
  }
  return pkg;
}

// The first exact match wins even after a case-insensitive one: with names "XL/a" and "xl/a",
// looking up "xl/a" gives 1.
std::optional<std::size_t> ZipPackage::find(std::string_view name) const {
  std::optional<std::size_t> other_case;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return i;
    if (!other_case && ascii_iequals(names_[i], name)) other_case = i;
  }
  return other_case;
}

ZipPackage::Entry ZipPackage::read(std::size_t index) {
  Entry e;
  zip_t* za = handle_->archive;
  const std::string& name = names_[index];
  // Returns e with status TooLarge, its data cleared, and a message naming either the per-part
  // limit with the entry's name or the whole-document limit.
  auto too_large = [&](bool whole) {
    e.status = ReadStatus::TooLarge;
    e.data.clear();
    e.error = whole ? "압축을 푼 크기가 제한을 넘습니다: 문서 전체 최대 " + std::to_string(MAX_INFLATED_TOTAL_BYTES) +
                          " 바이트"
                    : "압축을 푼 크기가 제한을 넘습니다: " + name + " (항목당 최대 " +
                          std::to_string(MAX_INFLATED_PART_BYTES) + " 바이트)";
    return e;
  };
  zip_stat_t st;
  zip_stat_init(&st);
  // When stat fails, e is returned as first made; its status was never set to Ok.
  if (zip_stat_index(za, index, 0, &st) != 0) return e;
  if ((st.valid & ZIP_STAT_SIZE) != 0) {
    if (st.size > MAX_INFLATED_PART_BYTES) return too_large(false);
    // Subtracting from the limit, instead of adding to the total, cannot overflow. This relies on
    // inflated_total_ never exceeding the limit, which every update below keeps true.
    if (st.size > MAX_INFLATED_TOTAL_BYTES - inflated_total_) return too_large(true);
  }
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) return e;
  // The declared size is only used to reserve space, and it was already bounded above.
  if ((st.valid & ZIP_STAT_SIZE) != 0) e.data.reserve(static_cast<std::size_t>(st.size));
  // The declared size may lie: the bound is checked on the bytes actually inflated.
  char buf[65536];
  for (;;) {
    const zip_int64_t r = zip_fread(f, buf, sizeof buf);
    if (r < 0) {
      zip_fclose(f);
      e.data.clear();
      return e;
    }
    if (r == 0) break;
    // Both limits are checked before each append, so at most one buffer beyond the data already
    // held is ever read.
    if (e.data.size() + static_cast<std::size_t>(r) > MAX_INFLATED_PART_BYTES) {
      zip_fclose(f);
      return too_large(false);
    }
    if (inflated_total_ + e.data.size() + static_cast<std::size_t>(r) > MAX_INFLATED_TOTAL_BYTES) {
      zip_fclose(f);
      return too_large(true);
    }
    e.data.append(buf, static_cast<std::size_t>(r));
  }
  // A failure reported only at close, such as a checksum mismatch, still discards data that was
  // read in full.
  if (zip_fclose(f) != 0) {
    e.data.clear();
    return e;
  }
  // Only a complete, successful read counts toward the document total.
  inflated_total_ += e.data.size();
  e.status = ReadStatus::Ok;
  return e;
}

// Only the whole-document limit applies here, since the pieces are not kept. Each piece points
// into a stack buffer and is valid only during its callback.
ZipPackage::Entry ZipPackage::read_stream(std::size_t index, const std::function<bool(std::string_view)>& piece) {
  Entry e;
  zip_file_t* f = zip_fopen_index(handle_->archive, index, 0);
  if (!f) return e;
  char buf[65536];
  for (;;) {
    const zip_int64_t r = zip_fread(f, buf, sizeof buf);
    if (r < 0) {
      zip_fclose(f);
      return e;
    }
    if (r == 0) break;
    if (static_cast<std::size_t>(r) > MAX_INFLATED_TOTAL_BYTES - inflated_total_) {
      zip_fclose(f);
      e.status = ReadStatus::TooLarge;
      e.error =
          "압축을 푼 크기가 제한을 넘습니다: 문서 전체 최대 " + std::to_string(MAX_INFLATED_TOTAL_BYTES) + " 바이트";
      return e;
    }
    // The piece is counted before the callback, so a stream that is stopped early still counts
    // what it handed over.
    inflated_total_ += static_cast<std::size_t>(r);
    if (!piece(std::string_view(buf, static_cast<std::size_t>(r)))) {
      zip_fclose(f);  // stopped early: the checksum is never reached
      e.status = ReadStatus::Ok;
      return e;
    }
  }
  // Closing is where a streamed part's integrity failure shows up, so it turns into Unreadable.
  e.status = zip_fclose(f) == 0 ? ReadStatus::Ok : ReadStatus::Unreadable;
  return e;
}

ZipPackage::Entry ZipPackage::read_text(std::size_t index) {
  Entry e = read(index);
  // A part that is not valid UTF-8 is reported as Unreadable, and its data is cleared.
  if (e.status == ReadStatus::Ok && !utf8::valid(e.data)) {
    e.status = ReadStatus::Unreadable;
    e.data.clear();
  }
  return e;
}

namespace {

// The text of a part's target, relative to the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  // A leading "/" makes the target relative to the package root.
  if (target.starts_with("/")) return std::string(target.substr(1));
  std::string path(base_dir);
  // Each "../" drops the folder's trailing '/' and then its last folder. Base "xl/worksheets/"
  // with target "../sharedStrings.xml" gives "xl/sharedStrings.xml", and climbing past the root
  // gives "".
  while (target.starts_with("../")) {
    target.remove_prefix(3);
    if (!path.empty()) path.pop_back();
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  return path + std::string(target);
}

}  // namespace

// Relationships keyed by Id; emplace keeps the first of any duplicate Ids. Malformed XML stops the
// walk, and the entries read up to that point are returned.
std::map<std::string, Relationship> read_relationships(std::string_view xml, std::string_view base_dir) {
  std::map<std::string, Relationship> out;
  XmlCursor cur(xml);
  for (XmlCursor::Kind k; (k = cur.next()) != XmlCursor::Kind::End_of_input && k != XmlCursor::Kind::Error;) {
    if ((k == XmlCursor::Kind::Start || k == XmlCursor::Kind::Empty) && cur.local_name() == "Relationship") {
      auto id = cur.attribute("Id");
      auto target = cur.attribute("Target");
      if (id && target)
        out.emplace(*id, Relationship{resolve_target(base_dir, *target), cur.attribute("Type").value_or("")});
    }
  }
  return out;
}

std::optional<std::size_t> find_related_part(const ZipPackage& zip, const std::map<std::string, Relationship>& rels,
                                             std::string_view type_suffix, std::string_view usual_name) {
  // The map is ordered by Id, so among several relationships of the type, the one with the lowest
  // Id whose part exists wins. Types are matched by suffix without regard to case.
  for (const auto& [id, rel] : rels)
    if (ascii_iends_with(rel.type, type_suffix))
      if (auto i = zip.find(rel.target)) return i;
  return zip.find(usual_name);
}

// True when an encryption-data element sits inside a file-entry whose full path the rule accepts.
// A missing or unreadable manifest gives false.
bool manifest_encrypts(ZipPackage& zip, const std::function<bool(std::string_view)>& rule) {
  const auto index = zip.find("META-INF/manifest.xml");
  if (!index) return false;
  auto e = zip.read_text(*index);
  if (e.status != ZipPackage::ReadStatus::Ok) return false;
  // <manifest:file-entry manifest:full-path="content.xml" ...><manifest:encryption-data .../>
  XmlCursor cur(e.data);
  std::optional<std::string> entry;  // the full path of the file entry open, if any
  int entry_depth = 0;
  for (XmlCursor::Kind k; (k = cur.next()) != XmlCursor::Kind::End_of_input && k != XmlCursor::Kind::Error;) {
    if (k == XmlCursor::Kind::Start && cur.local_name() == "file-entry") {
      entry = cur.attribute_local("full-path");
      // entry_depth is the depth with file-entry open, so the first End below it is that entry's
      // end tag.
      entry_depth = cur.depth();
    } else if (k == XmlCursor::Kind::End && entry && cur.depth() < entry_depth) {
      entry.reset();
    } else if ((k == XmlCursor::Kind::Start || k == XmlCursor::Kind::Empty) && entry &&
               cur.local_name() == "encryption-data" && rule(*entry)) {
      return true;
    }
  }
  return false;
}

namespace {

// The content type that the package's [Content_Types].xml gives `part` (an Override by part
// name, compared without regard to case); empty when none does.
std::string content_type_of(ZipPackage& zip, std::string_view part) {
  const auto index = zip.find("[Content_Types].xml");
  if (!index) return {};
  auto e = zip.read_text(*index);
  if (e.status != ZipPackage::ReadStatus::Ok) return {};
  XmlCursor cur(e.data);
  for (XmlCursor::Kind k; (k = cur.next()) != XmlCursor::Kind::End_of_input && k != XmlCursor::Kind::Error;) {
    if ((k == XmlCursor::Kind::Start || k == XmlCursor::Kind::Empty) && cur.local_name() == "Override") {
      const auto name = cur.attribute("PartName");
      // A leading '/' on PartName is dropped before comparing, so "/xl/workbook.xml" matches the
      // part "xl/workbook.xml".
      if (name && ascii_iequals(std::string_view(*name).substr(name->starts_with('/') ? 1 : 0), part))
        return cur.attribute("ContentType").value_or("");
    }
  }
  return {};
}

// The workbook part: the target of the package's office-document relationship (_rels/.rels)
// when it has the format's extension and a workbook's content type (a Word document names
// its body the same way), else the part of the usual name.
std::optional<std::size_t> find_workbook(ZipPackage& zip, std::string_view usual_name) {
  // The extension runs from the last '.' of usual_name and keeps the dot: ".xml" for
  // "xl/workbook.xml".
  const std::string_view extension = usual_name.substr(usual_name.rfind('.'));
  if (auto i = zip.find("_rels/.rels")) {
    auto e = zip.read_text(*i);
    if (e.status == ZipPackage::ReadStatus::Ok)
      for (const auto& [id, rel] : read_relationships(e.data, "")) {
        if (!ascii_iends_with(rel.type, "/officeDocument") || !ascii_iends_with(rel.target, extension)) continue;
        const std::string type = ascii_lower(content_type_of(zip, rel.target));
        // The content type is lower-cased first, so either substring matches whatever its case.
        if (type.find("spreadsheetml") == std::string::npos && type.find("ms-excel") == std::string::npos) continue;
        if (auto w = zip.find(rel.target)) return w;
      }
  }
  // Used when no office-document relationship leads to a workbook part that exists.
  return zip.find(usual_name);
}

}  // namespace

bt::Result<std::optional<WorkbookPackage>> open_workbook_package(std::span<const std::uint8_t> bytes,
                                                                 std::string_view workbook_part, bool text) {
  auto zip = ZipPackage::open(bytes);
  // Bytes that are not a zip archive mean no workbook rather than an error.
  if (!zip) return std::nullopt;
  const auto workbook_index = find_workbook(*zip, workbook_part);
  if (!workbook_index) return std::nullopt;
  // text selects read_text, so a workbook that is not UTF-8 counts as unreadable.
  auto workbook = text ? zip->read_text(*workbook_index) : zip->read(*workbook_index);
  // Of all read failures, only going over a size limit is an error; any other leaves no workbook.
  if (workbook.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(workbook.error));
  if (workbook.status != ZipPackage::ReadStatus::Ok) return std::nullopt;

  // The workbook's relationships: "_rels/<name>.rels" in its folder, targets relative to it.
  const std::string& name = zip->names()[*workbook_index];
  const auto slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  // For example, "xl/workbook.xml" gives the folder "xl/" and the part
  // "xl/_rels/workbook.xml.rels".
  const std::string rels_part = folder + "_rels/" + name.substr(folder.size()) + ".rels";
  std::map<std::string, Relationship> rels;
  if (auto i = zip->find(rels_part)) {
    auto e = zip->read_text(*i);
    if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
    if (e.status == ZipPackage::ReadStatus::Ok) rels = read_relationships(e.data, folder);
  }
  // A missing or unreadable relationships part leaves rels empty, and the workbook is still
  // returned.
  return WorkbookPackage{std::move(*zip), std::move(workbook.data), std::move(rels)};
}

}  // namespace bt::doctext
