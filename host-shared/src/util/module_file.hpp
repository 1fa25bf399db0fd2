#pragma once
// A file of the program's own (a loadable module, a helper program) found in its module
// folders (util/own_executable.hpp) and opened so that nobody else can have put it there: a
// regular file owned by this user or root and writable by nobody else, and so is every folder
// from the root down to it; folders and file are opened one step at a time without following
// a link and the checks are made on the opened descriptors, so the caller uses that same file
// (by its descriptor) and nothing can be swapped between the check and the use. A file built
// for another build of the program is refused by the build identity in its ELF notes
// (util/build_note.hpp), before any of its code runs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/child_process.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace bt {

struct ModuleFile {
  UniqueFd fd;                 // open for reading, close-on-exec; empty when refused or absent
  std::filesystem::path path;  // where it was found
  std::string error;           // why there is no `fd`
};

// Opens `name` from the first of `folders` that holds one; a file found there and refused is
// the answer (the later folders are not tried). `identity` is the build identity it must carry.
ModuleFile open_module_file(const std::vector<std::filesystem::path>& folders, std::string_view name,
                            std::string_view identity);

// A helper program of the program's own (`name`, built as `identity`) found in the running
// program's module folders and started on one end of a new socket, its descriptors 0 and 1;
// its standard error is the program's. The address-space limit is left out under the address
// sanitizer, which reserves far more address space than it uses.
struct HelperChild {
  ChildProcess process;
  UniqueFd socket;  // the program's end, non-blocking
};
Result<HelperChild> start_helper_program(std::string_view name, std::string_view identity, ChildLimits limits);

}  // namespace bt
