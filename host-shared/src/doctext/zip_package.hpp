#pragma once
// A ZIP archive held in memory, read with bounded inflation: no entry may inflate beyond
// MAX_INFLATED_PART_BYTES and one package no more than MAX_INFLATED_TOTAL_BYTES in all.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::doctext {

class ZipPackage {
 public:
  // Opens the archive; the error is the ZIP reader's message. `bytes` must outlive it.
  static bt::Result<ZipPackage> open(std::span<const std::uint8_t> bytes);

  ZipPackage(ZipPackage&&) noexcept;
  ZipPackage& operator=(ZipPackage&&) noexcept;
  ~ZipPackage();

  // Entry names in the order of the central directory.
  const std::vector<std::string>& names() const { return names_; }
  // Index of the first entry with this name; failing that, of the first whose name differs
  // from it only in ASCII case (part names compare without regard to case).
  std::optional<std::size_t> find(std::string_view name) const;

  // What reading one entry gave.
  enum class ReadStatus { Ok, Unreadable, TooLarge };
  struct Entry {
    ReadStatus status = ReadStatus::Unreadable;
    std::string data;
    std::string error;  // the bound's message when TooLarge
  };
  // Reads the whole entry. An entry that cannot be opened or read (encrypted, unknown
  // method, damaged, bad checksum) is Unreadable; one past a bound is TooLarge.
  Entry read(std::size_t index);
  // Reads an entry that must be valid UTF-8 text (a byte-order mark stays in place);
  // invalid text counts as Unreadable.
  Entry read_text(std::size_t index);
  // Inflates the entry piece by piece, handing each piece to `piece`, which answers false to
  // stop early (the status is then Ok). Only the whole-package bound applies, so a large
  // part can be read as far as its reader needs; `data` stays empty.
  Entry read_stream(std::size_t index, const std::function<bool(std::string_view)>& piece);

 private:
  ZipPackage() = default;
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<std::string> names_;
  std::size_t inflated_total_ = 0;
};

// One relationship of a package part: the target's entry name and the relationship's type.
struct Relationship {
  std::string target;
  std::string type;
};

// The relationships of a package part, from its .rels part's XML, by id. A relative target is
// resolved against `base_dir` (the folder of the part that names it, such as "xl/"; ".."
// steps up), an absolute one ("/xl/...") loses its leading '/'. The first of two equal ids
// holds.
std::map<std::string, Relationship> read_relationships(std::string_view rels_xml, std::string_view base_dir);

// The entry a relationship whose type ends with `type_suffix` (such as "/sharedStrings")
// points to, or else the entry of the part's usual name.
std::optional<std::size_t> find_related_part(const ZipPackage& zip, const std::map<std::string, Relationship>& rels,
                                             std::string_view type_suffix, std::string_view usual_name);

// Whether the package's manifest (META-INF/manifest.xml: HWPX and OpenDocument) marks an
// entry that meets `rule` as encrypted: a document saved with a password.
bool manifest_encrypts(ZipPackage& zip, const std::function<bool(std::string_view)>& rule);

// The start of reading a workbook package (xlsx, xlsb): the archive, its workbook part (UTF-8
// text when `text`) and the workbook's relationships (none when their part is missing or
// unreadable). The workbook part is the one the package's relationships name as its office
// document, when that has the extension of `workbook_part`, else `workbook_part` itself.
// Nothing when the bytes are no archive or the workbook part is missing or unreadable; an
// error when an inflate bound is passed.
struct WorkbookPackage {
  ZipPackage zip;
  std::string workbook;
  std::map<std::string, Relationship> rels;
};
bt::Result<std::optional<WorkbookPackage>> open_workbook_package(std::span<const std::uint8_t> bytes,
                                                                 std::string_view workbook_part, bool text);

}  // namespace bt::doctext
