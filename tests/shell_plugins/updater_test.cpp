/*
 * Tests the updater plugin end to end: a loopback server publishes a manifest and a download, the
 * suite's own key pair signs them, and a throwaway script stands in for the installed program.
 * Each test sets the update URL and public key through scoped environment variables, runs
 * `updater|check` and `updater|download_and_install` through a `PluginHost` or a `CommandRouter`,
 * and then inspects the program file, its mode, the folder around it and the restart count.
 * Refusals must leave the file byte-for-byte as it was, with no stray file beside it and no
 * restart. Version parsing, signed-comment checks, manifest errors, the check deadline and atomic
 * replacement through a symlink are each covered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "shell/command_router.h"
#include "shell/plugins/plugin_host.h"
#include "shell/plugins/updater.h"
#include "shell_plugins/plugin_test_support.h"
#include "support/temp_dir.h"

namespace cv::shell {
namespace {

using cv::test::MinisignKeys;
using cv::test::read_file;
using cv::test::ScopedEnv;
using cv::test::write_file;

constexpr const char* kInstalled = "#!/bin/sh\necho installed 0.13.0\n";

// A release host on loopback, a key pair of the test's own, and an installed
// program that is a copy in a temporary folder.
class ShellPluginUpdater : public ::testing::Test {
 protected:
  // Creating key pairs is shared by every test, so it happens once per suite; both pairs live in
  // one temporary folder that the suite keeps until teardown.
  static void SetUpTestSuite() {
    keys_dir_ = new cv::test::TempDir();
    keys_ = new MinisignKeys(MinisignKeys::make(keys_dir_->path(), "release"));
    other_ = new MinisignKeys(MinisignKeys::make(keys_dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    // The key pairs are deleted before the folder they were written into.
    delete other_;
    delete keys_;
    delete keys_dir_;
  }

  void SetUp() override {
    // Each test gets a fresh program in its own `app` folder, so `leftovers()` sees only what the
    // updater wrote there.
    std::filesystem::create_directories(dir_.path() / "app");
    installed_ = dir_.path() / "app" / "corvalunde";
    write_file(installed_, kInstalled);
    std::filesystem::permissions(installed_, std::filesystem::perms(0755));
    // The script prefix is 32 bytes followed by 200000 'R' bytes, so the middle byte that the
    // tamper case flips always falls inside the padding.
    release_ = "#!/bin/sh\necho installed 0.14.0\n" + std::string(200000, 'R');
  }

  // Publishes `version` with a download of `served` signed over `signed_bytes` by `signer`, the
  // signature's trusted comment naming that version and this platform unless `comment` is given.
  // Returns the signature as the manifest carries it.
  std::string publish(const std::string& version, const std::string& served, const std::string& signed_bytes,
                      const MinisignKeys& signer, bool legacy = false,
                      std::optional<std::string> notes = "Faster search.\n",
                      std::optional<std::string> comment = {}) {
    // The signed bytes go into the temporary root rather than the `app` folder, so this file never
    // counts as a leftover.
    auto file = dir_.path() / "release.bin";
    write_file(file, signed_bytes);
    // By default the trusted comment is tab-separated and carries timestamp, file, version and
    // platform; `comment` replaces it whole so tests can drop or alter any of these fields.
    std::string sig = signer.sign(
        file, comment.value_or("timestamp:1700000000\tfile:corvalunde\tversion:" + version + "\tplatform:linux-x86_64"),
        legacy);
    // The bytes that are served may differ from the bytes that were signed, which is how a
    // tampered download is simulated.
    server_.serve("/download/corvalunde", served);
    // A second platform entry with a dummy signature sits beside the real one, so the updater has
    // to pick the entry for its own platform.
    json::Value manifest = {
        {"version", version},
        {"pub_date", "2025-11-02T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.base() + "/download/corvalunde"}, {"signature", cv::test::base64(sig)}}},
          {"windows-x86_64", {{"url", server_.base() + "/download/setup.exe"}, {"signature", "x"}}}}}};
    if (notes) manifest["notes"] = *notes;
    server_.serve("/latest.json", manifest.dump());
    return cv::test::base64(sig);
  }

  // Each call builds a new host whose restart and exit callbacks only bump counters, so tests can
  // assert that no restart happened without the process actually restarting.
  PluginHost host(std::chrono::milliseconds check_deadline = kManifestDeadline) {
    PluginContext ctx{dir_.path(), [this] { ++restarts_; }, [this] { ++exits_; }, installed_, check_deadline};
    return PluginHost(ctx);
  }

  bool leftovers() const {
    for (const auto& e : std::filesystem::directory_iterator(installed_.parent_path())) {
      // Anything in the program's folder other than the program itself counts as a leftover, such
      // as a staging file that was never renamed or removed.
      if (e.path() != installed_) return true;
    }
    return false;
  }

  void expect_untouched() {
    EXPECT_EQ(read_file(installed_), kInstalled);
    EXPECT_EQ(restarts_, 0);
    EXPECT_FALSE(leftovers()) << "a temporary file was left beside the program";
  }

  static cv::test::TempDir* keys_dir_;
  static MinisignKeys* keys_;
  static MinisignKeys* other_;

  // Declaration order matters: `server_` is built before `url_` reads its base address, and `key_`
  // reads `keys_`, which `SetUpTestSuite` has already filled.
  cv::test::TempDir dir_;
  cv::test::LoopbackHttpServer server_;
  ScopedEnv url_{"CORVALUNDE_UPDATE_URL", server_.base()};
  ScopedEnv key_{"CORVALUNDE_UPDATE_PUBKEY", keys_->pub_base64()};
  std::filesystem::path installed_;
  std::string release_;
  int restarts_ = 0;
  int exits_ = 0;
};

cv::test::TempDir* ShellPluginUpdater::keys_dir_ = nullptr;
MinisignKeys* ShellPluginUpdater::keys_ = nullptr;
MinisignKeys* ShellPluginUpdater::other_ = nullptr;

TEST_F(ShellPluginUpdater, SignedReleaseIsInstalledInPlaceAndRestarts) {
  // Both signature modes run in one test, so the program and the restart count are reset at the
  // top of each pass, since the previous pass replaced the file.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    write_file(installed_, kInstalled);
    restarts_ = 0;
    // Release notes are optional; the offer then has an empty body. The signed fields may be
    // apart by spaces as well.
    publish("0.14.0", release_, release_, *keys_, legacy,
            legacy ? std::nullopt : std::optional<std::string>("Faster search.\n"),
            legacy ? std::optional<std::string>("version:0.14.0 platform:linux-x86_64") : std::nullopt);
    auto h = host();

    Answer check = h.call("updater|check", json::Value::object());
    ASSERT_TRUE(check.ok) << check.json;
    json::Value offer = json::Value::parse(check.json);
    EXPECT_EQ(offer["version"], "0.14.0");
    EXPECT_EQ(offer["currentVersion"], "0.13.0");
    EXPECT_EQ(offer["body"], legacy ? "" : "Faster search.\n");
    EXPECT_EQ(offer["date"], "2025-11-02T10:00:00Z");
    ASSERT_TRUE(offer["rid"].is_number_integer());
    EXPECT_EQ(restarts_, 0);

    // The page hands back the whole handle; a bare `rid` works as well.
    Answer install = h.call("updater|download_and_install",
                            legacy ? json::Value{{"update", offer}} : json::Value{{"rid", offer["rid"]}});
    ASSERT_TRUE(install.ok) << install.json;
    EXPECT_EQ(install.json, "null");
    EXPECT_EQ(read_file(installed_), release_);
    struct stat st {};
    ASSERT_EQ(stat(installed_.c_str(), &st), 0);
    // The replacement keeps the original 0755 mode, so the new program stays executable.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(restarts_, 1);
    EXPECT_FALSE(leftovers());
  }
}

TEST_F(ShellPluginUpdater, RefusedDownloadsLeaveTheProgramUntouched) {
  std::string tampered = release_;
  // At index 100016 the padding byte 'R' XOR 0x20 becomes 'r'. The length stays the same, so only
  // the signature check can catch the change.
  tampered[tampered.size() / 2] ^= 0x20;
  struct Case {
    const char* what;
    std::string served;
    std::string signed_bytes;
    const MinisignKeys* signer;
    const char* error;
  };
  const Case cases[] = {
      {"tampered download", tampered, release_, keys_, "The update was refused: the signature does not match the file"},
      {"signed with another key", release_, release_, other_, "The update was refused: the signature was made with another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("0.14.0", c.served, c.signed_bytes, *c.signer);
    auto h = host();
    ASSERT_TRUE(h.call("updater|check", {}).ok);
    // Without a handle the host uses the offer of its last check.
    Answer install = h.call("updater|download_and_install", json::Value::object());
    ASSERT_FALSE(install.ok);
    EXPECT_NE(install.json.find(c.error), std::string::npos) << install.json;
    EXPECT_NE(install.json.find("Nothing has been changed."), std::string::npos);
    expect_untouched();
  }
}

// The signature covers the file; its signed trusted comment alone ties the
// file to a version and a platform, and nothing older than the running
// build is installed. Such refusals come before the download.
TEST_F(ShellPluginUpdater, ASignatureForAnotherVersionOrPlatformIsRefused) {
  const std::string old_release = "#!/bin/sh\necho installed 0.12.0\n";
  struct Case {
    const char* what;
    const char* offered;
    std::string comment;
    const char* error;
  };
  const Case cases[] = {
      {"an older signed build offered as a newer one", "99.0.0",
       "timestamp:1700000000\tfile:corvalunde\tversion:0.12.0\tplatform:linux-x86_64",
       "the signature is for version 0.12.0, not 99.0.0"},
      {"another platform's build", "0.14.0", "version:0.14.0\tplatform:windows-x86_64",
       "the signature is for windows-x86_64, not linux-x86_64"},
      {"minisign's own comment", "0.14.0", "timestamp:1700000000\tfile:corvalunde", "the signature names no version"},
      {"two versions", "0.14.0", "version:0.14.0 version:0.12.0 platform:linux-x86_64",
       "the signature names more than one version"},
      {"no platform", "0.14.0", "version:0.14.0", "the signature names no platform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Served and signed bytes are the same genuine file here, so each refusal can only come from
    // the trusted comment or the version.
    publish(c.offered, old_release, old_release, *keys_, false, std::nullopt, c.comment);
    auto h = host();
    Answer check = h.call("updater|check", {});
    ASSERT_TRUE(check.ok) << check.json;
    // The check still offers the manifest's version; the mismatch is found only at install time.
    EXPECT_EQ(json::Value::parse(check.json)["version"], c.offered);
    Answer install = h.call("updater|download_and_install", {});
    ASSERT_FALSE(install.ok);
    EXPECT_EQ(json::Value::parse(install.json),
              std::string("The update was refused: ") + c.error + ". Nothing has been changed.");
    expect_untouched();
  }

  // An offer for an older build, signed for what it is.
  UpdateOffer older;
  older.version = "0.12.0";
  older.current_version = "0.13.0";
  older.url = server_.base() + "/download/corvalunde";
  // The manifest and the signature both honestly say 0.12.0. The call bypasses the host and goes
  // straight to `download_and_install` with the public key and the program path.
  older.signature = publish("0.12.0", old_release, old_release, *keys_);
  try {
    download_and_install(older, keys_->pub_base64(), installed_);
    ADD_FAILURE() << "an older build was installed";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "The update was refused: version 0.12.0 is not newer than the running 0.13.0. Nothing has "
                           "been changed.");
  }
  expect_untouched();
  // The download path was never requested, which shows that refusals based on version and comment
  // happen before any download.
  EXPECT_EQ(server_.hits("/download/corvalunde"), 0);
}

TEST_F(ShellPluginUpdater, WrongConfiguredKeyRefusesAGenuineRelease) {
  // This inner override shadows the fixture's key for this test only, so the genuine release is
  // checked against the other key pair.
  ScopedEnv key("CORVALUNDE_UPDATE_PUBKEY", other_->pub_base64());
  publish("0.14.0", release_, release_, *keys_);
  // No check is made first, yet the error concerns the key, so the install reaches signature
  // verification without an earlier check call.
  Answer install = host().call("updater|download_and_install", {});
  ASSERT_FALSE(install.ok);
  EXPECT_NE(install.json.find("another key"), std::string::npos) << install.json;
  expect_untouched();
}

TEST_F(ShellPluginUpdater, NoUpdateWhenTheOfferedVersionIsNotNewer) {
  // Versions that are not newer than 0.13.0 include an equal one, a lower one, a `v`-prefixed
  // equal one and a pre-release of the same version.
  for (const char* version : {"0.13.0", "0.12.9", "v0.13.0", "0.13.0-rc.1"}) {
    SCOPED_TRACE(version);
    publish(version, release_, release_, *keys_);
    auto h = host();
    Answer check = h.call("updater|check", {});
    ASSERT_TRUE(check.ok) << check.json;
    EXPECT_EQ(check.json, "null");
    Answer install = h.call("updater|download_and_install", {});
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.json, "\"No update is available.\"");
  }
  EXPECT_EQ(server_.hits("/download/corvalunde"), 0);
  expect_untouched();
}

TEST_F(ShellPluginUpdater, ManifestAndDownloadFailuresAreReported) {
  struct Case {
    const char* what;
    std::string manifest;
    int status;
    const char* error;
  };
  const std::string base = server_.base();
  // Each case gives the manifest path a body and a status, and expects a fragment of the error
  // text produced by the check.
  const Case cases[] = {
      {"manifest missing", "gone", 404, "Could not read the update manifest: HTTP status 404"},
      {"not JSON", "{version", 200, "The update manifest is malformed: it is not valid JSON."},
      {"no version", R"({"platforms":{}})", 200, "it has no `version` text"},
      {"bad version", R"({"version":"soon","platforms":{}})", 200, "“soon” is not a semantic version"},
      {"no platform", R"({"version":"0.14.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"}}})", 200,
       "Version 0.14.0 offers no download for linux-x86_64."},
      {"notes not text", R"({"version":"0.14.0","notes":5,"platforms":{}})", 200, "`notes` is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.serve("/latest.json", c.manifest, c.status);
    Answer check = host().call("updater|check", {});
    ASSERT_FALSE(check.ok);
    EXPECT_NE(check.json.find(c.error), std::string::npos) << check.json;
  }

  publish("0.14.0", release_, release_, *keys_);
  // The manifest is valid but its download path now answers 404, so the failure happens only at
  // the download step.
  server_.serve("/download/corvalunde", "gone", 404);
  Answer install = host().call("updater|download_and_install", {});
  ASSERT_FALSE(install.ok);
  EXPECT_NE(install.json.find("Could not download the update: HTTP status 404"), std::string::npos) << install.json;
  expect_untouched();

  // An unknown `rid`, given bare or inside an `update` handle, asks the user to check again
  // instead of trying anything.
  for (const json::Value& args : {json::Value{{"rid", 999}}, json::Value{{"update", {{"rid", 999}, {"version", "0.14.0"}}}}}) {
    Answer unknown = host().call("updater|download_and_install", args);
    EXPECT_EQ(unknown.json, "\"This update is no longer known. Check for updates again.\"") << args.dump();
  }
}

// A manifest sent just above the download's speed floor (a quarter of an
// hour for 1 MiB): the check waits for it only up to its deadline, and while
// it waits, further checks are answered at once rather than each holding one
// of the threads that also answer the page's other calls.
TEST_F(ShellPluginUpdater, ASlowManifestHoldsOneCheckForItsDeadlineAndNothingElse) {
  using namespace std::chrono_literals;
  PluginHost plugins = host(3s);
  cv::Dispatcher dispatcher;
  // Plugin commands are routed to `plugins.call`, so the router's worker threads run the update
  // checks.
  CommandRouter router(
      dispatcher, cv::AppContext{},
      [&plugins](std::string_view name, const json::Value& args) { return plugins.call(name, args); }, false, 4);
  // Gone before the router: its end lets a check without a deadline end too.
  cv::test::LoopbackHttpServer slow;
  ScopedEnv url("CORVALUNDE_UPDATE_URL", slow.base());
  // The manifest body is 64 bytes under `kManifestMaxBytes`, so the size limit never rejects it
  // and only its slow delivery matters.
  slow.serve_slowly("/latest.json", std::string(kManifestMaxBytes - 64, ' '), 1200);
  const auto submit = [&router](const std::string& cmd) {
    // The router's callback may be copied, so the promise is shared; the future lets the test wait
    // on each answer with a bound.
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> got = answer->get_future();
    router.submit(cmd, json::Value::object(), [answer](Answer a) { answer->set_value(std::move(a)); });
    return got;
  };

  std::future<Answer> first = submit("plugin:updater|check");
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (slow.hits("/latest.json") == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(slow.hits("/latest.json"), 1);
  std::vector<std::future<Answer>> more;
  for (int i = 0; i < 11; ++i) more.push_back(submit("plugin:updater|check"));
  // `app|version` must be answered while the first check is still hanging, which shows the busy
  // checks hold no worker.
  std::future<Answer> version = submit("plugin:app|version");
  ASSERT_EQ(version.wait_for(20s), std::future_status::ready) << "app|version waited behind the update checks";
  EXPECT_EQ(version.get().json, "\"0.13.0\"");
  for (auto& f : more) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get().json, "\"An update check is already running. Try again in a moment.\"");
  }
  // The 60-second bound is far above the 3-second deadline given to `host`, so readiness here
  // shows the check stopped on its own deadline.
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready) << "the check outlived its deadline";
  const Answer timed_out = first.get();
  EXPECT_FALSE(timed_out.ok);
  EXPECT_NE(timed_out.json.find("Could not read the update manifest: "), std::string::npos) << timed_out.json;
  EXPECT_NE(timed_out.json.find("timed out"), std::string::npos) << timed_out.json;

  // The next check goes ahead.
  slow.serve("/latest.json", R"({"version":"0.13.0","platforms":{}})");
  std::future<Answer> next = submit("plugin:updater|check");
  ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(next.get().json, "null");
  // Only two requests ever reached the manifest path, so the eleven turned-away checks made no
  // request at all.
  EXPECT_EQ(slow.hits("/latest.json"), 2);
}

TEST(ShellPluginUpdateSettings, EnvironmentReplacesTheConfiguredEndpointAndKey) {
  const std::string configured = "https://updates.example/latest.json";
  {
    ScopedEnv url("CORVALUNDE_UPDATE_URL", std::nullopt);
    ScopedEnv key("CORVALUNDE_UPDATE_PUBKEY", std::nullopt);
    EXPECT_EQ(update_manifest_url(configured), configured);
    EXPECT_EQ(update_public_key("configured-key"), "configured-key");
  }
  {
    ScopedEnv url("CORVALUNDE_UPDATE_URL", "http://127.0.0.1:9/prefix/");
    ScopedEnv key("CORVALUNDE_UPDATE_PUBKEY", "test-key");
    // An override that ends in a slash is treated as a prefix, and `latest.json` is appended to
    // it.
    EXPECT_EQ(update_manifest_url(configured), "http://127.0.0.1:9/prefix/latest.json");
    EXPECT_EQ(update_public_key("configured-key"), "test-key");
  }
}

TEST(ShellPluginAtomicReplace, FollowsALinkToTheRealFile) {
  cv::test::TempDir dir;
  write_file(dir / "real", "old");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  // The link stays a link and only the file it points to gets the new content.
  replace_file_atomically(dir / "link", "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real"), "new");
  // A target whose folder does not exist raises `UpdateError` instead of creating the folder.
  EXPECT_THROW(replace_file_atomically(dir / "missing-folder" / "x", "new"), UpdateError);
}

}  // namespace
}  // namespace cv::shell
