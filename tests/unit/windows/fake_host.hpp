#pragma once
// A window host that records what the commands ask of the shell. Main-thread jobs queue
// up and run when the test calls drain(); timers run in the same queue, their delays noted.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "windows/window_host.hpp"

namespace bt::windows::testing {

class FakeHost : public WindowHost {
 public:
  std::map<std::string, shell::WindowOptions, std::less<>> windows;
  std::vector<std::string> ops;  // "show main", "size toast_host 380x716", "eval pm_window ..."
  std::vector<std::pair<std::string, std::string>> events;  // (name, payload JSON)
  std::vector<std::string> opened;  // URLs handed to the browser
  std::vector<long long> delays_ms;
  std::optional<shell::MonitorInfo> monitor;
  std::set<std::string, std::less<>> failing;  // "show main", "build toast_host": these fail
  std::deque<std::function<void()>> jobs;

  bool exists(std::string_view label) const override { return windows.count(label) > 0; }
  bt::Result<void> build(const shell::WindowOptions& o) override {
    if (auto r = op("build " + o.label); !r) return r;
    if (exists(o.label)) return bt::fail("a webview with label `" + o.label + "` already exists");
    windows[o.label] = o;
    return {};
  }
  bt::Result<void> show(std::string_view l) override { return op("show " + std::string(l)); }
  bt::Result<void> focus(std::string_view l) override { return op("focus " + std::string(l)); }
  bt::Result<void> unminimize(std::string_view l) override { return op("unminimize " + std::string(l)); }
  bt::Result<void> set_size(std::string_view l, int w, int h) override {
    return op("size " + std::string(l) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  bt::Result<void> set_position(std::string_view l, int x, int y) override {
    return op("move " + std::string(l) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  bt::Result<void> eval_js(std::string_view l, std::string_view script) override {
    return op("eval " + std::string(l) + " " + std::string(script));
  }
  std::optional<shell::MonitorInfo> primary_monitor() const override { return monitor; }
  void broadcast(std::string_view event, std::string payload) override {
    ops.push_back("emit " + std::string(event));
    events.emplace_back(std::string(event), std::move(payload));
  }
  void on_main(std::function<void()> fn) override { jobs.push_back(std::move(fn)); }
  void on_main_after(std::chrono::milliseconds d, std::function<void()> fn) override {
    delays_ms.push_back(d.count());
    jobs.push_back(std::move(fn));
  }
  void open_in_browser(const std::string& url) override { opened.push_back(url); }

  void drain() {
    while (!jobs.empty()) {
      auto fn = std::move(jobs.front());
      jobs.pop_front();
      fn();
    }
  }
  // Ops whose text starts with `prefix`, in order.
  std::vector<std::string> ops_with(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& o : ops)
      if (std::string_view(o).starts_with(prefix)) out.push_back(o);
    return out;
  }
  // Answers `nav(url)` of a window's navigation handler.
  shell::NavigationAction navigate(const std::string& label, const std::string& url, bool new_window = false) {
    return windows.at(label).on_navigation(url, new_window);
  }

 private:
  bt::Result<void> op(std::string text) {
    ops.push_back(text);
    for (auto& f : failing)
      if (text == f) return bt::fail(text + " failed");
    return {};
  }
};

// Collects one command's answer.
template <class T>
struct Answer {
  std::optional<bt::Result<T>> value;
  int count = 0;
  std::function<void(bt::Result<T>)> done() {
    return [this](bt::Result<T> r) {
      ++count;
      value = std::move(r);
    };
  }
};

inline shell::MonitorInfo monitor(int x, int y, int w, int h) {
  shell::MonitorInfo m{x, y, w, h, 1.0};
  m.work_x = x;
  m.work_y = y;
  m.work_width = w;
  m.work_height = h;
  return m;
}

}  // namespace bt::windows::testing
