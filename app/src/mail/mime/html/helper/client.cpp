#include "mail/mime/html/helper/client.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mail/mime/html/helper/protocol.hpp"
#include "util/child_process.hpp"
#include "util/log.hpp"
#include "util/module_file.hpp"
#include "util/unique_fd.hpp"

namespace bt::mail {
namespace {

namespace hh = html_helper;

// As many as the mail pool has threads ("bt-mail", 2 to 4), so its callers never wait for
// one another's parse.
constexpr std::size_t kMaxHelpers = 4;
std::atomic<std::size_t> started{0};
std::atomic<std::uint32_t> last_number{0};

using Helper = HelperChild;

// What one request came to: the text, or why there is none.
struct Answer {
  std::optional<std::string> text;
  bool out_of_step = false;  // an answer to another request: the helper is not to be trusted
};

Answer ask(const Helper& h, HtmlReading reading, std::string_view html) {
  if (html.size() > hh::kMaxRequestBytes) return {};
  const ChildClock::time_point deadline = ChildClock::now() + hh::kAnswerTime;
  const std::uint32_t number = last_number.fetch_add(1) + 1;
  unsigned char head[hh::kHeaderBytes];
  hh::put_header(head, static_cast<char>(reading), number, static_cast<std::uint32_t>(html.size()));
  const int fd = h.socket.get();
  if (!send_all(fd, std::string_view(reinterpret_cast<const char*>(head), sizeof head), deadline) ||
      !send_all(fd, html, deadline) || !recv_exact(fd, std::span(reinterpret_cast<char*>(head), sizeof head), deadline))
    return {};
  if (head[0] != hh::kAnswerText || hh::header_number(head) != number) return {.out_of_step = true};
  const std::uint32_t size = hh::header_size(head);
  if (size > hh::kMaxAnswerBytes) return {};
  std::string text(size, '\0');
  if (!recv_exact(fd, text, deadline)) return {};
  return {.text = std::move(text)};
}

// Starts a helper on one end of a new socket, under its limits.
std::unique_ptr<Helper> start_helper(std::string& error) {
  auto child =
      start_helper_program(hh::kProgramName, BT_HTML_HELPER_BUILD_IDENTITY,
                           {.cpu_seconds = hh::kCpuSecondsPerRequest, .address_space_bytes = hh::kAddressSpaceBytes});
  if (!child) {
    error = std::move(child.error());
    return nullptr;
  }
  started.fetch_add(1);
  return std::make_unique<Helper>(std::move(*child));
}

class HelperPool {
 public:
  std::optional<std::string> parse(HtmlReading reading, std::string_view html) {
    // A helper out of step is replaced and the request asked once of the new one: the fault
    // was that helper's, not this part's.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::unique_ptr<Helper> h = take();
      if (!h) return std::nullopt;
      Answer answer = ask(*h, reading, html);
      if (answer.text) {
        give_back(std::move(h));
        return answer.text;
      }
      drop(*h);
      if (!answer.out_of_step) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<Helper> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !idle_.empty() || live_ < kMaxHelpers; });
    while (!idle_.empty()) {
      std::unique_ptr<Helper> h = std::move(idle_.back());
      idle_.pop_back();
      // One that ended while it waited (killed from outside), or that speaks unasked, is
      // replaced, not asked.
      if (!readable_now(h->socket.get()) && !h->process.try_reap()) return h;
      h->socket.reset();
      h->process.kill();
      --live_;
    }
    ++live_;
    lock.unlock();
    std::string error;
    std::unique_ptr<Helper> h = start_helper(error);
    if (!h) {
      // Said once: without its helper the program reads every part from its tags.
      if (!said_.exchange(true)) log_line("mail:html", "the HTML helper cannot be started: " + error);
      lock.lock();
      --live_;
      ready_.notify_one();
    }
    return h;
  }

  void give_back(std::unique_ptr<Helper> h) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(h));
    ready_.notify_one();
  }

  void drop(Helper& h) {
    h.socket.reset();
    h.process.kill();
    std::lock_guard lock(mutex_);
    --live_;
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Helper>> idle_;
  std::size_t live_ = 0;  // idle and busy
  std::atomic<bool> said_{false};
};

// Kept for the whole run and never destroyed: a mail thread may still ask while the process
// exits; the helpers see their socket close with it and end.
HelperPool& pool() {
  static HelperPool* p = new HelperPool;
  return *p;
}

}  // namespace

std::optional<std::string> parse_in_helper(HtmlReading reading, std::string_view html) {
  return pool().parse(reading, html);
}

std::size_t html_helpers_started() { return started.load(); }

}  // namespace bt::mail
