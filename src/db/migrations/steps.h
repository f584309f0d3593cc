#pragma once

#include <span>

#include "db/sqlite.h"

namespace cv::db {

// One numbered schema step. Step N turns a file of format N-1 into format N.
// A step throws on the failure of any statement it does not tolerate; the
// runner's savepoint frame turns that into a rolled-back, labelled failure.
// Every step can run again over its own result and leaves the same schema and
// data, because the format number is written only after the whole chain.
struct MigrationStep {
  int version;
  // Used only in the failure message; null for steps that cannot fail.
  const char* label;
  void (*apply)(Connection&);
};

// The chain v1..v22 in ascending order.
std::span<const MigrationStep> migration_steps();

// Rebuilds `default_printing` whole: per card, the newest printing, ties going
// to the greater `scryfall_id` (undated printings last). The catalogue import
// runs the same statement after every sync.
extern const char* const kRebuildDefaultPrinting;

void migrate_v1(Connection& conn);
void migrate_v2(Connection& conn);
void migrate_v3(Connection& conn);
void migrate_v4(Connection& conn);
void migrate_v5(Connection& conn);
void migrate_v6(Connection& conn);
void migrate_v7(Connection& conn);
void migrate_v8(Connection& conn);
void migrate_v9(Connection& conn);
void migrate_v10(Connection& conn);
void migrate_v11(Connection& conn);
void migrate_v12(Connection& conn);
void migrate_v13(Connection& conn);
void migrate_v14(Connection& conn);
void migrate_v15(Connection& conn);
void migrate_v16(Connection& conn);
void migrate_v17(Connection& conn);
void migrate_v18(Connection& conn);
void migrate_v19(Connection& conn);
void migrate_v20(Connection& conn);
void migrate_v21(Connection& conn);
void migrate_v22(Connection& conn);

// Runs a statement whose failure the step tolerates, such as adding a column
// that an earlier, interrupted run already added.
void exec_ignoring_failure(Connection& conn, const char* sql);

}  // namespace cv::db
