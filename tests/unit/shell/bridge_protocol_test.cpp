// What a page posts over the bridge and what the host makes of it, without a web view: the
// message parser, the route a command name takes, the checks on the way to a plug-in or the
// command handler, the reply envelope and the event script. The shapes both halves write and
// read are the cases of tests/fixtures/bridge/cases.json, which the page side's suite reads too
// (tests/pages/page-api/cases.test.mjs).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bridge/protocol.hpp"

namespace bridge = shell::bridge;
using bridge::Drop;

namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::string post(std::string_view command_line, std::string_view args) {
  return std::string(kKey) + "\n" + std::string(command_line) + "\n" + std::string(args);
}

// "<<unit*n>>" in a string of the case file stands for `unit` n times.
std::string expand(const std::string& s) {
  static const std::regex run("<<([^*<>]+)\\*([0-9]+)>>");
  std::string out;
  auto from = s.cbegin();
  for (std::sregex_iterator it(s.begin(), s.end(), run), end; it != end; ++it) {
    out.append(from, (*it)[0].first);
    for (long i = 0, n = std::stol((*it)[2]); i < n; ++i) out += (*it)[1].str();
    from = (*it)[0].second;
  }
  return out.append(from, s.cend());
}

nlohmann::json expand(nlohmann::json v) {
  if (v.is_string()) return expand(v.get<std::string>());
  if (v.is_structured())
    for (auto& x : v) x = expand(std::move(x));
  return v;
}

const nlohmann::json& shared_cases() {
  static const nlohmann::json cases = [] {
    const char* root = std::getenv("BRIMTALK_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/fixtures/bridge/cases.json");
    return expand(nlohmann::json::parse(in));
  }();
  return cases;
}

// The call texts the real page API and relay post: their command, byte references and
// argument value as the host reads them.
TEST(BridgeMessage, ReadsThePagesCallTexts) {
  const auto& cases = shared_cases();
  ASSERT_FALSE(cases["calls"].empty());
  for (const auto& c : cases["calls"]) {
    const std::string what = c["what"];
    auto m = bridge::parse_message(c["text"].get<std::string>(), cases["key"].get<std::string>());
    ASSERT_TRUE(m) << what;
    EXPECT_EQ(m->command, c["command"].get<std::string>()) << what;
    EXPECT_EQ(m->byte_refs, c.value("refs", std::vector<std::string>{})) << what;
    EXPECT_EQ(nlohmann::json::parse(m->body), c["body"]) << what;
  }
}

// A posted text is read into a command and its argument text, or dropped with a reason. The
// argument text is never parsed here: the command layer decodes it (and rejects what is not
// an object), so odd arguments pass through byte for byte.
TEST(BridgeMessage, ParsesOrDropsEachShape) {
  const std::string huge_name(1 << 20, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::optional<Drop> drop;
    std::string command, body;
    std::vector<std::string> refs = {};
  } cases[] = {
      {"plain call", post(R"("get_app_version")", "{}"), {}, "get_app_version", "{}"},
      {"plug-in call",
       post(R"("plugin:dialog|save")", R"({"options":{}})"),
       {},
       "plugin:dialog|save",
       R"({"options":{}})"},
      {"empty arguments read as {}", post(R"("x")", ""), {}, "x", "{}"},
      {"array arguments kept", post(R"("x")", "[1,2]"), {}, "x", "[1,2]"},
      {"number arguments kept", post(R"("x")", "5"), {}, "x", "5"},
      {"malformed arguments kept", post(R"("x")", "{\"a\":"), {}, "x", "{\"a\":"},
      {"newlines inside the arguments", post(R"("x")", "{\"a\":\n1\n}"), {}, "x", "{\"a\":\n1\n}"},
      {"escapes decoded", post(R"("a\u00e9\n\"b")", "{}"), {}, "a\xc3\xa9\n\"b", "{}"},
      {"NUL inside the name", post(R"("a\u0000b")", "{}"), {}, std::string("a\0b", 3), "{}"},
      {"blank around the name", post(R"(  "x"  )", "{}"), {}, "x", "{}"},
      {"a megabyte of name", post("\"" + huge_name + "\"", "{}"), {}, huge_name, "{}"},
      {"empty name", post(R"("")", "{}"), {}, "", "{}"},
      {"wrong key", "ffff\n\"x\"\n{}", Drop::KeyMismatch},
      {"key cut short", std::string(kKey.substr(1)) + "\n\"x\"\n{}", Drop::KeyMismatch},
      {"key too long", std::string(kKey) + "0\n\"x\"\n{}", Drop::KeyMismatch},
      {"no key", "\n\"x\"\n{}", Drop::KeyMismatch},
      {"empty text", "", Drop::KeyMismatch},
      {"key alone", std::string(kKey), Drop::KeyMismatch},
      {"no argument line", std::string(kKey) + "\n\"x\"", Drop::KeyMismatch},
      {"name not quoted", post("get_app_version", "{}"), Drop::MalformedCommand},
      {"name missing", post("", "{}"), Drop::MalformedCommand},
      {"name a number", post("42", "{}"), Drop::MalformedCommand},
      {"name a huge number", post("1e999999", "{}"), Drop::MalformedCommand},
      {"name null", post("null", "{}"), Drop::MalformedCommand},
      {"name an object", post(R"({"cmd":"x"})", "{}"), Drop::MalformedCommand},
      {"the name and the byte references", post(R"(["x","r1","r2"])", "{}"), {}, "x", "{}", {"r1", "r2"}},
      {"the name alone in the list", post(R"(["x"])", "{}"), {}, "x", "{}"},
      {"an empty list", post("[]", "{}"), Drop::MalformedCommand},
      {"a reference that is no text", post(R"(["x",1])", "{}"), Drop::MalformedCommand},
      {"a list without a name", post(R"([1,"r1"])", "{}"), Drop::MalformedCommand},
      {"a list in the list", post(R"([["x"]])", "{}"), Drop::MalformedCommand},
      {"text after the name", post(R"("x" "y")", "{}"), Drop::MalformedCommand},
      {"unterminated name", post(R"("x)", "{}"), Drop::MalformedCommand},
      {"invalid UTF-8 in the name", post("\"\xff\"", "{}"), Drop::MalformedCommand},
  };
  for (const auto& c : cases) {
    auto m = bridge::parse_message(c.text, kKey);
    if (c.drop) {
      ASSERT_FALSE(m) << c.what;
      EXPECT_EQ(m.error(), *c.drop) << c.what;
    } else {
      ASSERT_TRUE(m) << c.what;
      EXPECT_EQ(m->command, c.command) << c.what;
      EXPECT_EQ(m->body, c.body) << c.what;
      EXPECT_EQ(m->byte_refs, c.refs) << c.what;
    }
  }
  EXPECT_EQ(bridge::drop_line(Drop::KeyMismatch), "[bridge] call dropped: the bridge key did not match");
  EXPECT_EQ(bridge::drop_line(Drop::MalformedCommand), "[bridge] call dropped: malformed command name");
}

TEST(BridgeMessage, RouteByName) {
  struct Case {
    const char* command;
    bool plugin;
    const char *name, *sub;
  } cases[] = {
      {"get_app_version", false, "", "get_app_version"},
      {"plugin:dialog|save", true, "dialog", "save"},
      {"plugin:dialog", true, "dialog", ""},
      {"plugin:|save", true, "", "save"},
      {"plugin:", true, "", ""},
      {"plugin:a|b|c", true, "a", "b|c"},
      {"Plugin:dialog|save", false, "", "Plugin:dialog|save"},
      {" plugin:dialog|save", false, "", " plugin:dialog|save"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    bridge::Route r = bridge::route_of(c.command);
    EXPECT_EQ(r.plugin, c.plugin) << c.command;
    EXPECT_EQ(r.name, c.name) << c.command;
    EXPECT_EQ(r.command, c.sub) << c.command;
  }
}

// A plug-in that owns "known" and records what reached it.
class Recorder : public shell::Plugin {
 public:
  explicit Recorder(std::vector<std::string>* seen) : seen_(seen) {}
  std::string name() const override { return "rec"; }
  bool handle(shell::AppHandle&, std::string_view command, shell::Invoke& call) override {
    if (command != "known") return false;
    seen_->push_back("rec|" + std::string(command) + " " + call.body);
    call.resolver.resolve("plug-in");
    return true;
  }

 private:
  std::vector<std::string>* seen_;
};

struct Answer {
  bool settled = false, ok = false;
  std::string payload;
};

// Every call ends in exactly one answer: the owner's, or a refusal with the page's text.
TEST(BridgeRoute, EveryCallGetsOneAnswer) {
  const std::string deep_257 = std::string(257, '[') + std::string(257, ']');
  const std::string deep_256 = std::string(256, '[') + std::string(256, ']');
  struct Case {
    const char* what;
    std::string command, body;
    bool echo = false;
    bool ok;
    std::string payload;  // the value's JSON text, or the refusal
    std::vector<std::string> seen;
  } cases[] = {
      {"application command", "app_cmd", "{}", false, true, "\"handler\"", {"app app_cmd"}},
      {"unknown application command", "nope", "{}", false, false, "Command nope not found", {"app nope"}},
      {"plug-in command", "plugin:rec|known", R"({"a":1})", false, true, "\"plug-in\"", {"rec|known {\"a\":1}"}},
      {"unknown plug-in command", "plugin:rec|other", "{}", false, false, "Command other not found", {}},
      {"unknown plug-in", "plugin:none|save", "{}", false, false, "Command save not found", {}},
      {"plug-in without a command", "plugin:rec", "{}", false, false, "Command  not found", {}},
      {"refused by the page-call check", "refused_cmd", "{}", false, false, "not for this page", {}},
      {"plug-in arguments 257 deep",
       "plugin:rec|known",
       deep_257,
       false,
       false,
       "the arguments are nested deeper than 256 levels",
       {}},
      {"plug-in arguments 256 deep",
       "plugin:rec|known",
       deep_256,
       false,
       true,
       "\"plug-in\"",
       {"rec|known " + deep_256}},
      {"application arguments are not depth-checked here",
       "app_cmd",
       deep_257,
       false,
       true,
       "\"handler\"",
       {"app app_cmd"}},
      {"echo when on", "__bench_echo", R"({"n":[1,2]})", true, true, R"({"n":[1,2]})", {}},
      {"echo when off is an application command",
       "__bench_echo",
       "{}",
       false,
       false,
       "Command __bench_echo not found",
       {"app __bench_echo"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(std::make_unique<Recorder>(&seen));
    shell::CommandHandler handler = [&seen](shell::AppHandle&, shell::Invoke& call) {
      seen.push_back("app " + call.command);
      if (call.command != "app_cmd") return false;
      call.resolver.resolve("handler");
      return true;
    };
    std::function<std::optional<std::string>(const shell::CallInfo&)> check =
        [](const shell::CallInfo& info) -> std::optional<std::string> {
      if (info.command == "refused_cmd") return "not for this page";
      return std::nullopt;
    };
    Answer answer;
    int answers = 0;
    shell::Invoke call;
    call.command = c.command;
    call.body = c.body;
    call.window_label = "main";
    call.resolver = shell::Resolver([&](bool ok, std::string payload) {
      ++answers;
      answer = {true, ok, std::move(payload)};
    });
    shell::AppHandle app{nullptr};
    bridge::route(app, call, bridge::Targets{&plugins, &handler, &check, c.echo});
    EXPECT_EQ(answers, 1) << c.what;
    EXPECT_EQ(answer.ok, c.ok) << c.what;
    EXPECT_EQ(answer.payload, c.payload) << c.what;
    EXPECT_EQ(seen, c.seen) << c.what;
  }
}

TEST(BridgeRoute, WithoutHandlerOrPluginsNothingIsFound) {
  std::string refusal;
  shell::Invoke call;
  call.command = "plugin:dialog|save";
  call.resolver = shell::Resolver([&](bool, std::string p) { refusal = std::move(p); });
  shell::AppHandle app{nullptr};
  bridge::route(app, call, bridge::Targets{});
  EXPECT_EQ(refusal, "Command save not found");
  call.command = "get_app_version";
  call.resolver = shell::Resolver([&](bool, std::string p) { refusal = std::move(p); });
  bridge::route(app, call, bridge::Targets{});
  EXPECT_EQ(refusal, "Command get_app_version not found");
}

// The page's promise settles with an envelope; an error is always text, whatever bytes it holds.
TEST(BridgeReply, EnvelopeAndEventScript) {
  EXPECT_EQ(bridge::reply_envelope(true, "[1,{\"a\":null}]"), R"({"ok":true,"value":[1,{"a":null}]})");
  EXPECT_EQ(bridge::reply_envelope(false, "Command x not found"), R"({"ok":false,"error":"Command x not found"})");
  EXPECT_EQ(bridge::reply_envelope(false, "say \"no\"\n</script>"), R"({"ok":false,"error":"say \"no\"\n</script>"})");
  EXPECT_EQ(bridge::reply_envelope(false, "bad \xff byte"), "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd byte\"}");

  // The payload is a string literal that the page parses: "__proto__" stays a key and quotes
  // in the event name or payload cannot end the literal.
  EXPECT_EQ(
      bridge::event_script("tick", R"({"__proto__":{"x":1}})"),
      R"(window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.dispatch("tick",JSON.parse("{\"__proto__\":{\"x\":1}}")))");
  EXPECT_EQ(
      bridge::event_script("a\");alert(1);(\"", "\"\\\");alert(2);//\""),
      R"(window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.dispatch("a\");alert(1);(\"",JSON.parse("\"\\\");alert(2);//\"")))");
}

// Texts for a page go as ASCII with \u escapes where that makes the page's copy smaller, and
// the page reads the same values; a text mostly past ASCII, or not valid UTF-8, goes as it is.
TEST(BridgeReply, CompactPageTextKeepsValues) {
  const std::string pad(40, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{\"a\":\"" + pad + "\"}", "{\"a\":\"" + pad + "\"}"},
      {"{\"name\":\"\xec\x8b\x9c\xeb\x93\x9c\",\"x\":\"" + pad + "\"}",
       "{\"name\":\"\\uc2dc\\ub4dc\",\"x\":\"" + pad + "\"}"},
      {"[\"caf\xc3\xa9 " + pad + "\"]", "[\"caf\\u00e9 " + pad + "\"]"},
      {"[\"\xf0\x9f\x98\x80 " + pad + "\"]", "[\"\\ud83d\\ude00 " + pad + "\"]"},
      // Two Korean letters per ASCII character: six bytes each would cost more than two.
      {"[\"\xec\x8b\x9c\xeb\x93\x9c\xec\x8b\x9c\xeb\x93\x9c\"]",
       "[\"\xec\x8b\x9c\xeb\x93\x9c\xec\x8b\x9c\xeb\x93\x9c\"]"},
      // Not UTF-8: a stray byte, an overlong form, an encoded surrogate, a cut sequence.
      {"[\"\xff " + pad + "\"]", "[\"\xff " + pad + "\"]"},
      {"[\"\xc0\xaf " + pad + "\"]", "[\"\xc0\xaf " + pad + "\"]"},
      {"[\"\xed\xa0\x80 " + pad + "\"]", "[\"\xed\xa0\x80 " + pad + "\"]"},
      {"[\"" + pad + "\xec\x8b", "[\"" + pad + "\xec\x8b"},
  };
  for (const auto& c : cases) {
    const std::string got = bridge::compact_page_text(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    if (got != c.in) {
      EXPECT_EQ(nlohmann::json::parse(got), nlohmann::json::parse(c.in)) << c.in;
    }
  }
  // An event script's payload literal reads the same after the change.
  const std::string script =
      bridge::compact_page_text(bridge::event_script("e", "{\"t\":\"\xed\x95\x9c " + pad + "\"}"));
  EXPECT_NE(script.find("\\ud55c"), std::string::npos);
  EXPECT_EQ(script.find('\xed'), std::string::npos);
}

// The texts the page reads its answers from, as the shared cases name them: plain and
// compacted envelopes, long strings lifted out after the envelope, byte answers.
TEST(BridgeReply, WritesTheSharedAnswerTexts) {
  const auto& cases = shared_cases();
  ASSERT_FALSE(cases["answers"].empty());
  for (const auto& c : cases["answers"]) {
    EXPECT_EQ(bridge::reply_text(c["ok"], c["payload"].get<std::string>()), c["text"].get<std::string>()) << c["what"];
  }
  // A long string that is not UTF-8 (no case of a JSON file) stays in a plain envelope.
  const std::string bad = "\"" + std::string(9000, 'a') + "\xff\"";
  EXPECT_EQ(bridge::reply_text(true, bad), bridge::compact_page_text(bridge::reply_envelope(true, bad)));
}

// A byte answer: numbers unless the caller keeps large ones, which then come as a reference
// to read out; one that does not fit beside the held bytes fails the call.
TEST(BridgeReply, ByteAnswers) {
  struct Case {
    const char* what;
    std::size_t size;
    bool keeps;
    std::string keeper_ref;  // what the keeper answers ("" when the bytes do not fit)
    bool ok;
    std::string text;  // what the page gets, or a prefix of it
  };
  const std::size_t big = shell::Resolver::kBigByteAnswer;
  const std::vector<Case> cases = {
      {"small, kept ones", 3, true, "r", true, R"({"ok":true,"value":[0,1,2]})"},
      {"just below the bound", big - 1, true, "r", true, R"({"ok":true,"value":[0,1,2,)"},
      {"at the bound", big, true, "0123abcd", true, R"({"ok":true,"bytes":"0123abcd","size":65536})"},
      {"large, nobody keeps them", big, false, "", true, R"({"ok":true,"value":[0,1,2,)"},
      {"no room left", big + 1, true, "", false, R"({"ok":false,"error":"the answer of 65537 bytes does not fit)"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    int answers = 0;
    std::string text;
    std::vector<std::uint8_t> kept;
    shell::Resolver r([&](bool ok, std::string payload) {
      ++answers;
      text = bridge::reply_text(ok, payload);
    });
    if (c.keeps)
      r.keep_bytes([&](std::vector<std::uint8_t>&& b) {
        kept = std::move(b);
        return c.keeper_ref;
      });
    r.resolve_bytes(bytes);
    r.resolve_bytes(bytes);
    EXPECT_EQ(answers, 1) << c.what;
    EXPECT_TRUE(text.starts_with(c.text)) << c.what << ": " << text.substr(0, 80);
    EXPECT_EQ(text.find("\"ok\":true") != std::string::npos, c.ok) << c.what;
    if (!c.keeper_ref.empty() && c.size >= big) EXPECT_EQ(kept, bytes) << c.what;
    if (text.find("\"value\"") != std::string::npos)
      EXPECT_EQ(nlohmann::json::parse(text)["value"].size(), c.size) << c.what;
  }
}

TEST(BridgeDocuments, OnlyAppPagesAndDevelopmentLoopback) {
  struct Case {
    const char* uri;
    bool user, dev;
  } cases[] = {
      {"app://localhost/index.html", true, true},
      {"app://localhost/", true, true},
      {"app://localhost", false, false},
      {"app://localhost.evil/", false, false},
      {"app://localhostx/index.html", false, false},
      {"http://127.0.0.1:8080/page.html", false, true},
      {"http://127.0.0.1/", false, true},
      {"http://127.0.0.1", false, true},
      {"http://localhost:3000/x", false, true},
      {"http://127.0.0.1.evil.example/", false, false},
      {"http://localhost.evil.example/", false, false},
      // Scheme, host and port as a URL parser reads them, not a prefix of the text.
      {"http://localhost:1@evil.example/", false, false},
      {"http://localhost@evil.example/", false, false},
      {"http://127.0.0.1:80@evil.example/x", false, false},
      {"http://localhost:8080evil.example/", false, false},
      {"http://localhost:99999/", false, false},
      {"http://LOCALHOST:3000/x?y#z", false, true},
      {"http://localhost?q", false, true},
      {"https://localhost/", false, false},
      {"https://tenant.example/", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::bridged_document(c.uri, false), c.user) << c.uri;
    EXPECT_EQ(bridge::bridged_document(c.uri, true), c.dev) << c.uri;
  }
}

TEST(BridgePageApi, PlaceholdersTakeJsonValues) {
  std::vector<std::string_view> scripts = {R"(var K = "__BT_BRIDGE_KEY__", L = "__BT_WINDOW_LABEL__";)",
                                           R"(var I = "__BT_APP_INFO__"; var again = "__BT_BRIDGE_KEY__";)"};
  std::string text = bridge::page_api_script(scripts, {"k1", "chat_\"5\"", R"({"devMode":false})"}, {"", "plug();"});
  EXPECT_EQ(text,
            "var K = \"k1\", L = \"chat_\\\"5\\\"\";\n;\n"
            "var I = {\"devMode\":false}; var again = \"k1\";\n;\n"
            "plug();\n;\n");
}

}  // namespace
