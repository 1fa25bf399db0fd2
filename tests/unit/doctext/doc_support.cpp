#include "doc_support.hpp"

#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "file/base64.hpp"

namespace bt::test {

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
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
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

std::string documents_dir() {
  const char* d = std::getenv("BRIMTALK_DOCUMENTS_DIR");
  return d ? d : "";
}

}  // namespace bt::test
