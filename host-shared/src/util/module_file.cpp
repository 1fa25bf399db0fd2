// Finding and checking a file of the program's own in its module folders (module_file.hpp).
#include "util/module_file.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "util/build_note.hpp"
#include "util/own_executable.hpp"

namespace bt {
namespace {

ModuleFile refused(const std::filesystem::path& path, const std::string& why) {
  return ModuleFile{UniqueFd(), path, path.string() + " is refused: " + why};
}

// Why a folder on the way to the module cannot be trusted with it; empty when it can: owned
// by this user or root and writable by nobody else. A folder that all may write with the
// sticky bit, owned by root (such as /tmp), holds: nobody else can rename or remove what is
// in it.
std::string folder_fault(const std::string& dir, const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "its folder " + dir + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
  const bool shared_sticky = (st.st_mode & S_ISVTX) && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !shared_sticky)
    return "its folder " + dir + " is writable by group or others";
  return {};
}

// A module folder opened from the root one folder at a time, never through a link. Without
// `fd` and `fault` the folder does not exist.
struct Folder {
  UniqueFd fd;        // the folder itself, when every step was taken
  std::string fault;  // the first reason not to trust it (a link on the way ends the walk)
};

Folder open_folder(const std::filesystem::path& folder) {
  Folder f;
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) {
    f.fault = folder.string() + ": " + ec.message();
    return f;
  }
  std::string at;
  for (const auto& step : path) {
    const std::string name = step.string();
    if (name.empty() || name == ".") continue;
    const bool root = name == "/";
    at = root ? "/" : (at == "/" ? "" : at) + "/" + name;
    const int fd = root ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                        : ::openat(f.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) f.fault = at + ": " + std::strerror(errno);
      f.fd.reset();
      return f;
    }
    f.fd.reset(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      f.fault = at + ": " + std::strerror(errno);
      f.fd.reset();
      return f;
    }
    if (S_ISLNK(st.st_mode)) {
      f.fault = at + " is a symbolic link";
      f.fd.reset();
      return f;
    }
    if (!S_ISDIR(st.st_mode)) {
      f.fd.reset();
      return f;
    }
    if (f.fault.empty()) f.fault = folder_fault(at, st);
  }
  return f;
}

// The build identity in the notes of the ELF file open on `fd`, read from the file without
// loading it; nothing when it has none.
std::optional<std::string> note_identity(int fd) {
  ElfW(Ehdr) eh{};
  if (::pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh)) return std::nullopt;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum > 256)
    return std::nullopt;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    const off_t at = static_cast<off_t>(eh.e_phoff + i * sizeof ph);
    if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) return std::nullopt;
    if (ph.p_type != PT_NOTE || ph.p_filesz > (64u << 10)) continue;
    std::string notes(ph.p_filesz, '\0');
    if (::pread(fd, notes.data(), notes.size(), static_cast<off_t>(ph.p_offset)) != static_cast<ssize_t>(notes.size()))
      return std::nullopt;
    const std::size_t align = ph.p_align == 8 ? 8 : 4;
    auto up = [align](std::size_t n) { return (n + align - 1) / align * align; };
    for (std::size_t off = 0; off + sizeof(ElfW(Nhdr)) <= notes.size();) {
      ElfW(Nhdr) nh{};
      std::memcpy(&nh, notes.data() + off, sizeof nh);
      const std::size_t name_at = off + sizeof nh, desc_at = up(name_at + nh.n_namesz);
      if (nh.n_namesz > notes.size() || nh.n_descsz > notes.size() || desc_at + nh.n_descsz > notes.size()) break;
      if (nh.n_type == kBtNoteType && nh.n_namesz == sizeof kBtNoteName &&
          std::memcmp(notes.data() + name_at, kBtNoteName, sizeof kBtNoteName) == 0) {
        const std::string_view desc(notes.data() + desc_at, nh.n_descsz);
        return std::string(desc.substr(0, desc.find('\0')));
      }
      off = up(desc_at + nh.n_descsz);
    }
  }
  return std::nullopt;
}

// Checks the file open on `fd`: regular, this user's or root's, writable by nobody else, of
// this build.
ModuleFile checked(const std::filesystem::path& path, UniqueFd fd, std::string_view identity) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(path, "it is not a regular file");
  if (const int fl = ::fcntl(fd.get(), F_GETFL); fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
    return refused(path, std::strerror(errno));
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return refused(path, "it is owned by another user (uid " + std::to_string(st.st_uid) + ")");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refused(path, "it is writable by group or others");
  const auto theirs = note_identity(fd.get());
  if (!theirs || *theirs != identity)
    return refused(path, "it belongs to another build of the program (" + theirs.value_or("no build identity") +
                             ", this program is " + std::string(identity) + "); reinstall the program");
  return ModuleFile{std::move(fd), path, {}};
}

}  // namespace

ModuleFile open_module_file(const std::vector<std::filesystem::path>& folders, std::string_view name,
                            std::string_view identity) {
  const std::string file(name);
  std::string looked;
  for (const auto& folder : folders) {
    const std::filesystem::path path = folder / file;
    Folder f = open_folder(folder);
    if (!f.fd && f.fault.empty()) {
      looked += (looked.empty() ? "" : ", ") + folder.string();
      continue;
    }
    if (!f.fd) return refused(path, f.fault);
    // Without O_NONBLOCK a FIFO of the file's name would hold the open until a writer came;
    // the descriptor is checked to be a regular file before anything is read from it.
    UniqueFd fd(::openat(f.fd.get(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
      if (errno == ENOENT) {
        looked += (looked.empty() ? "" : ", ") + folder.string();
        continue;
      }
      if (errno == ELOOP) return refused(path, "it is a symbolic link");
      return ModuleFile{UniqueFd(), path, path.string() + ": " + std::strerror(errno)};
    }
    if (!f.fault.empty()) return refused(path, f.fault);
    return checked(path, std::move(fd), identity);
  }
  return ModuleFile{UniqueFd(), {}, file + " is in none of the program's module folders (" + looked + ")"};
}

Result<HelperChild> start_helper_program(std::string_view name, std::string_view identity, ChildLimits limits) {
  auto exe = own_executable();
  if (!exe) return fail(exe.error());
  ModuleFile file = open_module_file(module_folders(*exe), name, identity);
  if (!file.fd) return fail(std::move(file.error));
  auto pair = socket_pair();
  if (!pair) return fail(pair.error().text());
#if defined(__SANITIZE_ADDRESS__)
  limits.address_space_bytes.reset();
#endif
  auto child = ChildProcess::start({.program_fd = file.fd.get(),
                                    .argv = {std::string(name)},
                                    .fds = {{0, pair->theirs.get()}, {1, pair->theirs.get()}, {2, STDERR_FILENO}},
                                    .limits = limits});
  if (!child) return fail(child.error().text());
  // The helper's end is held by the helper alone, so that its end closes the socket for us.
  return HelperChild{std::move(*child), std::move(pair->ours)};
}

}  // namespace bt
