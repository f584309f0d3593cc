/*
 * Checks how a set's card documents become catalogue rows. First the type line, rules text, market
 * price and legalities helpers are tested one by one. Then import_pokemon_set writes cards,
 * printings, prices, price history and sets through one connection. Each import test builds its
 * input with set_document, which hangs the set stub under every card, and reads the result back
 * with rows, where NULL shows as ∅ and numbers carry r: or i: prefixes. The later tests check two
 * things: each set's import leaves the default printings a full rebuild would give, and a second
 * sync of a changed set ends identical to a fresh one.
 */
#include <gtest/gtest.h>

#include "db/migrations/runner.h"
#include "pokemon/pokemon_support.h"
#include "services/pokemon/pokemon_cards.h"

namespace {

using namespace cv::test;
using cv::json::Value;
using Row = std::vector<std::string>;
namespace pokemon = cv::pokemon;

// A set document as the import builds it: the stub under `set` of every card object.
Value set_document(Value cards, const Value& stub) {
  // Entries that are not objects are left as they are, so malformed cards still reach the import.
  for (auto& c : cards)
    if (c.is_object()) c["set"] = stub;
  return Value{{"data", std::move(cards)}};
}

Value edge_cards() { return Value::parse(slurp(pokemon_fixture("edge_cards.json"))); }

TEST(pokemon_cards, TypeLinesAndRulesText) {
  struct Case {
    const char* card;
    const char* type_line;
    std::optional<std::string> rules;
  };
  // The type line is the supertype, then " — " and the subtypes joined by commas when there are
  // any. Rules text joins ability lines, attack lines and string rules with newlines, dropping
  // empty damage and text parts. It is absent when there is no list of abilities, attacks or
  // rules. An ability without a type is labelled Ability, and the non-string rule 2 is skipped.
  const Case cases[] = {
      {R"({"supertype":"Beast","subtypes":["Phase 2","Wild"]})", "Beast — Phase 2, Wild", std::nullopt},
      {R"({"supertype":"Beast"})", "Beast", std::nullopt},
      {R"({"subtypes":["Basic"]})", " — Basic", std::nullopt},
      {R"({"attacks":[{"name":"Pounce","damage":"20"}]})", "", "Pounce (20)"},
      {R"({"attacks":[{"name":"Pounce","damage":"20","text":"Flip a coin."}]})", "", "Pounce (20): Flip a coin."},
      {R"({"attacks":[{"name":"Pounce","damage":"","text":""}]})", "", "Pounce"},
      {R"({"abilities":[{"name":"Lurk","text":"Hides."}]})", "", "Ability: Lurk — Hides."},
      {R"({"abilities":[{"type":"Poké-Body","name":"Lurk"}],"attacks":[{"name":"Bite"}],"rules":["One.",2,"Two."]})",
       "", "Poké-Body: Lurk — \nBite\nOne.\nTwo."},
      {R"({"abilities":{"name":"not a list"},"rules":"not a list"})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    const Value card = Value::parse(c.card);
    EXPECT_EQ(pokemon::pokemon_type_line(card), c.type_line);
    EXPECT_EQ(pokemon::pokemon_rules_text(card), c.rules);
  }
}

TEST(pokemon_cards, MarketPriceAndLegalities) {
  struct Case {
    const char* prices;
    std::optional<double> market;
  };
  // Only a numeric market value counts. A null, a missing market key, or a string such as "9" or
  // "1.25" is passed over. The 4 under zzz is not taken, and prices that are not an object give no
  // price.
  const Case cases[] = {
      {R"({"reverseHolofoil":{"market":1.5}})", 1.5},
      {R"({"normal":{"market":null},"holofoil":{"market":3}})", 3.0},
      {R"({"1stEditionHolofoil":{"market":7},"normal":{"low":1,"mid":2}})", 7.0},
      {R"({"zzz":{"market":4},"unlimitedHolofoil":{"market":2},"normal":{"market":"9"}})", 2.0},
      {R"({"normal":{"market":"1.25"}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prices);
    Value card{{"tcgplayer", {{"prices", Value::parse(c.prices)}}}};
    EXPECT_EQ(pokemon::pokemon_market_price(card), c.market);
  }
  EXPECT_EQ(pokemon::pokemon_market_price(Value::object()), std::nullopt);

  // Legality values are lowercased, accented letters included, a non-string value becomes an empty
  // string, and the keys come out sorted; a list instead of an object gives no result.
  EXPECT_EQ(pokemon::pokemon_legalities(Value::parse(R"({"legalities":{"unlimited":"Legal","standard":"ÉTÉ","b":1}})")),
            R"({"b":"","standard":"été","unlimited":"legal"})");
  EXPECT_EQ(pokemon::pokemon_legalities(Value::parse(R"({"legalities":["Legal"]})")), std::nullopt);
}

TEST(pokemon_cards, ASetDocumentBecomesRows) {
  SyncHarness h;
  auto conn = cv::db::open_connection(h.state().database_path());
  cv::sync::CatalogSyncResult counts;
  const Value stub = Value::parse(R"({"id":"edge","name":"Edge Cases","releaseDate":"2001/02/03"})");
  // Every counter, sets_upserted included, rises once per card, although only one row is written
  // to sets.
  EXPECT_EQ(pokemon::import_pokemon_set(conn, set_document(edge_cards(), stub), counts), 6u);
  EXPECT_EQ(cv::json::to_json(counts),
            R"({"cards_upserted":3,"printings_upserted":3,"sets_upserted":3,"prices_recorded":3})");

  // Colours and colour identity both take the card's types. A non-string subtype is left out of
  // the type line. A subtypes value that is not a list gives a bare type line but is stored as it
  // is in attributes. A card without a name gets an empty one, and an attack without a name still
  // yields its " (10)" line.
  EXPECT_EQ(rows(conn, "SELECT oracle_id, name, type_line, oracle_text, colors, color_identity, legalities, attributes "
                       "FROM cards ORDER BY oracle_id"),
            (std::vector<Row>{
                {"pokemon:edge-1", "Pouncer", "Beast — Phase 2, Wild",
                 "Ability: Lurk — Hides.\nPoké-Power: Quiet — \nPounce (20)\nPounce (20): Flip a coin.\nPounce\n (10)\n"
                 "Rule one.\nRule two.",
                 R"(["Fire","Water"])", R"(["Fire","Water"])", R"({"expanded":"","standard":"banned","unlimited":"legal"})",
                 R"({"attacks":[{"damage":"20","name":"Pounce"},{"damage":"20","name":"Pounce","text":"Flip a coin."},)"
                 R"({"damage":"","name":"Pounce"},{"damage":"10"}],"evolves_from":null,"hp":"90","pokedex":null,)"
                 R"("regulation_mark":null,"retreat_cost":null,"subtypes":["Phase 2","Wild",7],"supertype":"Beast",)"
                 R"("types":["Fire","Water"],"weaknesses":null})"},
                {"pokemon:edge-2", "Plain Beast", "Beast", "∅", "[]", "[]", "∅",
                 R"({"attacks":null,"evolves_from":null,"hp":null,"pokedex":null,"regulation_mark":null,)"
                 R"("retreat_cost":null,"subtypes":"Phase 2","supertype":"Beast","types":[],"weaknesses":null})"},
                {"pokemon:edge-3", "", "Trainer", "∅", "[]", "[]", "∅",
                 R"({"attacks":null,"evolves_from":null,"hp":null,"pokedex":null,"regulation_mark":null,)"
                 R"("retreat_cost":null,"subtypes":[],"supertype":"Trainer","types":[],"weaknesses":null})"}}));

  // The stub, not the file's own `set`, names the set; a missing `large`
  // falls back to `small`, a present but null one does not.
  EXPECT_EQ(rows(conn, "SELECT scryfall_id, set_code, set_name, collector_number, rarity, image_small, image_normal, "
                       "released_at FROM card_printings ORDER BY scryfall_id"),
            (std::vector<Row>{
                {"edge-1", "edge", "Edge Cases", "1", "épique rare", "https://img.example/edge-1.png",
                 "https://img.example/edge-1.png", "2001/02/03"},
                {"edge-2", "edge", "Edge Cases", "∅", "∅", "https://img.example/edge-2.png", "∅", "2001/02/03"},
                {"edge-3", "edge", "Edge Cases", "∅", "∅", "∅", "https://img.example/edge-3-large.png", "2001/02/03"}}));
  // Each card's market price fills usd, usd_foil stays NULL, and every card adds one history row
  // tagged with the source pokemontcg.
  EXPECT_EQ(rows(conn, "SELECT scryfall_id, usd, usd_foil FROM prices ORDER BY scryfall_id"),
            (std::vector<Row>{{"edge-1", "r:1.5", "∅"}, {"edge-2", "r:2", "∅"}, {"edge-3", "r:3.25", "∅"}}));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history WHERE source = 'pokemontcg'"), 3);
  EXPECT_EQ(rows(conn, "SELECT code, name, released_at, game FROM sets"),
            (std::vector<Row>{{"edge", "Edge Cases", "2001/02/03", "pokemon"}}));
}

TEST(pokemon_cards, AStubWithoutANameWritesNoSetAndEmptyDocumentsWriteNothing) {
  SyncHarness h;
  auto conn = cv::db::open_connection(h.state().database_path());
  cv::sync::CatalogSyncResult counts;
  // With a null name no set row is written, yet every printing still takes the stub's id as its
  // set code, with NULL name and date.
  const Value stub = Value::parse(R"({"id":"edge","name":null,"releaseDate":null})");
  EXPECT_EQ(pokemon::import_pokemon_set(conn, set_document(edge_cards(), stub), counts), 6u);
  EXPECT_EQ(counts.sets_upserted, 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sets"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE set_code = 'edge' AND set_name IS NULL "
                    "AND released_at IS NULL"),
            3);

  // A document without data, with an empty list, or with an object in place of the list imports
  // nothing and leaves the counters at zero.
  for (const char* document : {R"({})", R"({"data":[]})", R"({"data":{"id":"x"}})"}) {
    cv::sync::CatalogSyncResult none;
    EXPECT_EQ(pokemon::import_pokemon_set(conn, Value::parse(document), none), 0u) << document;
    EXPECT_EQ(none.cards_upserted, 0);
  }
}

}  // namespace

namespace {

// Each set's transaction leaves every card with the default printing the
// whole rebuild would give it: a sync stopped after any set is searchable.
TEST(pokemon_cards, EachSetLeavesTheDefaultPrintingsARebuildGives) {
  SyncHarness h;
  auto conn = cv::db::open_connection(h.state().database_path());
  const char* defaults = "SELECT oracle_id, scryfall_id FROM default_printing ORDER BY oracle_id";
  // Runs the full rebuild inside a transaction that is undone at the end of the lambda, so the
  // comparison reads the rebuild's answer without changing what the imports wrote.
  const auto rebuilt = [&] {
    const cv::db::Transaction undone(conn);  // rolled back at the end
    cv::sync::rebuild_default_printing(conn);
    return rows(conn, defaults);
  };
  cv::sync::CatalogSyncResult counts;
  const Value stub = Value::parse(R"({"id":"edge","name":"Edge Cases","releaseDate":"2001/02/03"})");
  pokemon::import_pokemon_set(conn, set_document(edge_cards(), stub), counts);
  EXPECT_EQ(rows(conn, defaults).size(), 3u);

  // Again with a card added, one left out and a new date for the set.
  Value cards = edge_cards();
  // Changing the first card's id adds edge-9 while edge-1 stays from the earlier import, so four
  // cards now need a default printing.
  cards[0]["id"] = "edge-9";
  const Value later = Value::parse(R"({"id":"edge","name":"Edge Cases","releaseDate":"2001/03/04"})");
  pokemon::import_pokemon_set(conn, set_document(cards, later), counts);
  const auto written = rows(conn, defaults);
  EXPECT_EQ(written.size(), 4u);
  EXPECT_EQ(written, rebuilt());
}

}  // namespace

namespace {

// A set synced again with one value changed ends as the changed set synced
// into a new catalogue, every card and printing with the new sync's stamp;
// so does an unchanged set, whose rows are only stamped.
TEST(pokemon_cards, ASetSyncedAgainWritesAnyOneChangeAndStampsEveryRow) {
  // Each JSON pointer names one field of the edge cards; the empty pointer marks the unchanged
  // case and is skipped when the copy is edited.
  const std::pair<const char*, Value> changes[] = {
      {"", Value()},  // nothing
      {"/0/name", "Pounced"},
      {"/1/subtypes", Value::array({"Stage 1"})},  // type line
      {"/1/rules", Value::array({"A rule."})},     // rules text
      {"/2/types", Value::array({"Fire"})},        // colours
      {"/1/legalities", Value{{"unlimited", "Banned"}}},
      {"/0/hp", "100"},  // attributes alone
      {"/1/number", "7a"},
      {"/2/rarity", "Rare"},
      {"/1/images/small", "https://img.example/other.png"},
      {"/2/images/large", "https://img.example/other-large.png"},
  };
  const Value stub = Value::parse(R"({"id":"edge","name":"Edge Cases","releaseDate":"2001/02/03"})");
  const Value restub = Value::parse(R"({"id":"edge","name":"Edge Again","releaseDate":"2001/03/04"})");
  const auto stamps = [](cv::db::Connection& conn) {
    return rows(conn, "SELECT updated_at FROM cards UNION SELECT updated_at FROM card_printings");
  };
  // Each case starts from copies of one new database.
  TempDir dir;
  // Migrations run once into this file, and each case overwrites its working copies from it.
  const auto empty = dir.path() / "empty.db";
  {
    auto conn = cv::db::open_connection(empty);
    cv::db::run_migrations(conn);
  }
  const auto copy = [&](const char* name) {
    std::filesystem::copy_file(empty, dir.path() / name, std::filesystem::copy_options::overwrite_existing);
    return cv::db::open_connection(dir.path() / name);
  };
  for (const auto& [stub_after, label] :
       {std::pair{&stub, "same set"}, std::pair{&restub, "set renamed and re-dated"}}) {
    for (const auto& [where, value] : changes) {
      SCOPED_TRACE(std::string(label) + ", changed: " + (*where ? where : "nothing"));
      Value changed = edge_cards();
      if (*where) changed[Value::json_pointer(where)] = value;
      cv::sync::CatalogSyncResult counts;

      // Synced twice, as below: a price-history point each time.
      auto fresh_conn = copy("fresh.db");
      // The fresh database is synced twice so that its price history gains as many points as the
      // other database, which is synced once with the original cards and once with the changed
      // ones.
      for (int i = 0; i < 2; ++i) pokemon::import_pokemon_set(fresh_conn, set_document(changed, *stub_after), counts);

      auto conn = copy("again.db");
      pokemon::import_pokemon_set(conn, set_document(edge_cards(), stub), counts);
      const auto before = stamps(conn);
      pokemon::import_pokemon_set(conn, set_document(changed, *stub_after), counts);
      EXPECT_EQ(catalogue_dump(conn), catalogue_dump(fresh_conn));
      const auto after = stamps(conn);
      // The UNION drops duplicates, so a single row means every card and printing shares one
      // stamp, and that stamp differs from the one the first sync left.
      ASSERT_EQ(after.size(), 1u);
      EXPECT_NE(after, before);
    }
  }
}

}  // namespace
