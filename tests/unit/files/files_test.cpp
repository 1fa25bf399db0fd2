// Reading, writing and opening local files for the pages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "file/local_files.hpp"

namespace {

using namespace bt::files;
namespace fs = std::filesystem;

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "bt-local-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(t.data()));
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(LocalFiles, ReadAnswersBytesOrTheSystemError) {
  std::ofstream(at("bytes.bin"), std::ios::binary) << std::string("\x00\x01\xFF", 3);
  std::ofstream(at("empty.bin"));
  EXPECT_EQ(read_file_bytes_json(at("bytes.bin")).value(), "[0,1,255]");
  EXPECT_EQ(read_file_bytes_json(at("empty.bin")).value(), "[]");
  EXPECT_EQ(read_file_bytes(at("bytes.bin")).value(), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(read_file_bytes(at("missing")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file_bytes_json(dir_).error(), "Is a directory (os error 21)");
}

TEST_F(LocalFiles, WriteCreatesTruncatesAndCreatesNoFolder) {
  const std::vector<std::uint8_t> data = {'h', 'i', 0};
  ASSERT_TRUE(write_file_bytes(at("new.bin"), data));
  EXPECT_EQ(slurp(at("new.bin")), std::string("hi\0", 3));
  ASSERT_TRUE(write_file_bytes(at("new.bin"), {}));
  EXPECT_EQ(slurp(at("new.bin")), "");
  EXPECT_EQ(write_file_bytes(at("no/such/folder.bin"), data).error(), "No such file or directory (os error 2)");
}

TEST_F(LocalFiles, ReplacingFileCommitsWholeOrLeavesTheOldFile) {
  std::ofstream(at("t.txt")) << "old";
  {
    ReplacingFile f;
    ASSERT_TRUE(f.open(at("t.txt")));
    ASSERT_TRUE(f.write("partial", 7));
  }  // dropped without commit
  EXPECT_EQ(slurp(at("t.txt")), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
  ReplacingFile f;
  ASSERT_TRUE(f.open(at("t.txt")));
  ASSERT_TRUE(f.write("new", 3));
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(slurp(at("t.txt")), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

TEST_F(LocalFiles, OpenPathStartsTheOpenerWithThePathAlone) {
  const std::string log = at("opener.log");
  const std::string opener = at("opener");
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log << "'\n";
  chmod(opener.c_str(), 0755);
  setenv("BRIMTALK_OPENER", opener.c_str(), 1);
  const std::string spaced = at("folder with spaces");
  fs::create_directory(spaced);
  ASSERT_TRUE(open_path(spaced));
  ASSERT_TRUE(open_path(at("does-not-exist.txt")));
  ASSERT_TRUE(open_path("-rf"));  // never read as an option of the opener
  // The opener is not waited for by the command; wait here for its three lines.
  std::string lines;
  for (int i = 0; i < 500 && std::count(lines.begin(), lines.end(), '\n') < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = slurp(log);
  }
  EXPECT_NE(lines.find("1|" + spaced + "\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("1|" + at("does-not-exist.txt") + "\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("1|./-rf\n"), std::string::npos) << lines;

  // What the calling thread blocks (the program blocks SIGTERM, SIGINT and SIGHUP before its
  // threads start) and what the program ignores is not the opened program's.
  const std::string masks = at("masks.log");
  // exec: the shell blocks every signal around its own forks, so its status is read from grep,
  // which has what the shell was given.
  std::ofstream(opener) << "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign)' /proc/self/status > '" << masks << "'\n";
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  ASSERT_TRUE(open_path(spaced));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::signal(SIGPIPE, old_pipe);
  for (int i = 0; i < 500 && slurp(masks).size() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(masks), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

  setenv("BRIMTALK_OPENER", at("no-such-opener").c_str(), 1);
  auto r = open_path(spaced);
  unsetenv("BRIMTALK_OPENER");
  ASSERT_FALSE(r);
  // The missing opener is named, not taken for the missing file.
  EXPECT_EQ(r.error(), "파일이나 링크를 열 프로그램(" + at("no-such-opener") +
                           ")이 없습니다. xdg-utils 패키지를 설치하세요: No such file or directory (os error 2)");
}

}  // namespace
