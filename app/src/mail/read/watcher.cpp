// The new-mail watcher: one task per owner key that waits with IDLE (or for the interval),
// probes the INBOX status and announces `mail-new` when UIDNEXT has grown.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>

#include "mail/read/step_text.hpp"
#include "mail/read/watcher.hpp"
#include "mail/watch_control.hpp"
#include "runtime/blocking_call.hpp"
#include "util/log.hpp"

namespace bt::mail {

namespace asio = boost::asio;
using asio::awaitable;
using detail::prefixed_step_text;
using detail::WatchControl;
using imap::ImapError;

namespace {

enum class IdleSupport { Undetermined, Supported, Unsupported };

// The `{}` of a failed watcher step and whether the server refused the login.
using StepResult = std::expected<void, ConnectError>;

ConnectError client_error(const ImapError& e, std::string_view failed, std::string_view timed_out) {
  return ConnectError{prefixed_step_text(e, failed, timed_out), false};
}

awaitable<void> logout_quietly(imap::ImapClient& c, const MailConfig& cfg) {
  c.set_deadline(cfg.logout);
  (void)co_await c.logout();
}

// Keeps `ctl->connected` pointing at the session while it lives.
struct Attach {
  Attach(WatchControl& ctl, imap::ImapClient& c) : ctl_(ctl) { ctl_.connected = &c; }
  ~Attach() { ctl_.connected = nullptr; }
  WatchControl& ctl_;
};

awaitable<std::expected<bool, ConnectError>> capability_check(WatchControl& ctl, const MailSettings& s,
                                                              const MailConfig& cfg) {
  auto c = co_await imap_connect(s, cfg);
  if (!c) co_return std::unexpected(c.error());
  Attach attach(ctl, **c);
  (*c)->set_deadline(cfg.capability);
  auto caps = co_await (*c)->capability();
  if (!caps)
    co_return std::unexpected(
        client_error(caps.error(), "IMAP CAPABILITY 조회 실패: ", "IMAP CAPABILITY 조회 시간이 초과되었습니다."));
  co_await logout_quietly(**c, cfg);
  co_return std::find(caps->begin(), caps->end(), "IDLE") != caps->end();
}

// One IDLE wait; none when the INBOX already holds mail past `baseline` (it came after the
// last probe, before this IDLE: no IDLE would report it).
awaitable<StepResult> idle_step(WatchControl& ctl, const MailSettings& s, const MailConfig& cfg,
                                std::optional<std::uint32_t> baseline) {
  auto c = co_await imap_connect(s, cfg);
  if (!c) co_return std::unexpected(c.error());
  Attach attach(ctl, **c);
  imap::ImapClient& client = **c;
  client.set_deadline(cfg.idle_select);
  if (auto sel = co_await client.select("INBOX"); !sel)
    co_return std::unexpected(client_error(sel.error(), "INBOX 선택 실패: ", "INBOX 선택 시간이 초과되었습니다."));
  if (baseline && client.uid_next() && *client.uid_next() > *baseline) {
    co_await logout_quietly(client, cfg);
    co_return StepResult{};
  }
  client.set_deadline(cfg.idle_start);
  if (auto st = co_await client.idle_start(); !st)
    co_return std::unexpected(
        client_error(st.error(), "IMAP IDLE 시작 실패: ", "IMAP IDLE 시작 시간이 초과되었습니다."));
  client.clear_deadline();
  if (ctl.stopped) co_return StepResult{};
  auto waited = co_await client.idle_wait(cfg.idle_wait);
  if (!waited) {
    ImapError e = waited.error();
    e.kind = ImapError::Kind::No;  // every wait failure carries the prefix
    co_return std::unexpected(client_error(e, "IMAP IDLE 대기 실패: ", ""));
  }
  client.set_deadline(cfg.idle_done);
  if (auto d = co_await client.idle_done(); !d) {
    ImapError e = d.error();
    if (e.kind != ImapError::Kind::Timeout) e.kind = ImapError::Kind::No;
    co_return std::unexpected(client_error(e, "IMAP IDLE 종료 실패: ", "IMAP IDLE 종료 시간이 초과되었습니다."));
  }
  co_await logout_quietly(client, cfg);
  co_return StepResult{};
}

// Pauses for `d` unless the task is stopped first. False when stopped.
awaitable<bool> pause(WatchControl& ctl, std::chrono::milliseconds d) {
  if (ctl.stopped) co_return false;
  asio::steady_timer timer(ctl.strand);
  timer.expires_after(d);
  ctl.pausing = &timer;
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  ctl.pausing = nullptr;
  co_return !ctl.stopped;
}

std::chrono::milliseconds doubled(std::chrono::milliseconds base, int times, std::chrono::milliseconds cap) {
  auto d = base;
  for (int i = 0; i < times && d < cap; ++i) d *= 2;
  return std::min(d, cap);
}

// One watcher task: what it keeps from cycle to cycle, and one function per step of a
// cycle (settings, IDLE support, the wait for news, the status probe and its announcement).
// A step that answers false ends the cycle; a stopped task ends at the loop's next check.
class Watcher {
 public:
  Watcher(std::shared_ptr<WatchControl> ctl, MailState& mail, bt::db::DbState& db, std::string owner,
          std::optional<std::uint32_t> baseline, std::chrono::milliseconds interval)
      : ctl_(std::move(ctl)),
        mail_(mail),
        db_(db),
        cfg_(mail.config()),
        owner_(std::move(owner)),
        baseline_(baseline),
        interval_(interval) {}

  awaitable<void> run() {
    while (!ctl_->stopped) {
      const auto cycle_start = std::chrono::steady_clock::now();
      auto settings = co_await load_settings();
      if (!settings) continue;
      if (!co_await settle_idle_support(*settings)) continue;
      if (!co_await wait_for_news(*settings, cycle_start)) continue;
      co_await probe_and_announce(*settings);
    }
  }

 private:
  // The owner's settings; none (after the interval's pause) when they cannot be read or
  // there are none.
  awaitable<std::optional<MailSettings>> load_settings() {
    auto loaded = co_await load_async(db_, mail_, owner_);
    if (ctl_->stopped) co_return std::nullopt;
    if (!loaded) log("settings load failed: " + loaded.error());
    if (!loaded || !*loaded) {
      co_await pause(*ctl_, interval_);
      co_return std::nullopt;
    }
    co_return std::move(**loaded);
  }

  // Asks the server for IDLE once it is not known whether it has it. A failed check pauses;
  // after a refused login the cycle ends there, after any other failure it goes on to the probe.
  awaitable<bool> settle_idle_support(const MailSettings& s) {
    if (idle_ != IdleSupport::Undetermined) co_return true;
    auto cap = co_await capability_check(*ctl_, s, cfg_);
    if (ctl_->stopped) co_return false;
    if (cap) {
      refused_logins_ = 0;
      idle_ = *cap ? IdleSupport::Supported : IdleSupport::Unsupported;
      co_return true;
    }
    log("IDLE capability check failed: " + cap.error().text);
    note_refusal(cap.error());
    if (cap.error().login_refused) {
      // The same login would be refused again: no probe, a longer pause each time.
      co_await pause(*ctl_, refused_pause());
      co_return false;
    }
    co_return co_await pause(*ctl_, interval_);
  }

  // Waits until there may be news: one IDLE step (a cycle lasts at least `idle_min_cycle`),
  // or the interval without IDLE. False when the probe is to be skipped.
  awaitable<bool> wait_for_news(const MailSettings& s, std::chrono::steady_clock::time_point cycle_start) {
    if (idle_ == IdleSupport::Unsupported) co_return co_await pause(*ctl_, interval_);
    if (idle_ != IdleSupport::Supported) co_return true;
    auto step = co_await idle_step(*ctl_, s, cfg_, baseline_);
    if (ctl_->stopped) co_return false;
    if (!step) {
      log("IDLE wait failed, fallback once: " + step.error().text);
      idle_ = IdleSupport::Undetermined;
      note_refusal(step.error());
      auto wait = step.error().login_refused ? refused_pause()
                                             : doubled(cfg_.idle_failure_pause, idle_failures_, cfg_.backoff_cap);
      ++idle_failures_;
      if (!co_await pause(*ctl_, wait)) co_return false;
      co_return !step.error().login_refused;
    }
    idle_failures_ = 0;
    refused_logins_ = 0;
    auto spent = std::chrono::steady_clock::now() - cycle_start;
    if (spent < cfg_.idle_min_cycle)
      co_return co_await pause(*ctl_,
                               std::chrono::duration_cast<std::chrono::milliseconds>(cfg_.idle_min_cycle - spent));
    co_return true;
  }

  // One INBOX status probe; a failure makes the next cycle ask for IDLE again.
  awaitable<void> probe_and_announce(const MailSettings& s) {
    auto status = co_await probe_inbox_status(s, cfg_);
    if (ctl_->stopped) co_return;
    if (!status) {
      log("INBOX status failed: " + status.error().text);
      idle_ = IdleSupport::Undetermined;
      note_refusal(status.error());
      if (status.error().login_refused) co_await pause(*ctl_, refused_pause());
      co_return;
    }
    refused_logins_ = 0;
    announce(*status);
  }

  // `mail-new` when UIDNEXT has grown past the last one seen, which becomes the new baseline.
  void announce(const InboxStatus& status) {
    if (!status.uid_next) return;
    if (baseline_ && *status.uid_next > *baseline_) {
      bt::json payload = {
          {"ownerUserId", owner_},   {"folder", "INBOX"},        {"newCount", *status.uid_next - *baseline_},
          {"unread", status.unseen}, {"total", status.messages}, {"uidNext", *status.uid_next}};
      if (!ctl_->stopped) mail_.emit("mail-new", payload);
    }
    baseline_ = status.uid_next;
  }

  void log(std::string_view text) const {
    if (!ctl_->stopped) bt::log_line("mail-watcher", text);
  }
  void note_refusal(const ConnectError& e) {
    if (e.login_refused) ++refused_logins_;
  }
  // After refused logins the pause doubles up to the cap.
  std::chrono::milliseconds refused_pause() const { return doubled(interval_, refused_logins_ - 1, cfg_.backoff_cap); }

  std::shared_ptr<WatchControl> ctl_;
  MailState& mail_;
  bt::db::DbState& db_;
  const MailConfig& cfg_;
  const std::string owner_;
  std::optional<std::uint32_t> baseline_;
  const std::chrono::milliseconds interval_;
  IdleSupport idle_ = IdleSupport::Undetermined;
  int refused_logins_ = 0;  // consecutive refused logins
  int idle_failures_ = 0;   // consecutive failed IDLE steps: their pause doubles up to the cap
};

awaitable<void> watcher_loop(std::shared_ptr<WatchControl> ctl, MailState& mail, bt::db::DbState& db, std::string owner,
                             std::optional<std::uint32_t> baseline, std::chrono::milliseconds interval) {
  struct Running {
    explicit Running(std::atomic<int>& n) : n_(n) { ++n_; }
    ~Running() { --n_; }
    std::atomic<int>& n_;
  } running(mail.running_counter());
  Watcher watcher(std::move(ctl), mail, db, std::move(owner), baseline, interval);
  co_await watcher.run();
}

}  // namespace

awaitable<std::expected<InboxStatus, ConnectError>> probe_inbox_status(const MailSettings& s, const MailConfig& cfg) {
  auto c = co_await imap_connect(s, cfg);
  if (!c) co_return std::unexpected(c.error());
  (*c)->set_deadline(cfg.probe);
  auto st = co_await (*c)->status("INBOX", "(MESSAGES UNSEEN UIDNEXT)");
  if (!st)
    co_return std::unexpected(
        client_error(st.error(), "INBOX 상태 조회 실패: ", "INBOX 상태 조회 시간이 초과되었습니다."));
  co_await logout_quietly(**c, cfg);
  co_return InboxStatus{st->messages.value_or(0), st->unseen.value_or(0), st->uid_next};
}

awaitable<bt::Result<bool>> mail_start_watcher(bt::db::DbState& db, MailState& mail, std::string owner_arg,
                                               std::optional<std::uint64_t> interval_seconds) {
  const std::string owner = trim_unicode(owner_arg);
  if (owner.empty()) co_return bt::fail("사용자 정보가 없습니다.");
  auto strand = asio::make_strand(bt::runtime::io());
  auto loaded = co_await bt::runtime::on_strand(load_async(db, mail, owner));
  if (!loaded) co_return bt::fail(loaded.error());
  if (!*loaded) co_return false;
  MailSettings settings = std::move(**loaded);
  const MailConfig& cfg = mail.config();
  auto status = co_await bt::runtime::on_strand(probe_inbox_status(settings, cfg));
  if (!status) co_return bt::fail(status.error().text);

  std::uint64_t secs = interval_seconds.value_or(60);
  secs = std::clamp<std::uint64_t>(secs, static_cast<std::uint64_t>(cfg.interval_floor.count()),
                                   static_cast<std::uint64_t>(cfg.interval_cap.count()));
  auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(secs));

  // Registered before the task starts: a later start or a stop always finds it.
  auto ctl = std::make_shared<WatchControl>(strand);
  mail.register_watcher(owner, ctl);
  asio::co_spawn(strand, watcher_loop(ctl, mail, db, owner, status->uid_next, interval), asio::detached);
  co_return true;
}

bt::Result<void> mail_stop_watcher(MailState& mail, std::string owner) {
  mail.stop_watcher(trim_unicode(owner));
  return {};
}

}  // namespace bt::mail
