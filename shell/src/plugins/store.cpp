// The key-value store: JSON files in the app-data folder, one map of keys to JSON values
// each, held open by resource id. A store's path names a file inside the app-data folder;
// anything that would leave it is refused.
#include <fstream>
#include <iterator>
#include <map>

#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// One open store. file is the absolute file under app data, values is the live map, defaults come
// from the load options and are restored by "reset", and auto_save makes every change write the
// file.
struct Store {
  std::filesystem::path file;
  json values = json::object();
  json defaults = json::object();
  bool auto_save = true;
};

// The file of a store path, or the refusal: relative, without "." or ".." steps.
Result<std::filesystem::path> store_file(const std::filesystem::path& root, const std::string& path) {
  // With the root "/data": "settings.json" gives "/data/settings.json" and "a/b.json" is accepted.
  // "../x.json", "./x", "/etc/x" and "dir/" (no filename) are refused.
  std::filesystem::path p = path;
  bool bad = path.empty() || p.is_absolute() || path.find('\0') != std::string::npos;
  for (const auto& part : p)
    if (part == ".." || part == ".") bad = true;
  if (bad || !p.has_filename())
    return std::unexpected("store path must name a file inside the application data folder: " + path);
  return root / p;
}

Result<json> read_store_file(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file reads as an empty map. A failed existence check (ec set) reads the same way.
  if (!std::filesystem::exists(file, ec)) return json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("the store file cannot be read: " + file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing does not throw. Invalid text yields a discarded value, which like an array or number
  // is not an object and is refused.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::unexpected("the store file is not a JSON object: " + file.string());
  return j;
}

class StorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }

  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "load") return load(app, a, call), true;
    // Finds a store that is already loaded without loading it, and gives null when none is open
    // for that file.
    if (cmd == "get_store") {
      auto file = store_file(app.app_data_dir(), text_of(a, "path"));
      if (!file) return call.resolver.reject(file.error()), true;
      for (auto& [rid, s] : stores_)
        if (s.file == *file) return call.resolver.resolve(rid), true;
      return call.resolver.resolve(nullptr), true;
    }
    static constexpr std::string_view kOps[] = {"set",  "get",    "has",     "delete", "clear",  "reset",
                                                "keys", "values", "entries", "length", "reload", "save"};
    if (std::find(std::begin(kOps), std::end(kOps), cmd) == std::end(kOps)) return false;
    // A rid that is missing, not an integer or unknown gives "store not found".
    auto rid = int_of(a, "rid");
    auto it = rid ? stores_.find(*rid) : stores_.end();
    if (it == stores_.end()) return call.resolver.reject("store not found"), true;
    Store& s = it->second;
    // A missing key reads as "". Only "set" insists on a text key, so "get" with no key looks up
    // "".
    std::string key = text_of(a, "key");
    bool changed = false;
    json out = nullptr;
    if (cmd == "set") {
      if (!a.contains("key") || !a["key"].is_string()) return call.resolver.reject("key must be a text"), true;
      // A missing "value" stores null.
      s.values[key] = a.value("value", json(nullptr));
      changed = true;
    } else if (cmd == "get") {
      auto v = s.values.find(key);
      out = v == s.values.end() ? json(nullptr) : *v;
    } else if (cmd == "has") {
      out = s.values.contains(key);
    } else if (cmd == "delete") {
      // erase returns the number removed, 0 or 1. Only a real removal counts as a change and
      // triggers a save.
      out = s.values.erase(key) > 0;
      changed = out.get<bool>();
    } else if (cmd == "clear") {
      s.values = json::object();
      changed = true;
    } else if (cmd == "reset") {
      // Keys that are not in defaults are dropped.
      s.values = s.defaults;
      changed = true;
    } else if (cmd == "keys" || cmd == "values" || cmd == "entries") {
      out = json::array();
      // nlohmann::json objects keep their keys sorted by default, so keys, values and entries come
      // out in key order, not in insertion order.
      for (auto& [k, v] : s.values.items()) {
        if (cmd == "keys") out.push_back(k);
        else if (cmd == "values") out.push_back(v);
        else out.push_back(json::array({k, v}));
      }
    } else if (cmd == "length") {
      out = s.values.size();
    } else if (cmd == "reload") {
      auto j = read_store_file(s.file);
      if (!j) return call.resolver.reject(j.error()), true;
      // The file replaces values as it stands. Defaults are not merged in, and nothing is saved.
      s.values = std::move(*j);
    } else if (cmd == "save") {
      // An explicit save writes the file whatever auto_save says.
      return answer(call, save(s)), true;
    }
    if (changed && s.auto_save) {
      // If the save fails, the in-memory change remains while the page gets the rejection.
      if (auto r = save(s); !r) return call.resolver.reject(r.error()), true;
    }
    call.resolver.resolve(out);
    return true;
  }

 private:
  void load(AppHandle& app, const json& a, Invoke& call) {
    auto file = store_file(app.app_data_dir(), text_of(a, "path"));
    if (!file) return call.resolver.reject(file.error());
    // Loading the same file again returns the existing rid, and its options are ignored.
    for (auto& [rid, s] : stores_)
      if (s.file == *file) return call.resolver.resolve(rid);
    json options = a.value("options", json::object());
    if (!options.is_object()) options = json::object();
    Store s;
    s.file = *file;
    if (options.contains("defaults") && options["defaults"].is_object()) s.defaults = options["defaults"];
    // autoSave: false turns saving on every change off; true or a delay keeps it on.
    if (options.contains("autoSave") && options["autoSave"].is_boolean()) s.auto_save = options["autoSave"].get<bool>();
    auto stored = read_store_file(s.file);
    if (!stored) return call.resolver.reject(stored.error());  // a damaged file is left untouched
    // Stored values override defaults key by key. Defaults {"a":1,"b":2} and file {"b":3} give
    // {"a":1,"b":3}. Loading writes nothing to the file.
    s.values = s.defaults;
    for (auto& [k, v] : stored->items()) s.values[k] = v;
    // rids count up from 1 and are not reused.
    std::int64_t rid = next_rid_++;
    stores_.emplace(rid, std::move(s));
    call.resolver.resolve(rid);
  }

  static Result<void> save(const Store& s) {
    std::error_code ec;
    // Creates nested folders for paths such as "a/b.json". The text is JSON indented by two
    // spaces.
    std::filesystem::create_directories(s.file.parent_path(), ec);
    if (ec) return std::unexpected("the store folder cannot be made: " + ec.message());
    return write_file_atomic(s.file, s.values.dump(2));
  }

  // Keyed by rid. load and get_store match by file, so each file has at most one entry.
  std::map<std::int64_t, Store> stores_;
  std::int64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> store() { return std::make_unique<StorePlugin>(); }

}  // namespace shell::plugins
