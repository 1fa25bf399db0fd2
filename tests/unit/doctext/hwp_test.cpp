// Legacy HWP through a fake `hwp5txt` on PATH: the calling contract, the exit-code rule,
// output decoding, the time limit and the temporary copy that never keeps a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"

namespace {

using namespace bt::doctext;
using bt::test::TempDir;

class Hwp : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), 1);
    options_.temp_dir = tmp_.path();
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // Installs the fake converter with this shell body.
  void converter(const std::string& body) {
    const std::string path = bin_.path() + "/hwp5txt";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  std::string log_path() const { return bin_.path() + "/calls.log"; }
  std::string log() const {
    std::ifstream f(log_path());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  TempDir bin_, tmp_;
  HwpOptions options_;
  std::string old_path_;
};

TEST_F(Hwp, CallingContract) {
  // One argument, a path to the copy: it holds the bytes, is private to the user and lives in
  // the temporary folder without a name there; stdin is the null device.
  converter(
      "{ echo \"$#\"; echo \"$1\"; stat -L -c %a \"$1\"; readlink /proc/self/fd/0; readlink \"/proc/$$/fd/${1#/dev/fd/}\"; "
      "ls -A '" +
      tmp_.path() + "'; } >> '" + log_path() + "'\ncat \"$1\"; printf ' 한글\\tend\\r\\n\\n\\n\\n'");
  const bt::test::Bytes doc = bt::test::to_bytes("HWP Document File");
  auto r = hwp_text(doc, options_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "HWP Document File 한글 end\n\n");

  std::istringstream lines(log());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 5u) << log();  // the folder lists nothing
  EXPECT_EQ(got[0], "1");
  EXPECT_TRUE(got[1].starts_with("/dev/fd/")) << got[1];
  EXPECT_EQ(got[2], "600");
  EXPECT_EQ(got[3], "/dev/null");
  EXPECT_TRUE(got[4].starts_with(tmp_.path() + "/") && got[4].ends_with(" (deleted)")) << got[4];
  EXPECT_TRUE(tmp_.list().empty());
}

TEST_F(Hwp, FailuresAndTheirTexts) {
  struct Case {
    std::string body, error;
  };
  const Case cases[] = {
      {"echo 'Traceback: boom' >&2; echo partial; exit 1",
       "hwp5txt 실행 실패: Traceback: boom\n\n(구버전 .hwp 는 별도 변환기 설치가 필요합니다. pip install pyhwp)"},
      {"printf '\\n\\n\\n'", "hwp 파일에서 텍스트를 찾지 못함"},
      {"true", "hwp 파일에서 텍스트를 찾지 못함"},
  };
  for (const auto& c : cases) {
    converter(c.body);
    auto r = hwp_text(bt::test::to_bytes("x"), options_);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(tmp_.list().empty());
  }
}

TEST_F(Hwp, OutputThatIsNotUtf8IsRepaired) {
  converter("printf 'ok \\260\\241 done'");  // EUC-KR bytes of 가
  auto r = hwp_text(bt::test::to_bytes("x"), options_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "ok \xEF\xBF\xBD\xEF\xBF\xBD done");
}

// A document saved with a password says so in its FileHeader: the converter is not asked.
// One without (or a file that is no HWP at all) goes to the converter as before.
TEST_F(Hwp, ADocumentSavedWithAPasswordSaysSo) {
  converter("echo called >> '" + log_path() + "'; echo 본문");
  auto header = [](std::uint8_t properties) {
    std::string h = "HWP Document File";
    h.resize(32, '\0');
    h += std::string("\x00\x01\x00\x05", 4);  // version 5.0.1.0
    h += static_cast<char>(properties);
    h.resize(256, '\0');
    return h;
  };
  auto locked = hwp_text(bt::test::make_compound_file({{"FileHeader", header(0x03)}}), options_);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "hwp5txt 실행 실패: 암호로 보호된 문서입니다");
  EXPECT_EQ(log(), "");
  auto open = hwp_text(bt::test::make_compound_file({{"FileHeader", header(0x01)}}), options_);
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->text, "본문\n");
  EXPECT_EQ(log(), "called\n");
}

TEST_F(Hwp, ConverterMissingOrTooSlow) {
  options_.program = "hwp5txt-not-installed";
  auto missing = hwp_text(bt::test::to_bytes("x"), options_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "구버전 .hwp 읽기에는 hwp5txt(pyhwp) 가 필요합니다.\n설치: pip install pyhwp\n또는 문서를 .hwpx / .pdf 로 "
            "다시 저장해주세요.");
  EXPECT_TRUE(tmp_.list().empty());

  // A converter that hangs, with a child holding its pipes open, is killed with its group.
  options_.program = "hwp5txt";
  options_.timeout = std::chrono::milliseconds(300);
  converter("sleep 30 & echo $! > '" + log_path() + "'; sleep 30");
  auto slow = hwp_text(bt::test::to_bytes("x"), options_);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "hwp5txt 실행 시간 초과: 0초 안에 끝나지 않아 중단했습니다");
  EXPECT_TRUE(tmp_.list().empty());
  const std::string child = log().substr(0, log().find('\n'));
  ASSERT_FALSE(child.empty());
  // The child was in the converter's process group, so it is gone (or a zombie of init).
  // SIGKILL is delivered at once but a busy machine may take a moment to reap it.
  std::string state;
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + child + "/stat");
    std::string pid, comm;
    state.clear();
    if (!(stat >> pid >> comm >> state) || state == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!state.empty()) EXPECT_EQ(state, "Z");
}

// Ended, or a zombie waiting for init; waits up to `seconds` for that.
bool process_gone(const std::string& pid, int seconds = 5) {
  for (int i = 0; i < seconds * 100; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string id, comm, state;
    if (!(stat >> id >> comm >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(Hwp, AKilledProgramTakesTheConverterAlongAndLeavesNoCopy) {
  // The converter and a child of its own record their process ids, then wait.
  converter("echo $$ >> '" + log_path() + "'; sleep 30 & echo $! >> '" + log_path() + "'; wait");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)hwp_text(bt::test::to_bytes("HWP Document File"), options_);
    ::_exit(0);
  }
  std::vector<std::string> pids;
  for (int i = 0; i < 500 && pids.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream lines(log());
    pids.clear();
    for (std::string line; std::getline(lines, line);) pids.push_back(line);
  }
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ASSERT_EQ(pids.size(), 2u) << log();
  for (const auto& pid : pids) EXPECT_TRUE(process_gone(pid)) << "process " << pid << " outlived the program";
  EXPECT_TRUE(tmp_.list().empty());
}

TEST_F(Hwp, StartUpRemovesCopiesLeftBehindButNotLockedOnesOrOtherFiles) {
  converter("sleep 1; cat \"$1\"");
  const std::string left = "brimtalk_hwp_00000000-0000-4000-8000-000000000000.hwp";
  const std::string locked = "brimtalk_hwp_11111111-1111-4111-8111-111111111111.hwp";
  for (const auto& name : {left, locked, std::string("notes.hwp")}) std::ofstream(tmp_.path() + "/" + name) << "old";
  const int lock = ::open((tmp_.path() + "/" + locked).c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto running = std::async(std::launch::async, [&] { return hwp_text(bt::test::to_bytes("본문"), options_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  remove_stale_hwp_copies(tmp_.path());
  auto kept = tmp_.list();
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{locked, "notes.hwp"}));
  ::close(lock);
  auto r = running.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "본문");
}

TEST_F(Hwp, CommandUsesTheSystemTemporaryFolder) {
  const char* old_tmp = getenv("TMPDIR");
  const std::string saved = old_tmp ? old_tmp : "";
  setenv("TMPDIR", tmp_.path().c_str(), 1);
  converter("readlink \"/proc/$$/fd/${1#/dev/fd/}\" > '" + log_path() + "'; echo 본문");
  auto r = hwp_extract_text(bt::test::base64(bt::test::to_bytes("any bytes")));
  if (old_tmp) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"text":"본문\n","truncated":false,"byteLen":7})");
  EXPECT_TRUE(log().starts_with(tmp_.path() + "/")) << log();
  EXPECT_TRUE(tmp_.list().empty());
}

}  // namespace
