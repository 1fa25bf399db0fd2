#pragma once
// The owners' settings as last read from the store, so that the commands that run one after
// another (a list, its previews, the detail, the watcher's cycles) do not read the database
// and open the password again each time. Only a successful read that found a record is kept,
// under the owner key exactly as asked; a read that failed (a key that does not open the
// password, a database error) is never kept, so the next read asks the store again. Every
// write of the settings drops everything, and a read that began before the drop does not
// put its older record back.
//
// Threads: any; one lock guards the entries.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mail/records.hpp"

namespace bt::mail {

class SettingsCache {
 public:
  SettingsCache() = default;
  ~SettingsCache();
  SettingsCache(const SettingsCache&) = delete;
  SettingsCache& operator=(const SettingsCache&) = delete;

  // Taken before a read of the store and handed to `put` with its result.
  std::uint64_t generation() const;
  // A copy of the record kept for `owner`, or none.
  std::optional<MailSettings> find(std::string_view owner) const;
  // Keeps `s` for `owner` unless the settings were written since `generation`.
  void put(std::string_view owner, const MailSettings& s, std::uint64_t generation);
  // Forgets every record, their passwords overwritten first.
  void drop();

 private:
  void drop_locked();

  mutable std::mutex mu_;
  std::uint64_t generation_ = 0;
  std::map<std::string, MailSettings, std::less<>> entries_;
};

}  // namespace bt::mail
