#pragma once
// What a file dialog is asked to show, read from a page's options without GTK. Pages hand
// on names that peers chose (a message's file name, a server's suggested name): such a name
// only names the file, it never picks the folder. Private to shell/src.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell::bridge {

struct FileDialogRequest {
  bool save = false;
  bool directory = false;                            // an open dialog that picks a folder
  bool multiple = false;                             // an open dialog that picks several files
  std::string title;                                 // empty: the dialog's own title
  std::optional<std::string> folder;                 // the folder the dialog starts in
  std::optional<std::string> name;                   // the file name a save dialog proposes
  nlohmann::json filters = nlohmann::json::array();  // [{name, extensions: [...]}] as the page sent them
};

// The last component of `name` (after its last '/' or '\'); empty when nothing usable is
// left ("", ".", "..").
std::string file_base_name(std::string_view name);

// The request for a save (`save`) or open dialog from the page's options (`defaultPath`,
// `directory`, `multiple`, `title`, `filters`). A save dialog proposes the base name of
// `defaultPath`; only a folder dialog starts in `defaultPath`, when `is_folder` says it is one.
FileDialogRequest file_dialog_request(bool save, const nlohmann::json& options,
                                      const std::function<bool(const std::string&)>& is_folder);

// The request as one JSON object {kind, title, folder, name} ("save", "open" or "folder";
// null for what is not set): what the development log of file dialogs records.
nlohmann::json describe(const FileDialogRequest& request);

}  // namespace shell::bridge
