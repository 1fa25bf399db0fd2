/*
 * Recognises and opens OLE compound files held in memory through libgsf. open_compound_file checks
 * the signature, initialises libgsf once per process, wraps the bytes without copying them, and
 * returns the root storage in a unique_ptr that unrefs it. is_encrypted_office_package scans the
 * names of that root's direct children only.
 */
#include "doctext/compound_file.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <mutex>

#include "util/ascii.hpp"

namespace bt::doctext {

bool is_compound_file(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // 512 bytes is the compound file header, so shorter input is refused even with a matching
  // signature.
  return bytes.size() >= 512 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

void GObjectUnref::operator()(void* object) const { g_object_unref(object); }

CompoundFile open_compound_file(std::span<const std::uint8_t> bytes) {
  if (!is_compound_file(bytes)) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  // FALSE leaves the memory to the caller, which is why bytes must outlive the result.
  GsfInput* input = gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (!input) return nullptr;
  GError* err = nullptr;
  GsfInfile* ole = gsf_infile_msole_new(input, &err);
  g_object_unref(input);
  // The error text is dropped; a failed parse leaves ole null, so the caller gets an empty
  // pointer.
  if (err) g_error_free(err);
  return CompoundFile(ole);
}

bool is_encrypted_office_package(std::span<const std::uint8_t> bytes) {
  const CompoundFile ole = open_compound_file(bytes);
  if (!ole) return false;
  bool info = false, package = false;
  const int n = gsf_infile_num_children(ole.get());
  for (int i = 0; i < n; ++i) {
    const char* name = gsf_infile_name_by_index(ole.get(), i);
    if (!name) continue;
    // Both names are ORed over every child, so their order in the directory does not matter.
    info = info || ascii_iequals(name, "EncryptionInfo");
    package = package || ascii_iequals(name, "EncryptedPackage");
  }
  return info && package;
}

}  // namespace bt::doctext
