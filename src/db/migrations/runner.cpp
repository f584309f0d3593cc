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

void migrate_to(Connection& conn, int64_t last_step) {
  conn.exec("PRAGMA foreign_keys = ON;");
  register_sql_functions(conn);
  const int64_t stored = read_user_version(conn);
  if (stored > kSchemaVersion) throw newer_format_error(stored);
  const int64_t done = std::max<int64_t>(stored, 0);
  for (const MigrationStep& step : kSteps) {
    if (step.version <= done) continue;
    if (step.version > last_step) break;
    run_step(conn, step);
  }
  conn.exec("PRAGMA user_version = " + std::to_string(std::max(stored, last_step)));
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
