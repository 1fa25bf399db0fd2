// Finding, checking and loading brimtalk-pdf.so (pdf_loader.hpp).
#include "doctext/pdf_loader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "util/own_executable.hpp"

namespace bt::doctext {
namespace {

PdfModule refused(const std::filesystem::path& path, const std::string& why) {
  return PdfModule{nullptr, path.string() + " is refused: " + why};
}

// Checks the module open on `fd` and loads it through that descriptor.
PdfModule load_checked(const std::filesystem::path& path, int fd, std::string_view identity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refused(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(path, "it is not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return refused(path, "it is owned by another user (uid " + std::to_string(st.st_uid) + ")");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refused(path, "it is writable by group or others");

  // The dynamic loader answers an object already loaded under the same name without opening
  // anything, so a descriptor number whose name an earlier load took is not used again: the
  // file is loaded through a duplicate with a number of its own.
  static std::mutex names_mutex;
  static std::set<int> names_used;
  std::lock_guard lock(names_mutex);
  int load_fd = fd;
  if (names_used.contains(fd)) {
    load_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, *names_used.rbegin() + 1);  // above every name taken
    if (load_fd < 0) return refused(path, std::strerror(errno));
  }
  names_used.insert(load_fd);
  const std::string by_fd = "/proc/self/fd/" + std::to_string(load_fd);
  void* handle = ::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (load_fd != fd) ::close(load_fd);
  if (!handle) {
    const char* why = ::dlerror();
    return PdfModule{nullptr, path.string() + ": " + (why ? why : "cannot be loaded")};
  }
  auto build_identity = reinterpret_cast<bt_pdf_build_identity_fn>(::dlsym(handle, kBtPdfIdentityEntry));
  const char* answer = build_identity ? build_identity() : nullptr;
  if (!answer || identity != answer) {
    const std::string theirs = answer ? answer : "no build identity";  // the text goes with the module
    ::dlclose(handle);
    return refused(path, "it belongs to another build of the program (" + theirs + ", this program is " +
                             std::string(identity) + "); reinstall the program");
  }
  auto read_pages = reinterpret_cast<bt_pdf_read_pages_fn>(::dlsym(handle, kBtPdfEntry));
  if (!read_pages) return PdfModule{nullptr, path.string() + ": no " + kBtPdfEntry};
  return PdfModule{read_pages, {}};
}

}  // namespace

PdfModule load_pdf_module(const std::vector<std::filesystem::path>& folders, std::string_view identity) {
  std::string looked;
  for (const auto& folder : folders) {
    const std::filesystem::path path = folder / kPdfModuleName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        looked += (looked.empty() ? "" : ", ") + folder.string();
        continue;
      }
      return PdfModule{nullptr, path.string() + ": " + std::strerror(errno)};
    }
    PdfModule module = load_checked(path, fd, identity);
    ::close(fd);  // a loaded module stays mapped
    return module;
  }
  return PdfModule{nullptr, std::string(kPdfModuleName) + " is in none of the program's module folders (" + looked + ")"};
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
