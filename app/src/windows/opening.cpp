#include "windows/opening.hpp"

#include "windows/window_host.hpp"

namespace bt::windows {
namespace {

// The answer of one opening; answers the dropped-job text if it is destroyed unanswered.
class OnceReply {
 public:
  explicit OnceReply(Done done) : done_(std::move(done)) {}
  ~OnceReply() {
    if (done_) done_(bt::fail("oneshot drop: channel closed"));
  }
  void send(bt::Result<void> r) {
    if (!done_) return;
    Done d = std::move(done_);
    done_ = nullptr;
    d(std::move(r));
  }

 private:
  Done done_;
};

}  // namespace

bt::Result<void> reshow_window(WindowHost& host, std::string_view label, Reshow how) {
  if (how == Reshow::Quiet) {
    (void)host.show(label);
    (void)host.focus(label);
    return {};
  }
  if (auto r = host.show(label); !r) return r;
  if (auto r = host.focus(label); !r) return r;
  if (how == Reshow::Full) (void)host.unminimize(label);
  return {};
}

bt::Result<void> build_and_show(WindowHost& host, const shell::WindowOptions& options) {
  if (auto r = host.build(options); !r) return r;
  (void)host.show(options.label);
  (void)host.focus(options.label);
  return {};
}

void open_window(std::shared_ptr<WindowHost> host, Opening opening, Done done) {
  auto reply = std::make_shared<OnceReply>(std::move(done));
  WindowHost* h = host.get();
  h->on_main([host = std::move(host), opening = std::move(opening), reply] {
    if (host->exists(opening.label)) {
      auto r = reshow_window(*host, opening.label, opening.reshow);
      if (r && opening.after_reshow) opening.after_reshow(*host);
      reply->send(std::move(r));
      return;
    }
    reply->send(opening.build(*host));
  });
}

}  // namespace bt::windows
