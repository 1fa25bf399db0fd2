#include "doctext/zip_package.hpp"

#include <zip.h>

#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "doctext/xml_cursor.hpp"

namespace bt::doctext {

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
    zip_source_free(src);
    return bt::fail(msg);
  }
  zip_error_fini(&err);
  ZipPackage pkg;
  pkg.handle_ = std::make_unique<Handle>();
  pkg.handle_->archive = za;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  pkg.names_.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    pkg.names_.emplace_back(name ? name : "");
  }
  return pkg;
}

std::optional<std::size_t> ZipPackage::find(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return i;
  return std::nullopt;
}

ZipPackage::Entry ZipPackage::read(std::size_t index) {
  Entry e;
  zip_t* za = handle_->archive;
  const std::string& name = names_[index];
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
  if (zip_stat_index(za, index, 0, &st) != 0) return e;
  if ((st.valid & ZIP_STAT_SIZE) != 0) {
    if (st.size > MAX_INFLATED_PART_BYTES) return too_large(false);
    if (st.size > MAX_INFLATED_TOTAL_BYTES - inflated_total_) return too_large(true);
  }
  zip_file_t* f = zip_fopen_index(za, index, 0);
  if (!f) return e;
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
  if (zip_fclose(f) != 0) {
    e.data.clear();
    return e;
  }
  inflated_total_ += e.data.size();
  e.status = ReadStatus::Ok;
  return e;
}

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
    inflated_total_ += static_cast<std::size_t>(r);
    if (!piece(std::string_view(buf, static_cast<std::size_t>(r)))) {
      zip_fclose(f);  // stopped early: the checksum is never reached
      e.status = ReadStatus::Ok;
      return e;
    }
  }
  e.status = zip_fclose(f) == 0 ? ReadStatus::Ok : ReadStatus::Unreadable;
  return e;
}

ZipPackage::Entry ZipPackage::read_text(std::size_t index) {
  Entry e = read(index);
  if (e.status == ReadStatus::Ok && !utf8::valid(e.data)) {
    e.status = ReadStatus::Unreadable;
    e.data.clear();
  }
  return e;
}

namespace {

// The text of a part's target, relative to the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (target.starts_with("/")) return std::string(target.substr(1));
  std::string path(base_dir);
  while (target.starts_with("../")) {
    target.remove_prefix(3);
    if (!path.empty()) path.pop_back();
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  return path + std::string(target);
}

}  // namespace

std::map<std::string, std::string> read_relationships(std::string_view xml, std::string_view base_dir) {
  std::map<std::string, std::string> out;
  XmlCursor cur(xml);
  for (XmlCursor::Kind k; (k = cur.next()) != XmlCursor::Kind::End_of_input && k != XmlCursor::Kind::Error;) {
    if ((k == XmlCursor::Kind::Start || k == XmlCursor::Kind::Empty) && cur.local_name() == "Relationship") {
      auto id = cur.attribute("Id");
      auto target = cur.attribute("Target");
      if (id && target) out.emplace(*id, resolve_target(base_dir, *target));
    }
  }
  return out;
}

bt::Result<std::optional<WorkbookPackage>> open_workbook_package(std::span<const std::uint8_t> bytes,
                                                                 std::string_view workbook_part,
                                                                 std::string_view rels_part, bool text) {
  auto zip = ZipPackage::open(bytes);
  if (!zip) return std::nullopt;
  const auto workbook_index = zip->find(workbook_part);
  if (!workbook_index) return std::nullopt;
  auto workbook = text ? zip->read_text(*workbook_index) : zip->read(*workbook_index);
  if (workbook.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(workbook.error));
  if (workbook.status != ZipPackage::ReadStatus::Ok) return std::nullopt;

  std::map<std::string, std::string> rels;
  if (auto i = zip->find(rels_part)) {
    auto e = zip->read_text(*i);
    if (e.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(e.error));
    if (e.status == ZipPackage::ReadStatus::Ok) rels = read_relationships(e.data, "xl/");
  }
  return WorkbookPackage{std::move(*zip), std::move(workbook.data), std::move(rels)};
}

}  // namespace bt::doctext
