// What a file dialog is asked from a page's options: names from peers only name the file.
#include <gtest/gtest.h>

#include "bridge/file_dialog.hpp"

namespace {

using nlohmann::json;
using shell::bridge::file_dialog_request;

// Accepts every path as a folder, so these cases exercise only the name and folder rules, never
// the folder check itself.
bool any_folder(const std::string&) { return true; }

// Only the last component of a peer's path becomes the proposed name: backslashes split it like
// slashes, so the Windows-style case also gives "x.desktop". A path ending in "..", in a slash, or
// empty proposes no name at all.
TEST(FileDialogRequest, SaveProposesOnlyTheBaseNameOfAPeersName) {
  struct Case {
    const char* default_path;
    std::optional<std::string> name;
  } cases[] = {
      {"/home/u/.config/autostart/x.desktop", "x.desktop"},
      {"..\\..\\.config\\autostart\\x.desktop", "x.desktop"},
      {"../../x.desktop", "x.desktop"},
      {"보고서 v2.pdf", "보고서 v2.pdf"},
      {".bashrc", ".bashrc"},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"/tmp/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The first argument true asks for a save dialog, as the "save" kind at the end of the next
    // test shows.
    auto r = file_dialog_request(true, json{{"defaultPath", c.default_path}}, any_folder);
    EXPECT_EQ(r.name, c.name) << c.default_path;
    EXPECT_EQ(r.folder, std::nullopt) << c.default_path;  // never the folder the name points into
  }
}

// A starting folder comes from defaultPath only when directory is set, the path is absolute, and
// the predicate accepts it.
TEST(FileDialogRequest, OnlyAFolderDialogStartsInDefaultPath) {
  auto is_tmp = [](const std::string& p) { return p == "/tmp"; };
  EXPECT_EQ(file_dialog_request(false, json{{"directory", true}, {"defaultPath", "/tmp"}}, is_tmp).folder, "/tmp");
  // Not a folder, relative, or a file dialog: no starting folder from the page.
  EXPECT_EQ(file_dialog_request(false, json{{"directory", true}, {"defaultPath", "/etc"}}, is_tmp).folder,
            std::nullopt);
  // "tmp" is refused although any_folder accepts everything, so a relative path is turned down
  // whatever the predicate says.
  EXPECT_EQ(file_dialog_request(false, json{{"directory", true}, {"defaultPath", "tmp"}}, any_folder).folder,
            std::nullopt);
  // An open dialog gets neither a folder nor a name from defaultPath, but it keeps the multiple
  // flag.
  auto open = file_dialog_request(false, json{{"defaultPath", "/tmp"}, {"multiple", true}}, any_folder);
  EXPECT_EQ(open.folder, std::nullopt);
  EXPECT_EQ(open.name, std::nullopt);
  EXPECT_TRUE(open.multiple);

  // describe writes all four keys every time, with null standing for any absent title, folder or
  // name.
  EXPECT_EQ(shell::bridge::describe(file_dialog_request(true, json{{"defaultPath", "/a/b.txt"}}, any_folder)),
            (json{{"kind", "save"}, {"title", nullptr}, {"folder", nullptr}, {"name", "b.txt"}}));
  EXPECT_EQ(
      shell::bridge::describe(file_dialog_request(false, json{{"directory", true}, {"title", "폴더"}}, any_folder)),
      (json{{"kind", "folder"}, {"title", "폴더"}, {"folder", nullptr}, {"name", nullptr}}));
}

}  // namespace
