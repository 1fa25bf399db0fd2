// Prints the Exec value of a desktop entry that runs <program> (the install step writes the
// menu entry with it, as the start-at-login entry is written). Ends with 1 and the reason
// when the path has no such value.
//   desktop-exec <program>
#include <cstdio>

#include "util/desktop_exec.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop-exec <program>\n");
    return 2;
  }
  auto exec = bt::desktop_exec({argv[1]});
  if (!exec) {
    std::fprintf(stderr, "%s\n", exec.error().c_str());
    return 1;
  }
  std::printf("%s", exec->c_str());
  return 0;
}
