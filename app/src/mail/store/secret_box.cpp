#include "mail/store/secret_box.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace bt::mail {
namespace {

constexpr std::size_t kNonce = 12, kTag = 16;

const SecretSchema* key_schema() {
  static const SecretSchema schema = {"com.keelstone.chat.MailKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* kPurpose = "mail-password-key";

std::string b64_encode(const std::uint8_t* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(s.size() / 4 * 3 + 1);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (len < 0) return std::nullopt;
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(len) - pad);
  return out;
}

std::optional<SecretKey> key_from_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto bytes = b64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  SecretKey k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

std::filesystem::path default_key_file() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
  else base = "/tmp";
  return base / "com.keelstone.chat" / "mail-key";
}

struct CipherCtx {
  CipherCtx() : p(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
  EVP_CIPHER_CTX* p;
};

// The Secret Service's key: found, absent, or the service could not be reached.
enum class Lookup { Found, Absent, Unreachable };

Lookup service_lookup(SecretKey& out) {
  GError* err = nullptr;
  gchar* value = secret_password_lookup_sync(key_schema(), nullptr, &err, "purpose", kPurpose, nullptr);
  if (err) {
    g_error_free(err);
    return Lookup::Unreachable;
  }
  if (!value) return Lookup::Absent;
  auto k = key_from_text(value);
  secret_password_free(value);
  if (!k) return Lookup::Absent;
  out = *k;
  return Lookup::Found;
}

bool service_store(const SecretKey& key) {
  GError* err = nullptr;
  std::string text = b64_encode(key.data(), key.size());
  gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "BRIMTALK mail password key",
                                           text.c_str(), nullptr, &err, "purpose", kPurpose, nullptr);
  if (err) {
    g_error_free(err);
    return false;
  }
  return ok;
}

SecretKey random_key() {
  SecretKey k;
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("no random source");
  return k;
}

}  // namespace

SecretBox::SecretBox(KeyHome home, std::filesystem::path key_file)
    : home_(home), key_file_(key_file.empty() ? default_key_file() : std::move(key_file)) {}

std::string SecretBox::key_home() {
  std::lock_guard lock(mu_);
  return where_;
}

std::optional<SecretKey> SecretBox::from_file(bool create, std::string* error) {
  int fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0) {
      if (auto k = key_from_text(std::string_view(buf, static_cast<std::size_t>(n)))) return k;
    }
    if (error) *error = "the mail key file is damaged: " + key_file_.string();
    return std::nullopt;
  }
  if (!create) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(key_file_.parent_path(), ec);
  ::chmod(key_file_.parent_path().c_str(), 0700);
  SecretKey k = random_key();
  std::string text = b64_encode(k.data(), k.size()) + "\n";
  std::filesystem::path tmp = key_file_;
  tmp += ".new";
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    if (error) *error = "cannot write the mail key file: " + key_file_.string();
    return std::nullopt;
  }
  ::close(fd);
  // link() never replaces: a key another process wrote first wins and is read back.
  if (::link(tmp.c_str(), key_file_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return from_file(false, error);
  }
  ::unlink(tmp.c_str());
  return k;
}

bt::Result<SecretKey> SecretBox::key() {
  std::lock_guard lock(mu_);
  if (key_) return *key_;
  std::string error;
  if (home_ != KeyHome::File) {
    SecretKey k;
    Lookup found = service_lookup(k);
    if (found == Lookup::Found) {
      key_ = k, where_ = "secret-service";
      return k;
    }
    if (found == Lookup::Absent) {
      // A key file from a time without the service keeps serving the passwords it protected.
      if (home_ == KeyHome::Automatic) {
        if (auto fk = from_file(false, &error)) {
          key_ = *fk, where_ = "file";
          return *fk;
        }
      }
      SecretKey fresh = random_key();
      if (service_store(fresh)) {
        key_ = fresh, where_ = "secret-service";
        return fresh;
      }
    }
    if (home_ == KeyHome::SecretService) return bt::fail("the Secret Service is not available");
  }
  if (auto fk = from_file(true, &error)) {
    key_ = *fk, where_ = "file";
    return *fk;
  }
  return bt::fail(error.empty() ? "the mail key is not available" : error);
}

bt::Result<std::string> SecretBox::protect(std::string_view plain) {
  auto k = key();
  if (!k) return bt::fail(k.error());
  std::vector<std::uint8_t> out(kNonce + plain.size() + kTag);
  if (RAND_bytes(out.data(), kNonce) != 1) return bt::fail("no random source");
  CipherCtx ctx;
  int len = 0;
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, k->data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.p, out.data() + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, out.data() + kNonce + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + plain.size()) != 1)
    return bt::fail("password encryption failed");
  return std::string(kPrefix) + b64_encode(out.data(), out.size());
}

bt::Result<std::string> SecretBox::unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  auto bytes = b64_decode(stored.substr(kPrefix.size()));
  if (!bytes || bytes->size() < kNonce + kTag) return bt::fail(std::string(kUndecryptableText));
  auto k = key();
  if (!k) return bt::fail(std::string(kUndecryptableText));
  const std::size_t n = bytes->size() - kNonce - kTag;
  std::string plain(n, '\0');
  CipherCtx ctx;
  int len = 0;
  if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, k->data(), bytes->data()) != 1 ||
      EVP_DecryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes->data() + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTag, bytes->data() + kNonce + n) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
    return bt::fail(std::string(kUndecryptableText));
  return plain;
}

}  // namespace bt::mail
