// A writer process is killed with SIGKILL in the middle of its 500-row batches, again and
// again on the same file: the file must always open, pass the integrity check, and hold
// each batch wholly or not at all (and every batch reported done).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "database/search_index.hpp"
#include "test_support.hpp"

extern char** environ;

namespace bt::db::testing {
namespace {

struct Writer {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Writer start_writer(const std::filesystem::path& dir, long first, long count) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string first_s = std::to_string(first), count_s = std::to_string(count);
  std::string dir_s = dir.string();
  char* argv[] = {const_cast<char*>(BT_CRASH_WRITER), dir_s.data(), first_s.data(), count_s.data(), nullptr};
  Writer w;
  if (posix_spawn(&w.pid, BT_CRASH_WRITER, &actions, nullptr, argv, environ) != 0) w.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  w.out = ::fdopen(fds[0], "r");
  return w;
}

TEST(Crash, KilledWritersLeaveWholeBatches) {
  TempDir dir;
  std::mt19937 rng(7);
  long next_batch = 0;
  std::set<long> reported_done;
  int killed_mid_batch = 0, interrupted_writes = 0;
  for (int round = 0; round < 100; ++round) {
    Writer w = start_writer(dir.path(), next_batch, 3);
    ASSERT_GT(w.pid, 0);
    ASSERT_NE(w.out, nullptr);
    // Kill after the k-th batch has started, a random moment into its work.
    int kill_at = std::uniform_int_distribution<int>(0, 1)(rng);
    int delay_us = std::uniform_int_distribution<int>(0, 4000)(rng);
    int started = 0;
    bool killed = false;
    char line[64];
    while (std::fgets(line, sizeof line, w.out) != nullptr) {
      long batch = 0;
      if (std::sscanf(line, "D %ld", &batch) == 1) reported_done.insert(batch);
      if (std::sscanf(line, "B %ld", &batch) == 1) {
        next_batch = std::max(next_batch, batch + 1);
        if (started++ == kill_at) {
          std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
          ::kill(w.pid, SIGKILL);
          killed = true;
          break;
        }
      }
    }
    std::fclose(w.out);
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    if (!killed || !WIFSIGNALED(status)) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed in round " << round;
    } else {
      ++killed_mid_batch;
    }

    // A journal left behind means the kill interrupted a write transaction.
    std::error_code ec;
    auto journal = std::filesystem::file_size(dir.path() / "brimtalk.db-journal", ec);
    if (!ec && journal > 0) ++interrupted_writes;

    RawDb raw(dir.path() / "brimtalk.db");
    ASSERT_EQ(raw.value("PRAGMA integrity_check"), "ok") << "round " << round;
    if (raw.value("SELECT count(*) FROM sqlite_master WHERE name = 'sync_messages'") == 0)
      continue;  // killed while creating the file
    for (const auto& row : raw.rows("SELECT ch_idx, count(*) AS n FROM sync_messages GROUP BY ch_idx")) {
      ASSERT_EQ(row["n"], 500) << "batch " << row["ch_idx"] << " half written (round " << round << ")";
    }
    for (long batch : reported_done) {
      ASSERT_EQ(raw.value("SELECT count(*) FROM sync_messages WHERE ch_idx = " + std::to_string(batch)), 500)
          << "batch " << batch << " was reported done";
    }
  }
  EXPECT_GT(killed_mid_batch, 50);
  EXPECT_GT(interrupted_writes, 20) << "the kills should land inside the batches' transactions";

  // The file opens for the application, and its search index agrees with its messages.
  DbState state(dir.path());
  state.set_background_indexing(false);
  ok(sync_state_get(state, "owner"));
  ok(state.run_search_indexing());
  RawDb raw(dir.path() / "brimtalk.db");
  raw.exec("INSERT INTO sync_search_fts (sync_search_fts) VALUES ('integrity-check')");
  auto total = raw.value("SELECT count(*) FROM sync_messages").get<std::int64_t>();
  EXPECT_EQ(raw.value("SELECT count(*) FROM sync_search_fts"), total);
  auto found = ok(sync_search_messages(state, "row 499", 1000, 0));
  EXPECT_EQ(static_cast<std::int64_t>(found.size()), total / 500);
}

}  // namespace
}  // namespace bt::db::testing
