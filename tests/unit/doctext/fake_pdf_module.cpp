// A stand-in for brimtalk-pdf.so that answers every document with one fixed line, built with
// the build identity it is given: loaded, it shows that the module it came from was used.
#include <stdlib.h>

#include "doctext/pdf_module.hpp"

BT_PDF_BUILD_NOTE(FAKE_IDENTITY);

// Tells the test that code of this module ran: a module that is refused must not run any.
[[gnu::constructor]] static void mark_loaded() { ::setenv("BT_FAKE_PDF_MODULE_RAN", FAKE_IDENTITY, 1); }

extern "C" __attribute__((visibility("default"))) bt_pdf_status bt_pdf_read_pages(const std::uint8_t*, std::size_t,
                                                                                  bt_pdf_page_sink sink, void* ctx) {
  static const char text[] = "fake module ran";
  sink(ctx, 0, text, sizeof text - 1);
  return BT_PDF_OK;
}
