// The child-process home against real programs: what a child gets (descriptors, signals,
// limits), what start() answers for a program that cannot run, time-outs, kills and reaping
// that leave no process behind, a group that ends with the thread that started it, and the
// talk on a socket pair and on pipes.
#include "util/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace bt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened; ended() relies on this for a process whose
// /proc entry is gone.
std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Returns the value after "Key:" with its leading spaces and tabs skipped, or an empty string when
// the key is absent.
std::string status_line(pid_t pid, const std::string& key) {
  std::istringstream s(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(s, line);)
    if (line.starts_with(key + ":")) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return {};
}

// Children of this process that are still there (a zombie included).
std::set<pid_t> children() {
  // Reads the children file of every thread, because each one lists only the children that thread
  // started, and tests here start processes from other threads.
  std::set<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(task.path() / "children");
    for (pid_t pid; f >> pid;) out.insert(pid);
  }
  return out;
}

// Gone, or a zombie nobody reaped yet (in a container the first process may be slow to).
bool ended(pid_t pid) {
  // The state letter follows ") " after the command name. rfind is used because the name itself
  // may contain ')'. For "123 (sleep) Z ..." the character two past the last ')' is 'Z'.
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// On failure the test is marked failed but keeps going with an empty ChildProcess instead of
// stopping.
ChildProcess must_start(const ChildSpec& spec) {
  auto c = ChildProcess::start(spec);
  if (!c) ADD_FAILURE() << c.error().text();
  return c ? std::move(*c) : ChildProcess();
}

TEST(ChildProcess, GetsItsDescriptorsDefaultSignalsAndLimits) {
  // What the calling thread blocks and the program ignores is not the child's.
  sigset_t term, old;
  // SIGTERM is blocked and SIGPIPE ignored only while start runs, then restored, so the child's
  // empty SigBlk and SigIgn show that start reset both.
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto out = make_pipe();
  ASSERT_TRUE(out);
  const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const UniqueFd stray(::open("/dev/null", O_RDONLY));  // not close-on-exec: still not the child's
  // {5, -1} asks for descriptor 5 to be absent. Stderr is not mapped, so the child must end up
  // with exactly descriptors 0 and 1.
  ChildSpec spec{.program = "sleep", .argv = {"sleep", "30"}, .fds = {{0, null.get()}, {1, out->write.get()}, {5, -1}}};
  // 1 << 30 is 1073741824, the value checked in /proc/<pid>/limits below.
  spec.limits = {.cpu_seconds = 7, .address_space_bytes = rlim_t{1} << 30};
  ChildProcess child = must_start(spec);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::signal(SIGPIPE, old_pipe);
  ASSERT_FALSE(child.reaped());

  const fs::path proc = "/proc/" + std::to_string(child.pid());
  std::set<std::string> fds;
  for (const auto& e : fs::directory_iterator(proc / "fd")) fds.insert(e.path().filename());
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(fs::read_symlink(proc / "fd/0"), "/dev/null");
  EXPECT_EQ(status_line(child.pid(), "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_line(child.pid(), "SigIgn"), "0000000000000000");
  const std::string limits = slurp(proc / "limits");
  EXPECT_NE(limits.find("Max cpu time              7 "), std::string::npos) << limits;
  EXPECT_NE(limits.find("Max address space         1073741824           1073741824"), std::string::npos) << limits;
  // The core size is 0 even though the spec does not ask for it.
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;

  // A time-out leaves it running; kill() ends and reaps it.
  EXPECT_EQ(child.wait_until(ChildClock::now() + 50ms), std::nullopt);
  const pid_t pid = child.pid();
  child.kill();
  EXPECT_TRUE(child.reaped());
  // Being gone from children() shows that kill reaped the process rather than leaving a zombie.
  EXPECT_FALSE(children().contains(pid));
}

TEST(ChildProcess, AProgramThatCannotRunIsStartsErrorAndLeavesNoProcess) {
  const fs::path dir = fs::temp_directory_path() / ("bt-child-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "not-runnable") << "#!/bin/sh\n";
  // The file is executable but cannot be loaded, so the failure comes from the exec step as
  // ENOEXEC.
  std::ofstream(dir / "bad-format") << "\x7f"
                                       "ELF garbage";
  ::chmod((dir / "bad-format").c_str(), 0755);
  // Comparing children() before and after shows that a failed start leaves neither a running
  // process nor a zombie.
  const std::set<pid_t> before = children();
  struct Case {
    std::string program;
    int error;
    std::string step;
  } cases[] = {
      {"no-such-program-anywhere", ENOENT, "not found"},
      {(dir / "not-runnable").string(), ENOENT, "not found"},  // not executable: PATH rules
      {(dir / "bad-format").string(), ENOEXEC, "exec"},
  };
  for (const auto& c : cases) {
    auto r = ChildProcess::start({.program = c.program});
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().error, c.error) << c.program;
    EXPECT_EQ(r.error().step, c.step) << c.program;
  }
  EXPECT_EQ(children(), before);
  fs::remove_all(dir);
}

TEST(ChildProcess, RunByDescriptorAndItsExitStatus) {
  // The shell is run through an open descriptor instead of by name; argv[0] still names it.
  const UniqueFd sh(::open("/bin/sh", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(sh);
  struct Case {
    std::string script;
    ChildLimits limits;
    int status;
  } cases[] = {
      {"exit 3", {}, 3},
      {"kill -KILL $$", {}, 128 + SIGKILL},
      {"while :; do :; done", {.cpu_seconds = 1}, 128 + SIGXCPU},  // the processor limit ends it
  };
  for (const auto& c : cases) {
    ChildProcess child = must_start({.program_fd = sh.get(), .argv = {"sh", "-c", c.script}, .limits = c.limits});
    EXPECT_EQ(child.wait_until(ChildClock::now() + 20s), c.status) << c.script;
    EXPECT_TRUE(child.reaped());
  }
}

TEST(ChildProcess, DroppedOrHandedToTheReaperLeavesNoZombie) {
  pid_t dropped = -1, handed = -1;
  {
    ChildProcess c = must_start({.program = "sleep", .argv = {"sleep", "30"}});
    dropped = c.pid();
  }
  // Dropping the object ended and reaped the 30-second sleep straight away.
  EXPECT_FALSE(children().contains(dropped));
  {
    ChildProcess c = must_start({.program = "true"});
    handed = c.pid();
    std::move(c).reap_in_background();
  }
  // Polls for up to 500 × 10 ms, which is 5 s, for the background reaper to collect the process.
  for (int i = 0; i < 500 && children().contains(handed); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(children().contains(handed));
}

// The guard ends the group, grandchildren included, when the thread that started it ends; kill()
// ends the group too.
TEST(ChildProcess, AGroupThatEndsWithItsCaller) {
  for (const bool by_kill : {false, true}) {
    auto out = make_pipe();
    ASSERT_TRUE(out);
    ChildProcess child;
    std::promise<void> started, may_end;
    // The child is started from a thread that stays alive until may_end is set, so the test
    // decides when the starting thread ends.
    std::thread([&] {
      child = must_start({.program = "sh",
                          .argv = {"sh", "-c", "sleep 60 & echo $!; wait"},
                          .fds = {{1, out->write.get()}},
                          .ends_with_caller = true});
      started.set_value();
      may_end.get_future().wait();
    }).detach();
    started.get_future().wait();
    // Our copy of the write end is closed so that the read below sees end-of-file if the shell
    // dies early.
    out->write.reset();
    std::string line;
    // The shell prints the pid of its background sleep, which is a grandchild of this process.
    for (char ch; ::read(out->read.get(), &ch, 1) == 1 && ch != '\n';) line += ch;
    const pid_t grandchild = std::stoi(line);
    if (!by_kill) may_end.set_value();
    if (by_kill) child.kill();
    else EXPECT_EQ(child.wait_until(ChildClock::now() + 10s), 128 + SIGKILL);
    EXPECT_TRUE(child.reaped());
    bool gone = false;
    // The grandchild is not our child and may linger as a zombie, so ended() is polled instead of
    // children().
    for (int i = 0; i < 500 && !(gone = ended(grandchild)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone) << (by_kill ? "kill" : "caller ended");
    // In the kill case the thread is released only now, so the group was ended by kill() and not
    // by the thread ending.
    if (by_kill) may_end.set_value();
  }
}

TEST(ChildProcess, TalksOnASocketPairAndReadsPipesToTheirEnd) {
  auto pair = socket_pair();
  ASSERT_TRUE(pair);
  // cat reads and writes the same socket, so whatever we send comes back.
  ChildProcess cat = must_start({.program = "cat", .fds = {{0, pair->theirs.get()}, {1, pair->theirs.get()}, {2, 2}}});
  // Our copy of cat's end is dropped so that closing ours gives cat end-of-file.
  pair->theirs.reset();
  const int fd = pair->ours.get();
  char got[5];
  EXPECT_FALSE(readable_now(fd));
  EXPECT_FALSE(recv_exact(fd, got, ChildClock::now() + 30ms));  // nothing said: the deadline ends it
  ASSERT_TRUE(send_all(fd, "hello", ChildClock::now() + 5s));
  ASSERT_TRUE(recv_exact(fd, got, ChildClock::now() + 5s));
  EXPECT_EQ(std::string_view(got, 5), "hello");
  pair->ours.reset();  // cat sees its input end
  EXPECT_EQ(cat.wait_until(ChildClock::now() + 5s), 0);

  struct Case {
    std::string script;
    std::size_t max_bytes;
    ReadOutcome outcome;
    std::string out, err;
  } cases[] = {
      {"echo out; echo err >&2", 100, ReadOutcome::Ended, "out\n", "err\n"},
      {"yes", 1 << 20, ReadOutcome::TooMuch, "", ""},
      {"echo early; sleep 30", 100, ReadOutcome::TimedOut, "early\n", ""},
  };
  for (auto& c : cases) {
    auto out = make_pipe(), err = make_pipe();
    ASSERT_TRUE(out && err);
    ChildProcess sh = must_start(
        {.program = "sh", .argv = {"sh", "-c", c.script}, .fds = {{1, out->write.get()}, {2, err->write.get()}}});
    out->write.reset();
    err->write.reset();
    UniqueFd streams[2] = {std::move(out->read), std::move(err->read)};
    std::string into[2];
    // All three scripts share a 300 ms deadline. yes passes 1 MiB and gives TooMuch. The sleeping
    // script times out after its first line has been collected.
    EXPECT_EQ(read_until_ended(streams, into, c.max_bytes, ChildClock::now() + 300ms), c.outcome) << c.script;
    // After TooMuch the partial contents are not checked.
    if (c.outcome != ReadOutcome::TooMuch) {
      EXPECT_EQ(into[0], c.out) << c.script;
      EXPECT_EQ(into[1], c.err) << c.script;
    }
  }
}

}  // namespace
}  // namespace bt
