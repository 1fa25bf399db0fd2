// The page <-> host channel of the GTK backend: each bridged window's script message handler
// and page API, the calls it receives and the events it sends. The texts themselves are
// read and written by bridge/protocol (no GTK there).
#include "bridge/protocol.hpp"
#include "shell_impl.hpp"
#include "util/hex.hpp"

namespace shell {
namespace {

gboolean on_message_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  w->shell->on_message(w, value, reply);
  return TRUE;
}

}  // namespace

std::string random_bridge_key() { return bt::random_hex(16); }

std::string Shell::page_scripts_for(const WindowRec& w) const {
  std::vector<std::string> extra;
  for (auto& p : plugins) extra.push_back(p->page_script());
  bridge::PageApiValues values{bridge_key_, w.label,
                               nlohmann::json{{"name", ctx.product_name},
                                              {"version", ctx.version},
                                              {"identifier", ctx.identifier},
                                              {"devMode", ctx.dev_mode}}
                                   .dump()};
  return bridge::page_api_script(ctx.page_api_scripts, values, extra);
}

void Shell::attach_bridge(WindowRec* w) {
  const std::string handler(bridge::kHandlerName);
  const std::string& world = ctx.bridge_world;
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, handler.c_str(), world.c_str());
  g_signal_connect(w->ucm, "script-message-with-reply-received", G_CALLBACK(on_message_reply), w);
  std::string scripts = page_scripts_for(*w);
  // The page API (and in it the bridge key) reaches top-level app documents only: a page
  // of another origin that the window is navigated to runs without it.
  std::vector<const char*> allow = {"app://localhost/*"};
  if (ctx.dev_mode) {
    allow.push_back("http://127.0.0.1/*");
    allow.push_back("http://localhost/*");
  }
  allow.push_back(nullptr);
  // The relay, in the handler's world: no frame runs it, so nothing in a frame can post to the
  // handler.
  for (std::string_view script : ctx.bridge_world_scripts) {
    const std::string text(script);
    WebKitUserScript* relay = webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               world.c_str(), allow.data(), nullptr);
    webkit_user_content_manager_add_script(w->ucm, relay);
    webkit_user_script_unref(relay);
  }
  WebKitUserScript* us = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(w->ucm, us);
  webkit_user_script_unref(us);
}

bool Shell::bridged_document(std::string_view uri) const { return bridge::bridged_document(uri, ctx.dev_mode); }

void Shell::on_message(WindowRec* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(w->view);
  // WebKit does not say which document posted the message; the window's top document must
  // be one that gets the page API, else the call is dropped unanswered.
  if (!bridged_document(uri ? uri : "")) {
    log_err("[bridge] call dropped: the window shows a page without the bridge");
    return;
  }
  if (!jsc_value_is_string(value)) {
    log_err("[bridge] call dropped: not a bridge message");
    return;
  }
  char* raw = jsc_value_to_string(value);
  auto message = bridge::parse_message(raw, bridge_key_);
  g_free(raw);
  if (!message) {
    log_err(bridge::drop_line(message.error()));
    return;
  }
  Invoke call;
  call.command = std::move(message->command);
  call.body = std::move(message->body);
  call.window_label = w->label;
  call.page_url = uri ? uri : "";
  call.take_bytes = [this, label = w->label](std::string_view ref) { return byte_store_.take(label, ref); };
  call.byte_refs = std::move(message->byte_refs);

  // Nothing of the message but the reply is kept past this call. The script context its
  // value came in is WebKit's: it lets that go after some seconds without messages and makes
  // a new one, and a value made in the old one later, when a slow command answers, would meet
  // the new one inside JavaScriptCore. So the answer text goes back as the reply's error
  // message, the one reply made of a text alone; the relay reads it as the answer.
  webkit_script_message_reply_ref(reply);
  call.resolver = Resolver([this, reply](bool ok, std::string payload) {
    std::string text = bridge::reply_text(ok, payload);
    // WebKit reads a text that is not UTF-8 as no message at all.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      text = bridge::reply_text(false, "the answer is not valid UTF-8");
    auto deliver = [reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    };
    if (std::this_thread::get_id() == main_thread) deliver();
    else post(std::move(deliver));
  });

  // Large byte answers wait for the page API of an app document to read them out (pages of
  // other origins cannot reach the app scheme: they get numbers).
  if (std::string_view doc = uri ? uri : "";
      doc.starts_with(bridge::kAppOrigin) && doc.substr(bridge::kAppOrigin.size()).starts_with('/'))
    call.resolver.keep_bytes(
        [this, label = w->label](std::vector<std::uint8_t>&& b) { return byte_answers_.put(label, std::move(b)); });
  bridge::Targets targets{&plugins, &command_handler, &ctx.check_call, bench_echo_};
  bridge::route(handle, call, targets);
}

void Shell::emit(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  emit_text(label, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Shell::emit_text(std::string_view label, std::string_view event, std::string payload_json) {
  std::string script = bridge::compact_page_text(bridge::event_script(event, payload_json));
  post([this, script = std::move(script), target = std::string(label)] {
    for (auto& [l, w] : windows_) {
      if (!w->bridge || (!target.empty() && l != target)) continue;
      // A page of another origin in a bridged window hears nothing.
      const char* uri = webkit_web_view_get_uri(w->view);
      if (!bridged_document(uri ? uri : "")) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace shell
