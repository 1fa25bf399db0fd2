#include "http/transfers.hpp"

#include <pthread.h>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/client.hpp"

namespace bt::http {
namespace {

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

  void start(CURL* h, std::function<void(CURLcode)> done) {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace_back(h, std::move(done));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      take_pending();
      int running = 0;
      curl_multi_perform(multi_, &running);
      finish_done();
      // Woken early by a new transfer (curl_multi_wakeup) or by libcurl's own timers.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void take_pending() {
    std::vector<std::pair<CURL*, std::function<void(CURLcode)>>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
    }
    for (auto& [h, done] : batch) {
      // Nothing is kept between transfers: each makes its own connection and name lookup
      // and closes them when it ends, as a handle performed alone would.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
        done(CURLE_FAILED_INIT);
        continue;
      }
      running_.emplace(h, std::move(done));
    }
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* h = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi_, h);
      auto it = running_.find(h);
      if (it == running_.end()) continue;
      auto done = std::move(it->second);
      running_.erase(it);
      done(rc);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::pair<CURL*, std::function<void(CURLcode)>>> pending_;
  std::unordered_map<CURL*, std::function<void(CURLcode)>> running_;  // the transfer thread's own
};

Driver& driver() {
  static auto* d = new Driver();  // leaked: transfers may still run at exit
  return *d;
}

}  // namespace

void start_transfer(CURL* h, std::function<void(CURLcode)> done) { driver().start(h, std::move(done)); }

}  // namespace bt::http
