// Loading brimtalk-pdf.so: which folders are searched, and the module files that are refused
// (writable by others, owned by another user, built for another build, not a file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "doctext/pdf_loader.hpp"
#include "util/own_executable.hpp"

namespace {

namespace fs = std::filesystem;
using bt::doctext::load_pdf_module;

std::string read_with(const bt::doctext::PdfModule& m) {
  std::string out;
  m.read_pages(nullptr, 0, [](void* ctx, int, const char* t, std::size_t n) {
    static_cast<std::string*>(ctx)->append(t, n);
    return 0;
  }, &out);
  return out;
}

TEST(PdfLoader, ModuleFoldersFollowTheProgram) {
  EXPECT_EQ(bt::module_folders("/opt/x/bin/brimtalk"),
            (std::vector<fs::path>{"/opt/x/bin", "/opt/x/lib/brimtalk"}));
  EXPECT_EQ(bt::module_folders("/work/build/brimtalk"), (std::vector<fs::path>{"/work/build", "/work/lib/brimtalk"}));
}

TEST(PdfLoader, OnlyAModuleOfThisBuildOwnedAndWritableByThisUserIsLoaded) {
  const bool root = ::geteuid() == 0;
  // Puts a copy of `module` with `mode` into `dir` under the module's name.
  auto place = [](const fs::path& dir, const char* module, fs::perms mode) {
    fs::create_directories(dir);
    fs::copy_file(module, dir / bt::doctext::kPdfModuleName);
    fs::permissions(dir / bt::doctext::kPdfModuleName, mode);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& first, const fs::path& second)> setup;
    std::string error_part;  // empty: the fake module is loaded
  } cases[] = {
      {"own folder", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0755)); }, ""},
      {"installed library folder", [&](auto&, auto& b) { place(b, FAKE_MODULE, fs::perms(0644)); }, ""},
      {"writable by group", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0664)); },
       "is refused: it is writable by group or others"},
      {"writable by others", [&](auto& a, auto&) { place(a, FAKE_MODULE, fs::perms(0646)); },
       "is refused: it is writable by group or others"},
      {"a refused module ends the search",
       [&](auto& a, auto& b) {
         place(a, FAKE_MODULE, fs::perms(0666));
         place(b, FAKE_MODULE, fs::perms(0644));
       },
       "writable by group or others"},
      {"another build", [&](auto& a, auto&) { place(a, OTHER_BUILD_MODULE, fs::perms(0755)); },
       std::string("it belongs to another build of the program (0.0.1+other, this program is ") +
           BT_PDF_BUILD_IDENTITY + ")"},
      {"not a file", [&](auto& a, auto&) { fs::create_directories(a / bt::doctext::kPdfModuleName); },
       "is refused: it is not a regular file"},
      {"no module", [&](auto&, auto&) {}, "brimtalk-pdf.so is in none of the program's module folders ("},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::temp_directory_path() / ("bt-pdf-loader-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    const fs::path first = dir / "bin", second = dir / "lib";
    c.setup(first, second);
    auto m = load_pdf_module({first, second}, BT_PDF_BUILD_IDENTITY);
    if (c.error_part.empty()) {
      ASSERT_TRUE(m.read_pages) << m.error;
      EXPECT_EQ(read_with(m), "fake module ran");
    } else {
      EXPECT_FALSE(m.read_pages);
      EXPECT_NE(m.error.find(c.error_part), std::string::npos) << m.error;
    }
    fs::remove_all(dir);
  }

  if (!root) GTEST_SKIP() << "a module of another owner needs root to be made";
  const fs::path dir = fs::temp_directory_path() / ("bt-pdf-loader-" + std::to_string(::getpid()) + "-owner");
  place(dir, FAKE_MODULE, fs::perms(0755));
  ASSERT_EQ(::chown((dir / bt::doctext::kPdfModuleName).c_str(), 65534, 65534), 0);
  auto m = load_pdf_module({dir}, BT_PDF_BUILD_IDENTITY);
  EXPECT_FALSE(m.read_pages);
  EXPECT_NE(m.error.find("is refused: it is owned by another user (uid 65534)"), std::string::npos) << m.error;
  fs::remove_all(dir);
}

}  // namespace
