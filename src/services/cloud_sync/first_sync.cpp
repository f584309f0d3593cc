// The first sync: whether both copies hold data, the four answers (keep this
// device, keep the cloud copy, keep both, merge), leaving the cloud, and the
// safety backups written before anything is destroyed.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/text/white_space.h"
#include "db/migrations/probes.h"
#include "services/cloud_sync/cloud_sync.h"
#include "services/cloud_sync/sync_sql.h"

namespace cv::cloudsync {

namespace fs = std::filesystem;

namespace {

// Prefix of every backup failure. "Nothing was changed" holds because each destructive step writes
// its backup before it touches anything.
constexpr std::string_view kBackupFailed = "could not write the safety backup, so nothing was changed: ";

// The total of a `Content-Range` value ("0-0/42" → 42); nullopt when it
// gives none ("*/*", a missing header, anything unreadable).
std::optional<uint64_t> content_range_total(std::string_view value) {
  // Any byte other than tab or printable ASCII refuses the whole value.
  for (char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = value.substr(slash + 1);
  // Text after a second slash is dropped, so "0-0/42/x" reads as 42.
  total = total.substr(0, total.find('/'));
  total = text::trim_white_space(total);
  // A leading plus is accepted ("+42" gives 42), but an empty total such as "0-0/" gives nullopt.
  if (!total.empty() && total.front() == '+') total.remove_prefix(1);
  if (total.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : total) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses a total that would pass UINT64_MAX before multiplying. For example, twenty nines
    // give nullopt instead of wrapping.
    if (n > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The row count of a count probe's reply. Without one the guard cannot tell
// an empty account from a full one; taking it for empty would let a sync
// double the user's data.
uint64_t count_from(const net::HttpResponse& response) {
  if (!response.success()) throw AppError::other("server rejected the first-sync check (" + status_text(response.status) + ")");
  // A missing header reads as "", which has no slash and so ends in the throw below.
  auto total = content_range_total(response.header("content-range").value_or(""));
  if (!total) throw AppError::other("the server did not say how many rows the account holds, so the first-sync check could not finish");
  return *total;
}

uint64_t count_local_rows(db::Connection& conn) {
  uint64_t n = 0;
  // Sums the live rows of all seven tables. A count that returns nothing adds 0.
  for (std::string_view t : kSyncedTables) n += static_cast<uint64_t>(conn.query_int("SELECT COUNT(*) FROM " + std::string(t)).value_or(0));
  // Tombstones count as local data, so a device that has only deleted rows still counts as holding
  // some.
  return n + static_cast<uint64_t>(conn.query_int("SELECT COUNT(*) FROM sync_tombstones").value_or(0));
}

void delete_cloud_rows(const Account& account, const Tuning& tuning) {
  // Removes every `sync_rows` row of the user, deleted ones included, in one request using the
  // transfer timeout.
  net::HttpRequest r = cloud_request(account, "DELETE", "sync_rows?user_id=eq." + url_encode(account.user_id));
  r.headers.emplace_back("Prefer", "return=minimal");
  net::HttpResponse response = send_request(r, tuning.transfer_timeout, "could not reach the server: ");
  if (!response.success())
    throw AppError::other("server refused to clear the cloud copy (" + status_text(response.status) + "): " +
                          body_excerpt(response.body, 200));
}

// The whole cloud copy, saved before a step that removes it. The fetch must
// succeed: a copy that could not be read could not be saved either.
void back_up_cloud_copy(db::Connection& conn, const Account& account, std::string_view label, const Tuning& tuning) {
  // Fetching from kNever reads every row. A failed fetch throws here, so the caller's delete never
  // runs.
  std::vector<RemoteRow> rows = fetch_remote_rows(account, kNever, tuning);
  // An empty cloud copy writes no backup, since there is nothing to lose.
  if (!rows.empty()) write_safety_backup(conn, label, cloud_copy_document(rows));
}

void forget_first_sync(db::Connection& conn) {
  // Clearing the bookkeeping and the resolved flag together returns both cursors to kNever, so the
  // next sync is a first sync again.
  db::Transaction t(conn, db::Transaction::Mode::Immediate);
  reset_sync_bookkeeping(conn);
  delete_sync_state_key(conn, "first_sync_resolved");
  t.commit();
}

// Writes all of `bytes` to `fd`, then flushes it to the disk.
bool write_all_and_sync(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Loops over partial writes until every byte is out.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; zero bytes or any other error fails the whole backup.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  // Data must reach the disk before the file gets its final name, or a crash could leave a named
  // but empty backup.
  return ::fsync(fd) == 0;
}

}  // namespace

void settle_first_sync(db::Connection& conn, const Account& account, const Tuning& tuning) {
  // Without a choice to make the device stays at its first sync until its
  // first upload begins (the push settles it then) or a pull brings rows: a
  // sync that moved nothing must not wave through a later one that meets
  // another copy.
  const FirstSyncCheck check = first_sync_check(conn, account, tuning);
  // Returns when there is nothing to choose; otherwise throws with both counts so the user picks a
  // copy first.
  if (!check.needs_choice) return;
  throw AppError::invalid_input("This device already holds " + std::to_string(check.local_rows) +
                                " item(s), and your account already holds " + std::to_string(check.remote_rows) +
                                " in the cloud. Syncing now would add one to the other rather than matching them up, "
                                "leaving two of everything. Choose which copy to keep first.");
}

FirstSyncCheck first_sync_check(db::Connection& conn, const Account& account, const Tuning& tuning) {
  FirstSyncCheck check;
  // The device is at its first sync only while both cursors still hold kNever.
  check.first_sync = get_sync_state(conn, "push_cursor", kNever) == kNever && get_sync_state(conn, "pull_cursor", kNever) == kNever;
  const bool resolved = get_sync_state(conn, "first_sync_resolved", "") == "1";
  // An earlier sync or a recorded choice returns at once with zero counts and no network request.
  if (!check.first_sync || resolved) return check;
  check.local_rows = count_local_rows(conn);

  // `limit=1` and a single column keep the reply small; only the exact total in Content-Range is
  // used.
  net::HttpRequest r = cloud_request(account, "GET", "sync_rows?user_id=eq." + url_encode(account.user_id) + "&select=uid&limit=1");
  r.headers.emplace_back("Prefer", "count=exact");
  net::HttpResponse response = send_request(r, tuning.probe_timeout, "could not reach the server: ");
  check.remote_rows = count_from(response);
  // A choice is needed only when both sides hold rows. For example, 0 local and 40 remote pulls
  // freely, and 12 local and 0 remote pushes freely.
  check.needs_choice = check.local_rows > 0 && check.remote_rows > 0;
  // What a restore would bring: deletions are rows the guard counts, but no items.
  if (check.remote_rows > 0) {
    // The same probe filtered to live rows, sent only when the first count is not zero.
    net::HttpRequest live = r;
    live.url += "&deleted_at=is.null";
    check.remote_live_rows = count_from(send_request(live, tuning.probe_timeout, "could not reach the server: "));
  }
  return check;
}

// The order matters: back up the cloud, clear it, then reset the local bookkeeping and push. A
// failed backup throws before any delete.
PushResult keep_this_device(db::Connection& conn, const Account& account, const Tuning& tuning) {
  back_up_cloud_copy(conn, account, "before-keeping-this-device", tuning);
  delete_cloud_rows(account, tuning);
  {
    // The reset returns the push cursor to its start, so the push that follows sends every local
    // row and tombstone.
    db::Transaction t(conn, db::Transaction::Mode::Immediate);
    reset_sync_bookkeeping(conn);
    mark_first_sync_resolved(conn);
    t.commit();
  }
  return push_changes(conn, account, tuning);
}

PullSummary keep_cloud_copy(db::Connection& conn, const Account& account, const Tuning& tuning) {
  // The cloud copy is in hand before anything local goes.
  std::vector<RemoteRow> rows = fetch_remote_rows(account, kNever, tuning);
  // The local backup is written only after the cloud rows are in hand, so a failed fetch leaves
  // both copies untouched.
  write_safety_backup(conn, "before-keeping-cloud-copy", local_copy_document(conn));

  PullSummary summary;
  summary.cursor = std::string(kNever);
  db::Transaction t(conn, db::Transaction::Mode::Immediate);
  // Rows that belong to a deck are cleared before the decks.
  for (std::string_view table : {"deck_cards", "deck_categories", "matches", "collection_items", "decks", "wishlist_items", "sealed_items"})
    conn.exec("DELETE FROM " + std::string(table));
  reset_sync_bookkeeping(conn);
  mark_first_sync_resolved(conn);
  // The deletes, the reset and the applied rows share one transaction, so a failure anywhere rolls
  // the local data back whole.
  apply_pulled_rows(conn, rows, kNever, summary);
  if (!rows.empty()) {
    // The new pull cursor is the greatest `synced_at` among the fetched rows. An empty cloud
    // leaves it at kNever.
    summary.cursor = greatest_synced_at(rows, rows.front().synced_at);
    put_sync_state(conn, "pull_cursor", summary.cursor);
  }
  t.commit();
  // The pull event is recorded after the commit.
  record_pull_event(conn, summary);
  return summary;
}

void erase_cloud_copy(db::Connection& conn, const Account& account, const Tuning& tuning) {
  // Local rows stay. Clearing the first-sync state afterwards lets the next sync, now facing an
  // empty cloud, push everything.
  back_up_cloud_copy(conn, account, "before-erasing-cloud", tuning);
  delete_cloud_rows(account, tuning);
  forget_first_sync(conn);
}

void delete_account(db::Connection& conn, const Account& account, const Tuning& tuning) {
  back_up_cloud_copy(conn, account, "before-deleting-account", tuning);
  // The account removal is a backend function. Local bookkeeping is forgotten only after it
  // succeeds.
  net::HttpRequest r = cloud_request(account, "POST", "rpc/delete_own_account");
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = "{}";
  net::HttpResponse response = send_request(r, tuning.transfer_timeout, "could not reach the server: ");
  // A 404 is read as the backend function being absent.
  if (response.status == 404)
    throw AppError::other(
        "This project has no delete_own_account function yet. See docs/ACCOUNTS.md for the SQL to run once in Supabase.");
  if (!response.success())
    throw AppError::other("the account could not be deleted (" + status_text(response.status) + "): " + body_excerpt(response.body, 200));
  forget_first_sync(conn);
}

// --- merge ------------------------------------------------------------------------------

namespace {

using KeySet = std::vector<std::string_view>;

// Candidate keys per table, tightest first. Decks fall back to matching without `created_at`.
// `matches` and unknown tables get none, so their rows are never adopted.
std::vector<KeySet> natural_keys(std::string_view table) {
  if (table == "collection_items") return {{"scryfall_id", "condition", "foil", "language"}};
  if (table == "decks") return {{"game", "format", "name", "created_at"}, {"game", "format", "name"}};
  if (table == "deck_cards") return {{"deck_uid", "scryfall_id", "category"}};
  if (table == "deck_categories") return {{"deck_uid", "name"}};
  if (table == "wishlist_items") return {{"scryfall_id", "foil"}};
  if (table == "sealed_items") return {{"game", "product_id"}};
  return {};
}

}  // namespace

MergeResult merge_first_sync(db::Connection& conn, const Account& account, const Tuning& tuning) {
  // The whole cloud copy, deletions included; deletions are skipped in the loop below.
  std::vector<RemoteRow> rows = fetch_remote_rows(account, kNever, tuning);
  MergeResult result;
  result.considered = rows.size();
  std::vector<const RemoteRow*> order;
  for (const auto& r : rows) order.push_back(&r);
  // Parents go before children. An adopted deck rewrites its local children's `deck_uid` to the
  // cloud uid, which lets those children then match cloud rows keyed by `deck_uid`.
  std::stable_partition(order.begin(), order.end(), [](const RemoteRow* r) { return !is_child_table(r->table_name); });

  // Local rows that took a cloud identity in this merge: each stands for
  // one cloud row only, though it is still unknown to `sync_applied`.
  std::set<std::pair<std::string, std::string>> adopted;

  // All adoptions and the resolved flag land in one transaction. The pull, which uses the network,
  // runs only after the commit.
  db::Transaction t(conn, db::Transaction::Mode::Immediate);
  // Read once and used for every row's stamp check.
  const std::string latest = latest_pulled_stamp(conn);
  for (const RemoteRow* r : order) {
    // Deletions and rows without an object payload have nothing to match against.
    if (r->deleted_at || !r->data || !r->data->is_object()) continue;
    // A row the pull refuses for its stamps adopts nothing: a local row under
    // its uid could never replace it in the cloud.
    if (stamp_refusal(conn, *r, latest)) continue;
    const std::vector<KeySet> keys = natural_keys(r->table_name);
    if (keys.empty()) continue;
    const std::string& table = r->table_name;
    {
      db::Statement here = conn.prepare("SELECT COUNT(*) FROM " + table + " WHERE uid = ?1");
      here.bind(1, r->uid).step();
      if (here.get_int(0) > 0) continue;  // the pull will meet it under its own uid
    }
    // A key column that this database lacks makes that key unusable, so the next key is tried.
    const std::vector<std::string> columns = db::table_columns(conn, table);
    for (const KeySet& key : keys) {
      std::string where;
      std::vector<const json::Value*> values;
      bool usable = true;
      for (std::string_view col : key) {
        auto member = r->data->find(std::string(col));
        // A key member that is missing or null in the cloud data also makes the key unusable.
        if (std::find(columns.begin(), columns.end(), col) == columns.end() || member == r->data->end() || member->is_null()) {
          usable = false;
          break;
        }
        where += std::string(col) + " IS ? AND ";
        values.push_back(&*member);
      }
      if (!usable) continue;
      // Candidates exclude rows already in `sync_applied`, since those already have a cloud
      // identity.
      db::Statement st = conn.prepare("SELECT uid FROM " + table + " WHERE " + where +
                                      "uid IS NOT NULL AND uid NOT IN (SELECT uid FROM sync_applied WHERE table_name = '" +
                                      table + "')");
      for (size_t i = 0; i < values.size(); ++i) bind_json(st, static_cast<int>(i + 1), *values[i]);
      std::vector<std::string> found;
      // Stops at two: one candidate is a unique match, and two mean the key is ambiguous.
      while (st.step() && found.size() < 2)
        if (st.column_type(0) == SQLITE_TEXT && !adopted.count({table, st.get_text(0)})) found.push_back(st.get_text(0));
      if (found.empty()) continue;
      if (found.size() == 1) {
        // The local row takes the cloud uid, so the pull then meets it as the same row and settles
        // it by `updated_at`.
        conn.prepare("UPDATE " + table + " SET uid = ?2 WHERE uid = ?1").bind(1, found[0]).bind(2, r->uid).run();
        if (table == "decks")
          for (std::string_view child : {"deck_cards", "deck_categories", "matches"})
            conn.prepare("UPDATE " + std::string(child) + " SET deck_uid = ?2 WHERE deck_uid = ?1").bind(1, found[0]).bind(2, r->uid).run();
        // The set holds the new uid, which is the local row's uid from now on, so no later cloud
        // row can adopt the same local row.
        adopted.insert({table, r->uid});
        ++result.matched;
      }
      break;  // adopted, or ambiguous: no looser key is tried
    }
  }
  mark_first_sync_resolved(conn);
  t.commit();
  // The pull brings in every cloud row that was not matched and settles the adopted ones.
  result.pulled = pull_changes(conn, account, tuning);
  return result;
}

// --- safety backups -------------------------------------------------------------------------

json::Value cloud_copy_document(const std::vector<RemoteRow>& rows) {
  json::Value list = json::Value::array();
  for (const RemoteRow& r : rows) {
    json::Value o = json::Value::object();
    // Absent data or `deleted_at` is written as JSON null. `synced_at` is not saved.
    o["data"] = r.data ? *r.data : json::Value();
    o["deleted_at"] = r.deleted_at ? json::Value(*r.deleted_at) : json::Value();
    o["table_name"] = r.table_name;
    o["uid"] = r.uid;
    o["updated_at"] = r.updated_at;
    list.push_back(std::move(o));
  }
  return json::Value{{"kind", "cloud"}, {"rows", std::move(list)}};
}

json::Value local_copy_document(db::Connection& conn) {
  json::Value tables = json::Value::object();
  for (std::string_view t : kSyncedTables) {
    // Columns are listed by name from the live schema, so the backup follows whatever columns this
    // database has.
    const std::vector<std::string> columns = db::table_columns(conn, t);
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + c;
    db::Statement st = conn.prepare("SELECT " + list + " FROM " + std::string(t));
    json::Value rows = json::Value::array();
    while (st.step()) rows.push_back(row_to_json_data(st, columns, {}));
    tables[std::string(t)] = std::move(rows);
  }
  json::Value tombstones = json::Value::array();
  db::Statement st = conn.prepare("SELECT table_name, uid, deleted_at FROM sync_tombstones");
  while (st.step())
    tombstones.push_back(json::Value{{"deleted_at", st.get_text(2)}, {"table_name", st.get_text(0)}, {"uid", st.get_text(1)}});
  return json::Value{{"kind", "local"}, {"tables", std::move(tables)}, {"tombstones", std::move(tombstones)}};
}

std::string write_safety_backup(db::Connection& conn, std::string_view label, const json::Value& document) {
  // An in-memory or temporary database has no file name, so there is nowhere beside it to write.
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  if (!file || !*file) throw AppError::other(std::string(kBackupFailed) + "the database has no file");
  const fs::path folder = fs::path(file).parent_path() / "safety-backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) throw AppError::other(std::string(kBackupFailed) + folder.string() + " cannot be made");
  // Restricts the folder to its owner. A failure here is ignored and does not stop the backup.
  fs::permissions(folder, fs::perms::owner_all, ec);

  // SQLite's UTC clock in a form such as YYYYMMDD-HHMMSS, so names sort by time.
  const std::string stamp = conn.query_text("SELECT strftime('%Y%m%d-%H%M%S','now')").value_or("");
  // Indented by two spaces. Invalid UTF-8 in the text is replaced instead of making the dump
  // throw.
  const std::string bytes = document.dump(2, ' ', false, json::Value::error_handler_t::replace);

  // The temporary file lives in the target folder, so the later hard link stays on the same file
  // system.
  std::string temp = (folder / ".backup-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // a new file, mode 0600
  if (fd < 0) throw AppError::other(std::string(kBackupFailed) + std::strerror(errno));
  const bool written = write_all_and_sync(fd, bytes);
  const int close_rc = ::close(fd);
  // A failed write, fsync or close removes the temporary file and throws.
  if (!written || close_rc != 0) {
    ::unlink(temp.c_str());
    throw AppError::other(std::string(kBackupFailed) + "the file could not be written");
  }
  // A hard link never replaces an existing file: a second backup in the
  // same second gets the next free name.
  for (int n = 1; n < 1000; ++n) {
    // Tries "{stamp}-{label}.json", then "-2", "-3", and so on up to "-999".
    const std::string name = stamp + "-" + std::string(label) + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const fs::path target = folder / name;
    // `link` fails with EEXIST when the name is taken, so an existing backup is never overwritten.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      // Syncing the folder makes the new name itself durable.
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
      return target.string();
    }
    // Any error other than a taken name stops the search.
    if (errno != EEXIST) break;
  }
  ::unlink(temp.c_str());
  // Reached after 999 taken names or a link error. The temporary file was removed first, so
  // nothing is left behind.
  throw AppError::other(std::string(kBackupFailed) + "no free file name in " + folder.string());
}

}  // namespace cv::cloudsync
