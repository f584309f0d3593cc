#pragma once

#include "db/migrations/schema_version.h"
#include "db/sqlite.h"

namespace cv::db {

// Creates a new database or upgrades an older one to `kSchemaVersion`, one
// step at a time, each inside the savepoint `cv_migration`; then writes the
// format number. Runs on every start, also on a current file (it then only
// writes the number again). Registers `fold`/`ocrfold` on the connection.
// Throws `AppError`: Other for a newer format or a failed step ("migration vN
// failed and was rolled back: ..."), Database for the frame's own statements.
void run_migrations(Connection& conn);

// Test hook: runs the chain as `run_migrations` does but stops after step
// `last_step` (0..kSchemaVersion) and writes that number, leaving the file as
// an edition whose newest step was `last_step` left it. A file already beyond
// `last_step` is left as it is.
void run_migrations_until(Connection& conn, int last_step);

}  // namespace cv::db
