// A stand-in for brimtalk-pdf.so that answers every document with one fixed line, built with
// the build identity it is given: loaded, it shows that the module it came from was used.
#include "doctext/pdf_module.hpp"

extern "C" __attribute__((visibility("default"))) const char* bt_pdf_build_identity() { return FAKE_IDENTITY; }

extern "C" __attribute__((visibility("default"))) bt_pdf_status bt_pdf_read_pages(const std::uint8_t*, std::size_t,
                                                                                   bt_pdf_page_sink sink, void* ctx) {
  static const char text[] = "fake module ran";
  sink(ctx, 0, text, sizeof text - 1);
  return BT_PDF_OK;
}
