/*
 * Builds binary fixtures for the document-text tests. ZIP archives are written with libzip into a
 * temporary folder and read back, and OLE compound files are built in memory with libgsf,
 * including one shaped as an encrypted package. The xlsb functions assemble pieces of binary
 * workbook records. TempDir creates a unique folder with mkdtemp and removes it and its contents
 * on destruction, which make_zip uses for its scratch file.
 */
#include "doc_support.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "file/base64.hpp"

namespace bt::test {

// libzip reads each entry's data from the caller's buffer when zip_close writes the archive. The
// file is read back before dir removes it.
Bytes make_zip(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const std::string path = dir.path() + "/package.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip_file_add failed");
    // Deflated entries use level 1; stored entries ignore the level.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

Bytes make_compound_file(const std::vector<std::pair<std::string, std::string>>& streams) {
  // The static's initializer runs gsf_init once per process, on the first call.
  static const bool initialised = (gsf_init(), true);
  (void)initialised;
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  if (!ole) throw std::runtime_error("gsf_outfile_msole_new failed");
  for (const auto& [name, data] : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(child, data.size(), reinterpret_cast<const guint8*>(data.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  // The bytes are copied out before sink is unreferenced.
  const auto* at = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  Bytes out(at, at + gsf_output_size(sink));  // closed with the compound file
  g_object_unref(sink);
  return out;
}

Bytes make_encrypted_package() {
  // Agile encryption: version 4.4, then the XML descriptor; the package: its size, then the
  // encrypted segments.
  std::string info("\x04\x00\x04\x00\x40\x00\x00\x00", 8);
  info += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><encryption/>)";
  std::string package("\x00\x10\x00\x00\x00\x00\x00\x00", 8);
  for (int i = 0; i < 4096; ++i) package.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  return make_compound_file({{"\x06DataSpaces", "x"}, {"EncryptionInfo", info}, {"EncryptedPackage", package}});
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string base64(const Bytes& b) {
  std::string out;
  bt::files::base64_encode_to(b, out);
  return out;
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  // mkdtemp replaces XXXXXX in place and creates the folder, so templ then holds the final path.
  std::string templ = (std::filesystem::temp_directory_path() / "bt-doctext-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
  return names;
}

// An empty string when the variable is unset.
std::string documents_dir() {
  const char* d = std::getenv("BRIMTALK_DOCUMENTS_DIR");
  return d ? d : "";
}

namespace xlsb {

// A type below 0x80 takes one byte; a larger one takes its low 7 bits with the high bit set, then
// the rest. The size follows in 7-bit groups, with the high bit set while more follow. A 200-byte
// body gives 0xC8 then 0x01, and an empty body a single 0x00.
std::string record(std::uint32_t type, const std::string& body) {
  std::string r;
  if (type < 0x80) r.push_back(static_cast<char>(type));
  else r += {static_cast<char>((type & 0x7F) | 0x80), static_cast<char>(type >> 7)};
  std::size_t n = body.size();
  do {
    r.push_back(static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
    n >>= 7;
  } while (n);
  return r + body;
}
// Takes the four bytes as they lie in memory.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The length prefix counts UTF-16 units, not bytes: u"ab" gives 2, then four bytes.
std::string wide(std::u16string_view s) {
  return le32(static_cast<std::uint32_t>(s.size())) +
         std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}
std::string real(double d) { return std::string(reinterpret_cast<const char*>(&d), 8); }

}  // namespace xlsb

}  // namespace bt::test
