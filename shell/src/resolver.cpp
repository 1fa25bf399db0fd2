#include <atomic>

#include "shell/invoke.hpp"

namespace shell {

struct Resolver::State {
  std::atomic<bool> done{false};
  Deliver deliver;
};

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

namespace {
std::string dump(const auto& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
}  // namespace

void Resolver::resolve(const nlohmann::json& value) const { resolve_json_text(dump(value)); }

void Resolver::resolve_json_text(std::string json_text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(true, std::move(json_text));
}

void Resolver::reject(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(false, std::move(text));
}

bool Resolver::settled() const { return state_ && state_->done.load(); }

}  // namespace shell
