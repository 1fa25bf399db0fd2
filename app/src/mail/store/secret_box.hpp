#pragma once
// The protected form of the stored mail password: AES-256-GCM under a per-user key that
// lives in the Secret Service (libsecret), or, where no Secret Service answers, in a 0600
// file in the user's config folder.
//
// Protected values read "btpw1:" followed by Base64 of nonce (12 bytes), ciphertext and tag
// (16 bytes). Threads: any; the key is fetched once and kept in memory. The Secret Service
// calls block (D-Bus): call from a blocking thread, never from the async run time's workers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace bt::mail {

using SecretKey = std::array<std::uint8_t, 32>;

enum class KeyHome {
  Automatic,      // the Secret Service when it answers, else the key file
  SecretService,  // only the Secret Service (tests)
  File,           // only the key file
};

class SecretBox {
 public:
  // `key_file` empty: $XDG_CONFIG_HOME (or ~/.config)/com.keelstone.chat/mail-key.
  explicit SecretBox(KeyHome home = KeyHome::Automatic, std::filesystem::path key_file = {});

  static constexpr std::string_view kPrefix = "btpw1:";
  static bool is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

  bt::Result<std::string> protect(std::string_view plain);
  // A protected value decrypted; any other value is taken as the password itself. A value
  // that cannot be decrypted (key lost or changed) is an error, never a password.
  bt::Result<std::string> unprotect(std::string_view stored);

  // Where the key was found or made: "secret-service" or "file" (after first use).
  std::string key_home();
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  bt::Result<SecretKey> key();
  std::optional<SecretKey> from_file(bool create, std::string* error);

  KeyHome home_;
  std::filesystem::path key_file_;
  std::mutex mu_;
  std::optional<SecretKey> key_;
  std::string where_;
};

inline constexpr std::string_view kUndecryptableText =
    "저장된 메일 비밀번호를 복호화할 수 없습니다. 메일 설정에서 비밀번호를 다시 입력해주세요.";

}  // namespace bt::mail
