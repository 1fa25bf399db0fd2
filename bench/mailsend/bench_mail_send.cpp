// mail_send of a mail with a 10 MiB inline attachment to a local SMTP server against the curl
// tool sending the same message file to the same server (--mail-rcpt) in the same run.
// Prints the medians and their ratio (target: at most 1.10) and the message assembly alone
// against the same bytes Base64-encoded by GMime's encoder into a buffer allocated
// beforehand, the least any assembly of them does (target: at most 4.0x, the median of the
// per-round ratios, the two timed back to back in each round, so load slows both alike);
// ends non-zero when a figure misses its target.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// Assembly of a 10 MiB file: 17-21 ms on a quiet machine, up to 30 ms under load; against GMime's
// Base64 encoding 3.1-3.5x at a load of 33.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "mail/send/message.hpp"
#include "mail/send/send.hpp"
#include "mail_test_support.hpp"
#include "runtime/runtime_asio.hpp"
#include "script_server.hpp"

using Clock = std::chrono::steady_clock;

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

using bt::mailtest::run;

static int bench(int rounds);

int main(int argc, char** argv) {
  // Failures end by exception, so the SMTP server child is stopped on the way out.
  try {
    return bench(argc > 1 ? std::atoi(argv[1]) : 9);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mail_send: %s\n", e.what());
    return 1;
  }
}

static int bench(int rounds) {
  bt::mailtest::TempDir dir;
  bt::mailsendtest::ScriptServer server(bt::mailsendtest::fixtures_dir() + "/smtp/smtp_server.py",
                                        {"--mode", "plain", "--out", dir.path, "--discard"});
  if (!server.running()) {
    std::fprintf(stderr, "bench_mail_send: %s\n", server.error().c_str());
    return 1;
  }
  bt::db::DbState db(dir.path + "/db");
  bt::mail::MailState mail(bt::mail::MailConfig{}, bt::mail::KeyHome::File, dir.path + "/key");
  bt::mail::MailSettings account;
  account.ownerUserId = "bench";
  account.email = "alice@example.test";
  account.imapHost = "localhost";
  account.imapPort = 993;
  account.imapTls = true;
  account.smtpHost = "127.0.0.1";
  account.smtpPort = server.port();
  account.smtpTls = false;
  account.username = "alice";
  account.password = "secret";
  if (!bt::mail::mail_settings_set(db, mail, account)) return 1;

  bt::mail::MailSendRequest request;
  request.ownerUserId = "bench";
  request.to = "bob@example.test";
  request.subject = "10 MiB";
  request.body = "See the attachment.";
  std::vector<std::uint8_t> data(10485760);
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  request.attachments.push_back({"data.bin", std::string("application/octet-stream"), std::move(data)});

  // The same message as a file for curl.
  auto built = bt::mail::send::build_mail(account, request, 604800);
  if (!built) return 1;
  const std::string file = dir.path + "/message.eml";
  std::string crlf;
  for (std::size_t i = 0; i < built->data.size(); ++i) {
    if (built->data[i] == '\n' && (i == 0 || built->data[i - 1] != '\r')) crlf += '\r';
    crlf += built->data[i];
  }
  std::ofstream(file, std::ios::binary) << crlf;
  const std::string curl = "curl -s -S --url smtp://127.0.0.1:" + std::to_string(server.port()) +
                           " --mail-from alice@example.test --mail-rcpt bob@example.test --user alice:secret"
                           " --upload-file '" +
                           file + "'";

  // The command takes the request it decoded from the page's call; the copy made for each
  // round is not part of the send.
  auto ours = [&](bt::mail::MailSendRequest r) {
    auto sent = run(bt::mail::send::mail_send(db, mail, std::move(r)));
    if (!sent) throw std::runtime_error(sent.error());
  };
  auto theirs = [&] {
    if (std::system(curl.c_str()) != 0) throw std::runtime_error("curl failed");
  };
  ours(request);
  theirs();
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    bt::mail::MailSendRequest copy = request;
    auto t0 = Clock::now();
    ours(std::move(copy));
    auto t1 = Clock::now();
    theirs();
    auto t2 = Clock::now();
    a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // Assembly against the Base64 encoding of the same bytes, in rounds of one each.
  const auto& bytes = request.attachments.front().data;
  std::vector<char> encoded(bytes.size() / 57 * 78 + 1024);
  auto encode = [&] {
    int state = 0;
    guint32 save = 0;
    const std::size_t n = g_mime_encoding_base64_encode_close(
        bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(encoded.data()), &state, &save);
    if (n == 0 || n > encoded.size()) throw std::runtime_error("base64 baseline failed");
  };
  auto assemble = [&] {
    if (!bt::mail::send::build_mail(account, request, 604800)) throw std::runtime_error("assembly failed");
  };
  encode();
  assemble();
  std::vector<double> c, e, ratios;
  for (int i = 0; i < std::max(rounds, 15); ++i) {
    auto t0 = Clock::now();
    encode();
    auto t1 = Clock::now();
    assemble();
    auto t2 = Clock::now();
    e.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    c.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    ratios.push_back(c.back() / e.back());
  }
  const double ma = median(a), mb = median(b), mc = median(c), me = median(e), mr = median(ratios);
  const bool assembly_ok = mr <= 4.0, ratio_ok = ma / mb <= 1.10;
  std::printf("message assembly (p50):               %8.1f ms\n", mc);
  std::printf("Base64 of the same bytes (p50):       %8.1f ms\n", me);
  std::printf("assembly ratio: %.2f (target <= 4.0)%s\n", mr, assembly_ok ? "" : " MISSED");
  std::printf("mail_send, 10 MiB attachment (p50):   %8.1f ms\n", ma);
  std::printf("curl --mail-rcpt, same message (p50): %8.1f ms\n", mb);
  std::printf("ratio: %.2f (target <= 1.10)%s\n", ma / mb, ratio_ok ? "" : " MISSED");
  return assembly_ok && ratio_ok ? 0 : 1;
}
