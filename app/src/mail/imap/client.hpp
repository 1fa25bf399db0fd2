#pragma once
// The IMAP4rev1 client of the mail commands, over a TLS line stream: tagged commands with
// quoted-string arguments (a value holding CR, LF or NUL is refused before anything is sent),
// a response reader for literals and continuations, and the commands the mail subsystem uses
// (LOGIN, CAPABILITY, LIST, STATUS, SELECT, FETCH, STORE, COPY, MOVE, EXPUNGE, IDLE/DONE,
// LOGOUT), plain and by UID.
//
// Threads: one coroutine at a time, on the strand the stream was made with. Every wait is
// bounded by the deadline set before it (`set_deadline`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mail/imap/response.hpp"
#include "mail/net/tls_stream.hpp"

namespace bt::mail::imap {

// Why a client operation failed:
//  - Timeout: the deadline passed;
//  - Issue: the command could not be sent (a refused value, a failed write);
//  - Read: the responses could not be read (connection lost, malformed data);
//  - No / Bad: the server refused the command (tagged NO or BAD).
struct ImapError {
  enum class Kind { Timeout, Issue, Read, No, Bad };
  Kind kind = Kind::Read;
  std::string text;  // the client's display text, e.g. "NO [AUTHENTICATIONFAILED] Authentication failed."
};

template <class T>
using ImapResult = std::expected<T, ImapError>;

// `"..."` with backslashes doubled and quotes escaped; refuses CR, LF and NUL.
ImapResult<std::string> quote(std::string_view value);

// What the command being run hands each untagged response to; an error text stops the
// command (a Read failure).
using UntaggedHandler = std::function<std::optional<std::string>(const RawResponse&)>;

class ImapClient {
 public:
  explicit ImapClient(std::unique_ptr<net::TlsStream> stream, std::size_t max_literal = 64u << 20);
  ~ImapClient();

  void set_deadline(std::chrono::milliseconds limit) { stream_->set_deadline(limit); }
  void clear_deadline() { stream_->clear_deadline(); }
  // Closes the connection; a pending wait ends with an error.
  void close() { stream_->close(); }

  // One whole response (the greeting). An end of stream gives nullopt, not an error.
  boost::asio::awaitable<ImapResult<std::optional<RawResponse>>> read_greeting();

  // Sends "<tag> <command>" and reads until its tagged completion; untagged responses go
  // to `on_untagged` (when given). Answers the completion's status line (OK only).
  boost::asio::awaitable<ImapResult<StatusLine>> run(std::string command, UntaggedHandler on_untagged = {});

  boost::asio::awaitable<ImapResult<void>> login(std::string_view user, std::string_view password);
  boost::asio::awaitable<ImapResult<std::vector<std::string>>> capability();
  // LIST "" * : every mailbox, in the order the server sent them.
  boost::asio::awaitable<ImapResult<std::vector<ListEntry>>> list_all();
  boost::asio::awaitable<ImapResult<StatusItems>> status(std::string_view mailbox, std::string_view items);
  // SELECT; answers the EXISTS count.
  boost::asio::awaitable<ImapResult<std::uint32_t>> select(std::string_view mailbox);
  // The selected folder's message count: the last SELECT's, then as EXISTS and EXPUNGE
  // responses to any command report it.
  std::uint32_t exists() const { return exists_; }
  // How many times the server reported that messages went or that the selected folder may be
  // another one now (EXPUNGE, a smaller EXISTS, an untagged NO or BAD, a new UIDVALIDITY).
  std::uint64_t notices() const { return notices_; }
  // NOOP: lets the server report what changed in the selected folder.
  boost::asio::awaitable<ImapResult<void>> noop();
  // The UIDVALIDITY the last SELECT reported; none when it reported none or failed.
  std::optional<std::uint32_t> uid_validity() const { return uid_validity_; }
  // The UIDNEXT the last SELECT reported, likewise.
  std::optional<std::uint32_t> uid_next() const { return uid_next_; }
  // FETCH (or UID FETCH) of `set` with `items`; each FETCH response goes to `on_item` as it
  // arrives (responses that do not parse as FETCH data fail the read).
  boost::asio::awaitable<ImapResult<void>> fetch(bool by_uid, std::string_view set, std::string_view items,
                                                 std::function<void(FetchItem&&)> on_item);
  // SEARCH (or UID SEARCH) with `criteria`: the numbers (or UIDs) it answers, ascending.
  boost::asio::awaitable<ImapResult<std::vector<std::uint32_t>>> search(bool by_uid, std::string_view criteria);
  boost::asio::awaitable<ImapResult<void>> store(bool by_uid, std::string_view set, std::string_view change);
  boost::asio::awaitable<ImapResult<void>> copy(bool by_uid, std::string_view set, std::string_view mailbox);
  boost::asio::awaitable<ImapResult<void>> move(bool by_uid, std::string_view set, std::string_view mailbox);
  boost::asio::awaitable<ImapResult<void>> expunge();
  boost::asio::awaitable<ImapResult<void>> uid_expunge(std::string_view uid_set);
  boost::asio::awaitable<ImapResult<void>> logout();

  // IDLE: start (until the continuation), wait for new data, DONE (until the completion).
  boost::asio::awaitable<ImapResult<void>> idle_start();
  // True when the server reported new data (EXISTS, RECENT, EXPUNGE, FETCH); false when
  // `quiet` passed without any response. Other responses restart the quiet period.
  boost::asio::awaitable<ImapResult<bool>> idle_wait(std::chrono::milliseconds quiet);
  boost::asio::awaitable<ImapResult<void>> idle_done();

  // The capabilities the server announced last (greeting, login or CAPABILITY), upper case.
  bool has_capability(std::string_view cap) const;

  // Every line this client wrote, for wire tests (passwords included: tests only).
  void record_writes(std::vector<std::string>* sink) { sent_log_ = sink; }

 private:
  boost::asio::awaitable<ImapResult<RawResponse>> read_response();
  boost::asio::awaitable<ImapResult<std::string>> send(std::string command);
  boost::asio::awaitable<ImapResult<StatusLine>> complete(const std::string& tag, const UntaggedHandler& on_untagged);
  void note_capabilities(std::string_view words);
  ImapError read_error(std::string text) const;

  std::unique_ptr<net::TlsStream> stream_;
  std::size_t max_literal_;
  std::uint32_t next_tag_ = 1;
  std::vector<std::string> caps_;
  std::string bye_text_;
  std::string idle_tag_;
  std::optional<std::uint32_t> uid_validity_;
  std::optional<std::uint32_t> uid_next_;
  std::uint32_t exists_ = 0;
  std::uint64_t notices_ = 0;
  std::vector<std::string>* sent_log_ = nullptr;
};

}  // namespace bt::mail::imap
