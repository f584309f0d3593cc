#include "db/own_indexes.h"

#include <iostream>
#include <string>

namespace cv::db {

namespace {

struct OwnIndex {
  std::string_view name;
  std::string_view table;
  std::string_view columns;
  std::string_view where = {};  // a partial index's condition
};

constexpr OwnIndex kOwnIndexes[] = {
    // Keyed by card first: a search that joins cards by id (names, walks in
    // name order) tests the filters in the entry; one that lists cards reads
    // the whole index, still a fraction of the table.
    {kCardFiltersIndex, "cards", "oracle_id, game, colors, color_identity, cmc, power, toughness, loyalty, type_line"},
    {kPrintingsByCardIndex, "card_printings", "oracle_id, scryfall_id, name"},
    {kPrintingCardsIndex, "card_printings", "scryfall_id, oracle_id"},
    {kDefaultPrintingsIndex, "default_printing", "oracle_id, scryfall_id"},
    {kMatchStatsIndex, "matches",
     "deck_id, played_at, deck_name, deck_version_id, deck_version_name, opponent_archetype, result, remote, "
     "duration_minutes"},
    // SQLite uses a partial index only for a statement that tests the same
    // terms. The stock is left out: a checkout changes it on every line it
    // sells, and a listing that sells out is no longer active.
    {kStorefrontIndex, "marketplace_listings", "created_at DESC, id", "status = 'active'"},
};

std::string create_sql(const OwnIndex& index) {
  std::string sql = "CREATE INDEX " + std::string(index.name) + " ON " + std::string(index.table) + " (" +
                    std::string(index.columns) + ")";
  if (!index.where.empty()) sql += " WHERE " + std::string(index.where);
  return sql;
}

}  // namespace

bool is_own_index(std::string_view name) {
  for (const OwnIndex& index : kOwnIndexes)
    if (index.name == name) return true;
  return false;
}

std::vector<std::string_view> own_index_names() {
  std::vector<std::string_view> names;
  for (const OwnIndex& index : kOwnIndexes) names.push_back(index.name);
  return names;
}

bool has_index(Connection& conn, std::string_view name) {
  Statement st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1");
  st.bind(1, name);
  return st.step();
}

namespace {

void forget_card_statistics(Connection& conn) {
  Statement any = conn.prepare("SELECT 1 FROM sqlite_stat1 WHERE tbl = 'cards'");
  if (!any.step()) return;
  any.reset();
  // Statistics changed by hand are read again only on request.
  conn.exec("DELETE FROM sqlite_stat1 WHERE tbl = 'cards'; ANALYZE sqlite_schema;");
}

}  // namespace

void analyze_catalogue(Connection& conn) noexcept {
  try {
    conn.exec("ANALYZE card_printings; ANALYZE default_printing;");
    forget_card_statistics(conn);
  } catch (const SqliteError&) {
    // The planner keeps the statistics it had.
  }
}

void ensure_own_indexes(Connection& conn) {
  for (const OwnIndex& index : kOwnIndexes) {
    if (has_index(conn, index.name)) continue;
    conn.exec(create_sql(index));
  }
  if (conn.table_exists("sqlite_stat1")) forget_card_statistics(conn);
}

void build_missing_own_indexes(Connection& conn) noexcept {
  for (const OwnIndex& index : kOwnIndexes) {
    try {
      if (has_index(conn, index.name)) continue;
      // Each its own transaction: other connections' writes wait for one
      // index at a time, not for all of them.
      conn.exec(create_sql(index));
    } catch (const SqliteError& e) {
      // Readers do without it; the next open builds it again.
      std::cerr << "[db] could not build the index " << index.name << ": " << e.detail() << "\n";
    }
  }
}

}  // namespace cv::db
