#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "db/sqlite.h"

namespace cv::db {

// The tables to check after upgrading from `from` to `to`; empty means the
// whole file. Only the steps that merged board names or merely added indexes
// or a column allow the narrow check.
std::vector<std::string> post_migration_check_scope(int64_t from, int64_t to);

// Checks the listed tables for broken references and reads each once; a
// table that does not exist is skipped. Logs the time taken on standard
// error. Throws AppError (Other for a broken reference, Database otherwise).
void verify_migrated_tables(Connection& conn, const std::filesystem::path& db_path, int64_t from, int64_t to,
                            const std::vector<std::string>& tables);

// SQLite's quick check of the whole file. Throws AppError.
void quick_check_database(Connection& conn, const std::filesystem::path& db_path, int64_t from, int64_t to);

// The failure of a post-upgrade check, pointing at the newest safety copy
// beside the database when there is one.
AppError integrity_failure_message(const std::filesystem::path& db_path, int64_t from, int64_t to,
                                   std::string_view detail);

// Records a verified upgrade in `app_settings` and clears the mark of
// `note_unverified_upgrade`. Each write that fails is skipped; never throws.
void record_schema_migration(Connection& conn, int64_t from, int64_t to) noexcept;

// The setting that holds the starting format of an upgrade whose check has
// not passed yet; `verify_and_record_upgrade` writes it before the check.
inline constexpr std::string_view kUnverifiedUpgradeKey = "schema_unverified_from";
void note_unverified_upgrade(Connection& conn, int64_t from) noexcept;

// An upgrade whose check has not passed yet.
struct PendingVerification {
  int64_t from = 0;
  int64_t to = 0;  // the file's format now
};

// The format is written before the check runs, so a failed or interrupted
// check would otherwise be forgotten. An upgrade counts as verified only when
// the recorded `schema_version` equals the file's format. When it does not,
// the check is owed again, and its `from` is, in this order: the mark of
// `note_unverified_upgrade` (so the same check runs as before), the recorded
// `schema_version` (files left by builds without the mark: every step after
// the last verified format is unverified), or 0 (the whole file). Values that
// are not an earlier format are ignored. Files at format 0 or below owe
// nothing: they still need their upgrade.
std::optional<PendingVerification> pending_upgrade_verification(Connection& conn);
bool upgrade_verification_pending(Connection& conn);

// Marks the upgrade unverified, chooses its check, runs it and, when it
// passes, records the upgrade. Throws the check's AppError, in which case the
// upgrade stays unverified and is checked again at the next start.
void verify_and_record_upgrade(Connection& conn, const std::filesystem::path& db_path, int64_t from, int64_t to);

}  // namespace cv::db
