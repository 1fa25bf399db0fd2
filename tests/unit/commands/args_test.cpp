// Argument decoding: exact rejection texts per argument type, absent versus null, repeated
// keys, and the decoded values written back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "commands/field_lists.hpp"
#include "commands/table.hpp"

namespace {

// ok tells run_cases whether want holds the decoded arguments or the full refusal text.
struct Case {
  const char* command;
  std::string body;
  // Either the decoded arguments as compact JSON, or the full rejection text.
  std::string want;
  bool ok;
};

Case ok(const char* c, std::string body, std::string decoded) { return {c, std::move(body), std::move(decoded), true}; }
Case bad(const char* c, std::string body, std::string text) { return {c, std::move(body), std::move(text), false}; }

// ASSERT inside the loop stops at the first case whose success or failure is the wrong one; texts
// are compared exactly.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = bt::cmd::decode_args(c.command, c.body);
    if (c.ok) {
      ASSERT_TRUE(r) << c.command << " " << c.body << " -> " << r.error();
      EXPECT_EQ(r->dump(), c.want) << c.command << " " << c.body;
    } else {
      ASSERT_FALSE(r) << c.command << " " << c.body << " -> " << r->dump();
      EXPECT_EQ(r.error(), c.want) << c.command << " " << c.body;
    }
  }
}

// Refusals begin "invalid args `<key>` for command `<command>`: " and then give the reason.
const std::string kI64 = "invalid args `chIdx` for command `close_child_window`: ";

// Only JSON integers within int64 pass. Floats are refused even when integral and are shown in
// decoder form, so 1e2 reads 100.0. 9223372036854775808 fits only unsigned and is an invalid value
// rather than a wrong type. Keys match case-sensitively, so chidx counts as missing.
TEST(Args, SignedIntegers) {
  run_cases({
      ok("close_child_window", R"({"chIdx":12})", R"({"chIdx":12})"),
      ok("close_child_window", R"({"chIdx":-999})", R"({"chIdx":-999})"),
      ok("close_child_window", R"({"chIdx":-9223372036854775808})", R"({"chIdx":-9223372036854775808})"),
      ok("close_child_window", R"({"chIdx":9223372036854775807})", R"({"chIdx":9223372036854775807})"),
      bad("close_child_window", R"({"chIdx":"12"})", kI64 + R"(invalid type: string "12", expected i64)"),
      bad("close_child_window", R"({"chIdx":1.5})", kI64 + "invalid type: floating point `1.5`, expected i64"),
      bad("close_child_window", R"({"chIdx":12.0})", kI64 + "invalid type: floating point `12.0`, expected i64"),
      bad("close_child_window", R"({"chIdx":1e2})", kI64 + "invalid type: floating point `100.0`, expected i64"),
      bad("close_child_window", R"({"chIdx":9223372036854775808})",
          kI64 + "invalid value: integer `9223372036854775808`, expected i64"),
      // Below the signed or above the unsigned 64-bit range, the JSON parser reads the number
      // as a double: the refusal names a floating point.
      bad("close_child_window", R"({"chIdx":-9223372036854775809})",
          kI64 + "invalid type: floating point `-9.223372036854776e18`, expected i64"),
      bad("close_child_window", R"({"chIdx":18446744073709551616})",
          kI64 + "invalid type: floating point `1.8446744073709552e19`, expected i64"),
      bad("close_child_window", R"({"chIdx":true})", kI64 + "invalid type: boolean `true`, expected i64"),
      bad("close_child_window", R"({"chIdx":null})", kI64 + "invalid type: null, expected i64"),
      bad("close_child_window", R"({"chIdx":[1]})", kI64 + "invalid type: sequence, expected i64"),
      bad("close_child_window", R"({"chIdx":{}})", kI64 + "invalid type: map, expected i64"),
      bad("close_child_window", R"({})", kI64 + "command close_child_window missing required key chIdx"),
      bad("close_child_window", R"({"chidx":1})", kI64 + "command close_child_window missing required key chIdx"),
  });
}

// u32 spans 0 to 4294967295 and u64 reaches 18446744073709551615; a negative integer is an invalid
// value, not a wrong type.
TEST(Args, UnsignedAndSmallIntegers) {
  const std::string count = "invalid args `count` for command `set_tray_unread_count`: ";
  const std::string seq = "invalid args `seq` for command `mail_fetch_detail`: ";
  run_cases({
      ok("set_tray_unread_count", R"({"count":0})", R"({"count":0})"),
      ok("set_tray_unread_count", R"({"count":4294967295})", R"({"count":4294967295})"),
      bad("set_tray_unread_count", R"({"count":4294967296})",
          count + "invalid value: integer `4294967296`, expected u32"),
      bad("set_tray_unread_count", R"({"count":-1})", count + "invalid value: integer `-1`, expected u32"),
      bad("set_tray_unread_count", R"({"count":0.5})", count + "invalid type: floating point `0.5`, expected u32"),
      bad("set_tray_unread_count", R"({"count":"3"})", count + R"(invalid type: string "3", expected u32)"),
      bad("mail_fetch_detail", R"({"ownerUserId":"u","seq":-3})", seq + "invalid value: integer `-3`, expected u32"),
      ok("mail_start_watcher", R"({"ownerUserId":"u","intervalSeconds":18446744073709551615})",
         R"({"ownerUserId":"u","intervalSeconds":18446744073709551615})"),
      bad("mail_start_watcher", R"({"ownerUserId":"u","intervalSeconds":-60})",
          "invalid args `intervalSeconds` for command `mail_start_watcher`: invalid value: integer `-60`, expected u64"),
  });
}

// Strings and booleans are strict: 1 is no boolean and "true" no boolean either.
TEST(Args, TextsBooleansAndAnyJson) {
  run_cases({
      bad("open_path", R"({"path":5})",
          "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"),
      bad("open_path", R"({"path":null})",
          "invalid args `path` for command `open_path`: invalid type: null, expected a string"),
      // A refused text is quoted with escapes.
      bad("close_child_window", "{\"chIdx\":\"a\\\"b\\n\\u0001\\u00e9\"}",
          kI64 + "invalid type: string \"a\\\"b\\n\\u{1}\xC3\xA9\", expected i64"),
      ok("mail_list_folders", R"({"ownerUserId":"u","includeStatus":false})",
         R"({"ownerUserId":"u","includeStatus":false})"),
      bad("mail_list_folders", R"({"ownerUserId":"u","includeStatus":"true"})",
          "invalid args `includeStatus` for command `mail_list_folders`: invalid type: string \"true\", expected a boolean"),
      bad("mail_list_folders", R"({"ownerUserId":"u","includeStatus":1})",
          "invalid args `includeStatus` for command `mail_list_folders`: invalid type: integer `1`, expected a boolean"),
      // Any JSON is passed on as it came; null is a value; arrays of small numbers stay arrays.
      ok("brimtalk_send_msg", R"({"chIdx":1,"payload":{"b":[1,2,300],"a":[],"c":[7]}})",
         R"({"chIdx":1,"payload":{"a":[],"b":[1,2,300],"c":[7]}})"),
      ok("brimtalk_send_msg", R"({"chIdx":1,"payload":null})", R"({"chIdx":1,"payload":null})"),
      bad("brimtalk_send_msg", R"({"chIdx":1})",
          "invalid args `payload` for command `brimtalk_send_msg`: command brimtalk_send_msg missing required key payload"),
  });
}

// An optional key that is absent is written back as null; decoded arguments appear in the
// command's key order, not sorted, and a command with no keys ignores the body entirely.
TEST(Args, OptionalKeysAbsentOrNull) {
  run_cases({
      ok("db_delete_messages", R"({"userId":"u"})", R"({"userId":"u","chIdx":null})"),
      ok("db_delete_messages", R"({"userId":"u","chIdx":null})", R"({"userId":"u","chIdx":null})"),
      ok("db_delete_messages", R"({"userId":"u","chIdx":0})", R"({"userId":"u","chIdx":0})"),
      bad("db_delete_messages", R"({"userId":"u","chIdx":"0"})",
          R"(invalid args `chIdx` for command `db_delete_messages`: invalid type: string "0", expected i64)"),
      ok("mail_fetch_inbox", R"({"ownerUserId":"u","folder":null,"limit":30})",
         R"({"ownerUserId":"u","folder":null,"limit":30,"beforeSeq":null})"),
      // Keys a command does not read are ignored.
      ok("open_mail_compose_window", R"({"to":"a@b.c"})", R"({})"),
      ok("sync_wipe", "this is not even JSON", R"({})"),
  });
}

// Byte data must be an array of integers 0 to 255, each element checked, with the first bad one
// named; a string or object in its place is refused as not a sequence. rows takes any JSON per
// element, and nested request fields keep their own integer types.
TEST(Args, ArraysAndBytes) {
  const std::string data = "invalid args `data` for command `write_file_bytes`: ";
  const std::string list = "invalid args `msgIdxList` for command `sync_get_files`: ";
  run_cases({
      ok("write_file_bytes", R"({"path":"p","data":[0,1,255]})", R"({"path":"p","data":[0,1,255]})"),
      ok("write_file_bytes", R"({"path":"p","data":[]})", R"({"path":"p","data":[]})"),
      bad("write_file_bytes", R"({"path":"p","data":[1,256]})", data + "invalid value: integer `256`, expected u8"),
      bad("write_file_bytes", R"({"path":"p","data":[1,-1]})", data + "invalid value: integer `-1`, expected u8"),
      bad("write_file_bytes", R"({"path":"p","data":[1,2.0]})",
          data + "invalid type: floating point `2.0`, expected u8"),
      bad("write_file_bytes", R"({"path":"p","data":[1,"2"]})", data + R"(invalid type: string "2", expected u8)"),
      bad("write_file_bytes", R"({"path":"p","data":[[1]]})", data + "invalid type: sequence, expected u8"),
      bad("write_file_bytes", R"({"path":"p","data":"AAEC"})",
          data + R"(invalid type: string "AAEC", expected a sequence)"),
      bad("write_file_bytes", R"({"path":"p","data":{"0":1}})", data + "invalid type: map, expected a sequence"),
      ok("sync_get_files", R"({"msgIdxList":[3,1000,-2]})", R"({"msgIdxList":[3,1000,-2]})"),
      bad("sync_get_files", R"({"msgIdxList":[3,"4"]})", list + R"(invalid type: string "4", expected i64)"),
      bad("sync_get_files", R"({"msgIdxList":[1.5]})", list + "invalid type: floating point `1.5`, expected i64"),
      bad("sync_get_files", R"({"msgIdxList":5})", list + "invalid type: integer `5`, expected a sequence"),
      ok("sync_upsert_messages", R"({"rows":[{"msg_idx":1},7,[1]]})", R"({"rows":[{"msg_idx":1},7,[1]]})"),
      bad("sync_upsert_messages", R"({"rows":{"msg_idx":1}})",
          "invalid args `rows` for command `sync_upsert_messages`: invalid type: map, expected a sequence"),
      bad("mail_delete", R"({"request":{"ownerUserId":"u","folder":"","seqs":[1,4294967296]}})",
          "invalid args `request` for command `mail_delete`: invalid value: integer `4294967296`, expected u32"),
  });
}

// Runs long enough to be taken for a file's bytes (room made at once) still decode element
// for element, and still become an ordinary array at the first element that is no byte.
TEST(Args, LongByteRuns) {
  // The run holds 70000 numbers cycling 0 to 255, each followed by a comma, so a final element
  // closes it: 7 gives 70001 bytes, 256 fails at the very end, and -2 then 1000 turn the run into
  // an ordinary i64 list.
  std::string run;
  for (int i = 0; i < 70000; ++i) run += std::to_string(i % 256) + ",";
  const std::string bytes = "[" + run + "7]";
  run_cases({
      ok("write_file_bytes", R"({"path":"p","data":)" + bytes + "}", R"({"path":"p","data":)" + bytes + "}"),
      bad("write_file_bytes", R"({"path":"p","data":[)" + run + "256]}",
          "invalid args `data` for command `write_file_bytes`: invalid value: integer `256`, expected u8"),
      ok("sync_get_files", R"({"msgIdxList":[)" + run + "-2,1000]}", R"({"msgIdxList":[)" + run + "-2,1000]}"),
  });
}

// Bytes handed in ahead of the call: every byte-carrying argument decodes a reference to
// exactly what the same bytes as a number array decode to; a reference is used once and only
// when the caller's store knows it.
TEST(Args, ByteReferences) {
  // take removes what it returns, so a reference can be redeemed only once.
  std::map<std::string, bt::cmd::Bytes, std::less<>> store;
  bt::cmd::TakeBytes take = [&](std::string_view ref) -> std::optional<bt::cmd::Bytes> {
    auto it = store.find(ref);
    if (it == store.end()) return std::nullopt;
    bt::cmd::Bytes b = std::move(it->second);
    store.erase(it);
    return b;
  };
  // Byte i holds (i * 7) % 256, so byte 37 is 259 % 256 = 3; numbers holds the same bytes as JSON
  // array text.
  bt::cmd::Bytes bytes(70000);
  std::string numbers = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7) % 256);
    numbers += (i ? "," : "") + std::to_string(bytes[i]);
  }
  numbers += "]";
  // A reference is an object whose only key is __host_bytes and whose value is the reference text.
  const std::string ref = R"({"__host_bytes":"r1"})";
  struct ByteCase {
    const char* command;
    std::string body;  // with @ where the bytes go
  };
  const std::vector<ByteCase> cases = {
      {"write_file_bytes", R"({"path":"p","data":@})"},
      {"mail_send",
       R"({"request":{"ownerUserId":"u","to":"a","subject":"s","body":"b","attachments":[{"name":"n","data":[1]},{"name":"m","data":@}]}})"},
      {"mail_upload_large_attachment", R"({"request":{"ownerUserId":"u","name":"n","data":@}})"},
      {"file_upload", R"({"request":{"url":"u","files":[{"name":"a.png","data":@,"part_name":"files"}]}})"},
      // An argument passed on as any JSON gets the numbers.
      {"brimtalk_send_msg", R"({"chIdx":1,"payload":{"x":@}})"},
  };
  // Replaces the first '@' in the body with the given value text.
  auto with = [](std::string body, const std::string& v) { return body.replace(body.find('@'), 1, v); };
  const std::vector<std::string> r1 = {"r1"}, r2 = {"r2"};
  for (const auto& c : cases) {
    // The third argument false marks the body as a JSON call rather than a bytes payload; the
    // reference form gets a take function and the list of references this call may redeem.
    auto plain = bt::cmd::decode_args(c.command, with(c.body, numbers));
    ASSERT_TRUE(plain) << c.command << ": " << plain.error();
    // The store is refilled each round because the previous round's decode consumed r1.
    store["r1"] = bytes;
    auto by_ref = bt::cmd::decode_args(c.command, with(c.body, ref), false, &take, r1);
    ASSERT_TRUE(by_ref) << c.command << ": " << by_ref.error();
    EXPECT_EQ(by_ref->dump(), plain->dump()) << c.command;
    // An empty store shows the reference was redeemed, not merely seen.
    EXPECT_TRUE(store.empty()) << c.command;
  }
  const std::string data = "invalid args `data` for command `write_file_bytes`: ";
  // run_cases decodes without a take function, so even the plain reference below is only an object
  // and is refused as a map.
  store["r1"] = {1, 2};
  run_cases({
      // Not a reference: another key beside it, a reference that is no text, no store to ask.
      bad("write_file_bytes", R"({"path":"p","data":{"__host_bytes":"r1","x":1}})",
          data + "invalid type: map, expected a sequence"),
      bad("write_file_bytes", R"({"path":"p","data":{"__host_bytes":1}})",
          data + "invalid type: map, expected a sequence"),
      bad("write_file_bytes", R"({"path":"p","data":{"__host_bytes":"r1"}})",
          data + "invalid type: map, expected a sequence"),
  });
  // A reference the call does not list is data, wherever it sits, and the bytes stay.
  for (const auto& [command, body] : std::vector<std::pair<const char*, const char*>>{
           {"sync_upsert_messages",
            R"({"rows":[{"msg_idx":1,"msg":{"__host_bytes":"r1"}},{"msg_idx":2,"x":{"__host_bytes":"zz"}}]})"},
           {"brimtalk_send_msg", R"({"chIdx":1,"payload":{"__host_bytes":"r1"}})"},
       }) {
    // Each body is decoded once with a list naming only r2 and once with an empty list; either
    // way, references left out of the list come back as ordinary data and the store keeps r1.
    for (const auto* refs : {&r2, static_cast<const std::vector<std::string>*>(nullptr)}) {
      auto kept = bt::cmd::decode_args(command, body, false, &take,
                                       refs ? std::span<const std::string>(*refs) : std::span<const std::string>());
      ASSERT_TRUE(kept) << command << ": " << kept.error();
      EXPECT_EQ(bt::json::parse(kept->dump()), bt::json::parse(body)) << command;
    }
  }
  // Where bytes are expected, an unlisted reference is a map and refused, and r1 stays in the
  // store.
  auto unlisted =
      bt::cmd::decode_args("write_file_bytes", R"({"path":"p","data":{"__host_bytes":"r1"}})", false, &take, r2);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), data + "invalid type: map, expected a sequence");
  EXPECT_EQ(store.count("r1"), 1u);
  // Listed and stored, r1 decodes to its stored bytes [1,2] and leaves the store.
  auto first =
      bt::cmd::decode_args("write_file_bytes", R"({"path":"p","data":{"__host_bytes":"r1"}})", false, &take, r1);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->dump(), R"({"path":"p","data":[1,2]})");
  // Used once: the same reference again, or one never handed in, refuses its argument.
  const std::vector<std::string> listed = {"r1", "zz"};
  // r1 is already spent and zz was never stored; both are listed, so both get the
  // expired-reference refusal rather than the type refusal.
  for (const char* body :
       {R"({"path":"p","data":{"__host_bytes":"r1"}})", R"({"path":"p","data":{"__host_bytes":"zz"}})"}) {
    auto again = bt::cmd::decode_args("write_file_bytes", body, false, &take, listed);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), data + "unknown or expired byte reference");
  }
  store["r2"] = {9};
  // The same reference twice in one request: the first attachment redeems r2, the second finds it
  // gone, and the whole request argument is refused.
  auto both = bt::cmd::decode_args(
      "mail_send",
      R"({"request":{"ownerUserId":"u","to":"a","subject":"s","body":"b","attachments":[{"name":"n","data":{"__host_bytes":"r2"}},{"name":"m","data":{"__host_bytes":"r2"}}]}})",
      false, &take, r2);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "invalid args `request` for command `mail_send`: unknown or expired byte reference");
}

// Record rules shown: unknown fields are ignored, absent optional fields are written as null, and
// map keys come out sorted. The array form is positional; a short array is refused with the
// expected count, except that brimtalk_connect accepts five of six with tenant_code defaulting to
// "". An over-long array gets "expected fewer elements". A defaulted string such as tenant_code
// may not be null, and a null is_bot becomes false.
TEST(Args, Records) {
  const std::string proxy = "invalid args `request` for command `http_proxy`: ";
  const std::string connect = "invalid args `args` for command `brimtalk_connect`: ";
  const std::string rect = "invalid args `rect` for command `capture_screen`: ";
  const std::string send = "invalid args `request` for command `mail_send`: ";
  run_cases({
      ok("http_proxy", R"({"request":{"url":"u","extra":1}})",
         R"({"request":{"url":"u","method":null,"headers":null,"body":null}})"),
      ok("http_proxy", R"({"request":{"url":"u","headers":{"b":"2","a":"1"},"body":""}})",
         R"({"request":{"url":"u","method":null,"headers":{"a":"1","b":"2"},"body":""}})"),
      bad("http_proxy", R"({"request":{"method":"GET"}})", proxy + "missing field `url`"),
      bad("http_proxy", R"({"request":"https://a"})",
          proxy + R"(invalid type: string "https://a", expected struct ProxyRequest)"),
      bad("http_proxy", R"({"request":null})", proxy + "invalid type: null, expected struct ProxyRequest"),
      bad("http_proxy", R"({"request":{"url":"u","headers":{"a":1}}})",
          proxy + "invalid type: integer `1`, expected a string"),
      bad("http_proxy", R"({"request":{"url":"u","headers":[]}})", proxy + "invalid type: sequence, expected a map"),
      // The array form: values in field order.
      ok("http_proxy", R"({"request":["u","POST",null,"b"]})",
         R"({"request":{"url":"u","method":"POST","headers":null,"body":"b"}})"),
      bad("http_proxy", R"({"request":["u"]})",
          proxy + "invalid length 1, expected struct ProxyRequest with 4 elements"),
      bad("http_proxy", R"({"request":[]})", proxy + "invalid length 0, expected struct ProxyRequest with 4 elements"),
      bad("http_proxy", R"({"request":["u",null,null,null,1]})",
          proxy + "invalid length 5, expected fewer elements in array"),
      // A file's part name is optional: pages that never name it decode as before.
      ok("file_upload", R"({"request":{"url":"u","files":[{"name":"a.png","data":[1]}]}})",
         R"({"request":{"url":"u","headers":null,"files":[{"name":"a.png","data":[1],"part_name":null}],"fields":null}})"),
      ok("file_upload", R"({"request":{"url":"u","files":[{"name":"a.png","data":[],"part_name":"files"}]}})",
         R"({"request":{"url":"u","headers":null,"files":[{"name":"a.png","data":[],"part_name":"files"}],"fields":null}})"),
      bad("file_upload", R"({"request":{"url":"u","files":[{"name":"a.png","data":[],"part_name":7}]}})",
          "invalid args `request` for command `file_upload`: invalid type: integer `7`, expected a string"),
      ok("brimtalk_connect", R"({"args":{"url":"w","server_url":"s","token":"t","user_idx":7,"channels":[]}})",
         R"({"args":{"url":"w","server_url":"s","token":"t","user_idx":7,"channels":[],"tenant_code":""}})"),
      bad("brimtalk_connect",
          R"({"args":{"url":"w","server_url":"s","token":"t","user_idx":7,"channels":[],"tenant_code":null}})",
          connect + "invalid type: null, expected a string"),
      bad("brimtalk_connect", R"({"args":{"url":"w","server_url":"s","token":"t","user_idx":12.0,"channels":[]}})",
          connect + "invalid type: floating point `12.0`, expected i64"),
      ok("brimtalk_connect", R"({"args":["w","s","t",7,[1,2]]})",
         R"({"args":{"url":"w","server_url":"s","token":"t","user_idx":7,"channels":[1,2],"tenant_code":""}})"),
      bad("brimtalk_connect", R"({"args":["w","s","t",7]})",
          connect + "invalid length 4, expected struct WsConnectArgs with 6 elements"),
      bad("brimtalk_connect", R"({"args":["w","s","t",7,[],"c",0]})",
          connect + "invalid length 7, expected fewer elements in array"),
      ok("capture_screen", R"({"rect":[1,2,3,4]})", R"({"rect":{"x":1,"y":2,"width":3,"height":4}})"),
      ok("capture_screen", R"({"rect":{"x":-5,"y":0,"width":4294967295,"height":1}})",
         R"({"rect":{"x":-5,"y":0,"width":4294967295,"height":1}})"),
      bad("capture_screen", R"({"rect":{"x":0,"y":0,"width":-1,"height":1}})",
          rect + "invalid value: integer `-1`, expected u32"),
      bad("capture_screen", R"({"rect":{"x":-2147483649,"y":0,"width":1,"height":1}})",
          rect + "invalid value: integer `-2147483649`, expected i32"),
      bad("capture_screen", R"({"rect":{"x":0,"y":0,"width":10.0,"height":1}})",
          rect + "invalid type: floating point `10.0`, expected u32"),
      bad("capture_screen", R"({"rect":[1,2,3]})",
          rect + "invalid length 3, expected struct PixelRect with 4 elements"),
      ok("show_chat_toast", R"({"input":{"title":"t","body":"b","is_bot":null,"ch_idx":5}})",
         R"({"input":{"title":"t","body":"b","channel":null,"avatar_url":null,"avatar_color":null,"initial":null,)"
         R"("is_bot":false,"ch_idx":5,"timestamp":null,"target":null}})"),
      bad("show_chat_toast", R"({"input":{"title":"t"}})",
          "invalid args `input` for command `show_chat_toast`: missing field `body`"),
      // Nested records name their own type.
      bad("mail_send",
          R"({"request":{"ownerUserId":"u","to":"a","subject":"s","body":"b","attachments":[{"name":"n","data":[1,256]}]}})",
          send + "invalid value: integer `256`, expected u8"),
      bad("mail_send", R"({"request":{"ownerUserId":"u","to":"a","subject":"s","body":"b","attachments":["x"]}})",
          send + R"(invalid type: string "x", expected struct MailAttachment)"),
      bad("mail_send",
          R"({"request":{"ownerUserId":"u","to":"a","subject":"s","body":"b","linkedAttachments":[{"name":"n","size":-1,"url":"u"}]}})",
          send + "invalid value: integer `-1`, expected u64"),
      ok("mail_send",
         R"({"request":{"ownerUserId":"u","to":"a","subject":"s","body":"b","attachments":null,"attachments2":1}})",
         R"({"request":{"ownerUserId":"u","to":"a","cc":null,"subject":"s","body":"b","bodyHtml":null,"attachments":[],"linkedAttachments":[]}})"),
      bad("mail_settings_set",
          R"({"settings":{"ownerUserId":"u","email":"e","imapHost":"h","imapPort":65536,"imapTls":true,"smtpHost":"h","smtpPort":25,"smtpTls":false,"username":"n","password":"p"}})",
          "invalid args `settings` for command `mail_settings_set`: invalid value: integer `65536`, expected u16"),
      bad("mail_set_seen", R"({"request":{"ownerUserId":"u","folder":"f","seq":1}})",
          "invalid args `request` for command `mail_set_seen`: missing field `seen`"),
      bad("db_insert_userinfo", R"({"data":{"user_id":"u"}})",
          "invalid args `data` for command `db_insert_userinfo`: missing field `json_text`"),
      bad("db_insert_channel", R"({"data":{"user_id":"u","data":{}}})",
          "invalid args `data` for command `db_insert_channel`: invalid type: map, expected a sequence"),
  });
}

// Repeated keys are refused wherever a value is decoded: argument keys, record fields, map keys
// and objects inside any-JSON payloads.
TEST(Args, RepeatedKeys) {
  run_cases({
      bad("close_child_window", R"({"chIdx":1,"chIdx":2})", kI64 + "duplicate field `chIdx`"),
      bad("http_proxy", R"({"request":{"url":"a","url":"b"}})",
          "invalid args `request` for command `http_proxy`: duplicate field `url`"),
      bad("http_proxy", R"({"request":{"url":"a","headers":{"h":"1","h":"2"}}})",
          "invalid args `request` for command `http_proxy`: duplicate field `h`"),
      bad("brimtalk_send_msg", R"({"chIdx":1,"payload":[{"k":1,"k":1}]})",
          "invalid args `payload` for command `brimtalk_send_msg`: duplicate field `k`"),
      // A repeated key the command does not read harms nothing.
      ok("close_child_window", R"({"x":1,"x":2,"chIdx":3})", R"({"chIdx":3})"),
  });
}

// A body that is not an object leaves every key absent: required keys are reported missing and
// optional ones become null.
TEST(Args, WholeBodyProblems) {
  run_cases({
      // Not an object: every key is missing; optional ones are absent.
      bad("close_child_window", "[]", kI64 + "command close_child_window missing required key chIdx"),
      bad("close_child_window", "5", kI64 + "command close_child_window missing required key chIdx"),
      ok("open_bot_task_window", "null", R"({"chIdx":null})"),
      // Keys decode in table order: the first failing one is reported.
      bad("sync_get_before", R"({"beforeIdx":"x"})",
          "invalid args `chIdx` for command `sync_get_before`: command sync_get_before missing required key chIdx"),
      bad("open_child_window", R"({"chIdx":5})",
          "invalid args `urlParams` for command `open_child_window`: command open_child_window missing required key urlParams"),
  });
  // true marks a bytes payload: a command that reads keys refuses it, while one with no arguments
  // accepts it.
  auto bytes = bt::cmd::decode_args("open_path", "", true);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(
      bytes.error(),
      "invalid args `path` for command `open_path`: command open_path expected a value for key path but the IPC call "
      "used a bytes payload");
  EXPECT_TRUE(bt::cmd::decode_args("capture_fullscreen", "", true));  // no arguments, nothing to refuse

  // A truncated body is a parse error reported with line and column, here the column just past its
  // 11 characters, and charged to the command's first key.
  auto broken = bt::cmd::decode_args("open_path", R"({"path":"a")");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().starts_with("invalid args `path` for command `open_path`: parse error at line 1, column 12"))
      << broken.error();
  // A string byte that is not valid UTF-8 refuses the whole body.
  EXPECT_FALSE(bt::cmd::decode_args("open_path", "{\"path\":\"\xFF\"}"));  // not UTF-8

  // Nesting is bounded: 127 levels pass, 128 fail the body.
  std::string deep = std::string(126, '[') + std::string(126, ']');
  // The payload sits one level inside the body object, so 126 brackets make 127 levels and pass,
  // while 127 make 128 and fail; the whole body fails, so the error names the first key, chIdx.
  EXPECT_TRUE(bt::cmd::decode_args("brimtalk_send_msg", R"({"chIdx":1,"payload":)" + deep + "}"));
  deep = std::string(127, '[') + std::string(127, ']');
  auto too_deep = bt::cmd::decode_args("brimtalk_send_msg", R"({"chIdx":1,"payload":)" + deep + "}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "invalid args `chIdx` for command `brimtalk_send_msg`: recursion limit exceeded");
}

// float_text keeps ".0" on integral values, uses plain digits from 1e-5 up to 1e15 and exponent
// form beyond either end, and keeps the sign of -0.0.
TEST(Args, FloatsAreShownAsTheOriginalDecoderShowsThem) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},         {100.0, "100.0"},     {0.1, "0.1"},     {-0.0, "-0.0"},    {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.25e20, "1.25e20"}, {0.001, "0.001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {123.456, "123.456"}, {-2.5e-7, "-2.5e-7"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(bt::cmd::float_text(v), text) << v;
}

// encode_value writes record fields in declaration order, not sorted, an empty optional as null,
// and bytes as a number array.
TEST(Args, RecordsAreWrittenInFieldOrder) {
  bt::mail::MailLinkedAttachment link{"z.pdf", 12, "https://s/z"};
  EXPECT_EQ(bt::cmd::encode_value(link), R"({"name":"z.pdf","size":12,"url":"https://s/z"})");
  bt::mail::MailAttachment att{"a", std::nullopt, {0, 9, 10, 99, 100, 255}};
  EXPECT_EQ(bt::cmd::encode_value(att), R"({"name":"a","mime":null,"data":[0,9,10,99,100,255]})");
  EXPECT_EQ(bt::cmd::encode_value(bt::cmd::Bytes{}), "[]");
  EXPECT_EQ(bt::cmd::encode_value(std::string("\xFF")), "\"\xEF\xBF\xBD\"");  // invalid UTF-8 replaced
}

}  // namespace
