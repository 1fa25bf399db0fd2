#include "http/transfers.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace bt::http {
namespace {

using Clock = std::chrono::steady_clock;

// The place a transfer counts against: host and port as the URL names them (the URL as it
// stands when it does not parse; the transfer then fails at once on its own).
std::string host_of(const std::string& url) {
  CURLU* u = curl_url();
  std::string key = url;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      key = std::string(host) + ":" + port;
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return key;
}

struct Waiting {
  CURL* h;
  std::string host;
  Clock::time_point deadline;  // max(): no bound
  std::function<void(CURLcode)> done;
};

struct Running {
  std::string host;
  std::function<void(CURLcode)> done;
};

class Driver {
 public:
  Driver() {
    (void)new_handle();  // libcurl's process-wide set-up, once, before the multi handle
    multi_ = curl_multi_init();
    std::thread([this] {
      pthread_setname_np(pthread_self(), "bt-http");
      run();
    }).detach();  // lives as long as the process, like the pools
  }

  void start(CURL* h, const std::string& url, std::chrono::milliseconds limit, std::function<void(CURLcode)> done) {
    const auto deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
    Waiting w{h, host_of(url), deadline, std::move(done)};
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(w));
      ++waiting_;
    }
    curl_multi_wakeup(multi_);
  }

  TransferCounts counts() const { return {running_count_.load(), waiting_.load(), most_running_.load()}; }

 private:
  void run() {
    for (;;) {
      take_pending();
      admit();
      int running = 0;
      curl_multi_perform(multi_, &running);
      // Places freed: the next waiting transfers start at once, not at the next wake-up.
      if (finish_done() > 0) continue;
      // Woken early by a new transfer (curl_multi_wakeup) or by libcurl's own timers; a
      // waiting transfer's deadline wakes it too.
      int wait_ms = 1000;
      if (next_expiry_ != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_expiry_ - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, wait_ms));
      }
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  void take_pending() {
    std::vector<Waiting> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
    }
    if (batch.empty()) return;
    for (auto& w : batch) {
      next_expiry_ = std::min(next_expiry_, w.deadline);
      queue_.push_back(std::move(w));
    }
    changed_ = true;
  }

  // Starts waiting transfers, oldest first, while there is a place for them, and ends those
  // whose limit passed while they waited. Walks the queue only when a place was freed, a
  // transfer came, or a deadline is due.
  void admit() {
    const auto now = Clock::now();
    if (!changed_ && now < next_expiry_) return;
    changed_ = false;
    next_expiry_ = Clock::time_point::max();
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->deadline <= now) {
        auto done = std::move(it->done);
        it = queue_.erase(it);
        --waiting_;
        done(CURLE_OPERATION_TIMEDOUT);
        continue;
      }
      std::size_t& on_host = per_host_[it->host];
      if (running_.size() < kMaxTransfers && on_host < kMaxTransfersPerHost) {
        Waiting w = std::move(*it);
        it = queue_.erase(it);
        --waiting_;
        begin(std::move(w), on_host, now);
        continue;
      }
      if (on_host == 0) per_host_.erase(it->host);
      next_expiry_ = std::min(next_expiry_, it->deadline);
      ++it;
    }
  }

  void begin(Waiting w, std::size_t& on_host, Clock::time_point now) {
    CURL* h = w.h;
    // Nothing is kept between transfers: each makes its own connection and name lookup
    // and closes them when it ends, as a handle performed alone would.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // What is left of the call's limit after its wait.
    if (w.deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count();
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
      if (on_host == 0) per_host_.erase(w.host);
      w.done(CURLE_FAILED_INIT);
      return;
    }
    ++on_host;
    running_.emplace(h, Running{std::move(w.host), std::move(w.done)});
    running_count_ = running_.size();
    if (running_.size() > most_running_) most_running_ = running_.size();
  }

  std::size_t finish_done() {
    std::size_t finished = 0;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* h = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi_, h);
      auto it = running_.find(h);
      if (it == running_.end()) continue;
      auto done = std::move(it->second.done);
      if (auto host = per_host_.find(it->second.host); host != per_host_.end() && --host->second == 0)
        per_host_.erase(host);
      running_.erase(it);
      running_count_ = running_.size();
      ++finished;
      done(rc);
    }
    if (finished) changed_ = true;
    return finished;
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Waiting> pending_;  // under mutex_: handed over, not yet seen by the transfer thread
  std::atomic<std::size_t> waiting_{0}, running_count_{0}, most_running_{0};
  // The transfer thread's own:
  std::deque<Waiting> queue_;  // in call order
  std::unordered_map<CURL*, Running> running_;
  std::unordered_map<std::string, std::size_t> per_host_;  // running transfers by host
  Clock::time_point next_expiry_ = Clock::time_point::max();
  bool changed_ = false;
};

Driver& driver() {
  static auto* d = new Driver();  // leaked: transfers may still run at exit
  return *d;
}

}  // namespace

void start_transfer(CURL* h, const std::string& url, std::chrono::milliseconds limit,
                    std::function<void(CURLcode)> done) {
  driver().start(h, url, limit, std::move(done));
}

TransferCounts transfer_counts() { return driver().counts(); }

}  // namespace bt::http
