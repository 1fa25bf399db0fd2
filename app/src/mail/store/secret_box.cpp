/*
 * Finds or makes one 32-byte key and uses it to seal mail passwords with AES-256-GCM, with the
 * owner as associated data, stored as a prefixed base64 string. The key lives in a key file or in
 * the Secret Service, reached over D-Bus through libsecret, as KeyHome chooses. Each question to
 * the service runs on a detached thread, and the caller waits for it only up to a limit.
 * SecretBox::State caches the key once found and lets one thread search while the others wait.
 * when_ready either runs work at once or queues it on a single worker thread.
 */
#include "mail/store/secret_box.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace bt::mail {
namespace {

// A sealed value is laid out as nonce, then ciphertext, then tag, so it is always 28 bytes longer
// than the plaintext.
constexpr std::size_t kNonce = 12, kTag = 16;

// "purpose" is the only lookup attribute; the entry with a null name ends the attribute list.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.keelstone.chat.MailKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}
constexpr const char* kPurpose = "mail-password-key";

// EVP_EncodeBlock writes a trailing NUL, hence the extra byte. For the 32-byte key: (32+2)/3 = 11
// groups, giving 44 characters and a 45-byte buffer, which is then cut to 44.
std::string b64_encode(const std::uint8_t* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// EVP_DecodeBlock counts padding as zero bytes in its length. A 44-character key text with one '='
// reports 33 bytes, and subtracting pad leaves 32. A length that is not a multiple of 4 is
// rejected.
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

// Trailing newline, CR and spaces are stripped because the key file ends in "\n". Any decoded size
// other than 32 bytes is treated as no key.
std::optional<SecretKey> key_from_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  auto bytes = b64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  SecretKey k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

// XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME/.config, and /tmp when
// HOME is unset or empty.
std::filesystem::path default_key_file() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
  else base = "/tmp";
  return base / "com.keelstone.chat" / "mail-key";
}

// Frees the context on every return path. p is null when allocation fails, and both cipher
// functions check for that.
struct CipherCtx {
  CipherCtx() : p(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
  EVP_CIPHER_CTX* p;
};

// What one question to the Secret Service gave: its key, no key there yet, the service is
// absent (no bus, nobody owns or can start its name, or it answered with a definite error),
// or it is slow (a D-Bus timeout, a prompt nobody answers): only absence lets a key file in.
enum class Answer { Found, NoKey, Absent, Slow };

// Takes ownership of err and frees it. Timeouts, cancellation and no-reply count as Slow, and any
// other error counts as Absent.
Answer classify(GError* err) {
  const bool slow = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                    g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                    g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                    g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                    g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
  g_error_free(err);
  return slow ? Answer::Slow : Answer::Absent;
}

constexpr const char* kServiceName = "org.freedesktop.secrets";

// Whether the session bus has the service's name or can start it (NoKey: there, not asked
// yet). Asked of the bus daemon itself, which answers at once even while the service is busy.
Answer service_on_bus(GCancellable* cancel) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &err);
  if (!bus) return classify(err);
  auto ask = [&](const char* method, GVariant* args, const GVariantType* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, type, G_DBUS_CALL_FLAGS_NONE, 10000, cancel, &err);
  };
  std::optional<Answer> failed;
  bool present = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    present = has;
  } else {
    // Taking err leaves it null for the next call; classify frees the taken error.
    failed = classify(std::exchange(err, nullptr));
  }
  if (!present && !failed) {
    if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* it = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &it);
      while (g_variant_iter_next(it, "&s", &name)) present = present || std::string_view(name) == kServiceName;
      g_variant_iter_free(it);
      g_variant_unref(names);
    } else {
      failed = classify(std::exchange(err, nullptr));
    }
  }
  g_object_unref(bus);
  if (failed) return *failed;
  return present ? Answer::NoKey : Answer::Absent;
}

// An error is classified. A missing value, or one that does not parse as a 32-byte key, counts as
// NoKey.
Answer service_lookup(SecretKey& out, GCancellable* cancel) {
  GError* err = nullptr;
  gchar* value = secret_password_lookup_sync(key_schema(), cancel, &err, "purpose", kPurpose, nullptr);
  if (err) return classify(err);
  if (!value) return Answer::NoKey;
  auto k = key_from_text(value);
  secret_password_free(value);
  if (!k) return Answer::NoKey;
  out = *k;
  return Answer::Found;
}

// A fresh key goes to the default keyring. A service without one (no login keyring was ever
// made) has nowhere to keep it: that is a definite answer, not a prompt to wait for.
Answer service_store(const SecretKey& key, GCancellable* cancel) {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &err);
  if (!service) return classify(err);
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &err);
  g_object_unref(service);
  if (err) return classify(err);
  // A service with no default collection has nowhere to keep the key, so this is a definite Absent
  // rather than Slow.
  if (!keyring) return Answer::Absent;
  g_object_unref(keyring);
  std::string text = b64_encode(key.data(), key.size());
  gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "BRIMTALK mail password key",
                                           text.c_str(), cancel, &err, "purpose", kPurpose, nullptr);
  if (err) return classify(err);
  // A failed store that reported no error is also Absent.
  return ok ? Answer::Found : Answer::Absent;
}

SecretKey random_key() {
  SecretKey k;
  // Fails by throwing rather than returning a key that was not filled.
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("no random source");
  return k;
}

// One question to the Secret Service, on a thread of its own: its key, or a fresh one stored
// there when it has none and `may_store`. The caller waits at most `wait`; a question that
// outlives it is cancelled, its answer ignored, and counts as slow.
Answer ask_service(std::chrono::milliseconds wait, bool may_store, SecretKey& out) {
  // Shared by the caller and the detached thread through shared_ptr, so it outlives a caller that
  // returned on timeout. The answer defaults to Slow.
  struct Ask {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    Answer answer = Answer::Slow;
    SecretKey key{};
    GCancellable* cancel = g_cancellable_new();
    ~Ask() { g_object_unref(cancel); }
  };
  auto ask = std::make_shared<Ask>();
  std::thread([ask, may_store] {
    pthread_setname_np(pthread_self(), "mail-key");
    SecretKey k{};
    Answer answer = service_on_bus(ask->cancel);
    if (answer == Answer::NoKey) answer = service_lookup(k, ask->cancel);
    // abandoned is checked under the lock before storing, so a key is not written to the service
    // once the caller has stopped waiting; that case reports Slow.
    if (answer == Answer::NoKey && may_store) {
      bool abandoned;
      {
        std::lock_guard lock(ask->m);
        abandoned = ask->abandoned;
      }
      k = random_key();
      answer = abandoned ? Answer::Slow : service_store(k, ask->cancel);
    }
    std::lock_guard lock(ask->m);
    ask->answer = answer;
    ask->key = k;
    ask->done = true;
    ask->cv.notify_all();
  }).detach();
  std::unique_lock lock(ask->m);
  // The predicate guards against spurious wakeups. A false result means the time ran out, so the
  // question is marked abandoned under the same lock and its D-Bus calls are cancelled.
  if (!ask->cv.wait_for(lock, wait, [&] { return ask->done; })) {
    ask->abandoned = true;
    g_cancellable_cancel(ask->cancel);
    return Answer::Slow;
  }
  // The key is copied out only on Found; out is untouched otherwise.
  if (ask->answer == Answer::Found) out = ask->key;
  return ask->answer;
}

// O_NOFOLLOW refuses a symlinked key file. An existing file that is empty, unreadable or does not
// hold a 32-byte key is reported as damaged and never replaced.
std::optional<SecretKey> from_file(const std::filesystem::path& key_file, bool create, std::string* error) {
  if (bt::UniqueFd fd(::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)); fd) {
    char buf[128];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    fd.reset();
    if (n > 0) {
      if (auto k = key_from_text(std::string_view(buf, static_cast<std::size_t>(n)))) return k;
    }
    if (error) *error = "the mail key file is damaged: " + key_file.string();
    return std::nullopt;
  }
  if (!create) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(key_file.parent_path(), ec);
  ::chmod(key_file.parent_path().c_str(), 0700);
  SecretKey k = random_key();
  std::string text = b64_encode(k.data(), k.size()) + "\n";
  std::filesystem::path tmp = key_file;
  tmp += ".new";
  {
    const bt::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd.get()) != 0) {
      if (error) *error = "cannot write the mail key file: " + key_file.string();
      return std::nullopt;
    }
  }
  // link() never replaces: a key another process wrote first wins and is read back.
  if (::link(tmp.c_str(), key_file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    // A failed link (for example, the name now exists) drops the temporary file and reads the key
    // file with create false, so both processes end up with the same key.
    return from_file(key_file, false, error);
  }
  ::unlink(tmp.c_str());
  return k;
}

struct Found {
  SecretKey key;
  std::string where;
};

constexpr const char* kKeyWithheld =
    "a new mail key is not made while stored passwords are sealed with one that cannot be found";

// A key file that exists comes first (an earlier start settled there), then the Secret
// Service. A new key (in the service, or a key file when the service is absent) is made only
// when `may_create`: the caller knows no sealed password that a new key could not open.
bt::Result<Found> find_key(KeyHome home, const std::filesystem::path& key_file, std::chrono::milliseconds wait,
                           bool may_create) {
  std::string error;
  // With File or Automatic, an existing key file wins. Only File may create one at this point;
  // Automatic asks the service first.
  if (home != KeyHome::SecretService) {
    if (auto fk = from_file(key_file, home == KeyHome::File && may_create, &error)) return Found{*fk, "file"};
    if (home == KeyHome::File)
      return bt::fail(!error.empty() ? error : may_create ? "the mail key is not available" : kKeyWithheld);
  }
  SecretKey sk{};
  // Slow and NoKey end the search, so a key file is not used while the service is present or
  // merely slow.
  switch (ask_service(wait, may_create, sk)) {
    case Answer::Found: return Found{sk, "secret-service"};
    case Answer::Slow: return bt::fail("the Secret Service does not answer");
    case Answer::NoKey: return bt::fail(kKeyWithheld);
    case Answer::Absent: break;
  }
  if (home == KeyHome::SecretService) return bt::fail("the Secret Service is not available");
  // A damaged key file is reported here rather than overwritten by a new one.
  if (!error.empty()) return bt::fail(error);
  if (!may_create) return bt::fail(kKeyWithheld);
  if (auto fk = from_file(key_file, true, &error)) return Found{*fk, "file"};
  return bt::fail(error.empty() ? "the mail key is not available" : error);
}

// AES-256-GCM with `aad` as associated data.
bool seal(const SecretKey& k, std::string_view plain, std::string_view aad, std::vector<std::uint8_t>& out) {
  // The random 12-byte nonce is written at the front and used as the GCM IV. GCM does not pad, so
  // Final adds no bytes and the tag is placed right after the ciphertext.
  out.assign(kNonce + plain.size() + kTag, 0);
  if (RAND_bytes(out.data(), kNonce) != 1) return false;
  CipherCtx ctx;
  int len = 0;
  return ctx.p && EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, k.data(), out.data()) == 1 &&
         EVP_EncryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1 &&
         EVP_EncryptUpdate(ctx.p, out.data() + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.p, out.data() + kNonce + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + plain.size()) == 1;
}

// Requires at least kNonce + kTag bytes, which unprotect checks first. A null aad opens values
// sealed without associated data. A wrong key, owner or altered byte fails the tag check in
// DecryptFinal and gives nullopt.
std::optional<std::string> open_sealed(const SecretKey& k, const std::vector<std::uint8_t>& bytes,
                                       std::optional<std::string_view> aad) {
  const std::size_t n = bytes.size() - kNonce - kTag;
  std::string plain(n, '\0');
  CipherCtx ctx;
  int len = 0;
  if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, k.data(), bytes.data()) != 1) return std::nullopt;
  if (aad && EVP_DecryptUpdate(ctx.p, nullptr, &len, reinterpret_cast<const unsigned char*>(aad->data()),
                               static_cast<int>(aad->size())) != 1)
    return std::nullopt;
  if (EVP_DecryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes.data() + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTag, const_cast<std::uint8_t*>(bytes.data()) + kNonce + n) !=
          1 ||
      EVP_DecryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1)
    return std::nullopt;
  return plain;
}

}  // namespace

// Held through shared_ptr so the when_ready worker thread can keep it alive.
struct SecretBox::State {
  KeyHome home;
  std::filesystem::path key_file;
  std::chrono::milliseconds wait;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<SecretKey> key;
  std::string where, error;
  bool finding = false;   // one thread looks for the key; the others wait for it
  bool draining = false;  // the key's thread runs handed-over work
  std::deque<std::function<void()>> pending;

  // The first caller searches with the lock released, and later callers wait on cv and share its
  // result. Only a found key is kept; after a failure, finding is false and key is empty, so the
  // next call searches again.
  bt::Result<SecretKey> get(bool may_create) {
    std::unique_lock lock(mu);
    if (key) return *key;
    if (finding) {
      cv.wait(lock, [&] { return !finding; });
      if (key) return *key;
      return bt::fail(error);
    }
    finding = true;
    lock.unlock();
    auto found = find_key(home, key_file, wait, may_create);
    lock.lock();
    finding = false;
    if (found) key = found->key, where = found->where;
    else error = found.error();
    cv.notify_all();
    if (key) return *key;
    return bt::fail(error);
  }
};

SecretBox::SecretBox(KeyHome home, std::filesystem::path key_file, std::chrono::milliseconds service_wait)
    : state_(std::make_shared<State>()) {
  state_->home = home;
  state_->key_file = key_file.empty() ? default_key_file() : std::move(key_file);
  state_->wait = service_wait;
}

SecretBox::~SecretBox() = default;

const std::filesystem::path& SecretBox::key_file() const { return state_->key_file; }

std::string SecretBox::key_home() {
  std::lock_guard lock(state_->mu);
  return state_->where;
}

bt::Result<SecretKey> SecretBox::key(bool may_create) { return state_->get(may_create); }

void SecretBox::when_ready(std::function<void()> work) {
  std::shared_ptr<State> st = state_;
  {
    std::lock_guard lock(st->mu);
    // Runs inline only when the key is known and nothing is queued or running, which keeps earlier
    // queued work ahead of this call.
    if (!(st->key && !st->draining && st->pending.empty())) {
      st->pending.push_back(std::move(work));
      // A worker is already draining the queue and will reach this work.
      if (st->draining) return;
      st->draining = true;
      std::thread([st] {
        pthread_setname_np(pthread_self(), "mail-key");
        for (;;) {
          std::function<void()> next;
          {
            std::lock_guard lock(st->mu);
            // draining is cleared under the same lock that a new caller checks, so work pushed
            // after this point starts a new worker.
            if (st->pending.empty()) {
              st->draining = false;
              return;
            }
            next = std::move(st->pending.front());
            st->pending.pop_front();
          }
          next();
        }
      }).detach();
      return;
    }
  }
  work();
}

bt::Result<std::string> SecretBox::protect(std::string_view plain, std::string_view owner, bool may_make_key) {
  // may_make_key is passed through, so a key can be created only when the caller allows it.
  auto k = key(may_make_key);
  if (!k) return bt::fail(k.error());
  std::vector<std::uint8_t> out;
  if (!seal(*k, plain, owner, out)) return bt::fail("password encryption failed");
  return std::string(kPrefix) + b64_encode(out.data(), out.size());
}

bt::Result<std::string> SecretBox::unprotect(std::string_view stored, std::string_view owner) {
  // A value without the prefix is returned unchanged as plaintext.
  if (!is_protected(stored)) return std::string(stored);
  const bool legacy = is_legacy(stored);
  // Both prefixes have the same length, so one substr strips either.
  static_assert(kPrefix.size() == kLegacyPrefix.size());
  auto bytes = b64_decode(stored.substr(kPrefix.size()));
  if (!bytes || bytes->size() < kNonce + kTag) return bt::fail(std::string(kUndecryptableText));
  // Always passes false, so this path never creates a key.
  auto k = key(false);  // a new key could not open this value
  if (!k) return bt::fail(std::string(kUndecryptableText));
  // Legacy values are opened without associated data; current values must match the owner they
  // were sealed for.
  auto plain = open_sealed(*k, *bytes, legacy ? std::nullopt : std::optional<std::string_view>(owner));
  if (!plain) return bt::fail(std::string(kUndecryptableText));
  return std::move(*plain);
}

}  // namespace bt::mail
