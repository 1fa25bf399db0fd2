// Finding, checking and loading brimtalk-pdf.so (pdf_loader.hpp).
#include "doctext/pdf_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>

#include "util/module_file.hpp"
#include "util/own_executable.hpp"

namespace bt::doctext {
namespace {

// Loads the module open on `fd`, checked already, through that descriptor.
PdfModule load_checked(const std::filesystem::path& path, int fd) {
  // The dynamic loader answers an object already loaded under the same name without opening
  // anything, so a descriptor number whose name an earlier load took is not used again: the
  // file is loaded through a duplicate with a number of its own.
  static std::mutex names_mutex;
  static std::set<int> names_used;
  std::lock_guard lock(names_mutex);
  int load_fd = fd;
  if (names_used.contains(fd)) {
    load_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, *names_used.rbegin() + 1);  // above every name taken
    if (load_fd < 0) return PdfModule{nullptr, path.string() + " is refused: " + std::strerror(errno)};
  }
  names_used.insert(load_fd);
  const std::string by_fd = "/proc/self/fd/" + std::to_string(load_fd);
  void* handle = ::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (load_fd != fd) ::close(load_fd);
  if (!handle) {
    const char* why = ::dlerror();
    return PdfModule{nullptr, path.string() + ": " + (why ? why : "cannot be loaded")};
  }
  auto read_pages = reinterpret_cast<bt_pdf_read_pages_fn>(::dlsym(handle, kBtPdfEntry));
  if (!read_pages) return PdfModule{nullptr, path.string() + ": no " + kBtPdfEntry};
  return PdfModule{read_pages, {}};
}

}  // namespace

PdfModule load_pdf_module(const std::vector<std::filesystem::path>& folders, std::string_view identity) {
  // Nothing of the module runs before its build identity matches (its constructors would).
  ModuleFile file = open_module_file(folders, kPdfModuleName, identity);
  if (!file.fd) return PdfModule{nullptr, std::move(file.error)};
  return load_checked(file.path, file.fd.get());  // a loaded module stays mapped when its descriptor closes
}

const PdfModule& pdf_module() {
  static const PdfModule module = [] {
    auto exe = bt::own_executable();
    if (!exe) return PdfModule{nullptr, exe.error()};
    return load_pdf_module(bt::module_folders(*exe), BT_PDF_BUILD_IDENTITY);
  }();
  return module;
}

}  // namespace bt::doctext
