#include "services/backup/backup_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>

#include "base/app_error.h"
#include "state/app_state.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/schema_version.h"
#include "db/safety_copy.h"
#include "db/schema_check.h"
#include "services/files/atomic_write.h"
#include "services/files/file_service.h"
#include "services/files/regular_file.h"
#include "services/jobs/job_guard.h"

namespace cv::backup {
namespace fs = std::filesystem;

namespace {

constexpr int kPagesPerStep = 64;
// How long a copy keeps retrying a busy or locked database without making
// progress before it gives up: the connections' own busy timeout.
constexpr auto kBusyPatience = std::chrono::milliseconds(5000);

uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int64_t count_or_zero(db::Connection& conn, std::string_view sql) noexcept {
  try {
    return conn.query_int(sql).value_or(0);
  } catch (...) {
    return 0;
  }
}

db::Connection open_read_only(const fs::path& path) {
  return db::Connection(read_only_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

// Renaming a copy over a file the user chose replaces it whole; refuse, as
// writing into it would, a file that is something other than a database.
void refuse_non_database(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  static constexpr char kHeader[] = "SQLite format 3";  // 16 bytes with its NUL
  char head[sizeof kHeader] = {};
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = -1;
  if (fd >= 0) {
    n = ::read(fd, head, sizeof head);
    ::close(fd);
  }
  if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kHeader, sizeof head) != 0) {
    throw db::SqliteError(SQLITE_NOTADB, sqlite3_errstr(SQLITE_NOTADB));
  }
}

// A destination the file system will not let the export create or replace
// is one the database could not open or write: the export reports it so.
// Its other refusals stand.
[[noreturn]] void rethrow_as_database_error(const AppError& e, int code) {
  if (e.kind() != AppError::Kind::Io) throw;
  throw db::SqliteError(code, std::string(sqlite3_errstr(code)) + " (" + e.detail() + ")");
}

// Opens a backup read-only. What SQLite would wait on for good is refused
// first: a pipe, a device or a socket, as the file or as a journal beside it
// (SQLite opens those too). A folder is left to SQLite, which refuses it.
db::Connection open_backup(const fs::path& src) {
  if (files::non_regular_reason(src) == files::kNotRegular) {
    throw AppError::invalid_input(std::string("not a readable database file: ") + files::kNotRegular);
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const fs::path companion = src.string() + suffix;
    if (!files::non_regular_reason(companion).empty()) {
      throw AppError::invalid_input("not a readable database file: " + files::display_text(companion) +
                                    " is not a regular file");
    }
  }
  try {
    return open_read_only(src);
  } catch (const db::SqliteError& e) {
    throw AppError::invalid_input("not a readable database file: " + e.detail());
  }
}

// What makes a database at the current format unusable as the collection,
// or nullopt. The full-text structure check needs a connection that may write.
std::optional<std::string> contents_fault(db::Connection& conn, bool may_write) {
  if (auto difference = db::schema_difference(conn)) return difference;
  return db::search_index_fault(conn, may_write);
}

// The first fault SQLite's quick check finds in the file, or nullopt.
std::optional<std::string> integrity_fault(db::Connection& conn) {
  std::string result;
  try {
    db::Statement check = conn.prepare("PRAGMA quick_check(1)");
    result = check.step() ? check.get_text(0) : std::string("no result");
  } catch (const db::SqliteError& e) {
    // What the check found, in SQLite's words; any other failure is no answer.
    const int primary = e.code() & 0xFF;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) throw;
    result = e.detail();
  }
  if (result == "ok") return std::nullopt;
  static constexpr std::string_view kSchemaLine = "*** in database main ***\n";
  if (result.starts_with(kSchemaLine)) result.erase(0, kSchemaLine.size());
  return "it is damaged (" + result + ")";
}

AppError unusable_backup_error(const std::string& fault) {
  return AppError::invalid_input("That backup cannot be restored: " + fault +
                                 ". Restoring it would leave Corvalunde unable to use your collection. Nothing has "
                                 "been changed.");
}

AppError newer_backup_error(int64_t version) {
  return AppError::invalid_input("That backup was made by a newer version of Corvalunde (database format v" +
                                 std::to_string(version) + "; this version understands v" +
                                 std::to_string(db::kSchemaVersion) +
                                 "). Restoring it would leave Corvalunde unable to open your collection. Update "
                                 "Corvalunde first, then restore. Nothing has been changed.");
}

AppError busy_error(const std::string& running) {
  return AppError::other(running +
                         " is running, so the backup was not restored — replacing your collection now could lose "
                         "what it is writing. Wait for it to finish, then try again. Nothing has been changed.");
}

}  // namespace

std::string read_only_uri(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  return files::file_uri(abs) + "?mode=ro";
}

BackupSummary backup_summary(db::Connection& conn, uint64_t size_bytes) noexcept {
  BackupSummary s;
  s.schema_version = count_or_zero(conn, "PRAGMA user_version");
  s.collection_items = count_or_zero(conn, "SELECT COUNT(*) FROM collection_items");
  s.collection_cards = count_or_zero(conn, "SELECT COALESCE(SUM(quantity),0) FROM collection_items");
  s.decks = count_or_zero(conn, "SELECT COUNT(*) FROM decks");
  s.wishlist_items = count_or_zero(conn, "SELECT COUNT(*) FROM wishlist_items");
  s.matches = count_or_zero(conn, "SELECT COUNT(*) FROM matches");
  s.size_bytes.value = size_bytes;
  return s;
}

void copy_database(db::Connection& from, db::Connection& to) {
  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (!backup) throw db::SqliteError(sqlite3_errcode(to.handle()), sqlite3_errmsg(to.handle()));
  auto give_up_at = std::chrono::steady_clock::now() + kBusyPatience;
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (rc == SQLITE_OK) {
      give_up_at = std::chrono::steady_clock::now() + kBusyPatience;
      continue;
    }
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < give_up_at) {
      sqlite3_sleep(10);
      continue;
    }
    break;
  }
  const int finish_rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw db::SqliteError(rc, sqlite3_errstr(rc));
  if (finish_rc != SQLITE_OK) throw db::SqliteError(finish_rc, sqlite3_errmsg(to.handle()));
}

void restore_database_from_file(const fs::path& path, db::Connection& conn) {
  db::Connection source = open_read_only(path);
  copy_database(source, conn);
}

uint64_t export_backup(AppState& state, const fs::path& dest) {
  auto conn = state.db.lock();
  fs::path target;
  try {
    target = files::resolve_destination(dest);
  } catch (const AppError& e) {
    rethrow_as_database_error(e, SQLITE_CANTOPEN);
  }
  files::refuse_live_database(dest, state.database_path());
  refuse_non_database(target);
  // An export killed part-way leaves a full-size copy and its journal hidden
  // beside the destination; the next export to that folder removes them.
  files::remove_abandoned_database_copies(target.parent_path());
  // The copy holds the whole collection: owner only, like the database.
  std::optional<files::AtomicFile> file;
  try {
    file.emplace(target, mode_t{0600});
  } catch (const AppError& e) {
    rethrow_as_database_error(e, SQLITE_CANTOPEN);
  }
  {
    db::Connection out(file->temp_path().string(), db::kOpenFlags);
    copy_database(*conn, out);
    // A backup stands alone in one file: a rollback journal keeps readers of
    // it (inspection, restore) from leaving `-wal`/`-shm` files beside it.
    out.exec("PRAGMA journal_mode = DELETE");
  }
  try {
    file->commit();
  } catch (const AppError& e) {
    rethrow_as_database_error(e, SQLITE_IOERR);
  }
  return file_size_or_zero(target);
}

BackupSummary inspect_backup(const fs::path& src) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) throw AppError::not_found(files::display_text(src));
  db::Connection conn = open_backup(src);
  int64_t tables = 0;
  try {
    tables = conn.query_int(
                     "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                     "('collection_items','decks','card_printings')")
                 .value_or(0);
  } catch (const AppError&) {
    tables = 0;
  }
  if (tables < 3) {
    throw AppError::invalid_input(
        "That file is not a Corvalunde backup — it does not contain a collection, decks or a card catalogue.");
  }
  // What the restore would refuse is said here already, before anyone asks
  // for it, and a damaged file's counts would not be worth showing. A file at
  // the current format needs no upgrade, so it must be what this build would
  // have written: stub tables, other columns or a trigger of someone else's
  // would break every command, or fire later. (An older file is judged once
  // it has been upgraded, by the restore.)
  std::optional<std::string> fault = integrity_fault(conn);
  BackupSummary summary = backup_summary(conn, 0);
  if (!fault && summary.schema_version == db::kSchemaVersion) fault = contents_fault(conn, false);
  if (fault) throw unusable_backup_error(*fault);
  summary.size_bytes.value = file_size_or_zero(src);
  return summary;
}

AppError put_back_previous_collection(db::Connection& conn, const std::optional<fs::path>& copy,
                                      const std::string& failure) {
  if (!copy) {
    return AppError::other("Restoring the backup failed (" + failure +
                           "), and no copy of your previous collection was available to put back. Do not restore "
                           "again; open a support request first.");
  }
  try {
    restore_database_from_file(*copy, conn);
    return AppError::other("Restoring the backup failed (" + failure +
                           "). Your previous collection has been put back and nothing was lost.");
  } catch (const AppError& e) {
    return AppError::other("Restoring the backup failed (" + failure +
                           "), and putting your previous collection back also failed (" + e.display() +
                           "). It is still on disk at " + files::display_text(*copy) +
                           ". Do not restore again; open a support request first.");
  }
}

BackupSummary import_backup(AppState& state, const fs::path& src) {
  const fs::path db_path = state.database_path();
  auto conn = state.db.lock();

  // Refuses what is not a backup, or one that cannot be restored as it is.
  const BackupSummary inspected = inspect_backup(src);
  if (inspected.schema_version > db::kSchemaVersion) throw newer_backup_error(inspected.schema_version);

  // A job or a cloud-sync worker writes through a connection of its own; the
  // restore would replace the file under it and lose, or mix in, its writes.
  // Holding the slot keeps new ones from starting until the restore is over.
  jobs::JobGuard job;
  try {
    job = jobs::begin_exclusive_job(kRestoreJobLabel);
  } catch (const jobs::JobBusy& busy) {
    throw busy_error(busy.running());
  }

  // The copy is named after the live format; a file never set up counts as 1.
  int64_t live_version = 1;
  try {
    if (const int64_t v = db::read_user_version(*conn); v >= 2) live_version = v;
  } catch (const AppError&) {
  }

  std::optional<fs::path> copy_path;
  try {
    // The backup itself may be one of the older copies that the pruning
    // would delete before it is read.
    if (auto copy = db::create_safety_copy(*conn, db_path, live_version, live_version, src)) {
      std::cerr << "[db] pre-restore copy: " << copy->path.string() << " (" << (copy->size_bytes >> 20) << " MB)\n";
      copy_path = copy->path;
    }
  } catch (const AppError& e) {
    throw AppError::other("Could not copy your current collection before replacing it, so nothing was changed. " +
                          e.display());
  }

  std::string failure;
  try {
    restore_database_from_file(src, *conn);
  } catch (const AppError& e) {
    failure = e.display();
  }
  if (failure.empty()) {
    try {
      db::run_migrations(*conn);
    } catch (const AppError& e) {
      failure = e.display();
    }
  }
  if (failure.empty()) {
    try {
      db::Statement check = conn->prepare("PRAGMA quick_check(1)");
      const std::string result = check.step() ? check.get_text(0) : std::string("no result");
      if (result != "ok") failure = result;
    } catch (const AppError& e) {
      failure = e.detail();
    }
  }
  if (failure.empty()) {
    try {
      // On a connection of its own: a damaged full-text index can leave the
      // checking connection inside a read, which would block the put-back.
      db::Connection checker(db_path.string(), db::kOpenFlags);
      if (auto fault = contents_fault(checker, true)) failure = "that backup cannot be used: " + *fault;
    } catch (const AppError& e) {
      failure = e.detail();
    }
  }
  if (!failure.empty()) {
    if (conn->in_transaction()) sqlite3_exec(conn->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw put_back_previous_collection(*conn, copy_path, failure);
  }

  db::optimize_database(*conn);
  return backup_summary(*conn, inspected.size_bytes.value);
}

}  // namespace cv::backup
