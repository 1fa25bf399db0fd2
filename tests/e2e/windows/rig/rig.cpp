/*
 * Runs the GoogleTest suites inside a live shell: run_in_app builds the app with a rig page as
 * window main, then a detached thread runs the tests and asks the app to exit with their result.
 * Pages reach the rig through handle, which counts each command, answers the rig's own record and
 * probe commands, and routes toast commands to the toast functions. The shared state lives in one
 * State behind a mutex; the test thread reads it through Rig while command handling writes it. A
 * probe pairs a script evaluated in a window with a promise keyed by a fresh id, fulfilled when
 * the page invokes __rig_probe.
 */
#include "rig/rig.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_context.hpp"
#include "toast/toast_commands.hpp"
#include "windows/windows.hpp"

namespace bt::rig {
namespace {

// Any asset URL starting with this prefix is served kMainPage, whatever follows it.
constexpr std::string_view kRigPrefix = "app://localhost/__rig/";

// The window `main` of the rig: records what it hears for the suites.
constexpr const char* kMainPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>rig main</title></head>
<body><p>rig main</p><script>
(function () {
  var H = window.__HOST__;
  ['toast-open-chat', 'toast-open-mail', 'bot_task:select_channel'].forEach(function (name) {
    H.event.listen(name, function (e) { H.core.invoke('__rig_record', { kind: name, value: e.payload }); });
  });
  H.core.invoke('__rig_record', { kind: 'main-ready', value: null });
})();
</script></body></html>)";

// records, calls, assets, probes and next_probe are used by both the test thread and command
// handling, so each access holds mu; app is set once in setup, before the tests start.
struct State {
  shell::AppHandle* app = nullptr;
  std::shared_ptr<toast::ToastStack> toasts = std::make_shared<toast::ToastStack>();
  std::mutex mu;
  std::vector<bt::json> records;
  std::map<std::string, int> calls;
  std::map<std::string, int> assets;
  // One promise per outstanding probe, erased when it is answered or times out.
  std::map<int, std::promise<bt::json>> probes;
  int next_probe = 1;
  std::string opened_log;
};

State& st() {
  static State s;
  return s;
}

template <class T>
void settle(const shell::Resolver& r, const bt::Result<T>& v) {
  // A failed result becomes a rejection with its error text; a void success resolves to JSON null.
  if (!v) return r.reject(v.error());
  if constexpr (std::is_void_v<T>) r.resolve(nullptr);
  else r.resolve(bt::json(*v));
}

std::optional<std::string> opt_text(const bt::json& a, const char* key) {
  // Missing and null both mean absent; a value of another type makes get throw, which handle turns
  // into a rejection.
  if (!a.contains(key) || a[key].is_null()) return std::nullopt;
  return a[key].get<std::string>();
}
std::optional<std::int64_t> opt_int(const bt::json& a, const char* key) {
  if (!a.contains(key) || a[key].is_null()) return std::nullopt;
  return a[key].get<std::int64_t>();
}

toast::ChatToastInput toast_input(const bt::json& in) {
  toast::ChatToastInput t;
  t.title = in.at("title").get<std::string>();
  t.body = in.at("body").get<std::string>();
  t.channel = opt_text(in, "channel");
  t.avatar_url = opt_text(in, "avatar_url");
  t.avatar_color = opt_text(in, "avatar_color");
  t.initial = opt_text(in, "initial");
  // Anything but a true boolean, including a missing key or the string "true", gives false.
  t.is_bot = in.contains("is_bot") && in["is_bot"].is_boolean() && in["is_bot"].get<bool>();
  t.ch_idx = opt_int(in, "ch_idx");
  t.timestamp = opt_text(in, "timestamp");
  t.target = opt_text(in, "target");
  return t;
}

// The rig's stand-in for the dispatcher: the pages' toast and window commands, decoded by
// hand (the real argument decoding has its own suites), plus the rig's own two commands.
bool handle(shell::AppHandle& app, shell::Invoke& call) {
  State& s = st();
  {
    std::lock_guard lock(s.mu);
    // Counted before dispatch, so unknown commands, for which handle returns false, are counted as
    // well.
    s.calls[call.command]++;
  }
  bt::json a = bt::json::parse(call.body, nullptr, false);
  // Unparsable or non-object bodies become an empty object, so value() lookups fall back to their
  // defaults instead of throwing.
  if (a.is_discarded() || !a.is_object()) a = bt::json::object();
  // The copy shares the resolver's state, so the callbacks below can settle the call after handle
  // returns.
  const shell::Resolver r = call.resolver;
  auto done = [r](bt::Result<void> v) { settle(r, v); };
  auto text = [&](const char* k) { return a.value(k, std::string()); };
  try {
    const std::string& c = call.command;
    if (c == "__rig_record") {
      std::lock_guard lock(s.mu);
      s.records.push_back(a);
      r.resolve(nullptr);
    } else if (c == "__rig_probe") {
      std::lock_guard lock(s.mu);
      // A missing id reads as 0, which no probe gets since ids start at 1; erasing after set_value
      // means a duplicate or timed-out answer finds nothing and is dropped.
      auto it = s.probes.find(a.value("id", 0));
      if (it != s.probes.end()) it->second.set_value(a.value("value", bt::json()));
      s.probes.erase(a.value("id", 0));
      r.resolve(nullptr);
    } else if (c == "show_chat_toast") {
      toast::show_chat_toast(app, *s.toasts, toast_input(a.at("input")),
                             [r](bt::Result<std::string> v) { settle(r, v); });
    } else if (c == "prepare_chat_toast") {
      toast::prepare_chat_toast(app, text("label"), done);
    } else if (c == "reveal_chat_toast") {
      toast::reveal_chat_toast(app, text("label"), done);
    } else if (c == "close_chat_toast") {
      toast::close_chat_toast(app, *s.toasts, text("label"), done);
    } else if (c == "get_chat_toast_data") {
      auto v = toast::get_chat_toast_data(*s.toasts, text("label"));
      if (v) r.resolve_json_text(v->dump());
      else r.reject(v.error());
    } else if (c == "toast_activate") {
      toast::toast_activate(app, *s.toasts, text("label"), opt_int(a, "chIdx"), opt_text(a, "target"), done);
    } else {
      return false;
    }
  } catch (const std::exception& e) {
    // A throwing lookup, such as at("input") on a body without input, rejects the call instead of
    // leaving handle.
    r.reject(e.what());
  }
  return true;
}

// Answers the stub's path, for ShellContext::opener.
std::string write_opener_stub(const std::filesystem::path& dir) {
  auto stub = dir / "record-open.sh";
  // The stub appends its first argument as one line to opened.log in the same folder, which
  // opened() reads back.
  std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (dir / "opened.log").string() << "\"\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  st().opened_log = (dir / "opened.log").string();
  return stub.string();
}

}  // namespace

Rig& rig() {
  static Rig r;
  return r;
}

shell::AppHandle& Rig::app() { return *st().app; }
toast::ToastStack& Rig::toasts() { return *st().toasts; }

bool Rig::has_window(const std::string& label) {
  return on_main([&] { return app().has_window(label); });
}
bool Rig::is_visible(const std::string& label) {
  return on_main([&] { return app().is_visible(label).value_or(false); });
}

// The id and its promise are registered under the lock before the script runs, so an answer cannot
// arrive before there is a promise to take it.
bt::json Rig::probe(const std::string& label, const std::string& body, std::chrono::milliseconds timeout) {
  std::future<bt::json> answer;
  int id;
  {
    std::lock_guard lock(st().mu);
    id = st().next_probe++;
    answer = st().probes[id].get_future();
  }
  // The body runs inside an async function so it may await; a thrown error becomes {error:
  // message}, and an undefined result is sent as null so the answer always carries a value.
  std::string script = "(async()=>{let v;try{v={ok:await (async()=>{" + body +
                       "})()}}catch(e){v={error:String(e&&e.message||e)}}"
                       "window.__HOST__.core.invoke('__rig_probe',{id:" +
                       std::to_string(id) + ",value:v===undefined?null:v})})()";
  eval(label, script);
  // On timeout the promise is dropped, so a late answer is discarded by handle, and the caller
  // gets JSON null.
  if (answer.wait_for(timeout) != std::future_status::ready) {
    std::lock_guard lock(st().mu);
    st().probes.erase(id);
    return nullptr;
  }
  return answer.get();
}

void Rig::eval(const std::string& label, const std::string& script) {
  on_main([&] { (void)app().eval_js(label, script); });
}

std::vector<bt::json> Rig::records(const std::string& kind) {
  std::lock_guard lock(st().mu);
  std::vector<bt::json> out;
  for (auto& r : st().records)
    if (r.value("kind", "") == kind) out.push_back(r.value("value", bt::json()));
  return out;
}

int Rig::calls(const std::string& command) {
  std::lock_guard lock(st().mu);
  return st().calls[command];
}

int Rig::asset_requests(const std::string& path) {
  std::lock_guard lock(st().mu);
  return st().assets[path];
}

std::vector<std::string> Rig::opened() {
  std::vector<std::string> out;
  std::ifstream in(st().opened_log);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The predicate is tried before the deadline check, so one already true succeeds even with a
    // zero timeout; otherwise it is retried every 50 ms.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string run_program(const std::string& command_line) {
  std::string out;
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<XWindow> x_windows_named(const std::string& name) {
  std::vector<XWindow> out;
  // Only visible windows of this process are listed, one id per whitespace-separated token.
  std::istringstream ids(
      run_program("xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) + " --name '.*' 2>/dev/null"));
  for (std::string id; ids >> id;) {
    std::string n = run_program("xdotool getwindowname " + id + " 2>/dev/null");
    while (!n.empty() && n.back() == '\n') n.pop_back();
    if (n != name) continue;
    XWindow w{id};
    std::istringstream g(run_program("xdotool getwindowgeometry --shell " + id));
    for (std::string line; std::getline(g, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq);
      // Each line looks like WIDTH=380; the part after '=' is read with atoi, so an unparsable
      // value gives 0.
      int v = std::atoi(line.c_str() + eq + 1);
      if (k == "X") w.x = v;
      else if (k == "Y") w.y = v;
      else if (k == "WIDTH") w.width = v;
      else if (k == "HEIGHT") w.height = v;
    }
    out.push_back(w);
  }
  return out;
}

void mouse_move(int x, int y) { run_program("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }
void mouse_click(int x, int y) {
  run_program("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::string artifact_dir() {
  const char* d = std::getenv("BRIMTALK_ARTIFACT_DIR");
  std::string dir = d && *d ? d : ".";
  std::filesystem::create_directories(dir);
  return dir;
}

int run_in_app(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A private home for the web view's data and a stub in place of the system handler.
  auto home = std::filesystem::temp_directory_path() / ("bt-window-rig-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // The last argument 0 keeps a value the caller's environment already set.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  std::string opener = write_opener_stub(home);

  config::AppContext ctx = config::build_app_context(assets::embedded_table());
  shell::ShellContext sc = config::to_shell_context(ctx);
  sc.opener = opener;
  shell::WindowOptions main = config::main_window_options();
  main.url = "__rig/main.html";
  sc.windows = {main};
  sc.serve_asset = [inner = sc.serve_asset](std::string_view url, std::string_view origin) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (path.starts_with("app://localhost/")) {
      std::lock_guard lock(st().mu);
      st().assets[std::string(path.substr(16))]++;
    }
    if (url.starts_with(kRigPrefix)) return shell::AssetResponse{200, {{"Content-Type", "text/html"}}, kMainPage};
    return inner(url, origin);
  };

  shell::Builder builder;
  builder.manage(st().toasts);
  builder.invoke_handler(handle);
  // The app pointer is stored before the test thread starts, so Rig::app() is valid in every test;
  // the thread waits up to 30 s for the rig page's main-ready record, then runs the suites and
  // hands their code to request_exit.
  builder.setup([](shell::AppHandle& app) -> shell::Result<void> {
    st().app = &app;
    (void)toast::ensure_toast_host(app);
    std::thread([&app] {
      wait_until([] { return !rig().records("main-ready").empty(); }, 30s);
      int rc = RUN_ALL_TESTS();
      app.request_exit(rc);
    }).detach();
    return {};
  });
  // A failed build ends the program with 2 and the error on standard error.
  if (auto r = builder.build(std::move(sc), false); !r) {
    std::fprintf(stderr, "rig: %s\n", r.error().c_str());
    return 2;
  }
  builder.run([home](shell::AppHandle&, const shell::RunEvent& e) {
    // The private home folder is removed when the run reports its Exit event.
    if (e.kind == shell::RunEventKind::Exit) std::filesystem::remove_all(home);
  });
}

}  // namespace bt::rig
