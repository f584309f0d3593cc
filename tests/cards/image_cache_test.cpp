/*
 * Tests images::cache_image, which saves a printing's small or normal picture as
 * image_cache/<size>/<id>.jpg in the fixture's directory and returns that path. A fake HTTP server
 * serves the picture addresses stored on each printing row. The tests check that an existing path
 * is returned without the catalogue or the network, and that a failed download leaves no file, so
 * the next call retries. They also check that ids or addresses other than plain file names and web
 * addresses are refused as not found, and that no database or cache lock is held during a
 * download. The last test runs the same work through the cache_image command.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "cards/catalogue_fixture.h"
#include "services/images/image_cache.h"
#include "support/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using cv::test::FakeHttpServer;
using cv::test::FakeResponse;
namespace fs = std::filesystem;

// Reads the whole file as bytes, so the binary picture compares exactly.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class cards_image_cache : public ::testing::Test {
 protected:
  cv::test::CatalogueDb db;
  FakeHttpServer server;
  // 3004 bytes: four fixed leading bytes followed by 3000 filler bytes.
  const std::string picture = std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'p');
  fs::path cache() { return db.dir() / "image_cache"; }

  void SetUp() override {
    db.card({.oracle_id = "o-bolt", .name = "Lightning Bolt"});
    // Printing bolt gets both picture addresses on the fake server; the small one answers a short
    // text body, so its content never equals picture.
    add("bolt", server.url("/small/bolt.jpg"), server.url("/normal/bolt.jpg"));
    server.route("/small/bolt.jpg", FakeResponse{200, {{"Content-Type", "image/jpeg"}}, "small picture"});
    server.route("/normal/bolt.jpg", FakeResponse{200, {{"Content-Type", "image/jpeg"}}, picture});
  }
  void add(const std::string& id, std::optional<std::string> small, std::optional<std::string> normal) {
    db.printing({.scryfall_id = id, .oracle_id = "o-bolt", .name = "Lightning Bolt", .image_small = small,
                 .image_normal = normal});
  }
  fs::path cache_image(const std::string& id, const std::string& size, cv::images::ImageFetchLimits limits = {}) {
    return cv::images::cache_image(db.state(), id, size, limits);
  }
  // Returns the error's display text, or "no error" when the call succeeds, so cases can compare
  // messages directly.
  std::string failure(const std::string& id, const std::string& size = "normal",
                      cv::images::ImageFetchLimits limits = {}) {
    try {
      cache_image(id, size, limits);
    } catch (const cv::AppError& e) {
      return e.display();
    }
    return "no error";
  }
  // Counts every file and directory below dir, and gives 0 when dir does not exist.
  size_t files_under(const fs::path& dir) {
    size_t n = 0;
    if (fs::exists(dir))
      for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++n;
    return n;
  }
};

TEST_F(cards_image_cache, AMissDownloadsOnceAndAHitMakesNoRequest) {
  auto path = cache_image("bolt", "normal");
  EXPECT_EQ(path, cache() / "normal" / "bolt.jpg");
  EXPECT_EQ(slurp(path), picture);
  EXPECT_EQ(server.count("/normal/bolt.jpg"), 1);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Corvalunde/0.1 (desktop app)");

  db.exec("DELETE FROM card_printings");  // a hit needs neither the catalogue nor the network
  EXPECT_EQ(cache_image("bolt", "normal"), path);
  EXPECT_EQ(server.total(), 1);

  // A directory at the expected path counts as a hit, even for an id with no printing row.
  fs::create_directories(cache() / "small" / "dir.jpg");
  EXPECT_EQ(cache_image("dir", "small"), cache() / "small" / "dir.jpg") << "anything at the path counts as cached";
  EXPECT_EQ(server.total(), 1);
}

// Only the exact string small selects the small picture; Small, the empty string and large all
// fall back to normal.
TEST_F(cards_image_cache, OnlySmallExactlyPicksTheSmallPicture) {
  struct Case {
    const char* size;
    const char* folder;
    const char* route;
  } cases[] = {{"small", "small", "/small/bolt.jpg"}, {"Small", "normal", "/normal/bolt.jpg"},
               {"", "normal", "/normal/bolt.jpg"}, {"large", "normal", "/normal/bolt.jpg"}};
  for (const auto& c : cases) {
    // Clearing the cache and the log for each case forces a fresh download whose route count can
    // be checked.
    fs::remove_all(cache());
    server.clear_log();
    EXPECT_EQ(cache_image("bolt", c.size), cache() / c.folder / "bolt.jpg") << c.size;
    EXPECT_EQ(server.count(c.route), 1) << c.size;
  }
}

TEST_F(cards_image_cache, AFailedDownloadLeavesNoFileAndIsRetried) {
  FakeResponse slow{200, {}, picture};
  slow.delay = 4s;
  FakeResponse moved{301, {}, ""};  // a redirect without a target is a final 3xx
  struct Case {
    const char* what;
    FakeResponse response;
    std::string expected_prefix;
  } cases[] = {
      {"404", FakeResponse::text("gone", 404),
       "network error: HTTP status 404 Not Found for url (" + server.url("/normal/bolt.jpg") + ")"},
      {"500", FakeResponse::text("oops", 500), "network error: HTTP status 500"},
      {"final 3xx", moved, "network error: HTTP status 301"},
      {"too big", FakeResponse{200, {}, std::string(5000, 'x')}, "network error: response body exceeds 4096 bytes"},
      {"time-out", slow, "network error: error sending request"},
  };
  // Long enough that a loaded machine still answers the other cases in time.
  cv::images::ImageFetchLimits limits{2s, 1s, 4096};
  // With a 4096-byte body limit the 5000-byte answer fails, and the 4 s delay outlasts both time
  // limits given, so the slow case fails too.
  int requests = 0;
  for (const auto& c : cases) {
    server.route("/normal/bolt.jpg", c.response);
    // Each case is called twice; since no file is left behind, both calls reach the server, so the
    // count grows by two per case.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto text = failure("bolt", "normal", limits);
      EXPECT_EQ(text.rfind(c.expected_prefix, 0), 0u) << c.what << ": " << text;
    }
    requests += 2;
    EXPECT_EQ(server.count("/normal/bolt.jpg"), requests) << c.what << ": no file, so each call asks again";
    EXPECT_EQ(files_under(cache() / "normal"), 0u) << c.what;
  }
}

// Every refused id gets the same not-found message and no request: empty and dot ids, ids with a
// slash or backslash, ids with a colon as second character, rows without a usable normal address,
// unknown ids, and file: or ftp: addresses.
TEST_F(cards_image_cache, OnlyPlainFileNamesAndWebAddressesAreUsed) {
  add("ab:c", std::nullopt, server.url("/normal/bolt.jpg"));
  add("no-url", std::nullopt, std::nullopt);
  add("local", "file:///etc/hostname", "file:///etc/hostname");
  add("ftp", std::nullopt, "ftp://127.0.0.1/x.jpg");
  // Rows whose ids would lead out of the size folder if they were used as paths.
  for (const char* id : {"..", "../bolt", "a/b", "a\\b", "C:bolt"}) add(id, std::nullopt, server.url("/normal/bolt.jpg"));
  const char* refused[] = {"", ".", "..", "../bolt", "a/b", "a\\b", "C:bolt", "z:", "no-url", "missing", "local", "ftp"};
  for (const char* id : refused) {
    EXPECT_EQ(failure(id), std::string("not found: image url for ") + id) << id;
  }
  EXPECT_EQ(server.total(), 0);
  EXPECT_EQ(files_under(cache()), 0u) << "nothing is created for a refused id";
  // The fixture directory's parent is checked as well, so an id containing .. cannot have written
  // a normal folder beside it.
  EXPECT_EQ(files_under(db.dir().path().parent_path() / "normal"), 0u);

  EXPECT_EQ(cache_image("ab:c", "normal"), cache() / "normal" / "ab:c.jpg") << "a colon after the start is allowed";
}

// The download is delayed by 1 s, so taking and releasing both locks within 300 ms of the request
// shows that neither is held while the download waits.
TEST_F(cards_image_cache, NoLockIsHeldDuringTheDownload) {
  FakeResponse slow{200, {}, picture};
  slow.delay = 1s;
  server.route("/normal/bolt.jpg", slow);
  std::atomic<bool> done{false};
  std::thread t([&] {
    cache_image("bolt", "normal");
    done = true;
  });
  while (server.count("/normal/bolt.jpg") == 0) std::this_thread::sleep_for(2ms);
  auto asked = std::chrono::steady_clock::now();
  { auto conn = db.state().db.lock(); }
  { auto dir = db.state().cache.lock(); }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_FALSE(done.load());
  t.join();
  EXPECT_EQ(slurp(cache() / "normal" / "bolt.jpg"), picture);
}

// The command answers the cached path as a JSON string, and it refuses ../x with the same
// not-found message as the direct call.
TEST_F(cards_image_cache, TheCommandRunsAsATaskAndAnswersThePath) {
  auto r = db.call("cache_image", R"({"scryfallId":"bolt","size":"small"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(cv::json::Value::parse(r.json), (cache() / "small" / "bolt.jpg").string());
  EXPECT_EQ(db.call("cache_image", R"({"scryfallId":"../x","size":"small"})").error(), "not found: image url for ../x");
}

}  // namespace
