// URL pattern compiling and matching. URLs are parsed by Boost.URL; the constructor-string
// reading below is written here because no packaged C++ library offers URL patterns.
#include "permissions/url_pattern.hpp"
#include "util/ascii.hpp"
#include "util/url_scheme.hpp"

#include <algorithm>
#include <charconv>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace bt::acl {
namespace {

// Indices shared by the parser's result array, the compiled components_ array and the parts array
// in matches. All three must keep this order, and kComponentCount (8) equals the size of
// components_.
enum Component { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kComponentCount };

// These schemes get lower-cased hosts, a default port that is stored as "", "/" for an empty path,
// and a required authority.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special(std::string_view scheme) { return std::ranges::find(kSpecialSchemes, scheme) != kSpecialSchemes.end(); }

// Decimal text of a port without leading zeros, or nothing when it is above 65535.
std::optional<std::string> canonical_port(std::string_view digits) {
  // Worked examples: "00080" becomes "80"; "000" becomes "0"; "123456" has six digits and answers
  // nothing; "70000" is above 65535 and answers nothing.
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::string("0");
  digits.remove_prefix(first);
  unsigned value = 0;
  // The length check runs after the leading zeros are stripped, so a long zero-padded port can
  // still pass, and five digits can never overflow `unsigned`.
  if (digits.size() > 5) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return std::to_string(value);
}

// A host whose last label is a number is read as an IPv4 address by web URL parsers.
bool ends_in_number(std::string_view host) {
  // A trailing dot is ignored, so "a.1." is judged by its last label "1".
  if (host.ends_with('.')) host.remove_suffix(1);
  std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  // "127.1" has the numeric last label "1" and is therefore refused. "x.0x1F" counts as hex, and
  // "0x" with nothing after it also counts because all_of over an empty range is true.
  if (std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), is_ascii_xdigit);
}

// IPv4 and IPv6 hosts are taken as Boost prints them, and host types other than these two and name
// answer nothing. A name is lower-cased, then refused if it holds a byte outside printable ASCII
// or a listed punctuation mark. A name that parses as dotted IPv4 is rewritten in that form, and
// any other name ending in a number is refused.
std::optional<std::string> canonical_special_host(const boost::urls::url_view& u) {
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4: return u.host_ipv4_address().to_string();
    case boost::urls::host_type::ipv6: return "[" + u.host_ipv6_address().to_string() + "]";
    case boost::urls::host_type::name: break;
    default: return std::nullopt;
  }
  std::string host = ascii_lower(std::string(u.host()));
  for (unsigned char c : host) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;  // would need IDNA or is forbidden
    if (std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) return std::nullopt;
  }
  if (auto v4 = boost::urls::parse_ipv4_address(host)) return v4->to_string();
  if (ends_in_number(host)) return std::nullopt;
  return host;
}

// Compiles one component text: "*" is a wildcard, "\x" the literal x; literal runs are put
// in the canonical form URLs are compared in.
bt::Result<WildcardPattern> compile_component(std::string_view source, int component, std::string_view text,
                                              std::string_view protocol, bool special) {
  // Every fault text starts with the whole pattern source, so a caller can tell which scope value
  // failed.
  auto fail = [&](std::string_view why) {
    return bt::fail("URL pattern " + std::string(source) + ": " + std::string(why));
  };
  WildcardPattern out;
  std::string literal;
  // Checks and canonicalises the pending literal run before it is appended. The protocol is
  // lower-cased and limited to scheme characters, a special host is lower-cased and may not
  // contain any of "/?#@", and a port may hold only digits. The run is flushed at each "*" and at
  // the end, so wildcards split the literals.
  auto flush = [&]() -> bt::Result<void> {
    if (literal.empty()) return {};
    if (component == kProtocol) {
      literal = ascii_lower(literal);
      if (!std::ranges::all_of(literal, [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }))
        return fail("invalid protocol");
    } else if (component == kHostname) {
      if (special) literal = ascii_lower(literal);
      if (literal.find_first_of("/?#@") != std::string::npos) return fail("invalid host");
    } else if (component == kPort) {
      if (!std::ranges::all_of(literal, [](char c) { return c >= '0' && c <= '9'; })) return fail("invalid port");
    }
    out.append_literal(literal);
    literal.clear();
    return {};
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone backslash at the very end falls through to the last branch and is kept as a literal
    // backslash.
    if (c == '\\' && i + 1 < text.size()) {
      literal.push_back(text[++i]);
    } else if (c == '*') {
      if (auto r = flush(); !r) return std::unexpected(r.error());
      out.append_wildcard();
    } else if (c == '?') {
      // A "?" still inside a component's text, such as a second "?" within the query, is refused.
      return fail("a \"?\" inside a component is not supported");
    } else {
      literal.push_back(c);
    }
  }
  // Only a port that is wholly literal is canonicalised: "0080" becomes "80", and a port equal to
  // special_default_port of the pattern's protocol becomes "". That matches how parse_url stores
  // ports, and a wildcard port skips this step.
  if (component == kPort && !out.has_wildcard() && !literal.empty()) {
    // A literal port is compared the way URLs carry it: no leading zeros, "" for the default.
    if (!std::ranges::all_of(literal, [](char c) { return c >= '0' && c <= '9'; })) return fail("invalid port");
    auto port = canonical_port(literal);
    if (!port) return fail("invalid port");
    literal = *port == special_default_port(ascii_lower(protocol)) ? std::string() : *port;
  }
  if (auto r = flush(); !r) return std::unexpected(r.error());
  return out;
}

// ---- constructor strings --------------------------------------------------------------

enum class TokenKind { Char, Escaped, Asterisk, End };
// For an Escaped token, `value` holds the escaped character and `index` points at the backslash.
struct Token {
  TokenKind kind;
  char value;
  std::size_t index;  // byte offset in the source
};

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bt::Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    auto unsupported = [&](std::string_view what) {
      return bt::fail("URL pattern " + std::string(s) + ": " + std::string(what) + " at offset " + std::to_string(i) +
                      " is not supported");
    };
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
      return unsupported("a non-printable or non-ASCII character");
    if (c == '\\') {
      if (i + 1 == s.size()) return bt::fail("URL pattern " + std::string(s) + ": ends in an escape");
      out.push_back({TokenKind::Escaped, s[i + 1], i});
      ++i;
    } else if (c == '*') {
      out.push_back({TokenKind::Asterisk, c, i});
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {
      return unsupported("a group");
    } else if (c == ':' && i + 1 < s.size() && is_name_start(s[i + 1])) {
      return unsupported("a named group");
    } else if (c == '+' || (c == '?' && !out.empty() && out.back().kind == TokenKind::Asterisk)) {
      return unsupported("a modifier");
    } else {
      out.push_back({TokenKind::Char, c, i});
    }
  }
  // The End token carries s.size(), so component_text can slice up to the end of the source.
  out.push_back({TokenKind::End, '\0', s.size()});
  return out;
}

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Init, Authority and Done answer -1, because those states record no component.
int component_of(State s) {
  switch (s) {
    case State::Protocol: return kProtocol;
    case State::Username: return kUsername;
    case State::Password: return kPassword;
    case State::Hostname: return kHostname;
    case State::Port: return kPort;
    case State::Pathname: return kPathname;
    case State::Search: return kSearch;
    case State::Hash: return kHash;
    default: return -1;
  }
}

// Splits a constructor string into its component texts, following the URL Pattern
// standard's constructor-string parser (without groups, which the tokenizer refuses).
class ConstructorParser {
 public:
  ConstructorParser(std::string_view source, std::vector<Token> tokens) : source_(source), tokens_(std::move(tokens)) {}

  // Advances token by token. step() either rewinds (index_ goes back to start_ and increment_ is
  // 0) or changes state. At the End token, Init means no ":" was seen, and Authority rewinds to
  // read the pending text as a hostname. Components never recorded become "".
  bt::Result<std::array<std::string, kComponentCount>> run() {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].kind == TokenKind::End) {
        if (state_ == State::Init) return bt::fail("URL pattern " + std::string(source_) + ": no protocol");
        if (state_ == State::Authority) {
          rewind_to(State::Hostname);
          index_ += increment_;
          continue;
        }
        // Records the text of the last open component before the parse finishes.
        change_state(State::Done, 0);
        break;
      }
      step();
      index_ += increment_;
    }
    std::array<std::string, kComponentCount> out;
    for (int i = 0; i < kComponentCount; ++i) out[i] = result_[i].value_or(std::string());
    return out;
  }

  bool special() const { return special_; }

 private:
  void step() {
    switch (state_) {
      case State::Init:
        if (is_char(index_, ':')) {
          // Once a protocol is seen, every later component starts as "". An omitted component
          // therefore matches only empty text, unless compile widens it.
          for (int i = kUsername; i < kComponentCount; ++i) result_[i] = std::string();
          rewind_to(State::Protocol);
        }
        break;
      case State::Protocol:
        if (is_char(index_, ':')) {
          // Wildcards count: a protocol pattern that admits a special scheme reads the rest
          // of the string as a standard URL.
          auto protocol = compile_component(source_, kProtocol, component_text(), {}, false);
          // For example, the protocol text "http*" matches both "http" and "https", so the pattern
          // is special. A protocol text that does not compile is never special.
          special_ = protocol &&
                     std::ranges::any_of(kSpecialSchemes, [&](std::string_view s) { return protocol->matches(s); });
          // A special pattern's path defaults to "/", which compile then widens to "*".
          if (special_) result_[kPathname] = "/";
          State next = State::Pathname;
          std::size_t skip = 1;
          if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
            next = State::Authority;
            skip = 3;
          } else if (special_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      // Scans ahead without recording anything. An "@" means user info is present, so the parser
      // rewinds and rereads the text as a username. A "/", "?" or "#" means there is none, so it
      // rewinds and rereads the text as a hostname.
      case State::Authority:
        if (is_char(index_, '@')) rewind_to(State::Username);
        else if (is_char(index_, '/') || is_char(index_, '?') || is_char(index_, '#')) rewind_to(State::Hostname);
        break;
      case State::Username:
        if (is_char(index_, ':')) change_state(State::Password, 1);
        else if (is_char(index_, '@')) change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (is_char(index_, '@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Colons inside "[...]" belong to an IPv6 literal and do not start a port.
        if (is_char(index_, '[')) ++ipv6_depth_;
        else if (is_char(index_, ']')) --ipv6_depth_;
        else if (is_char(index_, ':') && ipv6_depth_ == 0) change_state(State::Port, 1);
        else if (is_char(index_, '/')) change_state(State::Pathname, 0);
        else if (is_char(index_, '?')) change_state(State::Search, 1);
        else if (is_char(index_, '#')) change_state(State::Hash, 1);
        break;
      case State::Port:
        if (is_char(index_, '/')) change_state(State::Pathname, 0);
        else if (is_char(index_, '?')) change_state(State::Search, 1);
        else if (is_char(index_, '#')) change_state(State::Hash, 1);
        break;
      case State::Pathname:
        if (is_char(index_, '?')) change_state(State::Search, 1);
        else if (is_char(index_, '#')) change_state(State::Hash, 1);
        break;
      case State::Search:
        if (is_char(index_, '#')) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done: break;
    }
  }

  // Any index past the end answers the End token, so lookahead at index_ + 1 and index_ + 2 stays
  // bounded.
  const Token& token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  bool is_char(std::size_t i, char c) const {
    const Token& t = token(i);
    // Escaped tokens also count as separators here.
    return (t.kind == TokenKind::Char || t.kind == TokenKind::Escaped) && t.value == c;
  }
  std::string component_text() const {
    std::size_t from = token(start_).index;
    // Slices the raw source bytes, so escapes stay in the text for compile_component to read.
    return std::string(source_.substr(from, token(index_).index - from));
  }
  void rewind_to(State s) {
    index_ = start_;
    increment_ = 0;
    state_ = s;
  }
  // Records the current component, if this state has one, moves `skip` tokens ahead and starts the
  // next component there. Setting increment_ to 0 stops run() from advancing a second time.
  void change_state(State next, std::size_t skip) {
    int c = component_of(state_);
    if (c >= 0) result_[c] = component_text();
    state_ = next;
    index_ += skip;
    start_ = index_;
    increment_ = 0;
  }

  std::string_view source_;
  std::vector<Token> tokens_;
  std::array<std::optional<std::string>, kComponentCount> result_;
  State state_ = State::Init;
  std::size_t index_ = 0, start_ = 0, increment_ = 1;
  int ipv6_depth_ = 0;
  bool special_ = false;
};

}  // namespace

// parse_uri accepts only absolute URIs. A special scheme additionally needs an authority and a
// canonical host that is non-empty, except for "file". A port above 65535 is refused, and dot
// segments are removed only for special schemes.
std::optional<UrlParts> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  UrlParts out;
  out.protocol = ascii_lower(std::string(u.scheme()));
  const bool special = is_special(out.protocol);
  if (special && !u.has_authority()) return std::nullopt;
  out.username = std::string(u.encoded_user());
  out.password = std::string(u.encoded_password());
  if (special) {
    auto host = canonical_special_host(u);
    if (!host) return std::nullopt;
    if (host->empty() && out.protocol != "file") return std::nullopt;
    out.hostname = std::move(*host);
  } else {
    out.hostname = std::string(u.encoded_host());
  }
  if (u.has_port() && !u.port().empty()) {
    auto port = canonical_port(u.port());
    if (!port) return std::nullopt;
    if (*port != special_default_port(out.protocol)) out.port = std::move(*port);
  }
  if (special) {
    u.normalize_path();
    out.pathname = std::string(u.encoded_path());
    if (out.pathname.empty()) out.pathname = "/";
  } else {
    out.pathname = std::string(u.encoded_path());
  }
  if (u.has_query()) out.search = std::string(u.encoded_query());
  if (u.has_fragment()) out.hash = std::string(u.encoded_fragment());
  return out;
}

// Runs tokenize, then the constructor parser, then fills in the defaults, then compile_component
// for each component, and answers the first failure.
bt::Result<UrlPattern> UrlPattern::compile(std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) return std::unexpected(tokens.error());
  ConstructorParser parser(source, std::move(*tokens));
  auto texts = parser.run();
  if (!texts) return std::unexpected(texts.error());
  // The permission table's defaults: whatever the string leaves open in path, query and
  // fragment admits everything.
  if ((*texts)[kSearch].empty()) (*texts)[kSearch] = "*";
  if ((*texts)[kHash].empty()) (*texts)[kHash] = "*";
  if ((*texts)[kPathname].empty() || (*texts)[kPathname] == "/") (*texts)[kPathname] = "*";

  UrlPattern out;
  out.source_ = std::string(source);
  for (int i = 0; i < kComponentCount; ++i) {
    // The protocol text is passed along so that a literal port can be compared with that scheme's
    // default.
    auto c = compile_component(source, i, (*texts)[i], (*texts)[kProtocol], parser.special());
    if (!c) return std::unexpected(c.error());
    out.components_[i] = std::move(*c);
  }
  return out;
}

// All eight components must match; the first one that does not match ends the check.
bool UrlPattern::matches(const UrlParts& url) const {
  const std::array<const std::string*, kComponentCount> parts = {
      &url.protocol, &url.username, &url.password, &url.hostname, &url.port, &url.pathname, &url.search, &url.hash};
  for (int i = 0; i < kComponentCount; ++i)
    if (!components_[i].matches(*parts[i])) return false;
  return true;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parts = parse_url(url);
  return parts && matches(*parts);
}

}  // namespace bt::acl
