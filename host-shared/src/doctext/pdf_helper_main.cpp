// brimtalk-pdf: the program's PDF reader, a process of its own (pdf_helper.hpp). It reads one
// document from standard input and writes its pages to standard output, both the one socket
// the program holds the other end of, then ends; the program kills it at the document's time
// budget, and its limits (processor time, address space, no core file) are set at its start.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "doctext/pdf_helper.hpp"
#include "doctext/pdf_pages.hpp"
#include "util/build_note.hpp"
#include "util/helper_io.hpp"

BT_BUILD_NOTE(BT_PDF_HELPER_BUILD_IDENTITY);

namespace {

namespace ph = bt::doctext::pdf_helper;

bool read_all(char* at, std::size_t n) { return bt::read_fully(STDIN_FILENO, at, n); }
bool write_all(const char* at, std::size_t n) { return bt::write_fully(STDOUT_FILENO, at, n); }

bool send(char kind, std::uint32_t a, std::string_view text) {
  unsigned char head[ph::kHeaderBytes];
  ph::put_header(head, kind, a, static_cast<std::uint32_t>(text.size()));
  return write_all(reinterpret_cast<const char*>(head), sizeof head) && write_all(text.data(), text.size());
}

}  // namespace

int main() {
  // A program that went away is a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  unsigned char head[ph::kHeaderBytes];
  if (!read_all(reinterpret_cast<char*>(head), sizeof head) || head[0] != ph::kDocument) return 2;
  std::vector<std::uint8_t> document(ph::header_number(head, 0));
  if (!read_all(reinterpret_cast<char*>(document.data()), document.size())) return 2;
  bool gone = false;
  const auto status = bt::doctext::read_pdf_pages(document, [&](int index, std::string_view text) {
    if (text.size() > ph::kMaxPageBytes) text = text.substr(0, ph::kMaxPageBytes);
    return !(gone = !send(ph::kPage, static_cast<std::uint32_t>(index), text));
  });
  if (gone) return 0;
  unsigned char end[ph::kHeaderBytes];
  ph::put_header(end, ph::kEnd, static_cast<std::uint32_t>(status), 0);
  // A program that went away before the end frame took what it needed.
  (void)write_all(reinterpret_cast<const char*>(end), sizeof end);
  return 0;
}
