#pragma once
// A page's call as the shell hands it on: name, raw argument text, caller, and the
// one-shot resolver that settles the page's promise.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

class AppHandle;

// Settles one page promise. Copyable; the first resolve/reject wins, later ones are
// ignored. Safe from any thread: the answer is delivered on the main thread.
class Resolver {
 public:
  using Deliver = std::function<void(bool ok, std::string payload)>;
  Resolver() = default;
  explicit Resolver(Deliver deliver);

  // Resolves with a JSON value.
  void resolve(const nlohmann::json& value) const;
  template <class T>
  requires std::same_as<T, nlohmann::ordered_json>
  void resolve(const T& value) const {
    resolve_json_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Resolves with a value already written as JSON text.
  void resolve_json_text(std::string json_text) const;
  // Resolves with bytes. A page whose window keeps byte answers (see keep_bytes) gets those
  // of kBigByteAnswer or more as a Uint8Array read from the shell; every other caller the
  // JSON list of their values.
  void resolve_bytes(std::vector<std::uint8_t> bytes) const;
  // Rejects with a plain text; the page sees exactly this string.
  void reject(std::string text) const;
  bool settled() const;

  // Where large byte answers go: holds them for the calling window and answers their
  // reference, or an empty text when they do not fit (the call then fails).
  using KeepBytes = std::function<std::string(std::vector<std::uint8_t>&& bytes)>;
  void keep_bytes(KeepBytes keep);
  static constexpr std::size_t kBigByteAnswer = 65536;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A page hands a large byte array to the shell ahead of its call and puts, where the array
// stood in the arguments, an object whose one member is this key with the reference as its
// text; it lists the references it put in with the call (`byte_refs`). Only those become
// bytes: any other such object is data like any other.
inline constexpr std::string_view kByteRefKey = "__host_bytes";

struct Invoke {
  std::string command;         // as the page sent it, compared as bytes
  std::string body;            // the argument object as JSON text ("{}" when none)
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  std::string window_label;    // the calling window
  std::string page_url;        // URL of the calling page
  Resolver resolver;
  // Takes the bytes the calling window handed in ahead of the call under a reference (see
  // the page API's byte hand-in): each reference once, only the caller's own, before it
  // expires; empty otherwise. Unset when the call has no window. Any thread.
  std::function<std::optional<std::vector<std::uint8_t>>(std::string_view ref)> take_bytes;
  std::vector<std::string> byte_refs;  // the references the page API put into the arguments
};

// The application's command handler: answers false when the name is not one of its
// commands (the shell then rejects with "Command {} not found"). Runs on the main thread.
using CommandHandler = std::function<bool(AppHandle&, Invoke&)>;

}  // namespace shell
