/*
 * Handles the page–host channel as plain text. parse_message checks a posted call's key and splits
 * it, and route sends the call through the echo, the page-call check and the depth limit to a
 * plug-in or the command handler. The remaining functions build what goes back into a page and
 * decide which documents get the page API; none of them keeps state between calls.
 */
#include "bridge/protocol.hpp"

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/json_depth.hpp"
#include "util/utf8.hpp"

namespace shell::bridge {

std::expected<Message, Drop> parse_message(std::string_view text, std::string_view key) {
  // a ends the key line and b the head line; without a second line feed b stays npos, and the text
  // counts as a key mismatch.
  size_t a = text.find('\n');
  size_t b = a == std::string_view::npos ? a : text.find('\n', a + 1);
  if (b == std::string_view::npos || text.substr(0, a) != key) return std::unexpected(Drop::KeyMismatch);
  Message m;
  nlohmann::json head = nlohmann::json::parse(text.substr(a + 1, b - a - 1), nullptr, false);
  // In ["cmd","r1"] every element must be a string: "cmd" becomes the command and "r1" a byte
  // reference. An empty array, or JSON that fails to parse (no exceptions here), fails the string
  // check below.
  if (head.is_array() && !head.empty()) {
    for (const auto& v : head)
      if (!v.is_string()) return std::unexpected(Drop::MalformedCommand);
    for (std::size_t i = 1; i < head.size(); ++i) m.byte_refs.push_back(head[i].get<std::string>());
    head = std::move(head[0]);
  }
  if (!head.is_string()) return std::unexpected(Drop::MalformedCommand);
  m.command = head.get<std::string>();
  m.body = std::string(text.substr(b + 1));
  if (m.body.empty()) m.body = "{}";
  return m;
}

std::string compact_page_text(std::string text) {
  // One pass counts what each form costs; a second writes the escapes.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t ascii = 0, bmp = 0, astral = 0;
  char32_t cp = 0;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++ascii;
      ++i;
      continue;
    }
    const size_t len = bt::utf8::decode_at(text, i, cp);
    // Invalid UTF-8 returns the text before anything is written, so the second pass can ignore
    // decode failures.
    if (len == 0) return text;
    ++(len == 4 ? astral : bmp);
    i += len;
  }
  if (bmp + astral == 0) return text;
  const size_t escaped = ascii + 6 * bmp + 12 * astral;
  // Ten ASCII letters and one "é" give 16 escaped bytes against 2*11 = 22, so the text is escaped;
  // one letter and ten "é" give 61 against 22, so it stays.
  if (escaped >= 2 * (ascii + bmp + 2 * astral)) return text;
  std::string out;
  out.resize(escaped);
  char* o = out.data();
  auto unit = [&](unsigned u) {
    *o++ = '\\';
    *o++ = 'u';
    *o++ = bt::hex_char(u >> 12);
    *o++ = bt::hex_char(u >> 8);
    *o++ = bt::hex_char(u >> 4);
    *o++ = bt::hex_char(u);
  };
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      *o++ = static_cast<char>(p[i++]);
      continue;
    }
    i += bt::utf8::decode_at(text, i, cp);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string drop_line(Drop why) {
  switch (why) {
    case Drop::KeyMismatch: return "[bridge] call dropped: the bridge key did not match";
    case Drop::MalformedCommand: return "[bridge] call dropped: malformed command name";
  }
  return "[bridge] call dropped";
}

Route route_of(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  // "plugin:fs|read" goes to plug-in "fs" with command "read"; "plugin:fs" gives an empty command;
  // "open" stays an application command.
  if (!command.starts_with(kPrefix)) return Route{false, {}, command};
  std::string_view rest = command.substr(kPrefix.size());
  size_t bar = rest.find('|');
  return Route{true, rest.substr(0, bar), bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1)};
}

void route(AppHandle& app, Invoke& call, const Targets& targets) {
  if (targets.echo && call.command == kEchoCommand) {
    // The bridge alone, for the round-trip benchmark.
    call.resolver.resolve_json_text(call.body);
    return;
  }
  // The check runs on plug-in and application commands alike; any text it answers becomes the
  // rejection.
  if (targets.check_call && *targets.check_call) {
    if (auto refusal = (*targets.check_call)(CallInfo{call.command, call.window_label, call.page_url})) {
      call.resolver.reject(*refusal);
      return;
    }
  }
  Route r = route_of(call.command);
  if (!r.plugin) {
    // A missing handler, or one that returns false, leaves the call rejected as not found.
    if (!targets.commands || !*targets.commands || !(*targets.commands)(app, call))
      call.resolver.reject("Command " + call.command + " not found");
    return;
  }
  // Plug-ins build trees from their arguments; a tree nested without bound would overflow the
  // stack when it is copied or written.
  if (bt_json_depth::json_nesting_exceeds(call.body, kMaxPluginArgDepth)) {
    call.resolver.reject("the arguments are nested deeper than " + std::to_string(kMaxPluginArgDepth) + " levels");
    return;
  }
  // `r` views call.command, which a plug-in may move from: keep the name for the answer.
  std::string command(r.command);
  if (targets.plugins) {
    for (const auto& p : *targets.plugins) {
      // The first plug-in with a matching name takes the call; its false answer means it does not
      // know the command.
      if (p->name() != r.name) continue;
      if (!p->handle(app, command, call)) call.resolver.reject("Command " + command + " not found");
      return;
    }
  }
  call.resolver.reject("Command " + command + " not found");
}

std::string js_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_envelope(bool ok, std::string_view payload) {
  // A failure payload is plain text and goes quoted; a success payload is copied in unchanged, so
  // it must already be JSON.
  if (!ok) return "{\"ok\":false,\"error\":" + js_string(payload) + "}";
  // One copy of the payload, which can be large.
  constexpr std::string_view head = "{\"ok\":true,\"value\":";
  std::string out;
  out.reserve(head.size() + payload.size() + 1);
  out.append(head).append(payload).push_back('}');
  return out;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The guard makes the script do nothing in a page without the API installed.
  return "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.dispatch(" + js_string(event) + ",JSON.parse(" +
         js_string(payload_json) + "))";
}

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}
}  // namespace

std::string page_api_script(const std::vector<std::string_view>& scripts, const PageApiValues& values,
                            const std::vector<std::string>& extra) {
  std::string all;
  for (std::string_view s : scripts) {
    all += s;
    all += "\n;\n";
  }
  replace_all(all, "\"__BT_BRIDGE_KEY__\"", js_string(values.bridge_key));
  replace_all(all, "\"__BT_WINDOW_LABEL__\"", js_string(values.window_label));
  // The app info goes in raw, as the JSON object it already is, while the key and label become
  // string literals.
  replace_all(all, "\"__BT_APP_INFO__\"", values.app_info_json);
  for (const std::string& s : extra)
    if (!s.empty()) all += s + "\n;\n";
  return all;
}

bool loopback_page(std::string_view uri) {
  constexpr std::string_view kScheme = "http://";
  if (uri.size() < kScheme.size() || !bt::ascii_iequals(uri.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view rest = uri.substr(kScheme.size());
  // The authority ends where the path, the query or the fragment begins ('\' counts as '/'
  // in http URLs). Anything with user info ("localhost:1@evil.example") names another host.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority, port;
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // The port must be empty or up to five digits no greater than 65535: "localhost:" and
  // "localhost:8080" pass, while "localhost:99999" and "localhost:80a" fail.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  return host == "127.0.0.1" || bt::ascii_iequals(host, "localhost");
}

bool bridged_document(std::string_view uri, bool dev_mode) {
  if (uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/')) return true;
  return dev_mode && loopback_page(uri);
}

}  // namespace shell::bridge
