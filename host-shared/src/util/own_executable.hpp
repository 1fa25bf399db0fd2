#pragma once
// The program's own file: the target of relaunch and of the start-at-login entry, and the
// folder its loadable modules sit in.
#include <filesystem>

#include "util/result.hpp"

namespace bt {

// The running program's path; an installed update that replaced the file on disk still
// answers the path of the new file.
Result<std::filesystem::path> own_executable();

}  // namespace bt
