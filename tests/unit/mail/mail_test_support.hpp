#pragma once
// Helpers of the mail suites: run a command coroutine to its end, and build settings for the
// fixture servers.
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "mail/commands.hpp"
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

}  // namespace bt::mailtest
