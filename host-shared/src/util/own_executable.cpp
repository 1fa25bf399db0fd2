#include "util/own_executable.hpp"

#include <string>
#include <string_view>

namespace bt {

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the program's own file cannot be found: " + ec.message());
  // A program replaced on disk (an installed update) reads "<path> (deleted)": the new file
  // at that path is the one to start.
  std::string s = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) exe = s.substr(0, s.size() - kDeleted.size());
  return exe;
}

std::vector<std::filesystem::path> module_folders(const std::filesystem::path& program) {
  const std::filesystem::path dir = program.parent_path();
  return {dir, (dir / BT_MODULE_DIR_FROM_PROGRAM).lexically_normal()};
}

}  // namespace bt
