#pragma once
// Helpers of the mail suites: run a command coroutine to its end, build settings for the
// fixture servers, and log the statements run on the database.
#include <sqlite3.h>

#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "mail/read/commands.hpp"
#include "mail/settings_commands.hpp"
#include "mail_fixture.hpp"
#include "runtime/runtime_asio.hpp"

namespace bt::mailtest {

// Runs `a` on the asynchronous run time and waits for its value.
template <class T>
T run(boost::asio::awaitable<T> a) {
  std::promise<T> p;
  auto f = p.get_future();
  boost::asio::co_spawn(bt::runtime::io(), std::move(a), [&p](std::exception_ptr e, T v) {
    if (e) p.set_exception(e);
    else p.set_value(std::move(v));
  });
  return f.get();
}

inline bt::mail::MailSettings settings_for(std::string owner, std::string user, std::string password,
                                           std::uint16_t port, std::string host = "localhost") {
  bt::mail::MailSettings s;
  s.ownerUserId = std::move(owner);
  s.email = user + "@example.test";
  s.imapHost = std::move(host);
  s.imapPort = port;
  s.imapTls = true;
  s.smtpHost = "localhost";
  s.smtpPort = 465;
  s.smtpTls = true;
  s.username = std::move(user);
  s.password = std::move(password);
  return s;
}

// Short limits so that stalls fail quickly; the test CA trusted.
inline bt::mail::MailConfig test_config() {
  bt::mail::MailConfig c;
  c.extra_ca_file = TestCa::get().ca_file;
  return c;
}

// The SQL of every statement run on `db`'s connection while this lives (the database must be
// open). A statement run again after a reset counts again.
class StatementLog {
 public:
  explicit StatementLog(bt::db::DbState& db) : db_(db) { attach(this); }
  ~StatementLog() { attach(nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // How many of the statements name `table`.
  std::size_t naming(std::string_view table) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& sql : texts_) n += sql.find(table) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard lock(mu_);
    texts_.clear();
  }

 private:
  void attach(StatementLog* log) {
    auto r = db_.with_connection([log](sqlite3* c) -> bt::Result<void> {
      if (!log) return sqlite3_trace_v2(c, 0, nullptr, nullptr) == SQLITE_OK ? bt::Result<void>{} : bt::fail("trace");
      int rc = sqlite3_trace_v2(
          c, SQLITE_TRACE_STMT,
          +[](unsigned, void* ctx, void*, void* sql) {
            auto* self = static_cast<StatementLog*>(ctx);
            std::lock_guard lock(self->mu_);
            self->texts_.emplace_back(static_cast<const char*>(sql));
            return 0;
          },
          log);
      return rc == SQLITE_OK ? bt::Result<void>{} : bt::fail("trace");
    });
    if (!r) throw std::runtime_error("the statement log needs an open database: " + r.error());
  }

  bt::db::DbState& db_;
  std::mutex mu_;
  std::vector<std::string> texts_;
};

}  // namespace bt::mailtest
