// Writer process of the crash test: upserts numbered 500-row batches into the cache in the
// given folder, announcing each batch on standard output before ("B n") and after ("D n").
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/commands.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR FIRST_BATCH COUNT\n", argv[0]);
    return 2;
  }
  bt::db::DbState state{std::filesystem::path(argv[1])};
  long first = std::atol(argv[2]);
  long count = std::atol(argv[3]);
  for (long batch = first; batch < first + count; ++batch) {
    std::vector<bt::json> rows;
    rows.reserve(500);
    for (long i = 0; i < 500; ++i) {
      long idx = batch * 500 + i + 1;
      rows.push_back({{"msg_idx", idx},
                      {"ch_idx", batch},
                      {"sender", idx % 7},
                      {"msg", "batch " + std::to_string(batch) + " row " + std::to_string(i)},
                      {"rev", idx}});
    }
    std::printf("B %ld\n", batch);
    std::fflush(stdout);
    auto r = bt::db::sync_upsert_messages(state, rows);
    if (!r) {
      std::fprintf(stderr, "batch %ld: %s\n", batch, r.error().c_str());
      return 1;
    }
    std::printf("D %ld\n", batch);
    std::fflush(stdout);
  }
  return 0;
}
