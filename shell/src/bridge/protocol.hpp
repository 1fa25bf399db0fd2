#pragma once
// The page <-> host message channel without GTK or WebKit: what a page posts, where a call
// goes, what the page gets back and how events are written. The GTK backend (gtk/bridge.cpp)
// moves these texts in and out of the web views. Private to shell/src. The shapes, each with an
// example, open the bridge section of docs/architecture.md; both halves test against the cases
// of tests/fixtures/bridge/cases.json.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace shell::bridge {

// The local app origin the front end is served from.
inline constexpr std::string_view kAppOrigin = "app://localhost";
// The script message handler every bridged window registers, in a script world of its own
// (ShellContext::bridge_world).
inline constexpr std::string_view kHandlerName = "__host";
// Deepest nesting of a plug-in call's arguments.
inline constexpr std::size_t kMaxPluginArgDepth = 256;
// The command the round-trip benchmark calls when ShellContext::bridge_echo is on.
inline constexpr std::string_view kEchoCommand = "__bench_echo";

// A call as the page posted it: "<key>\n<head>\n<argument JSON>", where the head is the
// command as a JSON string, or, when the page API handed byte arrays in ahead of the call,
// a JSON array of the command and the references it put into the arguments.
struct Message {
  std::string command;  // the decoded name, compared as bytes later
  std::string body;     // the argument text as sent ("{}" when empty); not parsed here
  std::vector<std::string> byte_refs;
};

// Why a posted text is dropped unanswered.
enum class Drop {
  KeyMismatch,       // fewer than three lines, or the first is not the bridge key
  MalformedCommand,  // the second line is neither a JSON string nor an array of them
};

// Reads a posted text against the process's bridge key. Pure; any thread.
std::expected<Message, Drop> parse_message(std::string_view text, std::string_view key);

// The line logged for a dropped call ("[bridge] call dropped: ...").
std::string drop_line(Drop why);

// Where a command goes: "plugin:<name>|<command>" to the plug-in <name>, anything else to the
// application's command handler. A plug-in name without '|' has an empty command.
struct Route {
  bool plugin = false;
  std::string_view name;     // the plug-in's name (empty for application commands)
  std::string_view command;  // the plug-in's command, or the whole application command
};
Route route_of(std::string_view command);

// What a call is checked against and handed to, as the shell holds it.
struct Targets {
  const std::vector<std::unique_ptr<Plugin>>* plugins = nullptr;
  const CommandHandler* commands = nullptr;
  const std::function<std::optional<std::string>(const CallInfo&)>* check_call = nullptr;
  bool echo = false;  // answer kEchoCommand with its own arguments (development mode only)
};

// Checks and hands one call on: the echo, the page-call check, the plug-in argument depth,
// then the plug-in or the command handler. Every refusal rejects the call's resolver with the
// page's text ("Command <name> not found" for a name nobody owns). Main thread.
void route(AppHandle& app, Invoke& call, const Targets& targets);

// The envelope a page's promise is settled with: {"ok":true,"value":<payload JSON>} or
// {"ok":false,"error":"<payload as text>"}.
std::string reply_envelope(bool ok, std::string_view payload);

// What a page's promise is settled with. Most often compact_page_text(reply_envelope(...)).
// A value that is a string of kLongReplyString bytes or more (as a literal), or an object
// with such strings among its own members, comes as
//   "#" <length of head> "\n" <head> <string> <string>...
// where the head is the envelope with those strings as null and a member
// "raw":[[<member name, or null for the value itself>, <length>], ...] in order; lengths in
// UTF-16 units, the page's measure. The strings follow as the characters they are, so they
// are neither escaped here nor unescaped in the page. Any thread.
// A payload of bytes_reply_payload(ref, size) comes as {"ok":true,"bytes":"<ref>","size":<size>}:
// the answer is `size` bytes the page API reads from the byte endpoint under that reference.
inline constexpr size_t kLongReplyString = 8192;
std::string reply_text(bool ok, std::string_view payload);

// The payload a resolver delivers for a byte answer kept under `ref` (never JSON text: it
// starts with a control character).
std::string bytes_reply_payload(std::string_view ref, std::size_t size);

// A text for a page (an envelope or an event script, whose non-ASCII characters can only sit
// in string literals) with those characters written as \u escapes when that makes the page's
// copy smaller: a page holds a text with any character past Latin-1 at two bytes per
// character, an ASCII text at one. The page reads the same values either way; a text that is
// not valid UTF-8 is returned as it is. Any thread.
std::string compact_page_text(std::string text);

// The script that hands an event to a page. The payload reaches the page as data (a string
// literal that JSON.parse reads), never as script text.
std::string event_script(std::string_view event, std::string_view payload_json);

// Whether `uri` is a page of http://127.0.0.1 or http://localhost (any port), judged on the
// parsed scheme, host and port: "http://localhost:1@evil.example/" is a page of evil.example.
bool loopback_page(std::string_view uri);

// Whether a top document at `uri` gets the page API: app://localhost pages, and in
// development mode the loopback pages of http://127.0.0.1 and http://localhost (any port).
bool bridged_document(std::string_view uri, bool dev_mode);

// The page API of one window as one script: `scripts` in order, each followed by "\n;\n",
// with the quoted placeholders "__BT_BRIDGE_KEY__", "__BT_WINDOW_LABEL__" and
// "__BT_APP_INFO__" replaced by JSON values, then every non-empty script of `extra`.
struct PageApiValues {
  std::string_view bridge_key;
  std::string_view window_label;
  std::string app_info_json;  // {name, version, identifier, devMode}
};
std::string page_api_script(const std::vector<std::string_view>& scripts, const PageApiValues& values,
                            const std::vector<std::string>& extra);

// `s` as a JSON string literal (invalid UTF-8 replaced).
std::string js_string(std::string_view s);

}  // namespace shell::bridge
