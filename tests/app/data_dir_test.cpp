/*
 * Tests how the data folder is chosen, created and filled from an earlier install. The pure rules
 * come first: whether an override value is usable, how the per-user folder follows XDG_DATA_HOME
 * and HOME, and how choose_data_dir and resolve_data_dir combine them. Then create_data_dir,
 * migrate_legacy_data and copy_dir_recursive run on real temporary folders, with helpers that
 * write and read files, read permission bits and list names. ScopedEnv and UmaskGuard restore the
 * process environment and umask after each test.
 */
#include "base/data_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

void write_file(const fs::path& p, const std::string& content) {
  // Creates missing parents first, so a nested path can be written in one call.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps only the permission, setuid, setgid and sticky bits and drops the file type, so results
  // compare directly with literals like 0700.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // Lists names one level deep only; directory_iterator throws if the folder is missing.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Saves the value from before this change, with an unset variable saved as nullopt.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    // A null value unsets the variable.
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Restores in reverse, so a variable set twice ends at the value it had before the first set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class UmaskGuard {
 public:
  // umask returns the previous mask, which is kept to restore in the destructor.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(DataDirRule, OverrideNeedsValidTextThatIsNotBlank) {
  // Usable means valid UTF-8 with at least one character that is not white space, where white
  // space covers Unicode blanks beyond ASCII.
  const std::pair<const char*, bool> cases[] = {
      {"/srv/stage", true},
      {"  /srv/stage  ", true},
      {"", false},
      {" \t\r\n", false},
      {"\u3000\u00a0\u2028\u0085\u200a", false},  // Unicode white space, not just ASCII
      {"\u200b", true},                           // zero-width space is not white space
      {"/srv/\xff", false},                       // not UTF-8
      {"\xed\xa0\x80", false},                    // an encoded surrogate
  };
  for (const auto& [value, usable] : cases) EXPECT_EQ(is_usable_data_dir_override(value), usable) << value;
}

TEST(DataDirRule, PerUserFolderFollowsXdg) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> want;
  };
  // XDG_DATA_HOME counts only when it is non-empty and absolute. Otherwise HOME/.local/share is
  // used, and with neither there is no folder.
  const Case cases[] = {
      {"/x/data", "/home/u", fs::path("/x/data/com.corvalunde.app")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share/com.corvalunde.app")},
      {"", "/home/u", fs::path("/home/u/.local/share/com.corvalunde.app")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share/com.corvalunde.app")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(per_user_data_dir(c.xdg, c.home), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(DataDirRule, OverrideIsUsedUntrimmedAndMarksStaging) {
  const fs::path per_user = "/home/u/.local/share/com.corvalunde.app";
  // The override is kept untrimmed, so its leading and trailing spaces stay part of the path.
  auto chosen = choose_data_dir("  /srv/stage ", per_user);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->path, fs::path("  /srv/stage "));
  EXPECT_TRUE(chosen->staging);

  // Unset, blank and non-UTF-8 overrides are all ignored in favour of the per-user folder.
  for (const char* ignored : {static_cast<const char*>(nullptr), "   ", "\xff"}) {
    chosen = choose_data_dir(ignored, per_user);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, per_user);
    EXPECT_FALSE(chosen->staging);
  }
  // With no usable override and no per-user folder, there is nothing to choose.
  EXPECT_EQ(choose_data_dir(" ", std::nullopt), std::nullopt);
}

TEST(DataDirRule, ResolvesFromTheEnvironment) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/xdg");
  // A blank override resolves as if unset, and data_dir_override reports none either.
  env.set("CORVALUNDE_DATA_DIR", " \u3000");
  auto chosen = resolve_data_dir();
  EXPECT_EQ(chosen.path, fs::path("/xdg/com.corvalunde.app"));
  EXPECT_FALSE(chosen.staging);
  EXPECT_EQ(data_dir_override(), std::nullopt);

  env.set("CORVALUNDE_DATA_DIR", "/stage ");
  chosen = resolve_data_dir();
  EXPECT_EQ(chosen.path, fs::path("/stage "));
  EXPECT_TRUE(chosen.staging);
  EXPECT_EQ(data_dir_override(), fs::path("/stage "));
}

TEST(CreateDataDir, MakesPrivateFoldersAndAcceptsExistingOnes) {
  test::TempDir tmp;
  // Under umask 022 a plain mkdir would give 0755, so a result of 0700 shows the mode is set
  // explicitly.
  UmaskGuard mask(022);
  fs::create_directory(tmp / "existing");
  ::chmod((tmp / "existing").c_str(), 0755);

  const fs::path data = tmp / "existing" / "new" / "data";
  create_data_dir(data);
  EXPECT_EQ(mode_of(tmp / "existing" / "new"), 0700);
  EXPECT_EQ(mode_of(data), 0700);
  // Only folders created here become private; an existing parent keeps its mode.
  EXPECT_EQ(mode_of(tmp / "existing"), 0755);  // not ours to change
  // A second call on a folder that already exists succeeds.
  EXPECT_NO_THROW(create_data_dir(data));

  write_file(tmp / "file", "x");
  try {
    // A regular file in the path fails as an Io AppError carrying the system's text.
    create_data_dir(tmp / "file" / "data");
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.display(), "io error: Not a directory");
  }
}

class LegacyDataTest : public ::testing::Test {
 protected:
  test::TempDir root_;
  // data_ and legacy_ sit side by side under root_. root_ is declared first, so it exists before
  // they are built from it.
  fs::path data_ = root_ / "com.corvalunde.app";
  fs::path legacy_ = root_ / "com.coppervaine.tcg";
};

TEST_F(LegacyDataTest, NothingHappensOnceTheDatabaseExists) {
  write_file(data_ / "corvalunde.db", "current");
  write_file(data_ / "coppervaine.db", "old");
  write_file(legacy_ / "coppervaine.db", "old");
  // Once the current database exists, both old-name copies are ignored and the current file is
  // left untouched.
  EXPECT_EQ(migrate_legacy_data(data_), std::nullopt);
  EXPECT_EQ(read_file(data_ / "corvalunde.db"), "current");
}

TEST_F(LegacyDataTest, NothingToCopy) {
  EXPECT_EQ(migrate_legacy_data(data_), std::nullopt);
  // With nothing to copy, the data folder is not even created.
  EXPECT_FALSE(fs::exists(data_));
  // A root has no parent to look beside.
  EXPECT_EQ(migrate_legacy_data("/"), std::nullopt);
}

TEST_F(LegacyDataTest, EarlierDatabaseInTheDataFolderItself) {
  // An old-name database inside the data folder itself wins over the one in the sibling folder.
  write_file(data_ / "coppervaine.db", "old db");
  write_file(data_ / "image_cache" / "a.jpg", "img");
  write_file(legacy_ / "coppervaine.db", "the other one");
  const auto counts = migrate_legacy_data(data_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->database_files, 1u);
  // image_cache already lives in the data folder, so no images are counted as copied.
  EXPECT_EQ(counts->cached_images, 0u);
  EXPECT_EQ(read_file(data_ / "corvalunde.db"), "old db");
  // The database is copied, not moved.
  EXPECT_EQ(read_file(data_ / "coppervaine.db"), "old db");  // left in place
}

TEST_F(LegacyDataTest, EarlierFolderBesideOursWithImages) {
  UmaskGuard mask(022);
  // The database and its -wal log are both copied under the new name, so 2 database files are
  // counted.
  write_file(legacy_ / "coppervaine.db", "db");
  write_file(legacy_ / "coppervaine.db-wal", "wal");
  for (const char* name : {"a.jpg", "b.jpg", "c.png", "sets/d.svg", "sets/deeper/e.svg"}) {
    write_file(legacy_ / "image_cache" / name, name);
  }
  ::chmod((legacy_ / "coppervaine.db").c_str(), 0644);

  // The trailing separator must not change which folder is the parent.
  const auto counts = migrate_legacy_data(data_.string() + "/");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->database_files, 2u);
  // All five images, nested ones included, are copied into image_cache.
  EXPECT_EQ(counts->cached_images, 5u);
  EXPECT_THAT(names_in(data_), UnorderedElementsAre("corvalunde.db", "corvalunde.db-wal", "image_cache"));
  EXPECT_EQ(read_file(data_ / "corvalunde.db"), "db");
  EXPECT_EQ(read_file(data_ / "corvalunde.db-wal"), "wal");
  EXPECT_EQ(read_file(data_ / "image_cache" / "sets" / "deeper" / "e.svg"), "sets/deeper/e.svg");
  EXPECT_EQ(mode_of(data_), 0700);
  EXPECT_EQ(mode_of(data_ / "corvalunde.db"), 0600);
  EXPECT_EQ(mode_of(data_ / "corvalunde.db-wal"), 0600);
  EXPECT_EQ(read_file(legacy_ / "coppervaine.db"), "db");
}

// A copy that stops half-way must leave no `corvalunde.db`, or no later start
// would try again and the half database would be opened as the user's data.
TEST_F(LegacyDataTest, AFailedCopyLeavesNothingAndIsRetried) {
  write_file(legacy_ / "coppervaine.db", "db");
  // A folder stands where the log would be and cannot be copied as a file, so the copy fails after
  // the database.
  fs::create_directories(legacy_ / "coppervaine.db-wal");  // exists, but cannot be copied
  try {
    migrate_legacy_data(data_);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.display(), "io error: Is a directory");
  }
  // data_ exists but is empty: no partial database and no temporary copy remain.
  EXPECT_THAT(names_in(data_), IsEmpty());

  fs::remove(legacy_ / "coppervaine.db-wal");
  // With the obstacle gone, the next call copies again, since no database was left behind.
  const auto counts = migrate_legacy_data(data_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->database_files, 1u);
  EXPECT_EQ(read_file(data_ / "corvalunde.db"), "db");
}

// What an interrupted earlier attempt may leave: a temporary copy and a log
// without its database. The log must not survive next to the new database.
TEST_F(LegacyDataTest, LeftoversOfAnInterruptedCopyAreReplaced) {
  write_file(legacy_ / "coppervaine.db", "db");
  // A leftover temporary copy, a -wal and a -shm that belong to no current database.
  write_file(data_ / ".corvalunde.db.legacy-copy", "half");
  write_file(data_ / "corvalunde.db-wal", "log of another database");
  write_file(data_ / "corvalunde.db-shm", "shm");
  const auto counts = migrate_legacy_data(data_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->database_files, 1u);
  // Only the fresh database remains; the stray log, the shared-memory file and the temporary copy
  // are gone.
  EXPECT_THAT(names_in(data_), UnorderedElementsAre("corvalunde.db"));
  EXPECT_EQ(read_file(data_ / "corvalunde.db"), "db");
}

TEST(CopyDirRecursive, CopiesRegularFilesAndSkipsTheRest) {
  test::TempDir tmp;
  const fs::path src = tmp / "src", dst = tmp / "dst";
  write_file(src / "a.jpg", "new a");
  write_file(src / "sub" / "b.jpg", "b");
  // A FIFO is not a regular file and is skipped.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);               // would block a plain open
  // The symlink to a folder is not followed, so sub's files are copied only once, from sub itself.
  fs::create_directory_symlink(src / "sub", src / "link-to-sub");      // not followed
  // A symlink to a file is copied as a file holding the target's contents.
  fs::create_symlink(src / "a.jpg", src / "link-to-a.jpg");            // copied as a file
  write_file(tmp / "outside.txt", "keep me");
  fs::create_directories(dst);
  // The destination already holds a symlink named a.jpg. It must be replaced by a plain file,
  // leaving outside.txt intact.
  fs::create_symlink(tmp / "outside.txt", dst / "a.jpg");  // replaced, not written through

  // Three files count: a.jpg, sub/b.jpg and link-to-a.jpg.
  EXPECT_EQ(copy_dir_recursive(src, dst), 3u);
  EXPECT_EQ(read_file(dst / "a.jpg"), "new a");
  EXPECT_FALSE(fs::is_symlink(dst / "a.jpg"));
  EXPECT_EQ(read_file(tmp / "outside.txt"), "keep me");
  EXPECT_EQ(read_file(dst / "sub" / "b.jpg"), "b");
  EXPECT_EQ(read_file(dst / "link-to-a.jpg"), "new a");
  EXPECT_THAT(names_in(dst), UnorderedElementsAre("a.jpg", "sub", "link-to-a.jpg"));
}

TEST(CopyDirRecursive, UnlistableSourceIsAnIoError) {
  test::TempDir tmp;
  try {
    // A source folder that cannot be listed raises an Io AppError carrying the system's text.
    copy_dir_recursive(tmp / "missing", tmp / "dst");
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.display(), "io error: No such file or directory");
  }
}

}  // namespace
}  // namespace cv
