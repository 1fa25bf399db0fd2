#pragma once
// The message list's previews kept in memory, so that a list shown again (the next page and
// back, a reload after new mail, a deletion or a seen toggle) reads the text parts of only
// the messages it has not previewed yet. A server cannot answer a part of a message from
// its cache; reading one makes a Maildir server look its folder's files up again in every
// new session, which costs far more than the whole list for a folder of thousands.
//
// An entry is named by the account (host, port, user name), the folder, its UIDVALIDITY and
// the message's UID: by IMAP's rules that names one message whose content never changes, so
// an entry never goes stale (a changed UIDVALIDITY names other entries). Only what a session
// that logged in to that account has read is kept; the oldest entries go past `capacity`.
// The local database keeps them across starts (`store/preview_store.hpp`); this is its
// front in memory.
//
// Threads: any.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bt::mail {

class PreviewCache {
 public:
  explicit PreviewCache(std::size_t capacity = 4096) : capacity_(capacity) {}

  // The key of one message's preview in one account's folder, in the present preview text's form.
  static std::string key(std::string_view host, std::uint16_t port, std::string_view user, std::string_view folder,
                         std::uint32_t uid_validity, std::uint32_t uid);

  std::optional<std::string> find(const std::string& key);
  void put(std::string key, std::string preview);
  std::size_t size() const;

 private:
  using Order = std::list<std::string>;  // keys, most recently used first
  struct Entry {
    std::string preview;
    Order::iterator at;
  };
  mutable std::mutex mu_;
  std::size_t capacity_;
  Order order_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace bt::mail
