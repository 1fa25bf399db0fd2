#pragma once
// The protected form of the stored mail password: AES-256-GCM under a per-user key that
// lives in the Secret Service (libsecret), or, where no Secret Service is there, in a 0600
// file in the user's config folder.
//
// Protected values read "btpw2:" followed by Base64 of nonce (12 bytes), ciphertext and tag
// (16 bytes); the owner key of the row is the associated data, so a value moved to another
// owner's row does not open. Values of the older form "btpw1:" (no associated data) still
// open; the store seals them again in the new form.
//
// Finding the key: a key file that exists is used first (it is where an earlier start
// settled). Otherwise the Secret Service is asked on a thread of its own and the caller waits
// for its answer (at most `service_wait`). A key file is made only when the service is
// absent: no session bus, nobody owns or can start its name, no default keyring to keep a new
// key in, or a definite error. A slow service (a D-Bus timeout, a prompt nobody answers) is
// an error for this call and the next call asks again; it never moves the key to a file. No
// new key is made, in the service or in a file, unless the caller says that no sealed
// password exists which it could not open.
// Threads: any; the key is found once and kept in memory.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace bt::mail {

using SecretKey = std::array<std::uint8_t, 32>;

enum class KeyHome {
  Automatic,      // a key file that exists, else the Secret Service, else (service absent) a new key file
  SecretService,  // only the Secret Service (tests)
  File,           // only the key file
};

// Longer than D-Bus's own 25 s call timeout: normally the service's answer or that timeout
// ends the wait; this bound covers a prompt that nobody answers.
inline constexpr std::chrono::milliseconds kSecretServiceWait{30000};

class SecretBox {
 public:
  // `key_file` empty: $XDG_CONFIG_HOME (or ~/.config)/com.keelstone.chat/mail-key.
  explicit SecretBox(KeyHome home = KeyHome::Automatic, std::filesystem::path key_file = {},
                     std::chrono::milliseconds service_wait = kSecretServiceWait);
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  static constexpr std::string_view kPrefix = "btpw2:";
  static constexpr std::string_view kLegacyPrefix = "btpw1:";
  static bool is_protected(std::string_view stored) {
    return stored.starts_with(kPrefix) || stored.starts_with(kLegacyPrefix);
  }
  static bool is_legacy(std::string_view stored) { return stored.starts_with(kLegacyPrefix); }

  // Seals `plain` for the row of `owner`. `may_make_key`: no sealed value exists that a new
  // key could not open, so one may be made when none is found.
  bt::Result<std::string> protect(std::string_view plain, std::string_view owner, bool may_make_key);
  // A protected value of `owner`'s row decrypted; any other value is taken as the password
  // itself. A value that cannot be decrypted (key lost or changed, another owner's row) is
  // an error, never a password.
  bt::Result<std::string> unprotect(std::string_view stored, std::string_view owner);

  // Runs `work` at once on the calling thread when the key is known, else on the key's own
  // thread (where its first use waits for the key), in the order of the calls. Work handed
  // over while earlier work waits runs after it.
  void when_ready(std::function<void()> work);

  // Where the key was found or made: "secret-service" or "file" (after first use).
  std::string key_home();
  const std::filesystem::path& key_file() const;

 private:
  struct State;
  bt::Result<SecretKey> key(bool may_create);
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kUndecryptableText =
    "저장된 메일 비밀번호를 복호화할 수 없습니다. 메일 설정에서 비밀번호를 다시 입력해주세요.";

}  // namespace bt::mail
