#include "app/startup.h"

#include <sys/stat.h>

#include <iostream>
#include <optional>

#include "base/data_dir.h"
#include "base/file_lock.h"
#include "db/checks.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/schema_version.h"
#include "db/own_indexes.h"
#include "db/safety_copy.h"
#include "services/settings/settings_store.h"
#include "services/sync/work_files.h"

namespace cv {
namespace fs = std::filesystem;

namespace {

// The database and its companions hold the user's whole collection: owner only.
void restrict_database_files(const fs::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = db_path.string() + suffix;
    if (fs::exists(p)) ::chmod(p.c_str(), 0600);
  }
}

fs::path image_cache_folder(db::Connection& conn, const fs::path& data_dir) {
  if (auto stored = settings::get_setting(conn, "cache_dir")) return fs::path(*stored);
  return data_dir / std::string(kImageCacheFolderName);
}

}  // namespace

// A file of a newer format must leave start-up untouched, and the connection
// settings would already switch its journal to WAL: read the format first.
static void refuse_newer_format(const fs::path& db_path) {
  db::Connection probe(db_path.string(), db::kOpenFlags);
  int64_t stored = db::read_user_version(probe);
  if (stored > db::kSchemaVersion) throw db::newer_format_error(stored);
}

db::Connection open_and_upgrade_database(const fs::path& db_path) {
  refuse_newer_format(db_path);
  db::Connection conn = db::open_connection(db_path);
  restrict_database_files(db_path);
  db::SchemaVersionCheck check = db::check_schema_version(conn);
  if (check.needs_migration) {
    if (auto copy = db::create_safety_copy(conn, db_path, check.from, check.to)) {
      std::cerr << "[db] safety copy before v" << check.from << "->v" << check.to << ": " << copy->path.string()
                << " (" << (copy->size_bytes >> 20) << " MB)\n";
    }
  }
  db::run_migrations(conn);
  if (check.needs_migration) {
    db::verify_and_record_upgrade(conn, db_path, check.from, check.to);
  } else if (auto pending = db::pending_upgrade_verification(conn)) {
    // An earlier start upgraded the file but its check failed or never ran.
    db::verify_and_record_upgrade(conn, db_path, pending->from, pending->to);
  }
  db::ensure_own_indexes(conn);
  return conn;
}

ManagedStates setup_app() {
  DataDirChoice choice = resolve_data_dir();
  const fs::path& data_dir = choice.path;
  // Start-ups on one folder follow each other: two at once would copy the
  // earlier edition's files, take safety copies and upgrade side by side.
  std::optional<FileLock> setup_lock;
  try {
    create_data_dir(data_dir);
    setup_lock = FileLock::take(data_dir / kSetupLockFileName, FileLock::Mode::Exclusive);
  } catch (const AppError& e) {
    throw SetupError(e.detail());
  }
  // A copy cut short by a crash is of no use; no other process writes one
  // now, since copies are only taken while holding this lock or the folder
  // alone.
  db::remove_partial_copies(db::safety_copy_folder(data_dir / std::string(kDatabaseFileName)));

  try {
    if (auto counts = migrate_legacy_data(data_dir)) {
      std::cerr << "Migrated pre-rename data: " << counts->database_files << " database file(s), "
                << counts->cached_images << " cached images.\n";
    }
  } catch (const AppError& e) {
    std::cerr << "Could not migrate pre-rename data: " << e.display() << '\n';
  }

  if (choice.staging) std::cerr << "[corvalunde] STAGING data dir: " << data_dir.string() << '\n';

  db::Connection conn;
  try {
    conn = open_and_upgrade_database(data_dir / std::string(kDatabaseFileName));
  } catch (const AppError& e) {
    throw SetupError("database init failed: " + e.display());
  }

  fs::path cache = image_cache_folder(conn, data_dir);
  if (!cache.empty()) {
    std::error_code ec;
    const bool created = fs::create_directories(cache, ec);
    if (ec) throw SetupError(ec.message());
    // Owner only, like the data folder it sits in; a folder the user chose
    // elsewhere keeps the rights it had.
    if (created || cache == data_dir / std::string(kImageCacheFolderName)) ::chmod(cache.c_str(), 0700);
  }
  // A download cut short by a crash or a kill is of no use to anyone; one
  // that a job of another process holds is left to it.
  sync::remove_abandoned_work_files(data_dir);

  ManagedStates states;
  states.app = std::make_unique<AppState>(data_dir, std::move(conn), cache);
  states.net = std::make_unique<netplay::NetplayState>();
  states.net->set_lan_options(netplay::lan_options_from_env());
  states.net->set_relay_options(netplay::relay_options_from_env());
  return states;
}

}  // namespace cv
