// The updater's feed exchange, signature check and install, against a loopback HTTPS feed
// whose packages the `minisign` tool signs. The installed "program" is a small script that
// prints its version, so running it shows which program a relaunch would start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "update_feed.hpp"
#include "updater_core.hpp"

namespace up = shell::updater;
using bt::testing::UpdateFeed;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The endpoint keeps its {{target}} and {{current_version}} placeholders for the updater to fill
// in. kAsked is that path expanded for linux and the 1.0.2 that settings() reports, so a route on
// kAsked only answers a request whose placeholders were both replaced.
constexpr const char* kFeedPath = "/brim/marketplace/updater/brimtalk/{{target}}/{{current_version}}";
constexpr const char* kAsked = "/brim/marketplace/updater/brimtalk/linux/1.0.2";

// The program is a shell script whose only output is its version, so comparing run_installed()
// with "1.0.3\n" or "1.0.2\n" shows which file sits at the program path.
std::string program_text(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// Each test gets its own UpdateFeed, with a fresh directory and server, and a 1.0.2 program under
// feed.dir()/opt, so routes and files from one test never reach another.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdateFeed feed;
  // Members are initialised in declaration order, so feed must stay declared before install_dir,
  // which is built from feed.dir().
  fs::path install_dir = feed.dir() / "opt";
  fs::path program = install_dir / "brimtalk";

  void SetUp() override {
    fs::create_directories(install_dir);
    std::ofstream(program) << program_text("1.0.2");
    // The script must be executable; otherwise run_installed() could not run the old program, and
    // expect_old_program_intact would fail whatever the updater did.
    fs::permissions(program, fs::perms(0755));
  }

  // Builds fresh settings on every call: the single placeholder endpoint, the feed's public key,
  // the same 1.0.2 the script prints, and the feed's CA file for the HTTPS connection to the
  // loopback server.
  up::FeedSettings settings() const {
    up::FeedSettings s;
    s.endpoints = {feed.url(kFeedPath)};
    s.pubkey = feed.pubkey();
    s.current_version = "1.0.2";
    s.ca_file = feed.ca_file().string();
    return s;
  }

  // Serves a release archive holding `entries` as version 1.0.3, signed by `key`.
  fs::path publish(const std::map<std::string, std::string>& entries, const std::string& key = "release",
                   json package_route = json::object(),
                   const std::string& comment = bt::testing::release_comment("1.0.3")) {
    // Every call writes the same release.zip and registers both routes again, so a case that calls
    // publish replaces whatever an earlier call served.
    fs::path zip = feed.dir() / "release.zip";
    UpdateFeed::write_archive(zip, entries);
    // The third argument false picks the non-legacy signature form (MinisignFormsAndKeys passes
    // true for the legacy one). comment becomes the signed comment that the updater later checks
    // against the offered version and target.
    std::string signature = feed.sign(zip, key, false, comment);
    // package_route carries the caller's extra serving options, such as no_length; body_file is
    // added so the zip is served from disk with those options applied.
    package_route["body_file"] = zip.string();
    feed.route("/pkg/release.zip", package_route);
    // The manifest offers 1.0.3 under the linux-x86_64 platform key and carries the signature
    // taken above, so any change to the zip after this point no longer matches it.
    feed.route(kAsked,
               {{"status", 200},
                {"body", json{{"version", "1.0.3"},
                              {"notes", "fixes"},
                              {"pub_date", "2026-12-01T00:00:00Z"},
                              {"platforms",
                               {{"linux-x86_64", {{"url", feed.url("/pkg/release.zip")}, {"signature", signature}}}}}}
                             .dump()}});
    return zip;
  }

  // The exit status of run_program is ignored; only the program's standard output is compared.
  std::string run_installed() const {
    std::string out;
    bt::testing::run_program({program.string()}, &out);
    return out;
  }

  // The old program still answers and nothing was left beside it.
  void expect_old_program_intact() const {
    EXPECT_EQ(run_installed(), "1.0.2\n");
    size_t files = 0;
    // Adds 1 for each entry that is not the program, so a temporary or backup file left by a
    // failed install makes the count nonzero.
    for (auto& e : fs::directory_iterator(install_dir)) files += e.path() != program;
    EXPECT_EQ(files, 0u) << "leftovers beside the program";
  }

  // Runs the steps in the order the updater needs: check, download, verify_package on the
  // downloaded bytes, then install. The first failing step's error is returned unchanged, and
  // install is reached only when verification has passed.
  up::Result<void> update_now(std::vector<up::Progress>* events = nullptr) {
    auto offer = up::check(settings(), {});
    if (!offer) return std::unexpected(offer.error());
    // check succeeds with an empty optional when nothing is offered; this turns that into an error
    // so callers can assert on a single result.
    if (!*offer) return std::unexpected(std::string("no update offered"));
    // settings() is rebuilt for each step. Progress events are recorded only when the caller
    // passed a vector.
    auto bytes = up::download(settings(), **offer, [&](const up::Progress& p) {
      if (events) events->push_back(p);
    });
    if (!bytes) return std::unexpected(bytes.error());
    if (auto v = up::verify_package(*bytes, **offer, settings()); !v) return v;
    return up::install(*bytes, program, "brimtalk");
  }
};

TEST(UpdaterRules, VersionOrderAndEndpointPlaceholders) {
  // The cases show the ordering rules. 1.0.10 is above 1.0.9, so parts compare as numbers, not
  // text. A leading v is accepted. A prerelease is below its release, and beta.2 is below beta.10.
  // The word alpha is above the number 1. Build metadata after + is ignored. Fewer than three
  // parts, or a part that is not a number, gives nullopt.
  struct Case {
    const char *a, *b;
    std::optional<int> order;
  } cases[] = {
      {"1.0.3", "1.0.2", 1},
      {"1.0.2", "1.0.2", 0},
      {"1.0.10", "1.0.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"v1.0.3", "1.0.2", 1},
      {"1.0.3-beta.1", "1.0.3", -1},
      {"1.0.3-beta.2", "1.0.3-beta.10", -1},
      {"1.0.3-alpha", "1.0.3-1", 1},
      {"1.0.3+build.7", "1.0.3", 0},
      {"1.0", "1.0.2", std::nullopt},
      {"one", "1.0.2", std::nullopt},
      {"1.0.x", "1.0.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(up::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;

  // The four placeholders take the arguments in order: target, current_version, arch, bundle_type.
  EXPECT_EQ(up::expand_endpoint("https://h/{{target}}/{{current_version}}/{{arch}}/{{bundle_type}}", "linux", "1.0.2",
                                "x86_64", "archive"),
            "https://h/linux/1.0.2/x86_64/archive");
  // Placeholders whose braces are percent-encoded as %7B and %7D are expanded in the same way.
  EXPECT_EQ(up::expand_endpoint("https://h/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D", "linux", "1.0.2", "x86_64",
                                "archive"),
            "https://h/linux/1.0.2");
}

TEST(UpdaterRules, ManifestFieldsAndPlatformKeys) {
  // With no target option, the platform keys are built from linux and this arch, giving
  // linux-x86_64 and linux-x86_64-archive.
  up::FeedSettings s;
  s.current_version = "1.0.2";
  s.arch = "x86_64";
  const json bundle = {{"url", "https://h/bundle"}, {"signature", "S1"}};
  const json plain = {{"url", "https://h/plain"}, {"signature", "S2"}};
  const json windows = {{"url", "https://h/win"}, {"signature", "S3"}};
  // The cases trace the lookup order. The bundle-suffixed platform key is tried first, then the
  // plain platform key, then the top-level url and signature. The target option changes the system
  // part of the key. name stands in for a missing version. An equal or older version is no offer
  // unless allow_downgrades is set. A missing url or signature refuses the manifest with exact
  // wording.
  struct Case {
    const char* name;
    json manifest;
    up::CheckOptions options;
    std::string url;    // empty: no update
    std::string error;  // when the manifest is refused
  } cases[] = {
      {"bundle key first",
       {{"version", "1.0.3"}, {"platforms", {{"linux-x86_64-archive", bundle}, {"linux-x86_64", plain}}}},
       {},
       "https://h/bundle"},
      {"platform key without top-level url",
       {{"version", "1.0.3"}, {"platforms", {{"linux-x86_64", plain}}}},
       {},
       "https://h/plain"},
      {"other systems' keys fall back to top level",
       {{"version", "1.0.3"},
        {"platforms", {{"windows-x86_64", windows}}},
        {"url", "https://h/top"},
        {"signature", "S"}},
       {},
       "https://h/top"},
      {"target option picks the key",
       {{"version", "1.0.3"}, {"platforms", {{"windows-x86_64", windows}}}},
       {.target = "windows"},
       "https://h/win"},
      {"name stands for version", {{"name", "v1.0.4"}, {"url", "https://h/n"}, {"signature", "S"}}, {}, "https://h/n"},
      {"running version is no update", {{"version", "1.0.2"}, {"url", "https://h/x"}, {"signature", "S"}}, {}, ""},
      {"older version is no update", {{"version", "1.0.1"}, {"url", "https://h/x"}, {"signature", "S"}}, {}, ""},
      {"older version with allowDowngrades",
       {{"version", "1.0.1"}, {"url", "https://h/x"}, {"signature", "S"}},
       {.allow_downgrades = true},
       "https://h/x"},
      {"missing url",
       {{"version", "1.0.3"}, {"signature", "S"}},
       {},
       "",
       "the `url` field was not set on the updater response"},
      {"missing signature",
       {{"version", "1.0.3"}, {"platforms", {{"linux-x86_64", {{"url", "https://h/x"}}}}}},
       {},
       "",
       "the `signature` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    auto r = up::offer_from_manifest(c.manifest, s, c.options);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // *r is an optional offer, so an empty string stands for "no offer" when comparing against
    // c.url.
    EXPECT_EQ(*r ? (*r)->url : "", c.url) << c.name;
  }
  // A version that does not parse, or a manifest that is not a JSON object, is not a valid
  // manifest.
  EXPECT_FALSE(up::is_valid_manifest(json{{"version", "soon"}}));
  EXPECT_FALSE(up::is_valid_manifest(json::array()));
}

TEST_F(UpdaterTest, FeedWithoutUpdateOrWithoutValidAnswer) {
  // 204 is the feed's answer for "no update", which check reports as success with nothing offered.
  feed.route(kAsked, {{"status", 204}});
  up::FeedSettings keyless = settings();
  // An empty key makes check fail before any network use; the empty requests() list below confirms
  // that the feed was never contacted.
  keyless.pubkey.clear();
  EXPECT_EQ(up::check(keyless, {}).error(), "no update public key is configured in this build");
  EXPECT_TRUE(feed.requests().empty()) << "a build without a key never asks the feed";

  auto none = up::check(settings(), {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // requests() records what the feed received: exactly one request, on the expanded path, asking
  // for JSON.
  auto asked = feed.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["path"], kAsked);
  EXPECT_EQ(asked[0]["accept"], "application/json");

  // A 200 answer whose version equals the running one is also "no offer", not an error.
  feed.route(kAsked, {{"status", 200}, {"body", R"({"version":"1.0.2","url":"https://x/p","signature":"S"})"}});
  auto same = up::check(settings(), {});
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);

  // A non-200 status, a body that is not JSON, and JSON without a version all end in the same
  // generic message.
  for (json route : {json{{"status", 404}, {"body", "gone"}}, json{{"status", 200}, {"body", "not json"}},
                     json{{"status", 200}, {"body", R"({"notes":"no version"})"}}}) {
    feed.route(kAsked, route);
    auto r = up::check(settings(), {});
    ASSERT_FALSE(r) << route.dump();
    EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote");
  }

  // A failing endpoint moves on to the next; plain http is refused outright.
  feed.route(kAsked, {{"status", 204}});
  // The first endpoint uses plain http on the feed's own port, and the second reaches the feed on
  // a path with no route. Only the third gets the 204, so a successful empty result shows that
  // both failures were passed over.
  up::FeedSettings two = settings();
  two.endpoints = {"http://127.0.0.1:" + std::to_string(feed.port()) + kFeedPath, feed.url("/missing"),
                   feed.url(kFeedPath)};
  auto second = up::check(two, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
}

TEST_F(UpdaterTest, NewerVersionInstallsAndTheInstalledProgramIsTheNewOne) {
  // The filler is a single shell comment line, so the script still prints only 1.0.3. The extra
  // size makes the download arrive as Chunk events between Started and Finished.
  std::string payload = program_text("1.0.3") + std::string(300000, '#') + "\n";
  // README is an extra archive entry; the file count at the end shows that it is not installed
  // beside the program.
  fs::path zip = publish({{"brimtalk", payload}, {"README", "notes"}});

  auto offer = up::check(settings(), {});
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(*offer);
  // The offer maps the manifest's notes to body and pub_date to date, and copies current_version
  // from the settings.
  EXPECT_EQ((*offer)->version, "1.0.3");
  EXPECT_EQ((*offer)->current_version, "1.0.2");
  EXPECT_EQ((*offer)->body, "fixes");
  EXPECT_EQ((*offer)->date, "2026-12-01T00:00:00Z");

  std::vector<up::Progress> events;
  ASSERT_TRUE(update_now(&events));
  // At least Started, one Chunk and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, up::Progress::Started);
  // Started carries the Content-Length the feed sent, which is the zip's size on disk.
  EXPECT_EQ(events.front().content_length, fs::file_size(zip));
  EXPECT_EQ(events.back().kind, up::Progress::Finished);
  std::uint64_t sum = 0;
  // Every event between the first and the last must be a Chunk, and their lengths must add up to
  // the whole file, so no bytes are missed or counted twice.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, up::Progress::Chunk);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, fs::file_size(zip));

  // The relaunch starts whatever is now at the program's path.
  EXPECT_EQ(run_installed().substr(0, 6), "1.0.3\n");
  // The replaced file must still be executable by its owner, or the relaunch could not start it.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Only the program may be in the folder; README must not have been unpacked beside it.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(install_dir)) files += e.path() != program;
  EXPECT_EQ(files, 0u) << "only the program is installed";
}

TEST_F(UpdaterTest, DownloadWithoutContentLengthStartsWithoutOne) {
  // no_length makes the feed leave out Content-Length. Started then has an empty content_length,
  // yet the download and install still complete.
  publish({{"brimtalk", program_text("1.0.3")}}, "release", {{"no_length", true}});
  std::vector<up::Progress> events;
  ASSERT_TRUE(update_now(&events));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, up::Progress::Started);
  EXPECT_FALSE(events.front().content_length);
  EXPECT_EQ(run_installed(), "1.0.3\n");
}

TEST_F(UpdaterTest, FailuresLeaveTheOldProgramInPlace) {
  // serve prepares the feed for one failure, and error_part must appear somewhere in the error.
  // All cases share one fixture, so each publish overwrites the routes left by the case before.
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error_part;
  } cases[] = {
      {"signed with another key",
       [&] {
         // Signed with a different key than the one in settings().
         publish({{"brimtalk", program_text("1.0.3")}}, "other");
       },
       "signed with another key"},
      {"package changed after signing",
       [&] {
         fs::path zip = publish({{"brimtalk", program_text("1.0.3")}});
         // Appending after signing changes the served bytes but not the signature in the manifest.
         std::ofstream(zip, std::ios::app) << "tampered";
       },
       "signature does not match"},
      {"truncated download",
       [&] {
         fs::path zip = publish({{"brimtalk", program_text("1.0.3")}});
         // truncate_to makes the feed stop halfway through the file. Only the start of the error
         // is checked, since it goes on to name the url.
         feed.route("/pkg/release.zip", {{"body_file", zip.string()}, {"truncate_to", fs::file_size(zip) / 2}});
       },
       "request or response body error for url ("},
      {"package missing",
       [&] {
         publish({{"brimtalk", program_text("1.0.3")}});
         // Overrides the package route that publish just set, so the manifest points at a 404.
         feed.route("/pkg/release.zip", {{"status", 404}, {"body", "gone"}});
       },
       "Download request failed with status: 404"},
      // Only the signed comment says which release a package is; the feed's answer does not.
      {"a signed older release offered as 1.0.3",
       [&] {
         // The feed claims 1.0.3 but the signed comment says 1.0.0; the mismatch is refused before
         // anything is installed.
         publish({{"brimtalk", program_text("1.0.0")}}, "release", json::object(),
                 bt::testing::release_comment("1.0.0"));
       },
       "signed as version 1.0.0, not the offered 1.0.3"},
      {"the running release offered as 1.0.3",
       [&] {
         // Even the running version is refused here, because the signed comment does not name the
         // offered 1.0.3.
         publish({{"brimtalk", program_text("1.0.2")}}, "release", json::object(),
                 bt::testing::release_comment("1.0.2"));
       },
       "signed as version 1.0.2, not the offered 1.0.3"},
      {"a release for another system",
       [&] {
         publish({{"brimtalk", program_text("1.0.3")}}, "release", json::object(),
                 bt::testing::release_comment("1.0.3", "windows-x86_64"));
       },
       "signed for windows-x86_64, not linux-x86_64"},
      {"a signature that names no release",
       [&] {
         // A comment with neither a version: nor a target: field.
         publish({{"brimtalk", program_text("1.0.3")}}, "release", json::object(), "brimtalk test release");
       },
       "names no version and target"},
      {"archive without the program",
       [&] {
         // The program sits under bin/ instead of at the archive's top level, so install finds no
         // entry named after it.
         publish({{"bin/brimtalk", program_text("1.0.3")}});
       },
       "the update package holds no program \"brimtalk\""},
      {"signed package that is no archive",
       [&] {
         publish({{"brimtalk", program_text("1.0.3")}});
         fs::path junk = feed.dir() / "junk.bin";
         std::ofstream(junk) << "not a zip at all";
         // Points the manifest at a junk file, using a top-level url and a default signature. That
         // signature's comment names 1.0.3 and linux-x86_64 (see the end of MinisignFormsAndKeys),
         // so verification passes and the failure comes from reading the archive.
         feed.route(
             kAsked,
             {{"status", 200},
              {"body",
               json{{"version", "1.0.3"}, {"url", feed.url("/pkg/junk")}, {"signature", feed.sign(junk)}}.dump()}});
         feed.route("/pkg/junk", {{"body_file", junk.string()}});
       },
       "not a readable release archive"},
  };
  // Each case must leave the old program intact, since the next case runs against the same folder;
  // SCOPED_TRACE labels any failure with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    auto r = update_now();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    expect_old_program_intact();
  }
}

TEST(UpdaterSignature, MinisignFormsAndKeys) {
  UpdateFeed feed;
  fs::path file = feed.dir() / "data.bin";
  std::ofstream(file) << "release bytes";
  const std::string data = "release bytes";
  // One argument gives the prehashed form, and true as the third argument gives the legacy form;
  // both must verify against the same key.
  const std::string prehashed = feed.sign(file);
  const std::string legacy = feed.sign(file, "release", true);

  EXPECT_TRUE(up::verify_signature(data, prehashed, feed.pubkey()));
  EXPECT_TRUE(up::verify_signature(data, legacy, feed.pubkey()));
  EXPECT_FALSE(up::verify_signature(data + "!", legacy, feed.pubkey()));
  // pubkey("other") is a different key, so the right data with the wrong key is refused.
  EXPECT_FALSE(up::verify_signature(data, prehashed, feed.pubkey("other")));

  // A signature whose trusted comment was edited does not verify.
  std::string text;
  {
    std::ifstream in(file.string() + ".minisig");
    // Reads the .minisig file that sign wrote beside the data file.
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_TRUE(up::verify_signature(data, text, feed.pubkey())) << "the .minisig text itself is accepted";
  std::string edited = text;
  // Adding 18 skips "\ntrusted comment: " (newline, "trusted", space, "comment:", space). Seven
  // characters are replaced by seven others, so the text keeps its length and only the signed
  // comment's content changes.
  edited.replace(edited.find("\ntrusted comment: ") + 18, 7, "evil   ");
  auto r = up::verify_signature(data, edited, feed.pubkey());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update signature's trusted comment does not match");

  // The empty-key message is the same one check gives.
  EXPECT_EQ(up::verify_signature(data, prehashed, "").error(), "no update public key is configured in this build");
  // A signature text that does not parse, and a key that is not in the key form, are both refused
  // rather than reported as errors of another kind.
  EXPECT_FALSE(up::verify_signature(data, "bm90IGEgc2lnbmF0dXJl", feed.pubkey()));
  EXPECT_FALSE(up::verify_signature(data, prehashed, "AAAA"));
  // On success the value is the signed comment. For the default signing, that comment names 1.0.3
  // and linux-x86_64.
  EXPECT_EQ(up::verify_signature(data, prehashed, feed.pubkey()).value(), "version:1.0.3 target:linux-x86_64");
}

TEST(UpdaterSignature, TheSignedCommentNamesTheOfferedNewerRelease) {
  up::FeedSettings settings;
  settings.current_version = "1.0.2";
  settings.arch = "x86_64";
  // The comment must have version: and target: fields. The version must equal the offered one, the
  // target must be linux plus this arch, and the version must be newer than the running 1.0.2.
  // allow_downgrades admits 1.0.0, but never the running 1.0.2 itself. A prerelease such as
  // 1.1.0-rc.1 passes because it is still newer.
  struct Case {
    const char* comment;
    const char* offered;
    bool allow_downgrades;
    const char* error_part;  // empty: accepted
  } cases[] = {
      {"version:1.0.3 target:linux-x86_64", "1.0.3", false, ""},
      {"version:1.1.0-rc.1 target:linux-x86_64", "1.1.0-rc.1", false, ""},
      {"version:1.0.0 target:linux-x86_64", "1.0.3", false, "signed as version 1.0.0, not the offered 1.0.3"},
      {"version:1.0.0 target:linux-x86_64", "1.0.0", false, "version 1.0.0, not newer than the running 1.0.2"},
      {"version:1.0.0 target:linux-x86_64", "1.0.0", true, ""},
      {"version:1.0.2 target:linux-x86_64", "1.0.2", true, "not newer than the running 1.0.2"},
      {"version:1.0.3 target:linux-aarch64", "1.0.3", false, "signed for linux-aarch64, not linux-x86_64"},
      {"version:1.0.3", "1.0.3", false, "names no version and target"},
      {"timestamp:1700000000 file:release.zip hashed", "1.0.3", false, "names no version and target"},
      {"version:banana target:linux-x86_64", "1.0.3", false, "signed as version banana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    up::Offer offer;
    offer.version = c.offered;
    offer.options.allow_downgrades = c.allow_downgrades;
    auto r = up::check_release_comment(c.comment, offer, settings);
    if (!*c.error_part) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
}

TEST(UpdaterInstall, AProgramOfTheSystemsPackagesIsNotReplaced) {
  // A program under /usr/bin counts as installed by the system's packages.
  EXPECT_TRUE(up::installed_by_system("/usr/bin/brimtalk"));
  // The pid in the name keeps parallel test runs from sharing the folder.
  const fs::path dir = fs::temp_directory_path() / ("bt-update-system-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_FALSE(up::installed_by_system(dir / "brimtalk"));
  // Removing write permission makes the folder one this user cannot change. Root can write anyway,
  // so the check only runs for other users.
  fs::permissions(dir, fs::perms(0555));
  if (::geteuid() != 0) EXPECT_TRUE(up::installed_by_system(dir / "brimtalk")) << "a folder this user cannot write";
  // Write permission is restored so remove_all can delete the folder.
  fs::permissions(dir, fs::perms(0755));
  fs::remove_all(dir);
}

}  // namespace

// A release archive may carry the program's modules: each goes to the module folder the
// program loads it from (the installed library folder, or beside a program without one), and
// nothing is replaced unless every file of the archive unpacked.
TEST(UpdaterInstall, ModulesGoWhereTheProgramLoadsThem) {
  const fs::path root = fs::temp_directory_path() / ("bt-update-install-" + std::to_string(::getpid()));
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // install takes the archive as bytes, so the zip is written to disk and read back.
  auto archive = [&](const std::map<std::string, std::string>& entries) {
    UpdateFeed::write_archive(root / "release.zip", entries);
    return slurp(root / "release.zip");
  };
  struct Case {
    const char* name;
    fs::path program, module;  // relative to the case's folder
    std::map<std::string, std::string> entries;
    bool ok;
    std::string program_after, module_after;
  } cases[] = {
      {"installed layout",
       "usr/bin/brimtalk",
       "usr/lib/brimtalk/brimtalk-pdf.so",
       {{"brimtalk", "new program"}, {"brimtalk-pdf.so", "new module"}},
       true,
       "new program",
       "new module"},
      {"module beside the program",
       "opt/brimtalk",
       "opt/brimtalk-pdf.so",
       {{"brimtalk", "new program"}, {"brimtalk-pdf.so", "new module"}},
       true,
       "new program",
       "new module"},
      {"archive of the program alone",
       "usr/bin/brimtalk",
       "usr/lib/brimtalk/brimtalk-pdf.so",
       {{"brimtalk", "new program"}},
       true,
       "new program",
       "old module"},
      {"module that cannot be unpacked",
       "usr/bin/brimtalk",
       "usr/lib/brimtalk/brimtalk-pdf.so",
       {{"brimtalk", "new program"}, {"brimtalk-pdf.so", ""}},
       false,
       "old program",
       "old module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root, so files from earlier cases cannot count toward the
    // leftovers check.
    fs::remove_all(root);
    const fs::path dir = root / "case", program = dir / c.program, module = dir / c.module;
    fs::create_directories(program.parent_path());
    fs::create_directories(module.parent_path());
    std::ofstream(program) << "old program";
    std::ofstream(module) << "old module";
    // The module list names the extra files to place. The module's folder is not passed; install
    // works it out from the program's location.
    auto r = up::install(archive(c.entries), program, "brimtalk", {"brimtalk-pdf.so"});
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    EXPECT_EQ(slurp(program), c.program_after);
    EXPECT_EQ(slurp(module), c.module_after);
    // Group and others must not be able to write the module, whether it was replaced or left in
    // place.
    EXPECT_EQ(fs::status(module).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    size_t files = 0;
    // release.zip lies in root, outside dir, so only the program and the module are counted.
    for (auto& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "only the program and its module, no leftovers";
  }
  fs::remove_all(root);
}
