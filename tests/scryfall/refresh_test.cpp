// A sync into a filled catalogue (a refresh): whatever it leaves alone and
// whatever it writes, the catalogue must end as a new database's after a
// first import of the same file, stamps and the growing price history apart.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scryfall/import_support.h"
#include "services/sync/catalog_job.h"

namespace {

using namespace cv::test;
using cv::json::Value;

// Both real samples as one file of JSON lines, each object once (they
// share some: one printing twice, changed once, would change back and forth
// on every sync).
std::string sample_lines() {
  std::string out;
  std::set<std::string> ids;
  for (const char* name : {"scryfall/default_cards_sample.json", "scryfall/cards_all_layouts.json"})
    for (const Value& card : Value::parse(slurp(shared_data(name))))
      if (ids.insert(card.value("id", std::string())).second) out += card.dump() + "\n";
  return out;
}

// The same file with every fifth object changed in one way or another, one
// object dropped in, and its objects in the same order otherwise.
std::string changed_lines(const std::string& lines) {
  std::string out;
  std::istringstream in(lines);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    Value card = Value::parse(line);
    if (i == 3) {
      Value added = card;
      added["id"] = "0a0a0a0a-0000-4000-8000-000000000001";
      added["released_at"] = "2031-02-02";
      out += added.dump() + "\n";
    }
    if (i % 5 == 0) {
      switch (i / 5 % 7) {
        case 0: card["oracle_text"] = card.value("oracle_text", std::string()) + " (Errata.)"; break;
        case 1: card["name"] = card.value("name", std::string()) + " Redux"; break;
        case 2: card["prices"] = Value{{"usd", "123.45"}, {"eur", nullptr}, {"tix", "0.02"}}; break;
        case 3: card["legalities"]["commander"] = card["legalities"].value("commander", "") == "legal" ? "banned" : "legal"; break;
        case 4:
          // A set no printing names any more would stay, as every sync only
          // adds and updates sets: the set keeps its code.
          card["set_name"] = "Changed Set";
          card["rarity"] = card.value("rarity", "") == "rare" ? "mythic" : "rare";
          card["released_at"] = "2030-06-01";
          break;
        case 5: card["cmc"] = card.value("cmc", 0.0) + 1; break;
        case 6:
          // A card of several faces keeps its faces' rules text beside its own.
          if (card.contains("card_faces") && card["card_faces"].size() > 1)
            card["card_faces"][1]["oracle_text"] = "Changed face text.";
          else
            card["prices"] = Value::object();
          break;
      }
    }
    out += card.dump() + "\n";
  }
  return out;
}

// Rows written per table, through the update hook.
struct Writes {
  std::map<std::string, int> rows;
  void attach(cv::db::Connection& conn) {
    sqlite3_update_hook(
        conn.handle(),
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
          std::string name = table;
          // The name index's own tables count as the index.
          if (name.rfind("printing_name_fts", 0) == 0) name = "printing_name_fts";
          ++static_cast<Writes*>(self)->rows[name];
        },
        this);
  }
};

// As the sync job does it: the import in small transactions, then the
// price estimates.
cv::sync::CatalogSyncResult sync_body(SyncHarness& h, const std::string& body, Writes* writes = nullptr) {
  const auto file = h.data_dir() / "bulk.jsonl";
  spit(file, body);
  cv::db::Connection conn = cv::db::open_connection(h.state().database_path());
  if (writes) writes->attach(conn);
  auto counts = cv::scryfall::import_bulk_file(conn, file, cv::sync::ProgressReporter(h.ctx().events),
                                               {50, std::chrono::milliseconds(0)});
  cv::sync::refresh_price_estimates(conn);
  return counts;
}

// The catalogue, stamps left out; of the price history, the last sync's points.
std::string dump(SyncHarness& h) {
  const char* queries[] = {
      "SELECT oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, legalities, "
      "layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM cards ORDER BY oracle_id",
      "SELECT scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, image_small, "
      "image_normal, image_art_crop, released_at, finishes, promo, game FROM card_printings ORDER BY scryfall_id",
      "SELECT code, name, set_type, released_at, card_count, icon_svg_uri, game FROM sets ORDER BY code",
      "SELECT scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix FROM prices ORDER BY scryfall_id",
      "SELECT scryfall_id, usd, usd_foil, eur, tix, source FROM price_history "
      "WHERE captured_at = (SELECT MAX(captured_at) FROM price_history) ORDER BY scryfall_id, id",
      "SELECT oracle_id, scryfall_id FROM default_printing ORDER BY oracle_id",
      "SELECT oracle_id, usd, usd_foil, eur FROM oracle_price_fallback ORDER BY oracle_id",
      "SELECT p.scryfall_id, f.folded FROM printing_name_fts f JOIN card_printings p ON p.rowid = f.rowid "
      "ORDER BY p.scryfall_id"};
  std::string out;
  auto conn = h.state().db.lock();
  for (const char* q : queries) {
    for (const auto& r : rows(*conn, q)) {
      for (const auto& v : r) out += v + "\x1f";
      out += "\n";
    }
    out += "----\n";
  }
  return out;
}

TEST(ScryfallRefresh, EachSyncEndsAsAFirstImportOfItsFile) {
  const std::string original = sample_lines();
  const std::string changed = changed_lines(original);
  ASSERT_NE(original, changed);
  const struct {
    const char* what;
    const std::string& body;
    bool same_as_before;
  } steps[] = {{"first import", original, false},
               {"the same file again", original, true},
               {"a changed file", changed, false},
               {"the changed file again", changed, true}};
  SyncHarness h;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const int64_t history_before = h.count("SELECT COUNT(*) FROM price_history");
    Writes writes;
    const auto counts = sync_body(h, step.body, &writes);
    SyncHarness fresh;
    sync_body(fresh, step.body);
    EXPECT_EQ(dump(h), dump(fresh));

    // Every row the file names carries this sync's stamp, and the history
    // grew by one point per priced printing.
    const std::string stamp = *h.text("SELECT MAX(updated_at) FROM card_printings");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards WHERE updated_at IS NOT '" + stamp + "'"), 0);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE updated_at IS NOT '" + stamp + "'"), 0);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM prices WHERE captured_at IS NOT '" + stamp + "'"), 0);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history") - history_before, counts.prices_recorded);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history WHERE captured_at = '" + stamp + "'"),
              counts.prices_recorded);

    // A file the catalogue already holds changes no default printing, no
    // price estimate and no name in the name index.
    if (step.same_as_before) {
      EXPECT_EQ(writes.rows["default_printing"], 0);
      EXPECT_EQ(writes.rows["oracle_price_fallback"], 0);
      EXPECT_EQ(writes.rows["printing_name_fts"], 0);
    }
  }
}

// A printing that a file gives twice in one transaction, the second time
// changed, ends with its last values even where its first are those stored:
// the comparison may meet either of its rows.
TEST(ScryfallRefresh, APrintingGivenTwiceInOneTransactionEndsWithItsLastValues) {
  const std::string original = sample_lines();
  const std::string first_line = original.substr(0, original.find('\n'));
  Value changed = Value::parse(first_line);
  changed["name"] = changed["name"].get<std::string>() + " Redux";
  changed["rarity"] = "special";
  changed["prices"] = Value{{"usd", "9.99"}};
  const std::string twice = first_line + "\n" + changed.dump() + original.substr(first_line.size());
  SyncHarness h, fresh;
  sync_body(h, original);
  sync_body(h, twice);
  sync_body(fresh, twice);
  EXPECT_EQ(dump(h), dump(fresh));
  EXPECT_EQ(*h.text("SELECT rarity FROM card_printings WHERE scryfall_id = '" + changed["id"].get<std::string>() + "'"),
            "special");
}

// A card's printings in three transactions, the middle one with other card
// values: the card ends with the last printing's, as in a first import.
TEST(ScryfallRefresh, ACardEndsWithItsLastPrintingsValuesAcrossTransactions) {
  std::istringstream in(sample_lines());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 130u);
  Value card = Value::parse(lines[0]);
  const auto printing = [&](const char* id, const char* text) {
    Value p = card;
    p["id"] = id;
    if (text) p["oracle_text"] = text;
    return p.dump();
  };
  lines.insert(lines.begin() + 60, printing("0a0a0a0a-0000-4000-8000-000000000060", "Other rules text."));
  lines.insert(lines.begin() + 120, printing("0a0a0a0a-0000-4000-8000-000000000120", nullptr));
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  SyncHarness h, fresh;
  for (int i = 0; i < 2; ++i) sync_body(h, file);
  sync_body(fresh, file);
  EXPECT_EQ(dump(h), dump(fresh));
  EXPECT_EQ(h.text("SELECT oracle_text FROM cards WHERE oracle_id = '" + card["oracle_id"].get<std::string>() + "'"),
            card.contains("oracle_text") ? std::optional<std::string>(card["oracle_text"].get<std::string>())
                                         : std::nullopt);
}

// A Magic sync keeps the `attributes` of a card that another game holds
// under the same id, and leaves it alone when nothing else of it changed.
TEST(ScryfallRefresh, ACardOfAnotherGameKeepsItsAttributes) {
  const std::string original = sample_lines();
  SyncHarness h;
  sync_body(h, original);
  const std::string id = *h.text("SELECT oracle_id FROM cards WHERE attributes IS NOT NULL LIMIT 1");
  h.state().db.lock()->exec("UPDATE cards SET game = 'lorcana', attributes = '{\"ink\":1}' WHERE oracle_id = '" + id + "'");
  for (int i = 0; i < 2; ++i) {
    sync_body(h, original);
    EXPECT_EQ(*h.text("SELECT game || attributes FROM cards WHERE oracle_id = '" + id + "'"), "lorcana{\"ink\":1}");
  }
}

}  // namespace
