#include "db/schema_check.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/migrations/schema_version.h"
#include "db/own_indexes.h"

namespace cv::db {

namespace {

// Each object by its kind and name, with what must match; tables first, so
// that a missing table is named rather than the first of its indexes.
struct ObjectKey {
  std::string kind, name;
  int rank() const { return kind == "table" ? 0 : 1; }
  bool operator<(const ObjectKey& o) const {
    if (rank() != o.rank()) return rank() < o.rank();
    return std::tie(kind, name) < std::tie(o.kind, o.name);
  }
};
using SchemaMap = std::map<ObjectKey, std::string>;

bool is_punctuation(char c) { return c == '(' || c == ')' || c == ',' || c == ';' || c == '='; }

// The text of a definition with its formatting gone: lower case outside
// quotes, no "IF NOT EXISTS", white space only where it separates words.
// Files of earlier editions were made by the same steps, but a definition
// written a little differently must not count as someone else's.
std::string normalized_sql(std::string_view sql) {
  std::string out;
  char quote = 0;
  bool space = false;
  for (char c : sql) {
    if (quote) {
      out.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty() && !is_punctuation(out.back()) && !is_punctuation(c)) out.push_back(' ');
    space = false;
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  for (size_t at; (at = out.find(" if not exists ")) != std::string::npos;) out.erase(at, 14);
  return out;
}

std::string text_or_null(const Statement& st, int col) {
  return st.is_null(col) ? "NULL" : normalized_sql(st.get_text(col));
}

// The rows of a query over one table, each as one line, sorted: the order of
// columns and keys does not matter, only what they are.
std::string sorted_rows(Connection& conn, const std::string& sql, const std::string& table) {
  Statement st = conn.prepare(sql);
  st.bind(1, table);
  std::vector<std::string> rows;
  while (st.step()) {
    std::string row;
    for (int c = 0; c < st.column_count(); ++c) row += text_or_null(st, c) + "|";
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

SchemaMap describe(Connection& conn) {
  SchemaMap out;
  std::vector<std::string> tables;
  Statement st = conn.prepare(
      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
  while (st.step()) {
    const std::string type = st.get_text(0), name = st.get_text(1), table = st.get_text(2);
    const std::string sql = st.is_null(3) ? std::string() : normalized_sql(st.get_text(3));
    if (type == "table") {
      tables.push_back(name);
      // The whole definition: a CHECK, a collation or a conflict clause of
      // someone else's shows in no list of columns. Every file this program
      // wrote went through the same steps, so upgraded ones match it too.
      out[{type, name}] = sql + "\n";
    } else if (type == "index") {
      // Indexes that constraints make have no text; they are described below.
      if (!sql.empty()) out[{type, name}] = table + ": " + sql;
    } else {
      out[{type, name}] = table + ": " + sql;
    }
  }
  for (const std::string& t : tables) {
    std::string& d = out[{"table", t}];
    d += sorted_rows(conn, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)", t);
    d += sorted_rows(conn,
                     "SELECT \"table\", \"from\", \"to\", on_update, on_delete, \"match\" FROM "
                     "pragma_foreign_key_list(?1)",
                     t);
    // Unique and primary-key constraints: their columns, not their names.
    d += sorted_rows(conn,
                     "SELECT il.\"unique\", il.origin, il.partial, (SELECT group_concat(ii.name, ',') FROM "
                     "pragma_index_info(il.name) ii) FROM pragma_index_list(?1) il WHERE il.origin <> 'c'",
                     t);
  }
  return out;
}

const SchemaMap& reference_schema() {
  static const SchemaMap reference = [] {
    Connection scratch(":memory:", kOpenFlags);
    run_migrations(scratch);
    ensure_own_indexes(scratch);
    return describe(scratch);
  }();
  return reference;
}

// "the trigger wipe_all", "a trigger wipe_all".
std::string named(std::string article, const ObjectKey& key) {
  if (article == "a" && key.kind.starts_with('i')) article = "an";
  return article + " " + key.kind + " " + key.name;
}

}  // namespace

std::optional<std::string> schema_difference(Connection& conn) {
  const SchemaMap& want = reference_schema();
  const SchemaMap got = describe(conn);
  const std::string format = "database format v" + std::to_string(kSchemaVersion);
  for (const auto& [key, value] : got) {
    auto it = want.find(key);
    if (it == want.end()) return "it holds " + named("a", key) + " that is not Corvalunde's";
    if (it->second != value) return named("its", key) + " is not the one of " + format;
  }
  for (const auto& [key, value] : want) {
    // Our own indexes come back when the file is next opened.
    if (key.kind == "index" && is_own_index(key.name)) continue;
    if (!got.count(key)) return "it lacks " + named("the", key) + " of " + format;
  }
  return std::nullopt;
}

std::optional<std::string> search_index_fault(Connection& conn, bool integrity_check) {
  register_sql_functions(conn);
  if (integrity_check) {
    try {
      conn.exec("INSERT INTO printing_name_fts (printing_name_fts) VALUES ('integrity-check')");
    } catch (const SqliteError& e) {
      return "its card search index is damaged (" + e.detail() + ")";
    }
  }
  const auto mismatched = conn.query_int(
      "SELECT (SELECT COUNT(*) FROM card_printings) <> (SELECT COUNT(*) FROM printing_name_fts) OR EXISTS (SELECT 1 "
      "FROM card_printings p LEFT JOIN printing_name_fts f ON f.rowid = p.rowid WHERE f.rowid IS NULL OR f.folded IS "
      "NOT fold(p.name))");
  if (mismatched.value_or(1) != 0) return "its card search index does not match its card catalogue";
  return std::nullopt;
}

}  // namespace cv::db
