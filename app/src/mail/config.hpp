#pragma once
// The mail subsystem's time limits and sizes, kept by its managed state (mail/state.hpp) and
// read by every session it opens.
#include <chrono>
#include <cstddef>
#include <string>

namespace bt::mail {

using std::chrono::milliseconds;

// Time limits and sizes of the mail subsystem. The program runs with the defaults; tests
// shorten them.
struct MailConfig {
  // The four connection steps.
  milliseconds connect{15000}, tls{15000}, greeting{15000}, login{20000};
  // Every single command after login (SELECT, LIST, STATUS, FETCH, STORE, COPY, MOVE,
  // EXPUNGE) of the page commands.
  milliseconds command{60000};
  // The first command on a kept session: a connection that went dead while it was idle (a
  // laptop that slept, a network that changed) gets no answer, and is replaced instead.
  milliseconds reuse_check{5000};
  milliseconds logout{5000};
  // The watcher's steps.
  milliseconds probe{20000}, capability{15000}, idle_select{15000}, idle_start{15000};
  milliseconds idle_wait{1740000}, idle_done{15000};
  milliseconds idle_failure_pause{30000};  // first pause after a failed IDLE step; doubles
  milliseconds idle_min_cycle{2000};       // IDLE cycles never follow faster than this
  milliseconds backoff_cap{1800000};       // longest pause after repeated failures
  std::chrono::seconds interval_floor{60}, interval_cap{1800};
  // A message list reads at most this many bytes of each message's text part: enough for
  // the preview's 180 characters behind an HTML head or a quoted-printable encoding.
  std::size_t list_preview_bytes = 16 * 1024;
  std::size_t max_literal_bytes = 256u << 20;
  std::string extra_ca_file;  // extra trust anchors (tests); the system roots always count
};

}  // namespace bt::mail
