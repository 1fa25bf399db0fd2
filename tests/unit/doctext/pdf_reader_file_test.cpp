// Finding the PDF reader's program (brimtalk-pdf): which folders are searched, and the files
// that are refused (writable by others, owned by another user, built for another build, not a
// file) before anything of them runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doctext/pdf_helper.hpp"
#include "util/module_file.hpp"
#include "util/own_executable.hpp"

namespace {

namespace fs = std::filesystem;
// The reader is a program rather than a shared module, and it goes through the same folder and
// file checks under its own name.
constexpr const char* kReaderName = bt::doctext::pdf_helper::kProgramName;

// Opens the first candidate in the folders, in order. The ModuleFile that comes back has fd set
// when the file was taken, and error set when it was not.
bt::ModuleFile open_reader(const std::vector<fs::path>& folders) {
  return bt::open_module_file(folders, kReaderName, BT_PDF_BUILD_IDENTITY);
}

TEST(PdfReaderFile, FoldersFollowTheProgram) {
  // Here the reader is looked for in the same two folders as the PDF module.
  EXPECT_EQ(bt::module_folders("/opt/x/bin/brimtalk"), (std::vector<fs::path>{"/opt/x/bin", "/opt/x/lib/brimtalk"}));
  EXPECT_EQ(bt::module_folders("/work/build/brimtalk"), (std::vector<fs::path>{"/work/build", "/work/lib/brimtalk"}));
}

TEST(PdfReaderFile, OnlyAReaderOfThisBuildOwnedAndWritableByThisUserIsTaken) {
  // Only root can hand a file or folder to another user, so this decides whether the owner cases
  // below run.
  const bool root = ::geteuid() == 0;
  // Puts a copy of `module` with `mode` into `dir` under the reader's name.
  auto place = [](const fs::path& dir, const char* module, fs::perms mode) {
    fs::create_directories(dir);
    // The folder is kept at 0755 so that only the reader file's mode varies from case to case.
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(module, dir / kReaderName);
    fs::permissions(dir / kReaderName, mode);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& first, const fs::path& second)> setup;
    // Each expected error is searched for as a substring of m.error.
    std::string error_part;  // empty: the fake reader is taken; {dir} stands for the case's folder
  } cases[] = {
      {"own folder", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0755)); }, ""},
      {"installed library folder", [&](auto&, auto& b) { place(b, FAKE_MODULE, fs::perms(0644)); }, ""},
      {"writable by group", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0664)); },
       "is refused: it is writable by group or others"},
      {"writable by others", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0646)); },
       "is refused: it is writable by group or others"},
      {"a refused reader ends the search",
       [&](auto& a, auto& b) {
         // The refusal in the first folder ends the search. The acceptable reader in the second
         // folder is never taken.
         place(a, FAKE_MODULE, fs::perms(0666));
         place(b, FAKE_MODULE, fs::perms(0644));
       },
       "writable by group or others"},
      {"another build", [&](auto& a, auto&) { place(a, OTHER_BUILD_MODULE, fs::perms(0755)); },
       std::string("it belongs to another build of the program (0.0.1+other, this program is ") +
           BT_PDF_BUILD_IDENTITY + ")"},
      {"no build identity",
       [&](auto& a, auto&) {
         fs::create_directories(a);
         // Text in place of a built reader has no build identity to read.
         std::ofstream(a / kReaderName) << "not a module";
       },
       "it belongs to another build of the program (no build identity"},
      {"not a file", [&](auto& a, auto&) { fs::create_directories(a / kReaderName); },
       "is refused: it is not a regular file"},
      {"a FIFO, refused without waiting for a writer",
       [&](auto& a, auto&) {
         fs::create_directories(a);
         // Opening a FIFO for reading would wait for a writer; the expected message shows it is
         // refused as not a regular file instead.
         ASSERT_EQ(::mkfifo((a / kReaderName).c_str(), 0644), 0);
       },
       "is refused: it is not a regular file"},
      {"a link to a reader",
       [&](auto& a, auto& b) {
         place(b, FAKE_MODULE, fs::perms(0755));
         fs::create_directories(a);
         // A link to an acceptable reader is still refused by name in the first folder.
         fs::create_symlink(b / kReaderName, a / kReaderName);
       },
       "bin/brimtalk-pdf is refused: it is a symbolic link"},
      {"a linked folder",
       [&](auto& a, auto&) {
         const fs::path real = a.parent_path() / "real";
         place(real, FAKE_MODULE, fs::perms(0755));
         // The case's bin folder is itself a link to "real", and the error names bin as the link.
         fs::create_directory_symlink(real, a);
       },
       "{dir}/bin/brimtalk-pdf is refused: {dir}/bin is a symbolic link"},
      {"its folder writable by others",
       [&](auto& a, auto&) {
         place(a, FAKE_MODULE, fs::perms(0755));
         // The reader file passes; its folder, open to everyone, is what gets refused.
         fs::permissions(a, fs::perms(0777));
       },
       "{dir}/bin/brimtalk-pdf is refused: its folder {dir}/bin is writable by group or others"},
      {"a folder above writable by group",
       [&](auto& a, auto&) {
         place(a, FAKE_MODULE, fs::perms(0755));
         // The folder above bin is group-writable, which shows that folders above the reader's own
         // are checked too.
         fs::permissions(a.parent_path(), fs::perms(0775));
       },
       "{dir}/bin/brimtalk-pdf is refused: its folder {dir} is writable by group or others"},
      {"no reader", [&](auto&, auto&) {}, "brimtalk-pdf is in none of the program's module folders ("},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir =
        fs::temp_directory_path() / ("bt-pdf-reader-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    const fs::path first = dir / "bin", second = dir / "lib";
    c.setup(first, second);
    // The reader is only opened here, never run, so the result is judged by fd and error alone.
    auto m = open_reader({first, second});
    if (c.error_part.empty()) {
      EXPECT_TRUE(m.fd) << m.error;
    } else {
      EXPECT_FALSE(m.fd);
      std::string part = c.error_part;
      // Substitutes this case's folder for each "{dir}", which is 5 characters long.
      for (std::size_t at; (at = part.find("{dir}")) != std::string::npos;) part.replace(at, 5, dir.string());
      EXPECT_NE(m.error.find(part), std::string::npos) << m.error;
    }
    // Puts back the folder mode a case may have changed before everything is removed.
    fs::permissions(dir, fs::perms(0755));
    fs::remove_all(dir);
  }

  // The unprivileged cases have already run by the time this skip is taken.
  if (!root) GTEST_SKIP() << "a reader or folder of another owner needs root to be made";
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder of another owner" : "reader of another owner");
    const fs::path dir = fs::temp_directory_path() / ("bt-pdf-reader-" + std::to_string(::getpid()) + "-owner");
    place(dir, FAKE_MODULE, fs::perms(0755));
    const fs::path owned = folder ? dir : dir / kReaderName;
    // Gives the folder or the reader to uid 65534, the owner the expected error names.
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    auto m = open_reader({dir});
    EXPECT_FALSE(m.fd);
    const std::string expected =
        folder ? "is refused: its folder " + dir.string() + " is owned by another user (uid 65534)"
               : "is refused: it is owned by another user (uid 65534)";
    EXPECT_NE(m.error.find(expected), std::string::npos) << m.error;
    fs::remove_all(dir);
  }
}

}  // namespace
