#include "db/migrations/runner.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "db/connection.h"
#include "db/migrations/steps.h"

namespace cv::db {

namespace {

constexpr MigrationStep kSteps[] = {
    {1, "v1", &migrate_v1},    {2, "v2", &migrate_v2},    {3, "v3", &migrate_v3},    {4, "v4", &migrate_v4},
    {5, "v5", &migrate_v5},    {6, "v6", &migrate_v6},    {7, "v7", &migrate_v7},    {8, "v8", &migrate_v8},
    {9, nullptr, &migrate_v9}, {10, nullptr, &migrate_v10}, {11, nullptr, &migrate_v11}, {12, "v12", &migrate_v12},
    {13, "v13", &migrate_v13}, {14, "v14", &migrate_v14}, {15, "v15", &migrate_v15}, {16, "v16", &migrate_v16},
    {17, "v17", &migrate_v17}, {18, "v18", &migrate_v18}, {19, "v19", &migrate_v19}, {20, "v20", &migrate_v20},
    {21, "v21", &migrate_v21}, {22, "v22", &migrate_v22},
};
static_assert(std::size(kSteps) == kSchemaVersion);

// Each step runs in the savepoint `cv_migration`: whatever it throws, its
// changes are undone and no transaction stays open on the application's
// long-lived connection (which would make every later BEGIN fail).
void run_step(Connection& conn, const MigrationStep& step) {
  Savepoint frame(conn, "cv_migration");
  try {
    step.apply(conn);
  } catch (const AppError& e) {
    if (!step.label) throw;
    throw AppError::other(std::string("migration ") + step.label + " failed and was rolled back: " + e.display());
  }
  frame.release();
}

// Steps that went through stay when a later one fails, as if each had been
// its own transaction; the failed step has been rolled back already.
void end_transaction_keeping_done_steps(Connection& conn) noexcept {
  if (!conn.in_transaction()) return;
  if (sqlite3_exec(conn.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void migrate_to(Connection& conn, int64_t last_step) {
  conn.exec("PRAGMA foreign_keys = ON;");
  register_sql_functions(conn);
  if (const int64_t stored = read_user_version(conn); stored > kSchemaVersion) {
    throw newer_format_error(stored);
  } else if (stored >= last_step) {
    // Nothing to write, so no write lock: a start beside other processes
    // that use the file must not wait for them, or fail.
    return;
  }

  // The write lock up front: a deferred transaction that has read and then
  // wants to write fails at once when another connection wrote in between,
  // whatever the busy timeout says.
  const bool own_transaction = !conn.in_transaction();
  if (own_transaction) conn.exec("BEGIN IMMEDIATE");
  try {
    // Read again under the lock: another process may have upgraded the file.
    const int64_t stored = read_user_version(conn);
    if (stored > kSchemaVersion) throw newer_format_error(stored);
    const int64_t done = std::max<int64_t>(stored, 0);
    for (const MigrationStep& step : kSteps) {
      if (step.version <= done) continue;
      if (step.version > last_step) break;
      run_step(conn, step);
    }
    if (stored < last_step) conn.exec("PRAGMA user_version = " + std::to_string(last_step));
    if (own_transaction) conn.exec("COMMIT");
  } catch (...) {
    if (own_transaction) end_transaction_keeping_done_steps(conn);
    throw;
  }
}

}  // namespace

std::span<const MigrationStep> migration_steps() { return kSteps; }

void run_migrations(Connection& conn) { migrate_to(conn, kSchemaVersion); }

void run_migrations_until(Connection& conn, int last_step) {
  if (last_step < 0 || last_step > kSchemaVersion) {
    throw AppError::invalid_input("no migration step v" + std::to_string(last_step));
  }
  migrate_to(conn, last_step);
}

}  // namespace cv::db
