#pragma once
// Finding and loading brimtalk-pdf.so. The module runs inside the program, so it is taken
// only from the program's own module folders (util/own_executable.hpp) and only when it is
// a regular file owned by this user or root and writable by nobody else, and so is every
// folder from the root down to it; folders and file are opened one step at a time without
// following a link, the checks are made on the opened descriptors and that same file is loaded, so
// nothing can be swapped between the check and the load. A module built for another build of
// the program (another version, or another interface) is refused by the build identity in
// its file, before any of its code runs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/pdf_module.hpp"

namespace bt::doctext {

inline constexpr const char* kPdfModuleName = "brimtalk-pdf.so";

struct PdfModule {
  bt_pdf_read_pages_fn read_pages = nullptr;  // null when no module could be used
  std::string error;                          // why, when read_pages is null
};

// Loads the module from the first of `folders` that holds one; a module found there and
// refused is the answer (the later folders are not tried). `identity` is the build
// identity the module must answer.
PdfModule load_pdf_module(const std::vector<std::filesystem::path>& folders, std::string_view identity);

// The module of this program (its own module folders, its own build identity), loaded on
// the first call and kept for the rest of the run: poppler keeps global state.
const PdfModule& pdf_module();

}  // namespace bt::doctext
