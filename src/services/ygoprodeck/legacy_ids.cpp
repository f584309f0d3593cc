#include "services/ygoprodeck/legacy_ids.h"

namespace cv::ygoprodeck {

namespace {

// Every leftover passcode printing with the printing that replaces it. A
// passcode printing without siblings is a setless card's only printing and
// gets no replacement, so it stays.
constexpr const char* kBuildMap = R"sql(
CREATE TEMP TABLE IF NOT EXISTS ygo_repoint(old TEXT PRIMARY KEY, new TEXT);
DELETE FROM ygo_repoint;
INSERT INTO ygo_repoint (old, new)
SELECT p.scryfall_id,
       (SELECT q.scryfall_id
          FROM card_printings q LEFT JOIN prices pr ON pr.scryfall_id = q.scryfall_id
         WHERE q.oracle_id = p.oracle_id AND q.scryfall_id <> p.scryfall_id
         ORDER BY COALESCE(pr.usd, 1e9) ASC, q.scryfall_id ASC
         LIMIT 1)
  FROM card_printings p
 WHERE p.game = 'yugioh' AND p.oracle_id = 'yugioh:' || p.scryfall_id;
DELETE FROM ygo_repoint WHERE new IS NULL;
)sql";

constexpr const char* kFinish = R"sql(
DELETE FROM card_printings WHERE scryfall_id IN (SELECT old FROM temp.ygo_repoint);
DROP TABLE IF EXISTS temp.ygo_repoint;
DELETE FROM sets
 WHERE game = 'yugioh'
   AND code NOT IN (SELECT DISTINCT set_code FROM card_printings WHERE game = 'yugioh' AND set_code IS NOT NULL);
)sql";

struct Reference {
  std::string table;
  std::string column;
};

std::vector<Reference> printing_references(db::Connection& conn) {
  db::Statement tables = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  const std::vector<std::string> names = collect_table_names(tables);
  std::vector<Reference> out;
  for (const std::string& table : names) {
    // Names come from the schema, not from us: quoted, a table called
    // "trade list" or "order" is read like any other.
    db::Statement keys = conn.prepare("PRAGMA foreign_key_list(" + db::quote_identifier(table) + ")");
    for (std::string& column : collect_repoint_ids(keys)) out.push_back({table, std::move(column)});
  }
  return out;
}

}  // namespace

std::vector<std::string> collect_table_names(db::Statement& statement) {
  std::vector<std::string> out;
  while (statement.step()) {
    if (statement.column_type(0) == SQLITE_TEXT) out.push_back(statement.get_text(0));
  }
  return out;
}

std::vector<std::string> collect_repoint_ids(db::Statement& statement) {
  std::vector<std::string> out;
  while (statement.step()) {
    if (statement.column_type(2) != SQLITE_TEXT || statement.column_type(3) != SQLITE_TEXT) continue;
    if (statement.get_text_view(2) == "card_printings") out.push_back(statement.get_text(3));
  }
  return out;
}

void repoint_legacy_ygo_ids(db::Connection& conn) {
  conn.exec(kBuildMap);
  for (const Reference& ref : printing_references(conn)) {
    const std::string table = db::quote_identifier(ref.table);
    const std::string column = db::quote_identifier(ref.column);
    if (ref.table == "prices") {
      // A printing's current price is replaced by the import, not inherited.
      conn.exec("DELETE FROM " + table + " WHERE " + column + " IN (SELECT old FROM temp.ygo_repoint)");
    } else {
      // The map's columns are qualified and the row's column is named by its
      // table, so a referencing column called "old" or "new" still means
      // the row's own value.
      conn.exec("UPDATE " + table + " SET " + column + " = (SELECT m.new FROM temp.ygo_repoint AS m WHERE m.old = " +
                table + "." + column + ") WHERE " + column + " IN (SELECT m.old FROM temp.ygo_repoint AS m)");
    }
  }
  conn.exec(kFinish);
}

}  // namespace cv::ygoprodeck
