/*
 * Tests the snapshot taken before a database is upgraded from one format number to the next.
 * create_safety_copy writes the copy into a backups folder beside the database, sets private
 * permissions, prunes older copies and returns the new file's path and size. It returns nothing
 * for format 0, and on failure it throws an AppError whose text asks the user to free space.
 * list_safety_copies and safety_copy_sort_key decide which files count as copies and how they are
 * ordered, and pruning relies on that order. The fixture builds a WAL-mode database with two rows
 * at user_version 21.
 */
#include "db/safety_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace cv::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the
// file-type bits, so the results compare directly with 0600 or 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator gives no set order, so callers compare with unordered matchers or expect a
  // single entry.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Prefixes each regex metacharacter with a backslash ($& is the whole match), so a temporary path
// can sit literally inside a pattern.
std::string regex_escape(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The contents are irrelevant: listing and pruning look only at file names.
void touch(const fs::path& p) { std::ofstream(p) << "old copy"; }

class SafetyCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Connection(db_path_.string(), kOpenFlags);
    // WAL mode lets committed rows stay in the -wal file, which the snapshot test depends on. The
    // user_version of 21 matches the source format passed to create_safety_copy below.
    conn_.exec(
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE decks (id INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO decks (name) VALUES ('Burn'), ('Control');"
        "PRAGMA user_version = 21;");
  }

  test::TempDir dir_;
  fs::path db_path_ = dir_ / "corvalunde.db";
  fs::path backups_ = dir_ / "backups";
  Connection conn_;
};

TEST_F(SafetyCopyTest, FormatZeroNeedsNoCopyAndNoFolder) {
  // A source format of 0 returns nullopt before anything touches the disk, so not even the folder
  // appears.
  EXPECT_EQ(create_safety_copy(conn_, db_path_, 0, 22), std::nullopt);
  EXPECT_FALSE(fs::exists(backups_));
}

TEST_F(SafetyCopyTest, CopyIsACompletePrivateSnapshot) {
  // A permissive umask of 022 would normally give 0644 files and 0755 folders, so the 0600 and
  // 0700 checks below show that the code sets these modes itself.
  const mode_t old_umask = ::umask(022);
  const auto copy = create_safety_copy(conn_, db_path_, 21, 22);
  ::umask(old_umask);
  ASSERT_TRUE(copy);

  EXPECT_EQ(copy->path.parent_path(), backups_);
  // The name is the database stem, then -v<from>-before-v<to>-, then a stamp of eight digits, T,
  // six digits and Z, then the .db extension.
  EXPECT_TRUE(std::regex_match(copy->path.filename().string(),
                               std::regex(R"(corvalunde-v21-before-v22-\d{8}T\d{6}Z\.db)")))
      << copy->path;
  EXPECT_EQ(copy->size_bytes, fs::file_size(copy->path));
  EXPECT_EQ(mode_of(copy->path), 0600);
  EXPECT_EQ(mode_of(backups_), 0700);
  EXPECT_THAT(names_in(backups_), ElementsAre(copy->path.filename().string()));  // no leftovers beside it

  // Committed rows that still sit in the live file's log are in the copy too.
  Connection read(copy->path.string(), SQLITE_OPEN_READONLY);
  EXPECT_EQ(read.query_text("SELECT group_concat(name, ',') FROM decks"), "Burn,Control");
  EXPECT_EQ(read.query_int("PRAGMA user_version"), 21);
}

TEST_F(SafetyCopyTest, ExistingWideFolderIsNarrowed) {
  fs::create_directory(backups_);
  ::chmod(backups_.c_str(), 0755);
  ASSERT_TRUE(create_safety_copy(conn_, db_path_, 21, 22));
  EXPECT_EQ(mode_of(backups_), 0700);
}

TEST_F(SafetyCopyTest, PruningKeepsOnlyTheNewestOlderCopyAndForeignFiles) {
  fs::create_directory(backups_);
  // Three older copies of the same upgrade differ only in their stamps. Alongside them are files
  // the lister must ignore: a .bak extension, a capitalised prefix and an unrelated name.
  for (const char* name : {"corvalunde-v20-before-v21-20250101T000000Z.db",
                           "corvalunde-v20-before-v21-20250301T000000Z.db",
                           "corvalunde-v20-before-v21-20250201T000000Z.db", "readme.txt",
                           "corvalunde-v19-before-v20-20240101T000000Z.bak", "Corvalunde-v1-before-v2-1.db"}) {
    touch(backups_ / name);
  }
  const auto copy = create_safety_copy(conn_, db_path_, 21, 22);
  ASSERT_TRUE(copy);
  // Of the older copies, only the one with the greatest stamp survives next to the new copy, and
  // the non-matching files are untouched.
  EXPECT_THAT(names_in(backups_),
              UnorderedElementsAre("corvalunde-v20-before-v21-20250301T000000Z.db", copy->path.filename().string(),
                                   "readme.txt", "corvalunde-v19-before-v20-20240101T000000Z.bak",
                                   "Corvalunde-v1-before-v2-1.db"));
}

TEST_F(SafetyCopyTest, ACopyWithALetterKeySortsLastAndIsTheOneKept) {
  fs::create_directory(backups_);
  // The key "notes" sorts after any digit stamp, even one far in the future, so this file counts
  // as the newest older copy and the stamped one is pruned.
  touch(backups_ / "corvalunde-v-notes.db");
  touch(backups_ / "corvalunde-v20-before-v21-20990101T000000Z.db");
  const auto copy = create_safety_copy(conn_, db_path_, 21, 22);
  ASSERT_TRUE(copy);
  EXPECT_THAT(names_in(backups_), UnorderedElementsAre("corvalunde-v-notes.db", copy->path.filename().string()));
}

TEST(SafetyCopyList, OldestFirstByStampThenPath) {
  test::TempDir dir;
  // Only names that start with the lower-case prefix and end in exactly ".db" are listed, so
  // ".DB", a bare prefix and other.db are skipped.
  for (const char* name : {"corvalunde-v3-before-v4-20250301T000000Z.db", "corvalunde-v-notes.db",
                           "corvalunde-v1-before-v2-20250101T000000Z.db", "corvalunde-v2-before-v3-20250101T000000Z.db",
                           "corvalunde-v.db", "corvalunde-v1.DB", "corvalunde-v", "other.db"}) {
    touch(dir / name);
  }
  std::vector<std::string> names;
  for (const auto& p : list_safety_copies(dir.path())) {
    // Entries come back as full paths inside the folder, not as bare names.
    EXPECT_EQ(p.parent_path(), dir.path());
    names.push_back(p.filename().string());
  }
  // "corvalunde-v.db" has the key "v", which sorts after digits; ties go by path.
  EXPECT_THAT(names, ElementsAre("corvalunde-v1-before-v2-20250101T000000Z.db",
                                 "corvalunde-v2-before-v3-20250101T000000Z.db",
                                 "corvalunde-v3-before-v4-20250301T000000Z.db", "corvalunde-v-notes.db",
                                 "corvalunde-v.db"));
  // A missing folder lists as empty instead of throwing.
  EXPECT_THAT(list_safety_copies(dir / "missing"), IsEmpty());
}

TEST(SafetyCopyList, SortKeys) {
  // The key is the file name without its last extension, cut after its last '-', and the whole
  // stem when there is no '-'. A path with no file name gives an empty key, and so does the path
  // with raw high bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"/b/corvalunde-v21-before-v22-20260214T093005Z.db", "20260214T093005Z"},
      {"corvalunde-v-notes.db", "notes"},
      {"plain.db", "plain"},
      {"a-b.tar.db", "b.tar"},
      {"/b/", ""},
      {"/b/bad-\xff\xfe.db", ""},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(safety_copy_sort_key(path), key) << path;
}

TEST(SafetyCopyFolder, BesideTheDatabaseOrInTheCurrentFolder) {
  // The folder sits beside the database, and a bare file name gives a bare relative folder.
  EXPECT_EQ(safety_copy_folder("/data/corvalunde.db"), fs::path("/data/backups"));
  EXPECT_EQ(safety_copy_folder("corvalunde.db"), fs::path("backups"));
}

TEST(SafetyCopyFailure, FolderThatCannotBeMadeIsAnIoError) {
  test::TempDir dir;
  // Creating the folder fails because a plain file already has its name; the OS message comes
  // through as an Io error.
  touch(dir / "backups");  // a file where the folder should be
  const auto db_path = dir / "corvalunde.db";
  Connection conn(db_path.string(), kOpenFlags);
  conn.exec("CREATE TABLE t (x)");
  try {
    create_safety_copy(conn, db_path, 21, 22);
    FAIL() << "expected an error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.display(), "io error: Not a directory");
  }
}

// A source that cannot be read makes the copy fail: the refusal names the
// space to free (database plus its log, whole MiB) and leaves no file behind.
TEST(SafetyCopyFailure, RefusalTextAndNoPartialFile) {
  struct Case {
    uint64_t db_bytes;
    uint64_t wal_bytes;  // 0: no log file
    const char* mb;
  };
  // Sizes become whole MiB by truncation: 3,670,016 bytes is 3.5 MiB, giving "3"; 500,000 bytes
  // gives "0"; adding a 1,048,576-byte log makes 4,718,592 bytes, 4.5 MiB, giving "4".
  const Case cases[] = {{3'670'016, 0, "3"}, {500'000, 0, "0"}, {3'670'016, 1'048'576, "4"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto db_path = dir / "corvalunde.db";
    {
      std::ofstream f(db_path);
      f << "definitely not a database header";
    }
    // resize_file pads the garbage header with zeros, so the file has the size the case asks for
    // but is not a valid database.
    fs::resize_file(db_path, c.db_bytes);
    if (c.wal_bytes) {
      std::ofstream(db_path.string() + "-wal") << "";
      fs::resize_file(db_path.string() + "-wal", c.wal_bytes);
    }
    // The open succeeds, and the failure appears only when the copy reads the source.
    Connection conn(db_path.string(), kOpenFlags);
    try {
      create_safety_copy(conn, db_path, 21, 22);
      FAIL() << "expected the copy to fail";
    } catch (const AppError& e) {
      // A refusal is Kind::Other, not Io. Its text ends with the attempted path and the underlying
      // database error in parentheses.
      EXPECT_EQ(e.kind(), AppError::Kind::Other);
      const std::regex want(
          "Could not create a safety copy of your collection before upgrading it, so the upgrade was not started "
          "and your data is unchanged\\. Free about " +
          std::string(c.mb) + " MB and reopen Corvalunde\\. \\(Tried to write " +
          regex_escape((dir / "backups").string()) +
          "/corvalunde-v21-before-v22-\\d{8}T\\d{6}Z\\.db: database error: file is not a database\\)");
      EXPECT_TRUE(std::regex_match(e.display(), want)) << e.display();
    }
    // The folder is left in place, since listing it must not throw, but the partly written copy is
    // removed.
    EXPECT_THAT(names_in(dir / "backups"), IsEmpty());
  }
}

}  // namespace
}  // namespace cv::db
