#pragma once
// Helpers of the document-text suites: ZIP packages built in memory, temporary folders,
// Base64 of byte buffers and the fixture folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bt::test {

using Bytes = std::vector<std::uint8_t>;

struct ZipEntry {
  std::string name;
  std::string_view data;  // must outlive make_zip
  bool deflate = true;
};

// A ZIP archive with the entries in this order.
Bytes make_zip(const std::vector<ZipEntry>& entries);

// An OLE compound file (written by libgsf) whose root holds these streams, in this order.
Bytes make_compound_file(const std::vector<std::pair<std::string, std::string>>& streams);

// A password-protected Office package as Office writes one: a compound file holding
// EncryptionInfo and EncryptedPackage streams (the bytes stand in for the real ones).
Bytes make_encrypted_package();

Bytes to_bytes(std::string_view s);
std::string base64(const Bytes& b);
Bytes read_file(const std::string& path);

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

// The folder of the generated office fixtures (BRIMTALK_DOCUMENTS_DIR).
std::string documents_dir();

// Pieces of binary workbook parts: a record (type and size as 7-bit runs, then the body),
// little-endian integers and doubles, and a string as its length and UTF-16LE units.
namespace xlsb {
std::string record(std::uint32_t type, const std::string& body);
std::string le32(std::uint32_t v);
std::string wide(std::u16string_view s);
std::string real(double d);
}  // namespace xlsb

}  // namespace bt::test
