/*
 * Tests for the file service. They cover reading a text file within a size limit as valid UTF-8,
 * and saving base64-decoded data without touching the live database. They also cover clearing the
 * picture cache, the bulk folder and the card_hash_cache table, and choosing and reporting the
 * cache folder. Most cases run on a LiveState, whose state holds the database connection and the
 * cache path behind separate locks. error_text reduces a thrown AppError to its display text, so
 * each case compares the exact message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/app_error.h"
#include "backup/state_fixture.h"
#include "services/files/file_service.h"
#include "services/settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using cv::AppError;
using cv::test::LiveState;
using cv::test::read_file;
using cv::test::TempDir;
using cv::test::write_file;
namespace files = cv::files;

// Returns the display text of the AppError that f throws, or "(no error)", so a missing failure
// shows up as a mismatched message.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.display();
  }
  return "(no error)";
}

// Creates folder and its parents, then n files named prefix0.jpg to prefix(n-1).jpg, each holding
// four bytes. With n of 0 it only makes the folder.
void put_files(const fs::path& folder, int n, const std::string& prefix = "pic") {
  fs::create_directories(folder);
  for (int i = 0; i < n; ++i) write_file(folder / (prefix + std::to_string(i) + ".jpg"), "jpeg");
}

// --- read_text_file ----------------------------------------------------------

TEST(ReadTextFile, ReadsUpToTheLimitExactlyAsStored) {
  TempDir dir;
  // The leading bytes, the CRLF and the trailing blank lines must come back byte for byte, with
  // nothing normalised.
  const std::string text = "\xEF\xBB\xBFName,Set\r\nLightning Bolt,M10 \n\n";
  write_file(dir / "list.csv", text);
  EXPECT_EQ(files::read_text_file(dir / "list.csv"), text);

  // Exactly kMaxTextFileBytes is accepted; the next case refuses one byte more.
  write_file(dir / "max.txt", std::string(files::kMaxTextFileBytes, 'a'));
  EXPECT_EQ(files::read_text_file(dir / "max.txt").size(), files::kMaxTextFileBytes);
}

TEST(ReadTextFile, Refusals) {
  TempDir dir;
  write_file(dir / "big.txt", std::string(files::kMaxTextFileBytes + 1, 'a'));
  // In the expected message, byte 3 is the zero-based offset of the first byte that is not valid
  // UTF-8.
  write_file(dir / "latin1.txt", "caf\xE9 au lait");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {dir / "big.txt", "invalid input: that file is too large to import"},
      {dir / "latin1.txt", "invalid input: could not read that file as text: invalid UTF-8 at byte 3"},
      {dir / "nope.txt", "invalid input: could not read that file: No such file or directory"},
      {dir / "folder", "invalid input: could not read that file as text: Is a directory"},
  };
  // Every read failure, including a missing file or a folder, is reported as invalid input with
  // its own wording.
  for (const auto& c : cases) EXPECT_EQ(error_text([&] { files::read_text_file(c.path); }), c.text) << c.path;
}

// --- save_binary -------------------------------------------------------------

TEST(SaveBinary, DecodesAndReplacesTheFile) {
  TempDir dir;
  const fs::path live = dir / "data" / "corvalunde.db";
  write_file(dir / "cover.png", "a much longer earlier picture");
  // The base64 text decodes to four bytes, one of them zero, and they fully replace a longer
  // earlier file.
  files::save_binary(dir / "cover.png", "AAEC/w==", live);
  EXPECT_EQ(read_file(dir / "cover.png"), std::string("\x00\x01\x02\xff", 4));
  // Empty base64 writes an empty file rather than failing.
  files::save_binary(dir / "empty.bin", "", live);
  EXPECT_EQ(read_file(dir / "empty.bin"), "");
}

TEST(SaveBinary, RefusesBadDataAndWritesNothing) {
  TempDir dir;
  const fs::path live = dir / "corvalunde.db";
  struct Case {
    std::string data;
    std::string reason;
  } cases[] = {
      {"AAE!/w==", "invalid character '!' at offset 3"},
      {"AAEC/w", "invalid length 6 (not a multiple of 4)"},
      {"AAEC/w=A", "invalid padding at offset 7"},
      {"AAEC/x==", "invalid last symbol at offset 5"},
      {"AAEC\n/w==", "invalid character byte 0x0A at offset 4"},
  };
  // Each malformed input is refused before anything is written, so out.png never appears.
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { files::save_binary(dir / "out.png", c.data, live); }),
              "invalid input: invalid image data: " + c.reason)
        << c.data;
  }
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  // Valid data aimed at a missing folder passes decoding and then fails as an io error, not as
  // invalid input.
  EXPECT_EQ(error_text([&] { files::save_binary(dir / "no" / "out.png", "AAAA", live); }),
            "io error: No such file or directory");
}

TEST(SaveBinary, NeverWritesOverTheLiveDatabase) {
  LiveState live;
  const auto db = live.state->database_path();
  const std::string before = read_file(db);
  // Passing the database as both target and guarded path must be refused. rfind at 0 checks that
  // the message starts with the refusal text.
  EXPECT_EQ(error_text([&] { files::save_binary(db, "AAAA", db); }).rfind("invalid input: That file belongs", 0), 0u);
  EXPECT_EQ(read_file(db), before);
}

// --- clear_cache ---------------------------------------------------------------

TEST(ClearCache, FreshFolderRemovesNothing) {
  LiveState live;
  // A fresh state has nothing cached, so the count is 0.
  EXPECT_EQ(files::clear_cache(*live.state), 0u);
}

TEST(ClearCache, CountsPicturesDownloadsAndHashes) {
  LiveState live;
  const fs::path cache = *live.state->cache.lock();
  put_files(cache / "small", 3);
  put_files(cache / "normal", 2);
  put_files(live.data_dir() / "bulk", 1, "default-cards");
  {
    auto conn = live.state->db.lock();
    for (int i = 0; i < 10; ++i) {
      conn->prepare("INSERT INTO card_hash_cache (scryfall_id, recipe, hashes, created_at) VALUES (?1, 'r', x'00', 'now')")
          .bind_all("id-" + std::to_string(i))
          .run();
    }
  }
  // The 16 are 3 small and 2 normal pictures, 1 bulk file and 10 hash rows; files and table rows
  // count alike.
  EXPECT_EQ(files::clear_cache(*live.state), 16u);
  // The cache and bulk folders themselves stay; only their contents go.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_TRUE(fs::is_directory(live.data_dir() / "bulk"));
  EXPECT_TRUE(fs::is_empty(live.data_dir() / "bulk"));
  EXPECT_EQ(live.count("SELECT COUNT(*) FROM card_hash_cache"), 0);
}

TEST(ClearCache, SparesTheUsersOwnFilesInAChosenFolder) {
  LiveState live;
  // The user pointed the cache at a folder that holds their own things.
  const fs::path chosen = live.dir / "Pictures";
  put_files(chosen, 2, "holiday");
  put_files(chosen / "albums", 1);
  // The cache moves to a folder that already holds the user's own files. The small and normal
  // folders are added only after the move.
  files::set_cache_location(*live.state, chosen.string());
  put_files(chosen / "small", 2);
  put_files(chosen / "normal", 1);

  // Only the 2 + 1 pictures under small and normal count. Those folders are removed, while the
  // holiday pictures and the albums folder stay.
  EXPECT_EQ(files::clear_cache(*live.state), 3u);
  EXPECT_TRUE(fs::exists(chosen / "holiday0.jpg"));
  EXPECT_TRUE(fs::exists(chosen / "holiday1.jpg"));
  EXPECT_TRUE(fs::exists(chosen / "albums" / "pic0.jpg"));
  EXPECT_FALSE(fs::exists(chosen / "small"));
  EXPECT_FALSE(fs::exists(chosen / "normal"));
}

TEST(ClearCache, NeverFollowsLinks) {
  LiveState live;
  const fs::path cache = *live.state->cache.lock();
  const fs::path outside = live.dir / "outside";
  put_files(outside / "deep", 2);
  write_file(outside / "file.txt", "keep me");
  put_files(cache / "small", 1);
  fs::create_directory_symlink(outside, cache / "small" / "to-folder");
  fs::create_symlink(outside / "file.txt", cache / "small" / "to-file.jpg");
  // A whole picture folder that is a link, and a link as the bulk folder.
  fs::create_directory_symlink(outside / "deep", cache / "normal");
  fs::create_directory_symlink(outside, live.data_dir() / "bulk");

  // Only the real pic0.jpg counts. Links inside small are removed as links, not followed, and a
  // linked normal folder or bulk folder is left in place with its target untouched.
  EXPECT_EQ(files::clear_cache(*live.state), 1u);
  EXPECT_EQ(read_file(outside / "file.txt"), "keep me");
  EXPECT_TRUE(fs::exists(outside / "deep" / "pic0.jpg"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "pic1.jpg"));
  EXPECT_FALSE(fs::exists(cache / "small"));  // emptied (links removed as links) and gone
  EXPECT_TRUE(fs::is_symlink(cache / "normal"));
}

TEST(ClearDirectoryFiles, EmptiesNestedFoldersButKeepsTheFolder) {
  TempDir dir;
  put_files(dir / "bulk" / "a" / "b", 2);
  put_files(dir / "bulk", 1);
  // The 3 are two nested files and one at the top; the nested folders go, but bulk itself stays.
  EXPECT_EQ(files::clear_directory_files(dir / "bulk"), 3u);
  EXPECT_TRUE(fs::is_directory(dir / "bulk"));
  EXPECT_TRUE(fs::is_empty(dir / "bulk"));
  // A missing folder counts 0 instead of failing, while a plain file is an io error.
  EXPECT_EQ(files::clear_directory_files(dir / "absent"), 0u);
  write_file(dir / "plain", "x");
  EXPECT_EQ(error_text([&] { files::clear_directory_files(dir / "plain"); }), "io error: Not a directory");
}

// --- set_cache_location and get_paths --------------------------------------------

TEST(CacheLocation, SwitchesAtOnceAndIsStored) {
  LiveState live;
  const fs::path old_cache = *live.state->cache.lock();
  put_files(old_cache / "small", 2);
  const std::string chosen = (live.dir / "new" / "cache").string();

  // The change takes effect on the live state at once, creates the missing folders and is stored
  // under cache_dir.
  files::set_cache_location(*live.state, chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
  const files::AppPaths paths = files::get_paths(*live.state);
  EXPECT_EQ(paths.cache_dir, chosen);
  EXPECT_EQ(cv::settings::get_setting(*live.state->db.lock(), "cache_dir"), chosen);
  // Pictures in the old folder are neither moved nor deleted.
  EXPECT_TRUE(fs::exists(old_cache / "small" / "pic1.jpg"));  // nothing moved

  // Pictures are cleared in the new folder only.
  put_files(fs::path(chosen) / "small", 1);
  // Only the single picture in the new folder is counted.
  EXPECT_EQ(files::clear_cache(*live.state), 1u);
  EXPECT_TRUE(fs::exists(old_cache / "small" / "pic1.jpg"));
}

TEST(CacheLocation, AFolderThatCannotBeMadeChangesNothing) {
  LiveState live;
  write_file(live.dir / "a-file", "x");
  const fs::path before = *live.state->cache.lock();
  // A file, a path below a file and an empty string all fail with an io error.
  for (const std::string& bad : {(live.dir / "a-file").string(), (live.dir / "a-file" / "sub").string(), std::string()}) {
    EXPECT_EQ(error_text([&] { files::set_cache_location(*live.state, bad); }).rfind("io error: ", 0), 0u) << bad;
  }
  // A failed change leaves both the in-memory path and the stored setting as they were.
  EXPECT_EQ(*live.state->cache.lock(), before);
  EXPECT_EQ(cv::settings::get_setting(*live.state->db.lock(), "cache_dir"), std::nullopt);
}

TEST(GetPaths, ReportsTheFoldersAsText) {
  LiveState live;
  const files::AppPaths p = files::get_paths(*live.state);
  EXPECT_EQ(p.data_dir, live.data_dir().string());
  // The default cache is image_cache inside the data folder.
  EXPECT_EQ(p.cache_dir, (live.data_dir() / "image_cache").string());
  EXPECT_EQ(p.db_path, (live.data_dir() / "corvalunde.db").string());
  // The JSON keeps the field order data_dir, cache_dir, db_path.
  EXPECT_EQ(cv::json::to_json(p), R"({"data_dir":")" + p.data_dir + R"(","cache_dir":")" + p.cache_dir +
                                      R"(","db_path":")" + p.db_path + R"("})");

  // An invalid byte in a path is shown as the three replacement bytes given, one replacement for
  // each bad sequence.
  EXPECT_EQ(files::display_text(fs::path("/tmp/caf\xE9/x")), "/tmp/caf\xEF\xBF\xBD/x");
  // The complete four-byte sequence passes through, and the truncated one at the end becomes one
  // replacement.
  EXPECT_EQ(files::lossy_utf8("ok \xF0\x9F\x83\x8F \xE2\x82"), "ok \xF0\x9F\x83\x8F \xEF\xBF\xBD");

  // Poisoning only the cache lock makes calls that read the cache path fail with the fixed
  // message, while database access still works.
  live.state->cache.poison();
  EXPECT_EQ(error_text([&] { files::get_paths(*live.state); }), "state is locked or unavailable");
  EXPECT_EQ(error_text([&] { files::clear_cache(*live.state); }), "state is locked or unavailable");
  EXPECT_EQ(live.count("SELECT 1"), 1);  // the database lock is unaffected
}

}  // namespace
