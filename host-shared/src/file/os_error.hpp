#pragma once
// The text a failed file-system or process operation answers: the system's description,
// then " (os error N)", e.g. "No such file or directory (os error 2)".
#include <string>

namespace bt::files {

std::string os_error_text(int error_number);

}  // namespace bt::files
