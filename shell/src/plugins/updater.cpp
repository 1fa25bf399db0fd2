// The self-update plug-in: "plugin:updater|check", "download", "install" and
// "download_and_install". The feed, the download and the install run on a worker thread;
// progress reaches the page's channel on the main thread. A package is kept for `install`
// only once its signature has verified, so nothing unverified is ever unpacked.
#include <pthread.h>

#include <deque>
#include <mutex>
#include <thread>

#include "plugin_util.hpp"
#include "updater_core.hpp"

namespace shell::plugins {
namespace {

using namespace detail;
namespace up = shell::updater;

constexpr std::string_view kSystemInstall =
    "this program is installed by the system's package manager: update it with that manager";

// Checks whose update the page may still download or install (oldest dropped first).
constexpr size_t kKeptUpdates = 8;

struct Pending {
  std::int64_t rid = 0;
  up::Offer offer;
  std::optional<std::string> verified_package;  // set by a download whose signature verified
  bool busy = false;                            // a download or install is running
};

struct UpdaterState {
  up::FeedSettings settings;
  std::string program_entry;                // the release archive's file that is the program
  std::vector<std::string> module_entries;  // its files that are the program's modules
  std::mutex mutex;
  std::deque<std::shared_ptr<Pending>> pending;
  std::int64_t next_rid = 1;

  std::shared_ptr<Pending> find(std::int64_t rid) {
    std::lock_guard lock(mutex);
    for (auto& p : pending)
      if (p->rid == rid) return p;
    return nullptr;
  }
  void remove(std::int64_t rid) {
    std::lock_guard lock(mutex);
    std::erase_if(pending, [rid](const auto& p) { return p->rid == rid; });
  }
};

// The page's channel id from "__CHANNEL__:<id>", or nothing.
std::optional<std::int64_t> channel_of(const json& args) {
  std::string text = text_of(args, "onEvent");
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::int64_t id = 0;
  std::string_view digits = std::string_view(text).substr(kPrefix.size());
  if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  for (char c : digits) id = id * 10 + (c - '0');
  return id;
}

// Delivers download progress to the calling page's channel, in order, on the main thread.
std::function<void(const up::Progress&)> progress_to(AppHandle* app, std::string label,
                                                     std::optional<std::int64_t> channel) {
  if (!channel) return {};
  return [app, label = std::move(label), id = *channel](const up::Progress& p) {
    json m;
    if (p.kind == up::Progress::Started) {
      m = {{"event", "Started"},
           {"data", {{"contentLength", p.content_length ? json(*p.content_length) : json(nullptr)}}}};
    } else if (p.kind == up::Progress::Chunk) {
      m = {{"event", "Progress"}, {"data", {{"chunkLength", p.chunk_length}}}};
    } else {
      m = {{"event", "Finished"}};
    }
    std::string script =
        "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.callback(" + std::to_string(id) + "," + m.dump() + ")";
    app->post([app, label, script = std::move(script)] { (void)app->eval_js(label, script); });
  };
}

up::CheckOptions check_options(const json& a) {
  up::CheckOptions o;
  if (auto h = a.find("headers"); h != a.end() && h->is_object())
    for (auto& [k, v] : h->items())
      if (v.is_string()) o.headers[k] = v.get<std::string>();
  if (auto t = a.find("timeout"); t != a.end() && t->is_number() && t->get<double>() > 0)
    o.timeout_ms = static_cast<long>(t->get<double>());
  o.proxy = text_of(a, "proxy");
  o.target = text_of(a, "target");
  if (auto d = a.find("allowDowngrades"); d != a.end() && d->is_boolean()) o.allow_downgrades = d->get<bool>();
  return o;
}

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options)
      : options_(std::move(options)), state_(std::make_shared<UpdaterState>()) {
    state_->settings.endpoints = options_.endpoints;
    state_->settings.pubkey = options_.pubkey;
    state_->settings.user_agent = options_.user_agent;
    state_->program_entry = options_.program_entry;
    state_->module_entries = options_.module_entries;
  }
  std::string name() const override { return "updater"; }

  void on_ready(AppHandle& app) override {
    up::FeedSettings& s = state_->settings;
    s.current_version = app.context().version;
    // The end-to-end suite points the updater at its own loopback feed and test key; only
    // development mode reads these.
    if (app.dev_mode()) {
      if (!options_.test_feed.empty()) s.endpoints = {options_.test_feed};
      if (!options_.test_pubkey.empty()) s.pubkey = options_.test_pubkey;
      if (!options_.test_ca.empty()) s.ca_file = options_.test_ca;
    }
  }

  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "check") return check(a, call), true;
    if (cmd != "download" && cmd != "install" && cmd != "download_and_install") return false;
    auto rid = int_of(a, "rid");
    std::shared_ptr<Pending> p = rid ? state_->find(*rid) : nullptr;
    if (!p) return call.resolver.reject("the update is not known (it was closed or installed)"), true;
    bool fetch = cmd != "install";
    bool put = cmd != "download";
    {
      std::lock_guard lock(state_->mutex);
      if (p->busy) return call.resolver.reject("the update is already being downloaded or installed"), true;
      if (cmd == "install" && !p->verified_package)
        return call.resolver.reject("Update.install called before Update.download"), true;
      p->busy = true;
    }
    // A program of the system's packages is never replaced: nothing is downloaded for it.
    if (auto exe = own_executable(); exe && up::installed_by_system(*exe)) {
      std::lock_guard lock(state_->mutex);
      p->busy = false;
      return call.resolver.reject(std::string(kSystemInstall) + " (" + exe->string() + ")"), true;
    }
    auto progress = fetch ? progress_to(&app, call.window_label, channel_of(a)) : nullptr;
    std::thread([state = state_, p, fetch, put, progress, resolver = call.resolver] {
      pthread_setname_np(pthread_self(), "bt-update");
      Result<void> r = run(*state, *p, fetch, put, progress);
      {
        std::lock_guard lock(state->mutex);
        p->busy = false;
      }
      if (r && put) state->remove(p->rid);
      if (r) resolver.resolve(nullptr);
      else resolver.reject(r.error());
    }).detach();
    return true;
  }

 private:
  void check(const json& a, Invoke& call) {
    up::CheckOptions options = check_options(a);
    std::thread([state = state_, options, resolver = call.resolver] {
      pthread_setname_np(pthread_self(), "bt-update");
      auto r = up::check(state->settings, options);
      if (!r) return resolver.reject(r.error());
      if (!*r) return resolver.resolve(nullptr);
      auto p = std::make_shared<Pending>();
      p->offer = std::move(**r);
      {
        std::lock_guard lock(state->mutex);
        p->rid = state->next_rid++;
        state->pending.push_back(p);
        while (state->pending.size() > kKeptUpdates) state->pending.pop_front();
      }
      auto exe = own_executable();
      resolver.resolve(json{{"rid", p->rid},
                            {"available", true},
                            {"installable", !(exe && up::installed_by_system(*exe))},
                            {"currentVersion", p->offer.current_version},
                            {"version", p->offer.version},
                            {"date", p->offer.date.empty() ? json(nullptr) : json(p->offer.date)},
                            {"body", p->offer.body.empty() ? json(nullptr) : json(p->offer.body)},
                            {"rawJson", p->offer.raw_json}});
    }).detach();
  }

  // Downloads and verifies (`fetch`), then installs (`put`). Runs on a worker thread.
  static Result<void> run(UpdaterState& state, Pending& p, bool fetch, bool put,
                          const std::function<void(const up::Progress&)>& progress) {
    if (fetch) {
      auto bytes = up::download(state.settings, p.offer, progress);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto v = up::verify_package(*bytes, p.offer, state.settings); !v) return v;
      p.verified_package = std::move(*bytes);
    }
    if (!put) return {};
    auto exe = own_executable();
    if (!exe) return std::unexpected(exe.error());
    return up::install(*p.verified_package, *exe, state.program_entry, state.module_entries);
  }

  UpdaterOptions options_;
  std::shared_ptr<UpdaterState> state_;
};

}  // namespace

std::unique_ptr<Plugin> updater(UpdaterOptions options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace shell::plugins
