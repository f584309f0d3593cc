/*
 * Tests for write_file_atomically and AtomicFile: new content goes to a temporary file in the
 * destination's folder, and the destination changes only when the write completes, so an
 * unfinished or failed write leaves the old file and no stray temporary. The helpers count folder
 * entries, read permission bits and turn a thrown AppError into a value, so each case can check
 * the message or kind. Later cases pass options naming the live database and expect every spelling
 * of it, its companions and its lock files to be refused as invalid input, as are destinations
 * that are not regular files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/app_error.h"
#include "backup/file_size_limit.h"
#include "backup/state_fixture.h"
#include "services/files/atomic_write.h"

namespace {

namespace fs = std::filesystem;
using cv::AppError;
using cv::files::AtomicFile;
using cv::files::AtomicWriteOptions;
using cv::files::write_file_atomically;
using cv::test::read_file;
using cv::test::TempDir;
using cv::test::write_file;

// Counts the entries directly in dir, without recursing. A count of 1 after a write proves that no
// temporary file was left beside the destination.
size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Masks with 07777 to keep only the permission, setuid, setgid and sticky bits. A failing stat is
// recorded as a test failure, and the zeroed struct then yields 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Returns the AppError that f throws. When nothing is thrown it returns an error of kind other, so
// a missing failure shows up as a wrong message or kind. Exceptions of other types propagate.
AppError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  return AppError::other("(no error)");
}

TEST(AtomicWrite, ReplacesTheWholeFileAndLeavesNothingBehind) {
  TempDir dir;
  const auto target = dir / "deck.txt";
  write_file(target, "an older and much longer content");
  ::chmod(target.c_str(), 0640);
  // Empty options means no database to guard and no requested mode, so the replacement must keep
  // the old file's 0640.
  write_file_atomically(target, "new", {});
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);  // the replaced file's mode is kept
  // Only the target remains, so no temporary is left beside it.
  EXPECT_EQ(entries(dir.path()), 1u);

  // The second member of the options sets the mode of a file that did not exist before.
  write_file_atomically(dir / "secret.db", "x", AtomicWriteOptions{{}, mode_t{0600}});
  EXPECT_EQ(mode_of(dir / "secret.db"), 0600u);
}

TEST(AtomicWrite, AnUnfinishedWriteNeverTouchesTheDestination) {
  TempDir dir;
  const auto target = dir / "collection.csv";
  write_file(target, "the user's previous export");
  {
    // The mode is nullopt. The object is destroyed at the end of this scope without a commit, and
    // that must discard its temporary.
    AtomicFile file(target, std::nullopt);
    file.write("half of a new exp");
    EXPECT_EQ(file.temp_path().parent_path(), dir.path());
    EXPECT_EQ(read_file(target), "the user's previous export");
    // No commit: the failure path.
  }
  EXPECT_EQ(read_file(target), "the user's previous export");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicWrite, ADiskThatFillsUpMidWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const auto target = dir / "cover.png";
  write_file(target, "the picture the user had");
  {
    // A 1024-byte limit makes the 4096-byte write fail with "File too large". The limit ends with
    // this scope, before the old content is checked.
    cv::test::FileSizeLimit limit(1024);
    auto e = error_of([&] { write_file_atomically(target, std::string(4096, 'x'), {}); });
    EXPECT_EQ(e.display(), "io error: File too large");
  }
  EXPECT_EQ(read_file(target), "the picture the user had");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicWrite, FailuresAreIoAndCreateNothing) {
  TempDir dir;
  // A missing parent folder is an io error, and the folder must not be created on the way.
  auto e = error_of([&] { write_file_atomically(dir / "missing" / "out.png", "x", {}); });
  EXPECT_EQ(e.display(), "io error: No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  fs::create_directory(dir / "a-folder");
  // A folder as destination is an io error and stays a folder. The count of 1 includes it and
  // shows that no temporary and no "missing" folder were left.
  e = error_of([&] { write_file_atomically(dir / "a-folder", "x", {}); });
  EXPECT_EQ(e.kind(), AppError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(dir / "a-folder"));
  EXPECT_EQ(entries(dir.path()), 1u);

  // An empty path also fails as an io error.
  EXPECT_EQ(error_of([] { write_file_atomically("", "x", {}); }).kind(), AppError::Kind::Io);
}

TEST(AtomicWrite, WritesThroughALinkTheUserChose) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "list.txt", "old");
  fs::create_symlink(dir / "real" / "list.txt", dir / "link.txt");
  // The link stays a link, and the file it points to receives the new content.
  write_file_atomically(dir / "link.txt", "new", {});
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(dir / "real" / "list.txt"), "new");
}

TEST(AtomicWrite, RefusesTheLiveDatabaseAndItsCompanions) {
  TempDir dir;
  const auto db_path = dir / "data" / "corvalunde.db";
  fs::create_directories(db_path.parent_path());
  // The connection stays open for the whole test, so the database is live while the writes are
  // tried.
  auto conn = cv::test::open_migrated(db_path);  // WAL mode: -wal and -shm exist
  ASSERT_TRUE(fs::exists(db_path.string() + "-shm"));
  const std::string before = read_file(db_path);
  fs::create_directory_symlink(dir / "data", dir / "alias");
  ::link(db_path.c_str(), (dir / "hardlink.db").c_str());

  // The database and both companions are tried directly, then through a path with "." and "..",
  // through a folder symlink, and through a hard link that shares the file's inode; each must be
  // recognised.
  const std::vector<fs::path> targets = {
      db_path,
      db_path.string() + "-wal",
      db_path.string() + "-shm",
      dir / "data" / "." / ".." / "data" / "corvalunde.db",
      dir / "alias" / "corvalunde.db",
      dir / "alias" / "corvalunde.db-wal",
      dir / "hardlink.db",
  };
  // The first member names the database to protect; no mode is requested.
  const AtomicWriteOptions options{db_path, std::nullopt};
  for (const auto& target : targets) {
    auto e = error_of([&] { write_file_atomically(target, "overwritten", options); });
    EXPECT_EQ(e.display(),
              "invalid input: That file belongs to the collection Corvalunde is using right now — choose another "
              "file. Nothing has been written.")
        << target;
  }
  // After all the refusals, the database bytes and its integrity check are unchanged.
  EXPECT_EQ(read_file(db_path), before);
  EXPECT_EQ(conn.query_text("PRAGMA quick_check"), "ok");

  // A companion that does not exist yet is protected too: SQLite would take it up.
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  conn.close();
  // The -wal file is removed after a truncating checkpoint and close, so the refusal must rest on
  // the name and not on the file existing.
  fs::remove(db_path.string() + "-wal");
  EXPECT_EQ(error_of([&] { write_file_atomically(db_path.string() + "-wal", "x", options); }).kind(),
            AppError::Kind::InvalidInput);
  EXPECT_FALSE(fs::exists(db_path.string() + "-wal"));

  // A name that only begins with the database's name is not a companion and is written normally.
  EXPECT_NO_THROW(write_file_atomically(dir / "data" / "corvalunde.db.csv", "fine", options));
}

TEST(AtomicWrite, EveryFileOfTheLiveDatabaseAndTheLocksUnderEverySpelling) {
  TempDir dir;
  const fs::path data = dir / "data";
  const auto db_path = data / "corvalunde.db";
  fs::create_directories(data);
  auto conn = cv::test::open_migrated(db_path);  // WAL: -wal and -shm exist, -journal does not
  write_file(data / "shell.lock", "123 window\n");
  write_file(data / "setup.lock", "");
  fs::create_directory_symlink(data, dir / "alias");
  fs::create_directories(dir / "elsewhere");

  const std::vector<std::string> names = {"corvalunde.db", "corvalunde.db-journal", "corvalunde.db-wal",
                                          "corvalunde.db-shm", "shell.lock", "setup.lock"};
  const AtomicWriteOptions options{db_path, std::nullopt};
  int link_number = 0;
  for (const std::string& name : names) {
    const fs::path real = data / name;
    // Each name is tried under five spellings, plus a file symlink and, when the file exists, a
    // hard link.
    std::vector<std::pair<std::string, fs::path>> spellings = {
        {"plain", real},
        {"dot-dot", data / ".." / "data" / "." / name},
        {"double slash", fs::path(data.string() + "//" + name)},
        {"relative", fs::relative(real, fs::current_path())},
        {"folder link", dir / "alias" / name},
    };
    // A link to the file, whether or not it exists right now.
    const fs::path link = dir / "elsewhere" / ("link" + std::to_string(++link_number));
    // A symlink can be made to a missing target, so the absent -journal is covered as a dangling
    // link too.
    fs::create_symlink(real, link);
    spellings.emplace_back("file link", link);
    // A hard link needs an existing file, so it is skipped for -journal, which WAL mode does not
    // create.
    if (fs::exists(real)) {
      const fs::path hard = dir / "elsewhere" / ("hard" + std::to_string(link_number));
      ASSERT_EQ(::link(real.c_str(), hard.c_str()), 0) << name;
      spellings.emplace_back("hard link", hard);
    }
    for (const auto& [how, target] : spellings) {
      auto e = error_of([&] { write_file_atomically(target, "overwritten", options); });
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput) << name << " by " << how << ": " << e.display();
    }
  }
  // None of the refusals may create the journal.
  EXPECT_FALSE(fs::exists(data / "corvalunde.db-journal"));
  EXPECT_EQ(read_file(data / "shell.lock"), "123 window\n");
  EXPECT_EQ(conn.query_text("PRAGMA quick_check"), "ok");
}

TEST(AtomicWrite, RefusesDestinationsThatAreNoRegularFiles) {
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  // The pipe must be refused as invalid input and must remain a pipe afterwards.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto e = error_of([&] { write_file_atomically(fifo, "x", {}); });
  EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput) << e.display();
  EXPECT_TRUE(fs::is_fifo(fifo));
  // A device of our own (as root only): an export must never replace one.
  const fs::path device = dir / "zero";
  // Creating a character device succeeds only as root; otherwise this part is skipped.
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
    e = error_of([&] { write_file_atomically(device, "x", {}); });
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput) << e.display();
    EXPECT_TRUE(fs::is_character_file(device));
  }
  // Only the pipe, plus the device when it was made, may remain, so no temporary is left.
  EXPECT_EQ(entries(dir.path()), fs::exists(device) ? 2u : 1u);
}

}  // namespace
