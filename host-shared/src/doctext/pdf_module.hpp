// The PDF reader lives in a module of its own (brimtalk-pdf.so, pdf_loader.hpp): poppler
// and the libraries it pulls in (NSS, libtiff, OpenJPEG ...) cost about 2.5 MB in every run
// that never opens a PDF, so they are loaded on the first extraction instead of at start.
// The interface between the two halves is plain C so that neither depends on the other's
// C++ types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/build_note.hpp"

extern "C" {

// BT_PDF_NO_PAGES: the file opens but not one of its pages can be read (a damaged page tree,
// a file cut short).
enum bt_pdf_status { BT_PDF_OK = 0, BT_PDF_UNREADABLE = 1, BT_PDF_LOCKED = 2, BT_PDF_STOPPED = 3, BT_PDF_NO_PAGES = 4 };

// Called with each page's text (UTF-8, in reading order rather than the physical layout)
// page by page; answers
// nonzero to stop before the next page is laid out.
typedef int (*bt_pdf_page_sink)(void* ctx, int index, const char* utf8, std::size_t size);

// Opens the document from memory and hands every page's text to `sink`.
typedef bt_pdf_status (*bt_pdf_read_pages_fn)(const std::uint8_t* data, std::size_t size, bt_pdf_page_sink sink,
                                              void* ctx);

inline constexpr const char* kBtPdfEntry = "bt_pdf_read_pages";
}

// The build identity the module was built with (BT_PDF_BUILD_IDENTITY) is an ELF note of the
// module file (util/build_note.hpp): the program loads the module only when it names the
// program's own, so no code of a module of another build ever runs.
#define BT_PDF_BUILD_NOTE(identity) BT_BUILD_NOTE(identity)
