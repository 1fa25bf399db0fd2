#pragma once
// OLE compound files held in memory (libgsf): the container of legacy workbooks and of
// Office's password-protected packages, which hold the encrypted ZIP package of a docx, xlsx,
// xlsb or pptx in an EncryptedPackage stream with its EncryptionInfo beside it.
#include <gsf/gsf-infile.h>

#include <cstdint>
#include <memory>
#include <span>

namespace bt::doctext {

// Whether `bytes` start with a compound file's signature and hold at least its header.
bool is_compound_file(std::span<const std::uint8_t> bytes);

struct GObjectUnref {
  void operator()(void* object) const;
};
using CompoundFile = std::unique_ptr<GsfInfile, GObjectUnref>;

// The compound file's root storage; null when `bytes` are none. `bytes` must outlive it.
CompoundFile open_compound_file(std::span<const std::uint8_t> bytes);

// Whether `bytes` are a password-protected Office package: a compound file whose root holds
// both an EncryptionInfo and an EncryptedPackage stream (names compared without regard to
// case, as the compound file's directory compares them).
bool is_encrypted_office_package(std::span<const std::uint8_t> bytes);

}  // namespace bt::doctext
