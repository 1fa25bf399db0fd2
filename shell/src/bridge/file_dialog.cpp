/*
 * Turns a page's dialog options, read leniently from JSON, into a FileDialogRequest, and turns a
 * request back into a short JSON record for logging. file_base_name cuts a page-supplied path down
 * to its last component, so a save dialog never takes a folder from it.
 */
#include "bridge/file_dialog.hpp"

#include <filesystem>

namespace shell::bridge {
namespace {

std::string text_at(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_at(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string file_base_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // "a/b/" leaves "" and "dir/.." leaves "..": both answer empty, so no name is proposed.
  if (base == "." || base == "..") return {};
  return std::string(base);
}

FileDialogRequest file_dialog_request(bool save, const nlohmann::json& options,
                                      const std::function<bool(const std::string&)>& is_folder) {
  // Options that are not an object read as an empty one, which gives a plain open dialog with
  // defaults.
  const nlohmann::json& o = options.is_object() ? options : nlohmann::json::object();
  FileDialogRequest r;
  r.save = save;
  r.directory = !save && flag_at(o, "directory");
  // Save excludes both flags, and a folder dialog excludes multiple, so at most one mode is set.
  r.multiple = !save && !r.directory && flag_at(o, "multiple");
  r.title = text_at(o, "title");
  if (auto it = o.find("filters"); it != o.end() && it->is_array()) r.filters = *it;
  std::string def = text_at(o, "defaultPath");
  if (def.empty()) return r;
  if (save) {
    // A save dialog keeps only the base name; a folder dialog starts in defaultPath only when it
    // is absolute and is_folder exists and confirms it; a plain open dialog ignores defaultPath.
    if (std::string base = file_base_name(def); !base.empty()) r.name = std::move(base);
  } else if (r.directory && std::filesystem::path(def).is_absolute() && is_folder && is_folder(def)) {
    r.folder = def;
  }
  return r;
}

nlohmann::json describe(const FileDialogRequest& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return nlohmann::json{{"kind", r.save        ? "save"
                                 : r.directory ? "folder"
                                               : "open"},
                        {"title", r.title.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.title)},
                        {"folder", opt(r.folder)},
                        {"name", opt(r.name)}};
}

}  // namespace shell::bridge
