#pragma once
// HTML that once held or ended the program, for the mail suites and benchmarks.
#include <string>

namespace bt::mailtest {

// gumbo 0.10.1 aborts on it (an assertion of its tree builder).
inline const std::string kAbortsTheParser = "<table><caption><math><select><mi><table><table>";

// `<p` and `n` distinct four-letter attribute names, then `>x</p>`: the tokenizer checks each
// name against all before it.
inline std::string many_attributes(int n) {
  std::string h = "<p";
  for (int i = 0; i < n; ++i) {
    h += ' ';
    for (int k = 0, v = i; k < 4; ++k, v /= 26) h += static_cast<char>('a' + v % 26);
  }
  return h + ">x</p>";
}

}  // namespace bt::mailtest
