#include "mail/session_pool.hpp"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <time.h>
#include <array>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "runtime/runtime_asio.hpp"
#include "util/hex.hpp"

namespace bt::mail {

namespace asio = boost::asio;

// Time since boot, the time asleep included: a session idle over a night's suspend is old,
// however little the steady clock (which stops in suspend) has moved.
struct Clock {
  using rep = std::chrono::nanoseconds::rep;
  using period = std::chrono::nanoseconds::period;
  using duration = std::chrono::nanoseconds;
  static constexpr bool is_steady = true;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

struct SessionPool::Core {
  Core(std::size_t per, std::chrono::milliseconds idle) : per_account(per), max_idle(idle), timer(bt::runtime::io()) {}

  struct Idle {
    PooledSession session;
    Clock::time_point since;
  };
  const std::size_t per_account;
  const std::chrono::milliseconds max_idle;
  std::array<unsigned char, 32> hash_key{};
  mutable std::mutex mu;
  std::map<std::string, std::vector<Idle>> idle;  // oldest first
  std::uint64_t generation = 0;
  asio::steady_timer timer;  // armed while any session is idle
  bool timer_armed = false;

  // Moves the sessions idle longer than `max_idle` into `out` (closed by the caller, outside
  // the lock). Under `mu`.
  void expire(std::vector<PooledSession>& out) {
    const auto oldest = Clock::now() - max_idle;
    for (auto it = idle.begin(); it != idle.end();) {
      auto& list = it->second;
      while (!list.empty() && list.front().since <= oldest) {
        out.push_back(std::move(list.front().session));
        list.erase(list.begin());
      }
      it = list.empty() ? idle.erase(it) : std::next(it);
    }
  }

  // Arms the timer for the oldest idle session's expiry. Under `mu`.
  static void arm(const std::shared_ptr<Core>& self) {
    if (self->timer_armed || self->idle.empty()) return;
    Clock::time_point first = Clock::time_point::max();
    for (auto& [key, list] : self->idle) first = std::min(first, list.front().since);
    self->timer_armed = true;
    // The timer runs on the steady clock: it may fire late after a suspend, when `take` and
    // `give` expire the old sessions first anyway.
    self->timer.expires_after(first + self->max_idle + std::chrono::milliseconds(10) - Clock::now());
    std::weak_ptr<Core> weak = self;
    self->timer.async_wait([weak](const boost::system::error_code&) {
      auto core = weak.lock();
      if (!core) return;
      std::vector<PooledSession> closing;
      {
        std::lock_guard lock(core->mu);
        core->timer_armed = false;
        core->expire(closing);
        arm(core);
      }
    });
  }
};

SessionPool::SessionPool(std::size_t per_account, std::chrono::milliseconds max_idle)
    : core_(std::make_shared<Core>(per_account, max_idle)) {
  if (RAND_bytes(core_->hash_key.data(), static_cast<int>(core_->hash_key.size())) != 1) {
    std::random_device random;
    for (auto& b : core_->hash_key) b = static_cast<unsigned char>(random());
  }
}

SessionPool::~SessionPool() {
  clear();
  std::lock_guard lock(core_->mu);
  core_->timer.cancel();
}

std::string SessionPool::key(const MailSettings& s) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), core_->hash_key.data(), static_cast<int>(core_->hash_key.size()),
       reinterpret_cast<const unsigned char*>(s.password.data()), s.password.size(), mac, &mac_len);
  const std::string id = to_hex(std::span<const unsigned char>(mac, mac_len));
  // Each field behind its length: no host name passes for a user name.
  std::string out;
  for (const std::string& f :
       {s.imapHost, std::to_string(s.imapPort), std::string(s.imapTls ? "tls" : "plain"), s.username, id})
    out += std::to_string(f.size()) + ":" + f + ";";
  return out;
}

std::optional<PooledSession> SessionPool::take(const std::string& key) {
  std::vector<PooledSession> closing;
  std::lock_guard lock(core_->mu);
  core_->expire(closing);
  auto it = core_->idle.find(key);
  if (it == core_->idle.end()) return std::nullopt;
  PooledSession s = std::move(it->second.back().session);
  it->second.pop_back();
  if (it->second.empty()) core_->idle.erase(it);
  return s;
}

void SessionPool::give(const std::string& key, std::uint64_t generation, PooledSession session) {
  std::vector<PooledSession> closing;
  std::lock_guard lock(core_->mu);
  core_->expire(closing);
  auto& list = core_->idle[key];
  if (generation != core_->generation || list.size() >= core_->per_account) {
    closing.push_back(std::move(session));
    if (list.empty()) core_->idle.erase(key);
    return;
  }
  list.push_back({std::move(session), Clock::now()});
  Core::arm(core_);
}

std::uint64_t SessionPool::generation() const {
  std::lock_guard lock(core_->mu);
  return core_->generation;
}

void SessionPool::clear() {
  std::map<std::string, std::vector<Core::Idle>> closing;
  std::lock_guard lock(core_->mu);
  ++core_->generation;
  closing.swap(core_->idle);
}

std::size_t SessionPool::idle() const {
  std::lock_guard lock(core_->mu);
  std::size_t n = 0;
  for (auto& [key, list] : core_->idle) n += list.size();
  return n;
}

}  // namespace bt::mail
