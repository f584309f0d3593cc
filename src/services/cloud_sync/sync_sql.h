#pragma once

// Pieces shared by the sync services' sources: the stamp normaliser in SQL,
// the local-change condition, and the requests to the backend.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "services/cloud_sync/cloud_sync.h"

namespace cv::cloudsync {

// Child rows whose deck has not arrived yet, kept (as a JSON array of
// RemoteRow) until it does.
inline constexpr std::string_view kPendingChildrenKey = "pending_children";

// Names `sync_state` the account that the bookkeeping under the plain keys
// belongs to.
inline constexpr std::string_view kAccountKey = "sync_account";

// Where one account's bookkeeping lies: under the plain keys and table names
// while it is the account the device syncs with, set aside under its user id
// while another one is.
struct Ledger {
  std::string key_suffix;      // "" or "@{user id}"
  std::string applied_prefix;  // "" or "{user id}/": the `table_name` of its `sync_applied` rows
  std::string key(std::string_view k) const { return std::string(k) + key_suffix; }
};
// The ledger of `user_id` as things stand (the plain one when it is the
// current account, or when no account is recorded yet).
Ledger ledger_of(db::Connection& conn, std::string_view user_id);

// The normalising expression of a column or parameter.
inline std::string norm(std::string_view x) {
  return "COALESCE(strftime('%Y-%m-%dT%H:%M:%fZ', " + std::string(x) + "), " + std::string(x) + ")";
}

// "FROM {t} WHERE …": the rows of `t` that are local changes after the
// cursor (?1 stamp, ?2 uid): stamped later, and not exactly a row a pull applied.
inline std::string changed_rows_from(std::string_view t, const Ledger& ledger = {}) {
  const std::string table(t);
  return "FROM " + table + " WHERE uid IS NOT NULL AND (" + norm("updated_at") + ", uid) > (" + norm("?1") +
         ", ?2) AND NOT EXISTS (SELECT 1 FROM sync_applied a WHERE a.table_name = '" + ledger.applied_prefix + table +
         "' AND a.uid = " + table + ".uid AND a.updated_at = " + norm(table + ".updated_at") + ")";
}

// "{base}/rest/v1/{path}" with the two identifying headers.
net::HttpRequest cloud_request(const Account& account, std::string method, std::string_view path);

// Sends one request with a client of its own: the response, or throws
// AppError Network when the client cannot be built, Other "{unreachable}{why}"
// when no reply came.
net::HttpResponse send_request(const net::HttpRequest& request, std::chrono::milliseconds timeout,
                               std::string_view unreachable);

// "404 Not Found".
std::string status_text(long status);
// The first `n` characters of a reply body (valid UTF-8 assumed lost: replaced).
std::string body_excerpt(std::string_view body, size_t n);
// Percent-encodes everything but unreserved characters.
std::string url_encode(std::string_view s);

// Reads a reply body as a JSON array of RemoteRow; Other "unexpected sync response: {}".
std::vector<RemoteRow> read_remote_rows(std::string_view body);

// --- what a pulled row may carry ---------------------------------------------------

// The latest stamp a pulled row may bear: a day ahead of this device's clock.
std::string latest_pulled_stamp(db::Connection& conn);
// Why a row's `updated_at` or `deleted_at` is refused (not a date, or later
// than `latest`), or nothing. Such a row must not touch local data: its
// stamp would beat every real edit.
std::optional<std::string> stamp_refusal(db::Connection& conn, const RemoteRow& row, std::string_view latest);

struct Column {
  std::string name;
  std::string type;  // as declared, upper-case
};
std::vector<Column> table_column_types(db::Connection& conn, std::string_view table);
// Why a pulled value may not go into the column, or nothing: its kind
// against the declared type, text length, games and quantities by the
// local commands' own rules.
std::optional<std::string> value_refusal(std::string_view table, const Column& column, const json::Value& v);

// Applies fetched rows (and the rows earlier pulls held back) inside the
// caller's transaction, parents first, counting into `summary`. A refused
// row whose `synced_at` is not after `seen_until` was counted by an earlier
// pull, and counts as unchanged.
void apply_pulled_rows(db::Connection& conn, const std::vector<RemoteRow>& fetched, std::string_view seen_until,
                       PullSummary& summary);
// The greatest of `start` and the rows' `synced_at`, compared as bytes.
std::string greatest_synced_at(const std::vector<RemoteRow>& rows, std::string start);
void record_pull_event(db::Connection& conn, const PullSummary& summary);

}  // namespace cv::cloudsync
