#pragma once
// The program's own file: the target of relaunch and of the start-at-login entry, and the
// folder its loadable modules sit in.
#include <filesystem>
#include <vector>

#include "util/result.hpp"

namespace bt {

// The running program's path; an installed update that replaced the file on disk still
// answers the path of the new file.
Result<std::filesystem::path> own_executable();

// The folders a program at `program` loads its modules from, in order: its own folder (a
// build tree's program, or a copy with its module beside it), then the library folder of an
// installed program (<prefix>/lib/brimtalk for <prefix>/bin/brimtalk). Both follow from the
// program's location at run time; no folder is compiled in.
std::vector<std::filesystem::path> module_folders(const std::filesystem::path& program);

}  // namespace bt
