// Push and pull: local changes up to `sync_rows`, cloud changes down and
// applied by last writer wins.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

#include "base/text/utf8.h"
#include "db/migrations/probes.h"
#include "json/unique_reader.h"
#include "services/cloud_sync/cloud_sync.h"
#include "services/cloud_sync/sync_sql.h"

namespace cv::cloudsync {

// --- requests ---------------------------------------------------------------------

net::HttpRequest cloud_request(const Account& account, std::string method, std::string_view path) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = account.base_url + "/rest/v1/" + std::string(path);
  r.headers = {{"apikey", account.anon_key}, {"Authorization", "Bearer " + account.access_token}};
  return r;
}

net::HttpResponse send_request(const net::HttpRequest& request, std::chrono::milliseconds timeout,
                               std::string_view unreachable) {
  std::optional<net::HttpClient> client;
  try {
    net::HttpOptions options;
    options.total_timeout = timeout;
    client.emplace(std::move(options));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
  try {
    return client->send(request);
  } catch (const net::TransportError& e) {
    throw AppError::other(std::string(unreachable) + e.what());
  }
}

std::string status_text(long status) { return std::to_string(status) + " " + std::string(net::status_reason(status)); }

std::string body_excerpt(std::string_view body, size_t n) {
  const std::string valid = text::to_valid_utf8(body);
  return std::string(text::first_code_points(valid, n));
}

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<RemoteRow> read_remote_rows(std::string_view body) {
  try {
    return json::read_unique_list<RemoteRow>(body);
  } catch (const std::exception& e) {
    throw AppError::other(std::string("unexpected sync response: ") + e.what());
  }
}

// --- push -------------------------------------------------------------------------------

namespace {

std::string text_column(const db::Statement& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) throw AppError::database("a sync column is not text");
  return st.get_text(col);
}

int column_index(const std::vector<std::string>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// A batch may name a key only once (the backend's upsert refuses a second
// touch of one row): the newest entry of each key goes, a live row winning a
// tie with its own tombstone.
std::vector<PushRow> newest_per_key(std::vector<PushRow> rows) {
  std::map<std::pair<std::string, std::string>, size_t> best;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto [it, fresh] = best.try_emplace({rows[i].table_name, rows[i].uid}, i);
    if (fresh) continue;
    const PushRow& kept = rows[it->second];
    if (rows[i].updated_at > kept.updated_at || (rows[i].updated_at == kept.updated_at && !rows[i].deleted_at))
      it->second = i;
  }
  std::vector<PushRow> out;
  out.reserve(best.size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (best[{rows[i].table_name, rows[i].uid}] == i) out.push_back(std::move(rows[i]));
  return out;
}

// Rows of this device stamped more than a day ahead of its clock (an edit
// made while the clock ran fast) take the present time: the cloud refuses
// such stamps, and one refused row would hold back every push after it.
void restamp_rows_from_the_future(db::Connection& conn) {
  std::vector<std::pair<std::string, std::string_view>> stamped;  // (table, stamp column)
  for (std::string_view table : kSyncedTables) stamped.emplace_back(table, "updated_at");
  stamped.emplace_back("sync_tombstones", "deleted_at");
  const auto ahead = [](std::string_view column) { return " WHERE " + norm(column) + " > ?2"; };
  const std::string latest = latest_pulled_stamp(conn);
  // Looked for first: the writes would lock the database on every push.
  bool any = false;
  for (const auto& [table, column] : stamped) {
    db::Statement st = conn.prepare("SELECT 1 FROM " + table + ahead(column) + " LIMIT 1");
    st.bind(2, latest);
    if ((any = st.step())) break;
  }
  if (!any) return;
  db::Transaction t(conn, db::Transaction::Mode::Immediate);
  const std::string now = conn.query_text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')").value_or(latest);
  int moved = 0;
  for (const auto& [table, column] : stamped)
    moved += conn.prepare("UPDATE " + table + " SET " + std::string(column) + " = ?1" + ahead(column))
                 .bind(1, now)
                 .bind(2, latest)
                 .run();
  t.commit();
  std::cerr << "[sync] stamped " << moved << " row(s) dated more than a day ahead of this device's clock with the present time\n";
}

std::string push_summary(uint64_t rows, uint64_t tombstones) {
  if (tombstones == 0) return "sent " + std::to_string(rows) + " change(s)";
  if (rows == 0) return "sent " + std::to_string(tombstones) + " deletion(s)";
  return "sent " + std::to_string(rows) + " change(s) and " + std::to_string(tombstones) + " deletion(s)";
}

}  // namespace

std::vector<PushRow> collect_push_rows(db::Connection& conn, const std::string& user_id, std::string& cursor,
                                       std::string& cursor_uid, const Tuning& tuning) {
  std::vector<PushRow> rows;
  // One snapshot for everything the push sends: a row written between two
  // of these reads could otherwise fall behind the cursor unsent.
  db::Transaction snapshot(conn);
  std::tie(cursor, cursor_uid) = read_push_cursor(conn);
  for (std::string_view t : kSyncedTables) {
    db::Statement st =
        conn.prepare("SELECT *, " + norm("updated_at") + " AS __norm_updated " + changed_rows_from(t) + " ORDER BY __norm_updated, uid");
    std::vector<std::string> names;
    for (int i = 0; i < st.column_count(); ++i) names.push_back(st.column_name(i));
    const int uid_col = column_index(names, "uid");
    const int norm_col = column_index(names, "__norm_updated");
    if (uid_col < 0 || norm_col < 0)
      throw AppError::other(std::string(t) + " is missing sync columns; database migration incomplete");
    const std::vector<std::string> excluded = local_link_columns(t);
    st.bind(1, cursor).bind(2, cursor_uid);
    while (st.step()) {
      rows.push_back(PushRow{user_id, std::string(t), text_column(st, uid_col), text_column(st, norm_col), std::nullopt,
                             row_to_json_data(st, names, excluded)});
    }
    if (tuning.after_table_read) tuning.after_table_read(t);
  }
  db::Statement st = conn.prepare("SELECT table_name, uid, " + norm("deleted_at") +
                                  " AS norm_deleted FROM sync_tombstones WHERE (" + norm("deleted_at") + ", uid) > (" +
                                  norm("?1") + ", ?2) ORDER BY norm_deleted, uid");
  st.bind(1, cursor).bind(2, cursor_uid);
  while (st.step()) {
    std::string deleted = text_column(st, 2);
    rows.push_back(PushRow{user_id, text_column(st, 0), text_column(st, 1), deleted, deleted, std::nullopt});
  }
  snapshot.commit();
  return rows;
}

PushResult push_changes(db::Connection& conn, const Account& account, const Tuning& tuning) {
  restamp_rows_from_the_future(conn);
  std::string cursor, cursor_uid;
  std::vector<PushRow> rows = newest_per_key(collect_push_rows(conn, account.user_id, cursor, cursor_uid, tuning));
  PushResult result;
  result.cursor = cursor;
  if (rows.empty()) return result;
  // The first upload settles the first sync before anything goes up: a first
  // push cut short then resumes with the next one instead of meeting its own
  // rows in the cloud as another copy.
  if (at_unresolved_first_sync(conn)) mark_first_sync_resolved(conn);
  std::stable_sort(rows.begin(), rows.end(), [](const PushRow& a, const PushRow& b) {
    return a.updated_at != b.updated_at ? a.updated_at < b.updated_at : a.uid < b.uid;
  });
  for (const PushRow& r : rows) (r.deleted_at ? result.tombstones : result.rows)++;

  net::HttpRequest request = cloud_request(account, "POST", "sync_rows?on_conflict=user_id,table_name,uid");
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Prefer", "resolution=merge-duplicates,return=minimal");
  const size_t batch = std::max<size_t>(1, tuning.batch_size);
  for (size_t from = 0; from < rows.size(); from += batch) {
    std::vector<PushRow> part(rows.begin() + static_cast<std::ptrdiff_t>(from),
                              rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), from + batch)));
    request.body = json::to_json(part);
    net::HttpResponse response = send_request(request, tuning.transfer_timeout, "sync push failed to reach the server: ");
    if (!response.success())
      throw AppError::other("sync push rejected (" + status_text(response.status) + "): " + body_excerpt(response.body, 300));
    ++result.batches;
  }

  const PushRow& last = rows.back();
  {
    db::Transaction t(conn, db::Transaction::Mode::Immediate);
    put_sync_state(conn, "push_cursor", last.updated_at);
    put_sync_state(conn, "push_cursor_uid", last.uid);
    t.commit();
  }
  record_sync_event(conn, "last_push", push_summary(result.rows, result.tombstones));
  result.cursor = last.updated_at;
  return result;
}

// --- pull ---------------------------------------------------------------------------------

std::vector<RemoteRow> fetch_remote_rows(const Account& account, std::string_view after, const Tuning& tuning) {
  const size_t page = std::max<size_t>(1, tuning.page_size);
  const std::string base = "sync_rows?user_id=eq." + url_encode(account.user_id) +
                           "&order=synced_at.asc,uid.asc&limit=" + std::to_string(page);
  std::vector<RemoteRow> out;
  // Pages follow the key (synced_at, uid) of the last row seen, not an
  // offset: a row rewritten meanwhile moves to the end instead of shifting
  // an unseen one into the pages already read.
  std::string filter = "&synced_at=gt." + url_encode(after);
  for (size_t n = 0;; ++n) {
    net::HttpResponse response = send_request(cloud_request(account, "GET", base + filter), tuning.transfer_timeout,
                                              "sync pull could not reach the server: ");
    if (!response.success())
      throw AppError::other("sync pull rejected (" + status_text(response.status) + "): " + body_excerpt(response.body, 300));
    std::vector<RemoteRow> rows = read_remote_rows(response.body);
    const bool last_page = rows.size() < page;
    for (auto& r : rows) out.push_back(std::move(r));
    if (tuning.after_page) tuning.after_page(n);
    if (last_page) return out;
    const RemoteRow& tail = out.back();
    filter = "&or=" + url_encode("(synced_at.gt." + tail.synced_at + ",and(synced_at.eq." + tail.synced_at +
                                 ",uid.gt." + tail.uid + "))");
  }
}

namespace {

enum class Outcome { Inserted, Updated, Deleted, KeptLocal, Unchanged, Deferred, Skipped };

std::optional<int64_t> local_id_for_uid(db::Connection& conn, std::string_view table, std::string_view uid) {
  db::Statement st = conn.prepare("SELECT id FROM " + std::string(table) + " WHERE uid = ?1");
  st.bind(1, uid);
  if (!st.step()) return std::nullopt;
  return st.get_int(0);
}

bool deck_deleted_here(db::Connection& conn, std::string_view deck_uid) {
  db::Statement st = conn.prepare("SELECT 1 FROM sync_tombstones WHERE table_name = 'decks' AND uid = ?1");
  st.bind(1, deck_uid);
  return st.step();
}

bool foreign_key_failure(db::Connection& conn) {
  return sqlite3_extended_errcode(conn.handle()) == SQLITE_CONSTRAINT_FOREIGNKEY;
}

// What the apply step reads once per pull, and why it refused the last row.
struct ApplyContext {
  std::string latest_stamp;
  std::pair<std::string, std::string> push_cursor;
  std::map<std::string, std::vector<Column>> columns;
  std::string refusal;
};

Outcome refuse(ApplyContext& ctx, std::string why) {
  ctx.refusal = std::move(why);
  return Outcome::Skipped;
}

// Runs a write; a foreign-key failure (a card or deck not here yet) defers the
// row, and any other constraint skips it: one cloud row this database cannot
// hold must not fail every pull. SQLite undoes the one statement only.
Outcome run_or_defer(db::Connection& conn, db::Statement& st, Outcome done, ApplyContext& ctx) {
  try {
    st.run();
    return done;
  } catch (const db::SqliteError& e) {
    if (foreign_key_failure(conn)) return Outcome::Deferred;
    if ((e.code() & 0xff) != SQLITE_CONSTRAINT) throw;
    return refuse(ctx, e.detail());
  }
}

// Whether the local row holds an edit not yet pushed: the condition of the
// push itself.
bool is_local_change(db::Connection& conn, const std::string& table, int64_t id,
                     const std::pair<std::string, std::string>& cursor) {
  db::Statement st = conn.prepare("SELECT 1 " + changed_rows_from(table) + " AND id = ?3");
  st.bind(1, cursor.first).bind(2, cursor.second).bind(3, id);
  return st.step();
}

Outcome apply_remote_row(db::Connection& conn, const RemoteRow& row, ApplyContext& ctx, std::vector<std::string>& conflicts) {
  // Only the synced tables; names and columns are checked before they go into SQL.
  if (!is_synced_table(row.table_name)) return Outcome::Unchanged;
  const std::string& t = row.table_name;
  if (auto why = stamp_refusal(conn, row, ctx.latest_stamp)) return refuse(ctx, *why);
  const std::string incoming = normalize_timestamp(conn, row.updated_at);

  std::optional<int64_t> local_id;
  std::string local_stamp;
  {
    db::Statement st = conn.prepare("SELECT id, " + norm("COALESCE(updated_at,'')") + " FROM " + t + " WHERE uid = ?1");
    st.bind(1, row.uid);
    if (st.step()) {
      local_id = st.get_int(0);
      local_stamp = st.is_null(1) ? "" : st.get_text(1);
    }
  }

  if (row.deleted_at) {
    if (!local_id) return Outcome::Unchanged;
    if (local_stamp > normalize_timestamp(conn, *row.deleted_at)) return Outcome::KeptLocal;
    conn.prepare("DELETE FROM " + t + " WHERE id = ?1").bind(1, *local_id).run();
    return Outcome::Deleted;
  }
  if (!row.data || !row.data->is_object()) return Outcome::Unchanged;

  auto cached = ctx.columns.find(t);
  if (cached == ctx.columns.end()) cached = ctx.columns.emplace(t, table_column_types(conn, t)).first;
  const std::vector<Column>& columns = cached->second;

  const std::vector<std::string> local_links = local_link_columns(t);
  std::vector<std::pair<std::string, json::Value>> pairs;
  for (auto it = row.data->begin(); it != row.data->end(); ++it) {
    const std::string& name = it.key();
    if (name == "id" || name == "uid" || name == "updated_at") continue;
    // Links to local rows are this device's own; the deck's is set from `deck_uid` below.
    if (std::find(local_links.begin(), local_links.end(), name) != local_links.end()) continue;
    auto column = std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.name == name; });
    if (column == columns.end()) continue;
    if (auto why = value_refusal(t, *column, it.value())) return refuse(ctx, *why);
    pairs.emplace_back(name, it.value());
  }
  const bool has_quantity = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.name == "quantity"; });

  if (is_child_table(t)) {
    auto deck_uid = row.data->find("deck_uid");
    if (deck_uid != row.data->end() && deck_uid->is_string()) {
      auto deck = local_id_for_uid(conn, "decks", deck_uid->get_ref<const std::string&>());
      if (deck) {
        pairs.emplace_back("deck_id", *deck);
      } else if (t != "matches" || !deck_deleted_here(conn, deck_uid->get_ref<const std::string&>())) {
        return Outcome::Deferred;
      }
      // A match outlives its deck (its link is cleared here too).
    } else if (t != "matches") {
      return Outcome::Unchanged;  // a card or category belongs to a deck; without one it has no place
    }
  }

  if (local_id) {
    if (local_stamp == incoming) return Outcome::Unchanged;
    if (local_stamp > incoming) return Outcome::KeptLocal;
    std::string stamp = incoming;
    // A lower count replaces the local one only when this device has not
    // changed the row since it last synced it: then the lower count is an
    // edit made elsewhere. Changed on both sides, the larger count stays, so
    // that copies added on two devices at once are not lost.
    if (has_quantity && is_local_change(conn, t, *local_id, ctx.push_cursor)) {
      int64_t local_q = 0;
      {
        db::Statement q = conn.prepare("SELECT COALESCE(quantity,0) FROM " + t + " WHERE id = ?1");
        q.bind(1, *local_id);
        if (q.step()) local_q = q.get_int(0);
      }
      int64_t incoming_q = 0;
      for (const auto& [name, value] : pairs) {
        if (name != "quantity") continue;
        if (value.is_number_integer() && (!value.is_number_unsigned() || value.get<uint64_t>() <= INT64_MAX))
          incoming_q = value.get<int64_t>();
        break;
      }
      if (local_q > incoming_q) {
        for (auto& [name, value] : pairs)
          if (name == "quantity") value = local_q;
        conflicts.push_back(t + ": kept quantity " + std::to_string(local_q) + " over the incoming " + std::to_string(incoming_q));
        // The row now differs from the cloud's: stamped as a local edit, it
        // goes back up, so the devices agree on the kept count (with the
        // incoming stamp it would never leave this device).
        const std::string now = conn.query_text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')").value_or(incoming);
        if (now > stamp) stamp = now;
      }
    }
    std::string sets;
    for (const auto& p : pairs) sets += p.first + " = ?, ";
    db::Statement st = conn.prepare("UPDATE " + t + " SET " + sets + "updated_at = ? WHERE id = ?");
    int i = 1;
    for (const auto& p : pairs) bind_json(st, i++, p.second);
    st.bind(i, stamp);
    st.bind(i + 1, *local_id);
    return run_or_defer(conn, st, Outcome::Updated, ctx);
  }

  // This device deleted the row after that version was written: the
  // deletion stands (and goes up with the next push).
  {
    db::Statement st = conn.prepare("SELECT " + norm("deleted_at") + " FROM sync_tombstones WHERE table_name = ?1 AND uid = ?2");
    st.bind(1, t).bind(2, row.uid);
    if (st.step() && st.get_text(0) >= incoming) return Outcome::KeptLocal;
  }
  std::string names, marks;
  for (const auto& p : pairs) {
    names += p.first + ", ";
    marks += "?, ";
  }
  db::Statement st = conn.prepare("INSERT INTO " + t + " (" + names + "uid, updated_at) VALUES (" + marks + "?, ?)");
  int i = 1;
  for (const auto& p : pairs) bind_json(st, i++, p.second);
  st.bind(i, row.uid);
  st.bind(i + 1, incoming);
  return run_or_defer(conn, st, Outcome::Inserted, ctx);
}

void record_applied(db::Connection& conn, const RemoteRow& row) {
  if (row.deleted_at || !is_synced_table(row.table_name)) return;
  conn.prepare(
          "INSERT INTO sync_applied (table_name, uid, updated_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(table_name, uid) DO UPDATE SET updated_at = excluded.updated_at")
      .bind(1, row.table_name)
      .bind(2, row.uid)
      .bind(3, normalize_timestamp(conn, row.updated_at))
      .run();
}

void count(PullSummary& s, Outcome o) {
  switch (o) {
    case Outcome::Inserted: ++s.inserted; break;
    case Outcome::Updated: ++s.updated; break;
    case Outcome::Deleted: ++s.deleted; break;
    case Outcome::KeptLocal: ++s.kept_local; break;
    case Outcome::Unchanged: ++s.unchanged; break;
    case Outcome::Deferred: ++s.deferred; break;
    case Outcome::Skipped: ++s.skipped; break;
  }
}

std::vector<RemoteRow> read_pending(db::Connection& conn) {
  std::vector<RemoteRow> rows;
  json::Value v = json::Value::parse(get_sync_state(conn, kPendingChildrenKey, "[]"), nullptr, false);
  if (!v.is_discarded()) (void)json::read(v, rows);
  return rows;
}

std::string pull_summary_text(const PullSummary& s) {
  std::vector<std::string> parts;
  if (s.inserted) parts.push_back(std::to_string(s.inserted) + " new");
  if (s.updated) parts.push_back(std::to_string(s.updated) + " updated");
  if (s.deleted) parts.push_back(std::to_string(s.deleted) + " removed");
  if (parts.empty()) return "nothing new";
  std::string out = "received ";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace

void apply_pulled_rows(db::Connection& conn, const std::vector<RemoteRow>& fetched, std::string_view seen_until,
                       PullSummary& summary) {
  // Rows held back by earlier pulls go first, unless a newer copy came now.
  std::vector<RemoteRow> rows;
  for (RemoteRow& p : read_pending(conn)) {
    const bool superseded = std::any_of(fetched.begin(), fetched.end(), [&](const RemoteRow& f) {
      return f.table_name == p.table_name && f.uid == p.uid;
    });
    if (!superseded) rows.push_back(std::move(p));
  }
  rows.insert(rows.end(), fetched.begin(), fetched.end());
  std::stable_partition(rows.begin(), rows.end(), [](const RemoteRow& r) { return !is_child_table(r.table_name); });

  ApplyContext ctx{latest_pulled_stamp(conn), read_push_cursor(conn), {}, {}};
  // A refused row was not applied, so it is not recorded as applied. It
  // comes again with every pull whose overlap reaches back to it, and is
  // counted once, when first met.
  auto refused = [&](const RemoteRow& r) {
    if (r.synced_at <= seen_until) {
      ++summary.unchanged;
      return;
    }
    ++summary.skipped;
    std::cerr << "[sync] skipped the cloud row " << r.table_name << " " << r.uid << ": " << ctx.refusal << "\n";
  };
  std::vector<const RemoteRow*> retry;
  for (const RemoteRow& r : rows) {
    const Outcome o = apply_remote_row(conn, r, ctx, summary.quantity_conflicts);
    if (o == Outcome::Skipped) {
      refused(r);
      continue;
    }
    if (o == Outcome::Deferred)
      retry.push_back(&r);
    else
      count(summary, o);
    record_applied(conn, r);
  }
  std::vector<RemoteRow> still;
  for (const RemoteRow* r : retry) {
    const Outcome o = apply_remote_row(conn, *r, ctx, summary.quantity_conflicts);
    if (o == Outcome::Skipped) {
      refused(*r);
      continue;
    }
    count(summary, o);
    record_applied(conn, *r);
    if (o == Outcome::Deferred) still.push_back(*r);
  }
  // What still waits is kept until its deck (or card) arrives.
  if (still.empty())
    delete_sync_state_key(conn, kPendingChildrenKey);
  else
    put_sync_state(conn, kPendingChildrenKey, json::to_json(still));
}

std::string greatest_synced_at(const std::vector<RemoteRow>& rows, std::string start) {
  for (const RemoteRow& r : rows)
    if (start <= r.synced_at) start = r.synced_at;
  return start;
}

PullSummary pull_changes(db::Connection& conn, const Account& account, const Tuning& tuning) {
  const std::string cursor = get_sync_state(conn, "pull_cursor", kNever);
  std::string start;
  {
    char modifier[64];
    std::snprintf(modifier, sizeof modifier, "-%.3f seconds", static_cast<double>(tuning.overlap.count()) / 1000.0);
    db::Statement st = conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1, ?2)");
    st.bind(1, cursor).bind(2, std::string_view(modifier));
    if (!st.step() || st.is_null(0)) throw AppError::database("the pull cursor is not a time: " + cursor);
    start = st.get_text(0);
  }
  std::vector<RemoteRow> rows = fetch_remote_rows(account, start, tuning);

  PullSummary summary;
  summary.cursor = cursor;
  const bool waiting = get_sync_state(conn, kPendingChildrenKey, "").size() > 2;
  if (rows.empty() && !waiting) return summary;

  db::Transaction t(conn, db::Transaction::Mode::Immediate);
  const bool first_sync = at_unresolved_first_sync(conn);
  apply_pulled_rows(conn, rows, cursor, summary);
  // A pull that changed nothing here (deletions of rows this device never
  // had, rows still waiting for their deck) leaves the device at its first
  // sync, so that the guard still sees both copies when data arrives later.
  const bool changed = summary.inserted + summary.updated + summary.deleted > 0;
  if (!rows.empty() && (changed || !first_sync)) {
    summary.cursor = greatest_synced_at(rows, rows.front().synced_at);
    put_sync_state(conn, "pull_cursor", summary.cursor);
  }
  t.commit();
  record_sync_event(conn, "last_pull", pull_summary_text(summary));
  return summary;
}

void record_pull_event(db::Connection& conn, const PullSummary& summary) {
  record_sync_event(conn, "last_pull", pull_summary_text(summary));
}

}  // namespace cv::cloudsync
