// The shares of the kinds of unlabelled text that the mail code reads right, one line a row:
//   charset_kinds_tool [count] [seed]
// prints "kind length field right total"; how the bounds of mail_charset_kinds_test were
// measured on earlier trees.
#include <cstdio>
#include <cstdlib>

#include "charset_kinds.hpp"

int main(int argc, char** argv) {
  using namespace bt::mailtest;
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 67;
  for (const Row& row : kind_rows(count, seed))
    std::printf("%s %s %s %zu %zu\n", row.kind.c_str(), length_name(row.length), field_name(row.field),
                read_right(row, mail_reading), row.samples.size());
  return 0;
}
