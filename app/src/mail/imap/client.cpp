/*
 * An IMAP client over one TLS stream: each command gets a tag, is written, and its responses are
 * read until the tagged completion. `complete` keeps shared session state from every untagged
 * response before passing it to the caller's handler: the capability list, the last BYE text, the
 * EXISTS count and a counter of notices. `select` resets and fills UIDVALIDITY and UIDNEXT. IDLE
 * is driven in three calls that must come in order: `idle_start`, any number of `idle_wait`, then
 * `idle_done`.
 */
#include "mail/imap/client.hpp"

#include <algorithm>

#include "util/ascii.hpp"

namespace bt::mail::imap {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// ASCII only: other bytes pass unchanged, so capability and response words compare
// case-insensitively for plain letters.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// The first two words after "* " of an untagged response.
std::pair<std::string, std::string> untagged_words(const RawResponse& r) {
  // `read_response` always pushes a line before returning, so `front()` exists. For example, "* 12
  // EXISTS" gives {"12", "EXISTS"} and "* LIST (\HasNoChildren) ..." gives {"LIST",
  // "(\HASNOCHILDREN)"}.
  std::string_view l = r.lines.front();
  l.remove_prefix(std::min<std::size_t>(2, l.size()));
  auto sp = l.find(' ');
  std::string w1(l.substr(0, sp));
  std::string w2;
  if (sp != std::string_view::npos) {
    std::string_view rest = l.substr(sp + 1);
    w2 = std::string(rest.substr(0, rest.find(' ')));
  }
  return {upper(w1), upper(w2)};
}

// Clamping the offset turns a line shorter than the expected prefix into an empty view instead of
// an out_of_range throw.
std::string_view after(std::string_view s, std::size_t n) { return s.substr(std::min(n, s.size())); }

// Server text echoed in an error is cut to its first 80 characters with "..." appended.
std::string shorten(std::string_view s) {
  if (s.size() <= 80) return std::string(s);
  return std::string(s.substr(0, 80)) + "...";
}

// Every timeout gets the fixed text "timed out" under Kind::Timeout; any other failure keeps the
// stream's text under the caller's kind.
ImapError net_error(const net::NetError& e, ImapError::Kind otherwise) {
  if (e.timed_out) return ImapError{ImapError::Kind::Timeout, "timed out"};
  return ImapError{otherwise, e.text};
}

// The data items that end a STATUS line, whatever stands before them: "(" atoms and numbers
// ")" at the line's end, read when the mailbox name is one no tokenizer takes (an unquoted
// name with a quote or a parenthesis in it).
std::optional<StatusItems> status_items_at_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // For example, `* STATUS a"b (MESSAGES 3 UNSEEN 1)` yields "(MESSAGES 3 UNSEEN 1)". That group
  // is rebuilt as `* STATUS x (MESSAGES 3 UNSEEN 1)` and parsed again with a plain name.
  if (line.empty() || line.back() != ')') return std::nullopt;
  const std::size_t open = line.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  RawResponse one;
  one.lines.push_back("* STATUS x " + std::string(line.substr(open)));
  auto v = tokenize(one);
  return v ? parse_status_items(*v) : std::nullopt;
}

}  // namespace

// For example, a"b\c becomes "a\"b\\c". CR, LF and NUL are refused because a quoted string cannot
// hold them, and CR or LF would end the command line early.
ImapResult<std::string> quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0')
      return std::unexpected(ImapError{ImapError::Kind::Issue, "refusing to send a value containing CR, LF or NUL"});
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

ImapClient::ImapClient(std::unique_ptr<net::TlsStream> stream, std::size_t max_literal)
    : stream_(std::move(stream)), max_literal_(max_literal) {}

ImapClient::~ImapClient() = default;

// After a BYE was seen, the closed-connection error also carries the server's BYE text.
ImapError ImapClient::read_error(std::string text) const {
  if (!bye_text_.empty() && text == "connection closed by the server")
    return ImapError{ImapError::Kind::Read, "connection closed by the server (BYE " + bye_text_ + ")"};
  return ImapError{ImapError::Kind::Read, std::move(text)};
}

namespace {

// "* <n> FETCH ": a message's answer, whose structure carries the part descriptions and
// other strings as the server keeps them, quoted, so its lines may be as long as a literal.
bool fetch_answer(std::string_view head) {
  if (!head.starts_with("* ")) return false;
  std::size_t i = 2;
  while (i < head.size() && head[i] >= '0' && head[i] <= '9') ++i;
  // Digits are required: "* 5 FETCH (" matches, while "* OK" and "* FETCH" do not, because i stays
  // at 2.
  return i > 2 && ascii_iequals(head.substr(i, 7), " FETCH ");
}

}  // namespace

// Reads one whole response: a line, then for each trailing {n} literal its n bytes and the line
// that follows, until a line has no literal. `fetch` widens the bound of later lines to
// `max_literal_` only for a FETCH answer. The first line passes `fetch_answer` and that bound
// along with the plain bound.
awaitable<ImapResult<RawResponse>> ImapClient::read_response() {
  RawResponse r;
  bool fetch = false;  // the lines after a literal go on with the same answer
  std::size_t literal_bytes = 0;
  const auto failed = [this](const net::NetError& e) {
    return e.timed_out ? net_error(e, ImapError::Kind::Read) : read_error(e.text);
  };
  for (;;) {
    const std::size_t plain = stream_->max_line();
    const net::LineBound bound = r.lines.empty() ? net::LineBound{plain, fetch_answer, max_literal_}
                                 : fetch         ? net::LineBound{std::max(plain, max_literal_)}
                                                 : net::LineBound{plain};
    auto line = co_await stream_->read_line(bound);
    if (!line) co_return std::unexpected(failed(line.error()));
    auto size = trailing_literal_size(*line);
    // Only the first 64 characters are tested, which is plenty for "* <number> FETCH ".
    if (r.lines.empty()) fetch = fetch_answer(std::string_view(*line).substr(0, 64));
    r.lines.push_back(std::move(*line));
    if (!size) break;
    // The budget left is computed without underflow: with a 256 MiB bound and 200 MiB already
    // read, a 100 MiB literal exceeds the 56 MiB left and is skipped.
    if (*size > max_literal_ - std::min(max_literal_, literal_bytes)) {
      // One answer's literals together are held to one message's bound: the rest is read and
      // dropped, the answer goes on (a message too large to read, the others as they come).
      r.too_large = true;
      if (auto skipped = co_await stream_->skip_exact(*size); !skipped)
        co_return std::unexpected(failed(skipped.error()));
      r.literals.emplace_back();
      // Read on as an empty literal, so the answer's other items still parse.
      std::string& head = r.lines.back();
      // The "{n}" marker is replaced by "{0}" so that the empty literal pushed above pairs with it
      // when the response is tokenized.
      head.erase(head.rfind('{'));
      head += "{0}";
      continue;
    }
    // Only literals actually read count toward the answer's budget.
    literal_bytes += *size;
    auto data = co_await stream_->read_exact(*size);
    if (!data) co_return std::unexpected(failed(data.error()));
    r.literals.push_back(std::move(*data));
  }
  co_return r;
}

// The list is replaced, not merged. Runs of spaces produce no empty entries.
void ImapClient::note_capabilities(std::string_view words) {
  caps_.clear();
  std::size_t i = 0;
  while (i < words.size()) {
    auto sp = words.find(' ', i);
    if (sp == std::string_view::npos) sp = words.size();
    if (sp > i) caps_.push_back(upper(words.substr(i, sp - i)));
    i = sp + 1;
  }
}

bool ImapClient::has_capability(std::string_view cap) const {
  std::string u = upper(cap);
  return std::find(caps_.begin(), caps_.end(), u) != caps_.end();
}

// A connection closed before any greeting returns an empty optional instead of an error, so the
// caller can tell a refusal apart from a failure. A CAPABILITY code in the greeting, as in "* OK
// [CAPABILITY IMAP4rev1 ...] ready", fills the capability list.
awaitable<ImapResult<std::optional<RawResponse>>> ImapClient::read_greeting() {
  auto line = co_await stream_->read_line();
  if (!line) {
    if (!line.error().timed_out && line.error().text == "connection closed by the server")
      co_return std::optional<RawResponse>();
    co_return std::unexpected(net_error(line.error(), ImapError::Kind::Read));
  }
  RawResponse r;
  r.lines.push_back(std::move(*line));
  if (r.lines[0].rfind("* ", 0) == 0) {
    if (auto st = parse_status(std::string_view(r.lines[0]).substr(2)); st) {
      if (st->code.rfind("CAPABILITY ", 0) == 0) note_capabilities(std::string_view(st->code).substr(11));
    }
  }
  co_return std::optional<RawResponse>(std::move(r));
}

// Tags run A1, A2, … per client. The sent log records the line without its CRLF, and a write
// failure is reported as Kind::Issue.
awaitable<ImapResult<std::string>> ImapClient::send(std::string command) {
  std::string tag = "A" + std::to_string(next_tag_++);
  std::string line = tag + " " + command;
  if (sent_log_) sent_log_->push_back(line);
  line += "\r\n";
  auto w = co_await stream_->write(std::move(line));
  if (!w) co_return std::unexpected(net_error(w.error(), ImapError::Kind::Issue));
  co_return tag;
}

// Loops over responses until the one tagged `tag`. Untagged ones update the session state first
// and then go to `on_untagged`.
awaitable<ImapResult<StatusLine>> ImapClient::complete(const std::string& tag, const UntaggedHandler& on_untagged) {
  for (;;) {
    auto r = co_await read_response();
    if (!r) co_return std::unexpected(r.error());
    const std::string& first = r->lines.front();
    if (first.rfind("* ", 0) == 0) {
      auto [w1, w2] = untagged_words(*r);
      if (w1 == "CAPABILITY") {
        // 13 is the length of "* CAPABILITY ", and 6 below is the length of "* BYE ".
        note_capabilities(after(first, 13));
      } else if (w1 == "BYE") {
        bye_text_ = shorten(after(first, 6));
      } else if (w2 == "EXISTS" || w2 == "EXPUNGE") {
        Value v;
        v.text = w1;
        if (auto n = v.number()) {
          // An EXPUNGE always counts as a notice; an EXISTS counts only when it lowers the known
          // count. For example, with exists_ at 10, "* 8 EXISTS" adds one notice and sets 8, while
          // "* 11 EXISTS" sets 11 silently.
          if (w2 == "EXPUNGE" || *n < exists_) ++notices_;
          // An EXPUNGE lowers the count by one but never below zero.
          exists_ = w2 == "EXISTS" ? *n : exists_ - (exists_ > 0 ? 1 : 0);
        }
      } else if (w1 == "NO" || w1 == "BAD") {
        ++notices_;
      } else if (w1 == "OK") {
        auto st = parse_status(std::string_view(first).substr(2));
        if (st && st->code.rfind("CAPABILITY ", 0) == 0) note_capabilities(std::string_view(st->code).substr(11));
        if (st && st->code.rfind("UIDVALIDITY ", 0) == 0) {
          Value v;
          v.text = st->code.substr(12);
          // "UIDVALIDITY " is 12 characters. Any value other than the one kept by `select`,
          // including one that does not parse, counts as a notice.
          if (v.number() != uid_validity_) ++notices_;
        }
      }
      if (on_untagged) {
        // Handler text ends the command at once as a Read error carrying that text.
        if (auto err = on_untagged(*r)) co_return std::unexpected(read_error(*err));
      }
      continue;
    }
    // No command here sends a literal, so a continuation request can only be unexpected.
    if (first.rfind("+", 0) == 0) co_return std::unexpected(read_error("unexpected continuation request"));
    // The space check keeps tag "A1" from matching a completion of "A10".
    if (first.size() > tag.size() && first.compare(0, tag.size(), tag) == 0 && first[tag.size()] == ' ') {
      auto st = parse_status(std::string_view(first).substr(tag.size() + 1));
      // BYE and PREAUTH are valid only untagged, so as a tagged completion they are malformed.
      if (!st || st->status == Status::Bye || st->status == Status::Preauth)
        co_return std::unexpected(read_error("malformed completion: " + shorten(first)));
      if (st->code.rfind("CAPABILITY ", 0) == 0) note_capabilities(std::string_view(st->code).substr(11));
      // A NO or BAD completion becomes an error text such as "NO [code] text", or "NO text" when
      // there is no code.
      std::string shown = (st->code.empty() ? "" : "[" + st->code + "] ") + st->text;
      if (st->status == Status::No) co_return std::unexpected(ImapError{ImapError::Kind::No, "NO " + shown});
      if (st->status == Status::Bad) co_return std::unexpected(ImapError{ImapError::Kind::Bad, "BAD " + shown});
      co_return *st;
    }
    co_return std::unexpected(read_error("unexpected response: " + shorten(first)));
  }
}

awaitable<ImapResult<StatusLine>> ImapClient::run(std::string command, UntaggedHandler on_untagged) {
  auto tag = co_await send(std::move(command));
  if (!tag) co_return std::unexpected(tag.error());
  co_return co_await complete(*tag, on_untagged);
}

// A CR, LF or NUL in either value fails before anything is written.
awaitable<ImapResult<void>> ImapClient::login(std::string_view user, std::string_view password) {
  auto u = quote(user);
  if (!u) co_return std::unexpected(u.error());
  auto p = quote(password);
  if (!p) co_return std::unexpected(p.error());
  auto r = co_await run("LOGIN " + *u + " " + *p);
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<std::vector<std::string>>> ImapClient::capability() {
  // Clearing first leaves only what this command's CAPABILITY response or completion code reports.
  caps_.clear();
  auto r = co_await run("CAPABILITY");
  if (!r) co_return std::unexpected(r.error());
  co_return caps_;
}

awaitable<ImapResult<std::vector<ListEntry>>> ImapClient::list_all() {
  std::vector<ListEntry> out;
  // `LIST "" *` lists every mailbox. A single malformed LIST line fails the whole command.
  auto r = co_await run("LIST \"\" *", [&](const RawResponse& raw) -> std::optional<std::string> {
    if (untagged_words(raw).first != "LIST") return std::nullopt;
    auto v = tokenize(raw);
    auto e = v ? parse_list(*v) : std::nullopt;
    if (!e) return "malformed LIST response: " + shorten(raw.lines.front());
    out.push_back(std::move(*e));
    return std::nullopt;
  });
  if (!r) co_return std::unexpected(r.error());
  co_return out;
}

awaitable<ImapResult<StatusItems>> ImapClient::status(std::string_view mailbox, std::string_view items) {
  auto q = quote(mailbox);
  if (!q) co_return std::unexpected(q.error());
  std::optional<StatusItems> out;
  std::string unreadable;
  auto r = co_await run("STATUS " + *q + " " + std::string(items),
                        [&](const RawResponse& raw) -> std::optional<std::string> {
                          if (untagged_words(raw).first != "STATUS") return std::nullopt;
                          auto v = tokenize(raw);
                          auto s = v ? parse_status_items(*v) : std::nullopt;
                          // The fallback reads the data items at the line's end when the mailbox
                          // name stops the tokenizer.
                          if (!s) s = status_items_at_end(raw.lines.back());
                          // An answer that cannot be read costs this mailbox its counts, not the
                          // session its step: the completion is read as usual.
                          if (!s) unreadable = "malformed STATUS response: " + shorten(raw.lines.front());
                          else out = *s;
                          return std::nullopt;
                        });
  if (!r) co_return std::unexpected(r.error());
  // An unreadable answer is an error only when no readable one came. A completion with no STATUS
  // line returns empty StatusItems.
  if (!out && !unreadable.empty()) co_return std::unexpected(ImapError{ImapError::Kind::Issue, unreadable});
  co_return out.value_or(StatusItems{});
}

awaitable<ImapResult<std::uint32_t>> ImapClient::select(std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return std::unexpected(q.error());
  std::uint32_t exists = 0;
  // The state of any earlier mailbox is dropped before the command, so nothing stale survives a
  // failed or partial SELECT.
  uid_validity_.reset();
  uid_next_.reset();
  exists_ = 0;
  // The EXISTS line also passes through `complete`, which sets exists_. The handler keeps its own
  // copy to return.
  auto r = co_await run("SELECT " + *q, [&](const RawResponse& raw) -> std::optional<std::string> {
    auto [w1, w2] = untagged_words(raw);
    if (w1 == "OK") {
      auto st = parse_status(std::string_view(raw.lines.front()).substr(2));
      if (st && st->code.rfind("UIDVALIDITY ", 0) == 0) {
        Value v;
        v.text = st->code.substr(12);
        uid_validity_ = v.number();
      }
      if (st && st->code.rfind("UIDNEXT ", 0) == 0) {
        Value v;
        v.text = st->code.substr(8);
        uid_next_ = v.number();
      }
      return std::nullopt;
    }
    if (w2 != "EXISTS") return std::nullopt;
    Value v;
    v.text = w1;
    auto n = v.number();
    if (!n) return "malformed EXISTS response: " + shorten(raw.lines.front());
    exists = *n;
    return std::nullopt;
  });
  if (!r) {
    // After a failure, UIDVALIDITY stays unknown.
    uid_validity_.reset();
    co_return std::unexpected(r.error());
  }
  co_return exists;
}

awaitable<ImapResult<void>> ImapClient::fetch(bool by_uid, std::string_view set, std::string_view items,
                                              std::function<void(FetchItem&&)> on_item) {
  std::string cmd = std::string(by_uid ? "UID FETCH " : "FETCH ") + std::string(set) + " " + std::string(items);
  auto r = co_await run(std::move(cmd), [&](const RawResponse& raw) -> std::optional<std::string> {
    if (untagged_words(raw).second != "FETCH") return std::nullopt;
    auto v = tokenize(raw);
    auto f = v ? parse_fetch(std::move(*v)) : std::nullopt;
    if (!f) return "malformed FETCH response: " + shorten(raw.lines.front());
    // Marks an item whose literals exceeded the bound and were read as empty.
    f->too_large = raw.too_large;
    on_item(std::move(*f));
    return std::nullopt;
  });
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<std::vector<std::uint32_t>>> ImapClient::search(bool by_uid, std::string_view criteria) {
  std::vector<std::uint32_t> found;
  auto r = co_await run(std::string(by_uid ? "UID SEARCH " : "SEARCH ") + std::string(criteria),
                        [&](const RawResponse& raw) -> std::optional<std::string> {
                          if (untagged_words(raw).first != "SEARCH") return std::nullopt;
                          auto v = tokenize(raw);
                          if (!v) return "malformed SEARCH response: " + shorten(raw.lines.front());
                          // "*", "SEARCH", then the numbers
                          for (std::size_t i = 2; i < v->size(); ++i) {
                            auto n = (*v)[i].number();
                            if (!n) return "malformed SEARCH response: " + shorten(raw.lines.front());
                            found.push_back(*n);
                          }
                          return std::nullopt;
                        });
  if (!r) co_return std::unexpected(r.error());
  std::sort(found.begin(), found.end());
  co_return found;
}

awaitable<ImapResult<void>> ImapClient::store(bool by_uid, std::string_view set, std::string_view change) {
  // `set` and `change` are sent as given, unquoted, so the caller must supply valid IMAP syntax.
  auto r = co_await run(std::string(by_uid ? "UID STORE " : "STORE ") + std::string(set) + " " + std::string(change));
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<void>> ImapClient::copy(bool by_uid, std::string_view set, std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return std::unexpected(q.error());
  auto r = co_await run(std::string(by_uid ? "UID COPY " : "COPY ") + std::string(set) + " " + *q);
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<void>> ImapClient::move(bool by_uid, std::string_view set, std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return std::unexpected(q.error());
  auto r = co_await run(std::string(by_uid ? "UID MOVE " : "MOVE ") + std::string(set) + " " + *q);
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<void>> ImapClient::expunge() {
  auto r = co_await run("EXPUNGE");
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<void>> ImapClient::uid_expunge(std::string_view uid_set) {
  auto r = co_await run("UID EXPUNGE " + std::string(uid_set));
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<void>> ImapClient::noop() {
  auto r = co_await run("NOOP");
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

awaitable<ImapResult<void>> ImapClient::logout() {
  auto r = co_await run("LOGOUT");
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

// Waits for the "+" that opens IDLE, skipping untagged lines except to record a BYE. Any tagged
// completion means IDLE did not start: BAD gives Kind::Bad, and everything else, even OK, gives
// Kind::No, with "NO " prefixed only for NO.
awaitable<ImapResult<void>> ImapClient::idle_start() {
  auto tag = co_await send("IDLE");
  if (!tag) co_return std::unexpected(tag.error());
  idle_tag_ = *tag;
  for (;;) {
    auto r = co_await read_response();
    if (!r) co_return std::unexpected(r.error());
    const std::string& first = r->lines.front();
    if (first.rfind("+", 0) == 0) co_return ImapResult<void>{};
    if (first.rfind("* ", 0) == 0) {
      if (untagged_words(*r).first == "BYE") bye_text_ = shorten(after(first, 6));
      continue;
    }
    if (first.rfind(idle_tag_ + " ", 0) == 0) {
      auto st = parse_status(std::string_view(first).substr(idle_tag_.size() + 1));
      std::string shown = st ? ((st->code.empty() ? "" : "[" + st->code + "] ") + st->text) : shorten(first);
      if (st && st->status == Status::Bad) co_return std::unexpected(ImapError{ImapError::Kind::Bad, "BAD " + shown});
      co_return std::unexpected(ImapError{ImapError::Kind::No, (st && st->status == Status::No ? "NO " : "") + shown});
    }
    co_return std::unexpected(read_error("unexpected response: " + shorten(first)));
  }
}

// Returns false when a whole `quiet` period passes without a response, and true on the first
// EXISTS, RECENT, EXPUNGE or FETCH. Other untagged lines restart the wait with a fresh deadline.
// These lines bypass `complete`, so exists_ and the notices are not updated.
awaitable<ImapResult<bool>> ImapClient::idle_wait(std::chrono::milliseconds quiet) {
  for (;;) {
    stream_->set_deadline(quiet);
    auto r = co_await read_response();
    // The deadline is cleared after every read, failed or not, so it never applies to later
    // commands.
    stream_->clear_deadline();
    if (!r) {
      if (r.error().kind == ImapError::Kind::Timeout) co_return false;
      co_return std::unexpected(r.error());
    }
    const std::string& first = r->lines.front();
    if (first.rfind("* ", 0) != 0) co_return std::unexpected(read_error("unexpected response: " + shorten(first)));
    auto [w1, w2] = untagged_words(*r);
    if (w1 == "BYE") {
      bye_text_ = shorten(after(first, 6));
      co_return std::unexpected(read_error("server said BYE: " + bye_text_));
    }
    if (w2 == "EXISTS" || w2 == "RECENT" || w2 == "EXPUNGE" || w2 == "FETCH") co_return true;
  }
}

awaitable<ImapResult<void>> ImapClient::idle_done() {
  if (sent_log_) sent_log_->push_back("DONE");
  auto w = co_await stream_->write("DONE\r\n");
  if (!w) co_return std::unexpected(net_error(w.error(), ImapError::Kind::Issue));
  // The responses up to the IDLE tag's completion pass through `complete`, so EXISTS and EXPUNGE
  // seen here do update the session state.
  auto r = co_await complete(idle_tag_, {});
  if (!r) co_return std::unexpected(r.error());
  co_return ImapResult<void>{};
}

}  // namespace bt::mail::imap
