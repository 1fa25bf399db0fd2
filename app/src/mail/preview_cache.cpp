#include "mail/preview_cache.hpp"

namespace bt::mail {

std::string PreviewCache::key(std::string_view host, std::uint16_t port, std::string_view user, std::string_view folder,
                              std::uint32_t uid_validity, std::uint32_t uid) {
  // The form of the preview text comes first: previews stored by an older form (before block
  // elements of HTML mail ended a line, or before base64 without padding was decoded, for two)
  // are never read again and age out of the store.
  // Lengths next, so that no field's text can pass for another field's.
  std::string k = "t4|";
  for (std::string_view part : {host, user, folder}) {
    k += std::to_string(part.size());
    k += ':';
    k += part;
  }
  k += std::to_string(port) + '/' + std::to_string(uid_validity) + '/' + std::to_string(uid);
  return k;
}

std::optional<std::string> PreviewCache::find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.at);
  return it->second.preview;
}

void PreviewCache::put(std::string key, std::string preview) {
  std::lock_guard lock(mu_);
  if (capacity_ == 0) return;
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.preview = std::move(preview);
    order_.splice(order_.begin(), order_, it->second.at);
    return;
  }
  while (entries_.size() >= capacity_) {
    entries_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(key);
  entries_.emplace(std::move(key), Entry{std::move(preview), order_.begin()});
}

std::size_t PreviewCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace bt::mail
