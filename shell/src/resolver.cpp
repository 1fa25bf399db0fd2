/*
 * Settles one pending call at most once through a deliver callback kept in shared State, so every
 * copy of a Resolver sees the same outcome. A JSON value, ready JSON text, a byte vector or a
 * rejection text can settle it, and the done flag lets only the first of them through. Byte
 * answers of kBigByteAnswer bytes or more go to an optional keep callback and are answered by
 * reference; smaller ones become a JSON array of numbers.
 */
#include <atomic>
#include <charconv>

#include "bridge/protocol.hpp"
#include "shell/invoke.hpp"

namespace shell {

struct Resolver::State {
  std::atomic<bool> done{false};
  Deliver deliver;
  KeepBytes keep;
};

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

namespace {
std::string dump(const auto& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

void Resolver::resolve(const nlohmann::json& value) const { resolve_json_text(dump(value)); }

void Resolver::resolve_json_text(std::string json_text) const {
  // exchange sets done and reports its old value, so only the first settling call reaches deliver.
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(true, std::move(json_text));
}

void Resolver::keep_bytes(KeepBytes keep) {
  if (state_) state_->keep = std::move(keep);
}

void Resolver::resolve_bytes(std::vector<std::uint8_t> bytes) const {
  if (!state_ || state_->done.load()) return;
  if (state_->keep && bytes.size() >= kBigByteAnswer) {
    const std::size_t size = bytes.size();
    std::string ref = state_->keep(std::move(bytes));
    if (ref.empty())
      return reject("the answer of " + std::to_string(size) + " bytes does not fit beside the bytes the shell holds");
    if (state_->done.exchange(true)) return;
    return state_->deliver(true, bridge::bytes_reply_payload(ref, size));
  }
  std::string text;
  // At most three digits and a comma per byte, plus the two brackets: bytes {7, 255} become
  // "[7,255]".
  text.reserve(bytes.size() * 4 + 2);
  text.push_back('[');
  char num[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text.push_back(',');
    text.append(num, std::to_chars(num, num + sizeof num, static_cast<unsigned>(bytes[i])).ptr);
  }
  text.push_back(']');
  resolve_json_text(std::move(text));
}

void Resolver::reject(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(false, std::move(text));
}

bool Resolver::settled() const { return state_ && state_->done.load(); }

}  // namespace shell
