// Loading brimtalk-pdf.so: which folders are searched, and the module files that are refused
// (writable by others, owned by another user, built for another build, not a file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doctext/pdf_loader.hpp"
#include "util/own_executable.hpp"

namespace {

namespace fs = std::filesystem;
using bt::doctext::load_pdf_module;

// Passes a null document of size 0 to the module's read_pages, with a callback that appends each
// text piece to the string given as its context. The fake module is expected to hand back "fake
// module ran" this way.
std::string read_with(const bt::doctext::PdfModule& m) {
  std::string out;
  m.read_pages(
      nullptr, 0,
      [](void* ctx, int, const char* t, std::size_t n) {
        static_cast<std::string*>(ctx)->append(t, n);
        return 0;
      },
      &out);
  return out;
}

TEST(PdfLoader, ModuleFoldersFollowTheProgram) {
  // The folders are the program's own folder, then lib/brimtalk beside that folder:
  // "/opt/x/bin/brimtalk" gives "/opt/x/bin" and "/opt/x/lib/brimtalk". A folder not named bin,
  // such as a build folder, is treated the same way.
  EXPECT_EQ(bt::module_folders("/opt/x/bin/brimtalk"), (std::vector<fs::path>{"/opt/x/bin", "/opt/x/lib/brimtalk"}));
  EXPECT_EQ(bt::module_folders("/work/build/brimtalk"), (std::vector<fs::path>{"/work/build", "/work/lib/brimtalk"}));
}

TEST(PdfLoader, OnlyAModuleOfThisBuildOwnedAndWritableByThisUserIsLoaded) {
  // Giving a file or folder to another user needs root, so the owner cases below run only when
  // this is true.
  const bool root = ::geteuid() == 0;
  // Puts a copy of `module` with `mode` into `dir` under the module's name.
  auto place = [](const fs::path& dir, const char* module, fs::perms mode) {
    fs::create_directories(dir);
    // The folder is set to 0755 so that it passes the folder checks, and only the file's mode
    // differs from case to case.
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(module, dir / bt::doctext::kPdfModuleName);
    fs::permissions(dir / bt::doctext::kPdfModuleName, mode);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& first, const fs::path& second)> setup;
    // The expected error is matched as a substring of m.error, not as the whole message.
    std::string error_part;  // empty: the fake module is loaded; {dir} stands for the case's folder
  } cases[] = {
      {"own folder", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0755)); }, ""},
      {"installed library folder", [&](auto&, auto& b) { place(b, FAKE_MODULE, fs::perms(0644)); }, ""},
      {"writable by group", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0664)); },
       "is refused: it is writable by group or others"},
      {"writable by others", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0646)); },
       "is refused: it is writable by group or others"},
      {"a refused module ends the search",
       [&](auto& a, auto& b) {
         // The first folder's module is refused, and the search stops there with that error, even
         // though the second folder holds an acceptable module.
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
         // A plain text file under the module's name has no build identity to read, so it is
         // refused as another build.
         std::ofstream(a / bt::doctext::kPdfModuleName) << "not a module";
       },
       "it belongs to another build of the program (no build identity"},
      {"not a file", [&](auto& a, auto&) { fs::create_directories(a / bt::doctext::kPdfModuleName); },
       "is refused: it is not a regular file"},
      {"a FIFO, refused without waiting for a writer",
       [&](auto& a, auto&) {
         fs::create_directories(a);
         // Opening a FIFO for reading would block until a writer came. The expected error shows it
         // is refused by its type without being opened that way.
         ASSERT_EQ(::mkfifo((a / bt::doctext::kPdfModuleName).c_str(), 0644), 0);
       },
       "is refused: it is not a regular file"},
      {"a link to a module",
       [&](auto& a, auto& b) {
         place(b, FAKE_MODULE, fs::perms(0755));
         fs::create_directories(a);
         // The link's target in the second folder would pass on its own, but the link in the first
         // folder is refused, so the search never reaches that target.
         fs::create_symlink(b / bt::doctext::kPdfModuleName, a / bt::doctext::kPdfModuleName);
       },
       "bin/brimtalk-pdf.so is refused: it is a symbolic link"},
      {"a linked folder",
       [&](auto& a, auto&) {
         const fs::path real = a.parent_path() / "real";
         place(real, FAKE_MODULE, fs::perms(0755));
         // The first folder itself becomes a link to its sibling "real", and the error names
         // {dir}/bin as the link.
         fs::create_directory_symlink(real, a);
       },
       "{dir}/bin/brimtalk-pdf.so is refused: {dir}/bin is a symbolic link"},
      {"its folder writable by others",
       [&](auto& a, auto&) {
         place(a, FAKE_MODULE, fs::perms(0755));
         // The module's own mode passes; only its folder is opened to everyone.
         fs::permissions(a, fs::perms(0777));
       },
       "{dir}/bin/brimtalk-pdf.so is refused: its folder {dir}/bin is writable by group or others"},
      {"a folder above writable by group",
       [&](auto& a, auto&) {
         place(a, FAKE_MODULE, fs::perms(0755));
         // The writable folder is the parent of the module's folder, so the folder checks reach at
         // least one level above it.
         fs::permissions(a.parent_path(), fs::perms(0775));
       },
       "{dir}/bin/brimtalk-pdf.so is refused: its folder {dir} is writable by group or others"},
      {"no module", [&](auto&, auto&) {}, "brimtalk-pdf.so is in none of the program's module folders ("},
  };
  // n gives each case a fresh folder, and the process id keeps concurrent runs of this test apart.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir =
        fs::temp_directory_path() / ("bt-pdf-loader-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    const fs::path first = dir / "bin", second = dir / "lib";
    c.setup(first, second);
    ::unsetenv("BT_FAKE_PDF_MODULE_RAN");
    // OTHER_BUILD_MODULE carries a different identity from this one, which is why the "another
    // build" case is refused.
    auto m = load_pdf_module({first, second}, BT_PDF_BUILD_IDENTITY);
    if (c.error_part.empty()) {
      ASSERT_TRUE(m.read_pages) << m.error;
      EXPECT_EQ(read_with(m), "fake module ran");
    } else {
      EXPECT_FALSE(m.read_pages);
      std::string part = c.error_part;
      // Replaces every "{dir}" (5 characters) with this case's folder.
      for (std::size_t at; (at = part.find("{dir}")) != std::string::npos;) part.replace(at, 5, dir.string());
      EXPECT_NE(m.error.find(part), std::string::npos) << m.error;
      // Not one constructor of a refused module ran.
      EXPECT_EQ(::getenv("BT_FAKE_PDF_MODULE_RAN"), nullptr);
    }
    // Puts back the mode a case may have changed before the folder is removed.
    fs::permissions(dir, fs::perms(0755));
    fs::remove_all(dir);
  }

  // The skip comes after the unprivileged cases, so those are still checked without root.
  if (!root) GTEST_SKIP() << "a module or folder of another owner needs root to be made";
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder of another owner" : "module of another owner");
    const fs::path dir = fs::temp_directory_path() / ("bt-pdf-loader-" + std::to_string(::getpid()) + "-owner");
    place(dir, FAKE_MODULE, fs::perms(0755));
    // When folder is false, the module file goes to the other user; when it is true, its folder
    // does.
    const fs::path owned = folder ? dir : dir / bt::doctext::kPdfModuleName;
    // The expected error names uid 65534, the owner this call sets.
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    auto m = load_pdf_module({dir}, BT_PDF_BUILD_IDENTITY);
    EXPECT_FALSE(m.read_pages);
    const std::string expected =
        folder ? "is refused: its folder " + dir.string() + " is owned by another user (uid 65534)"
               : "is refused: it is owned by another user (uid 65534)";
    EXPECT_NE(m.error.find(expected), std::string::npos) << m.error;
    fs::remove_all(dir);
  }
}

}  // namespace
