#pragma once
// The self-update without the web view: asking the feed, downloading the package, checking
// its minisign signature and swapping the new program in. Every function blocks (network
// and disk): call them off the main thread. Failures answer the text the page sees.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell::updater {

template <class T>
using Result = std::expected<T, std::string>;

// The kind of package this system installs (the bundle-specific platform key ends with it).
inline constexpr std::string_view kBundleType = "archive";

// What the feed is asked with; fixed per process except the per-call options.
struct FeedSettings {
  std::vector<std::string> endpoints;  // URLs with {{target}}, {{current_version}}, {{arch}}, {{bundle_type}}
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string current_version;         // the running version, "1.0.2"
  std::string target = "linux";
  std::string arch;         // empty: this build's processor architecture
  std::string ca_file;      // extra trust for the feed's TLS (empty: the system's)
  std::string user_agent;   // sent as "<user_agent>/<current_version>" (empty: none)
  bool allow_http = false;  // dangerousInsecureTransportProtocol
};

// Options of one check, as the page passes them.
struct CheckOptions {
  std::map<std::string, std::string> headers;
  std::optional<long> timeout_ms;
  std::string proxy;
  std::string target;  // empty: the settings' target
  bool allow_downgrades = false;
};

// A newer version the feed offers.
struct Offer {
  std::string version;
  std::string current_version;
  std::string date;  // `pub_date`, empty when absent
  std::string body;  // release notes
  std::string url;
  std::string signature;
  nlohmann::json raw_json;
  CheckOptions options;  // headers, timeout and proxy are used again for the download
};

// One progress report of a download.
struct Progress {
  enum Kind { Started, Chunk, Finished } kind;
  std::optional<std::uint64_t> content_length;  // Started: the announced length, when there is one
  std::uint64_t chunk_length = 0;               // Chunk: the bytes of this chunk
};

// The processor architecture of this build ("x86_64", "aarch64", ...).
std::string build_arch();

// `template` with every placeholder (plain and URL-encoded) replaced.
std::string expand_endpoint(std::string_view url, std::string_view target, std::string_view version,
                            std::string_view arch, std::string_view bundle_type);

// Semantic-version order: negative, zero or positive; nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest: nullopt when there is no newer version, an error when the manifest names
// no package location or signature. `manifest` must already be a valid manifest.
Result<std::optional<Offer>> offer_from_manifest(const nlohmann::json& manifest, const FeedSettings& settings,
                                                 const CheckOptions& options);

// True when `manifest` is a JSON object with a version (`version` or `name`) that parses.
bool is_valid_manifest(const nlohmann::json& manifest);

// Asks the endpoints in order: nullopt when there is no newer version.
Result<std::optional<Offer>> check(const FeedSettings& settings, const CheckOptions& options);

// Downloads the package of `offer`, reporting progress; answers its bytes.
Result<std::string> download(const FeedSettings& settings, const Offer& offer,
                             const std::function<void(const Progress&)>& on_progress);

// Checks `data` against a minisign signature (the `.minisig` file text, or its Base64) with
// the Base64 public key of the settings; answers the signature's trusted comment.
Result<std::string> verify_signature(std::string_view data, std::string_view signature, std::string_view pubkey);

// The release a trusted comment names: "version:<version> target:<target>-<arch>", as a
// release is signed (minisign -t). Only the signature vouches for it; the feed's answer does
// not, so `offer.version` must equal it, and it must be newer than the running version
// (unless the check allowed downgrades).
Result<void> check_release_comment(std::string_view comment, const Offer& offer, const FeedSettings& settings);

// `verify_signature`, then `check_release_comment` with its trusted comment.
Result<void> verify_package(std::string_view data, const Offer& offer, const FeedSettings& settings);

// True when the program at `program` came from the system's package manager (its folder is
// /usr/bin, where the packages put it, or a folder this user cannot write): such a program is
// updated with that manager, never replaced by the updater.
bool installed_by_system(const std::filesystem::path& program);

// Installs a verified release archive: its file `entry` replaces `program`, and each of
// `module_entries` that the archive holds replaces the module of that name in the program's
// module folder (the one that holds it now, else the program's own). Every file is unpacked
// beside its target before anything is renamed over, modules before the program, so a
// failure while unpacking leaves the old program and modules as they were.
Result<void> install(std::string_view archive, const std::filesystem::path& program, std::string_view entry,
                     const std::vector<std::string>& module_entries = {});

}  // namespace shell::updater
