#pragma once

// Cloud sync: the rows of seven local tables copied to the account's
// `sync_rows` in the cloud and back, row by row, keyed by `uid` and settled by
// the newer `updated_at` (text stamps in one normalised form, compared as
// bytes). Local edits are found by the schema's change capture (stamps and
// tombstones); the bookkeeping lives in `sync_state`, `sync_applied` and
// `sync_tombstones`.
//
// Every operation here runs on the calling command's own connection, off the
// shared one, and no network wait ever happens inside a transaction.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"
#include "net/cloud_client.h"

namespace cv::cloudsync {

inline constexpr std::string_view kNever = "1970-01-01T00:00:00.000Z";

// The synced tables, in the order of the per-table queries.
inline constexpr std::string_view kSyncedTables[] = {
    "collection_items", "decks", "deck_cards", "deck_categories", "wishlist_items", "sealed_items", "matches",
};
bool is_synced_table(std::string_view name) noexcept;
// `deck_cards`, `deck_categories` and `matches`: rows that belong to a deck
// through `deck_uid` (the deck's identity) and `deck_id` (its local id, which
// never travels).
bool is_child_table(std::string_view name) noexcept;
// Columns that hold this device's own row ids (the deck, a deck version, an
// imported game): they never travel, and are never taken from the cloud.
std::vector<std::string> local_link_columns(std::string_view table);

// --- records ------------------------------------------------------------------

struct SyncEvent {
  std::string at;
  std::string summary;
};

struct SyncStatus {
  uint64_t rows = 0;
  uint64_t tombstones = 0;
  std::string cursor;
  std::optional<SyncEvent> last_push;
  std::optional<SyncEvent> last_pull;
};

struct PushResult {
  uint64_t rows = 0;
  uint64_t tombstones = 0;
  uint64_t batches = 0;
  std::string cursor;
};

struct PullSummary {
  uint64_t inserted = 0;
  uint64_t updated = 0;
  uint64_t deleted = 0;
  uint64_t kept_local = 0;
  uint64_t unchanged = 0;
  std::vector<std::string> quantity_conflicts;
  uint64_t deferred = 0;
  std::string cursor;
  // Cloud rows this database refuses (a NOT NULL or CHECK column, a clashing
  // unique key): left out so that the rest of the pull lands.
  uint64_t skipped = 0;
};

struct FirstSyncCheck {
  bool first_sync = false;
  uint64_t local_rows = 0;
  uint64_t remote_rows = 0;  // deletions included: the guard's count
  bool needs_choice = false;
  uint64_t remote_live_rows = 0;  // the items a restore would bring
};

struct MergeResult {
  uint64_t matched = 0;
  uint64_t considered = 0;
  PullSummary pulled;
};

// One row of `sync_rows` as the pull reads it.
struct RemoteRow {
  std::string table_name;
  std::string uid;
  std::string updated_at;
  std::string synced_at;
  std::optional<std::string> deleted_at;
  std::optional<json::Value> data;
};

// One row as the push sends it.
struct PushRow {
  std::string user_id;
  std::string table_name;
  std::string uid;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  std::optional<json::Value> data;
};

struct DeviceInfo {
  std::string device_id;
  std::string name;
  std::optional<std::string> platform;
  std::optional<std::string> app_version;
  std::string last_seen;
  bool is_this_device = false;
};

// --- the account a call works for -------------------------------------------------

// The backend and the signed-in user. The user id goes into request filters,
// so it must have the backend's id form (a UUID); anything else is refused
// before a request is built.
struct Account {
  std::string base_url;  // trailing slashes removed
  std::string anon_key;
  std::string access_token;
  std::string user_id;
};
Account make_account(const net::CloudConfig& config, std::string access_token, std::string user_id);
bool is_valid_user_id(std::string_view id) noexcept;
bool is_valid_device_id(std::string_view id) noexcept;

// Knobs that tests and the benchmark turn; the commands use the defaults.
struct Tuning {
  size_t page_size = 1000;
  size_t batch_size = 500;
  // Each pull fetches again what the backend stamped this long before the cursor.
  std::chrono::milliseconds overlap{std::chrono::seconds(5)};
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(30)};
  // Test hooks: after the push has read one table; after the pull has fetched a page.
  std::function<void(std::string_view table)> after_table_read;
  std::function<void(size_t page)> after_page;
};

// One sync at a time in this process: two would read and move the same cursors.
std::mutex& sync_lock();

// --- bookkeeping ------------------------------------------------------------------

std::string get_sync_state(db::Connection& conn, std::string_view key, std::string_view fallback);
void put_sync_state(db::Connection& conn, std::string_view key, std::string_view value);
void delete_sync_state_key(db::Connection& conn, std::string_view key);
std::string normalize_timestamp(db::Connection& conn, std::string_view stamp);
// The push cursor (stamp, uid); a cursor in the future reads as (now, "").
std::pair<std::string, std::string> read_push_cursor(db::Connection& conn);
// A row's data object: every column but id, uid, updated_at, the helper
// column and the excluded ones; BLOBs left out, non-finite REALs null.
json::Value row_to_json_data(const db::Statement& row, const std::vector<std::string>& names,
                             const std::vector<std::string>& excluded);
// Binds a JSON value as an SQL parameter (arrays and objects as their text).
void bind_json(db::Statement& st, int index, const json::Value& v);
std::optional<SyncEvent> read_sync_event(db::Connection& conn, std::string_view key);
void record_sync_event(db::Connection& conn, std::string_view key, const std::string& summary) noexcept;
// What waits to be pushed to the account `user_id` (the device's current
// account when empty).
SyncStatus pending_changes(db::Connection& conn, std::string_view user_id = {});
// The current account's cursors, applied-row records, held-back rows, and
// every local tombstone.
void reset_sync_bookkeeping(db::Connection& conn);
void mark_first_sync_resolved(db::Connection& conn);
// True while the device has neither pushed nor pulled with its current
// account and no first-sync choice is recorded.
bool at_unresolved_first_sync(db::Connection& conn);

// --- whose bookkeeping ------------------------------------------------------------
//
// The cursors, the record of applied rows, the rows held back and the
// first-sync choice belong to one account, named in `sync_state` under
// `sync_account`. Every sync call first makes its account the current one:
// another account's bookkeeping is set aside under its user id (keys
// "{key}@{user id}", `sync_applied` rows under "{user id}/{table}") and comes
// back when that account signs in again; an account met for the first time
// starts at its first sync. Local tombstones belong to the device.
void bind_bookkeeping(db::Connection& conn, const Account& account);

// --- push and pull ------------------------------------------------------------------

PushResult push_changes(db::Connection& conn, const Account& account, const Tuning& tuning = {});
// Every cloud row of the user stamped after `after`, in (synced_at, uid) order.
std::vector<RemoteRow> fetch_remote_rows(const Account& account, std::string_view after, const Tuning& tuning = {});
PullSummary pull_changes(db::Connection& conn, const Account& account, const Tuning& tuning = {});

// --- first sync -------------------------------------------------------------------------

FirstSyncCheck first_sync_check(db::Connection& conn, const Account& account, const Tuning& tuning = {});
PushResult keep_this_device(db::Connection& conn, const Account& account, const Tuning& tuning = {});
PullSummary keep_cloud_copy(db::Connection& conn, const Account& account, const Tuning& tuning = {});
MergeResult merge_first_sync(db::Connection& conn, const Account& account, const Tuning& tuning = {});
void erase_cloud_copy(db::Connection& conn, const Account& account, const Tuning& tuning = {});
void delete_account(db::Connection& conn, const Account& account, const Tuning& tuning = {});
// The guard of ordinary push and pull: refuses while a first-sync choice is
// pending, and records a first sync that needs none as settled.
void settle_first_sync(db::Connection& conn, const Account& account, const Tuning& tuning = {});

// The file a destructive step writes first: `safety-backups/{stamp}-{label}.json`
// beside the database, never replacing another, written whole or not at all.
// Throws when it cannot be written, so that the step does not run.
std::string write_safety_backup(db::Connection& conn, std::string_view label, const json::Value& document);
json::Value local_copy_document(db::Connection& conn);
json::Value cloud_copy_document(const std::vector<RemoteRow>& rows);

// --- devices ------------------------------------------------------------------------------

std::optional<std::string> this_device_id(db::Connection& conn) noexcept;
void register_device(db::Connection& conn, const Account& account);
std::vector<DeviceInfo> list_devices(db::Connection& conn, const Account& account);
void forget_device(const Account& account, const std::string& device_id);
// The name a device registers under: COMPUTERNAME, HOSTNAME, else "Unnamed device (…)".
std::string device_name(std::string_view device_id);

}  // namespace cv::cloudsync

namespace cv::json {

template <>
struct Record<cloudsync::SyncEvent> {
  static constexpr const char* name = "SyncEvent";
  static constexpr auto fields =
      std::make_tuple(field("at", &cloudsync::SyncEvent::at), field("summary", &cloudsync::SyncEvent::summary));
};

template <>
struct Record<cloudsync::SyncStatus> {
  static constexpr const char* name = "SyncStatus";
  static constexpr auto fields = std::make_tuple(
      field("rows", &cloudsync::SyncStatus::rows), field("tombstones", &cloudsync::SyncStatus::tombstones),
      field("cursor", &cloudsync::SyncStatus::cursor), field("last_push", &cloudsync::SyncStatus::last_push),
      field("last_pull", &cloudsync::SyncStatus::last_pull));
};

template <>
struct Record<cloudsync::PushResult> {
  static constexpr const char* name = "PushResult";
  static constexpr auto fields = std::make_tuple(
      field("rows", &cloudsync::PushResult::rows), field("tombstones", &cloudsync::PushResult::tombstones),
      field("batches", &cloudsync::PushResult::batches), field("cursor", &cloudsync::PushResult::cursor));
};

template <>
struct Record<cloudsync::PullSummary> {
  static constexpr const char* name = "PullSummary";
  static constexpr auto fields = std::make_tuple(
      field("inserted", &cloudsync::PullSummary::inserted), field("updated", &cloudsync::PullSummary::updated),
      field("deleted", &cloudsync::PullSummary::deleted), field("kept_local", &cloudsync::PullSummary::kept_local),
      field("unchanged", &cloudsync::PullSummary::unchanged),
      field("quantity_conflicts", &cloudsync::PullSummary::quantity_conflicts),
      field("deferred", &cloudsync::PullSummary::deferred), field("cursor", &cloudsync::PullSummary::cursor),
      field("skipped", &cloudsync::PullSummary::skipped));
};

template <>
struct Record<cloudsync::FirstSyncCheck> {
  static constexpr const char* name = "FirstSyncCheck";
  static constexpr auto fields = std::make_tuple(
      field("first_sync", &cloudsync::FirstSyncCheck::first_sync),
      field("local_rows", &cloudsync::FirstSyncCheck::local_rows),
      field("remote_rows", &cloudsync::FirstSyncCheck::remote_rows),
      field("needs_choice", &cloudsync::FirstSyncCheck::needs_choice),
      field("remote_live_rows", &cloudsync::FirstSyncCheck::remote_live_rows));
};

template <>
struct Record<cloudsync::MergeResult> {
  static constexpr const char* name = "MergeResult";
  static constexpr auto fields = std::make_tuple(field("matched", &cloudsync::MergeResult::matched),
                                                 field("considered", &cloudsync::MergeResult::considered),
                                                 field("pulled", &cloudsync::MergeResult::pulled));
};

template <>
struct Record<cloudsync::RemoteRow> {
  static constexpr const char* name = "RemoteRow";
  static constexpr auto fields = std::make_tuple(
      field("table_name", &cloudsync::RemoteRow::table_name), field("uid", &cloudsync::RemoteRow::uid),
      field("updated_at", &cloudsync::RemoteRow::updated_at), field("synced_at", &cloudsync::RemoteRow::synced_at),
      field("deleted_at", &cloudsync::RemoteRow::deleted_at), field("data", &cloudsync::RemoteRow::data));
};

template <>
struct Record<cloudsync::PushRow> {
  static constexpr const char* name = "PushRow";
  static constexpr auto fields = std::make_tuple(
      field("user_id", &cloudsync::PushRow::user_id), field("table_name", &cloudsync::PushRow::table_name),
      field("uid", &cloudsync::PushRow::uid), field("updated_at", &cloudsync::PushRow::updated_at),
      field("deleted_at", &cloudsync::PushRow::deleted_at), field("data", &cloudsync::PushRow::data));
};

template <>
struct Record<cloudsync::DeviceInfo> {
  static constexpr const char* name = "DeviceInfo";
  static constexpr auto fields = std::make_tuple(
      field("device_id", &cloudsync::DeviceInfo::device_id), field("name", &cloudsync::DeviceInfo::name),
      field("platform", &cloudsync::DeviceInfo::platform), field("app_version", &cloudsync::DeviceInfo::app_version),
      field("last_seen", &cloudsync::DeviceInfo::last_seen),
      defaulted("is_this_device", &cloudsync::DeviceInfo::is_this_device));
};

}  // namespace cv::json
