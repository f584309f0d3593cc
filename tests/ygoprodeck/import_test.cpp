/*
 * Checks the Yu-Gi-Oh! import against a fake YGOPRODeck service. Each test serves a card list: the
 * real sample file, a fixture, or a document built in the test. It then runs a sync through
 * SyncHarness and compares the summary JSON, the stored rows and the progress events with what
 * that list holds. Printings are keyed as passcode, set code and rarity slug, and sets come from
 * the part of the set code before its first hyphen. Failure tests check that nothing is written,
 * no sync time is recorded and no job is left running. Lower-level tests call
 * write_ygoprodeck_cards or import_ygoprodeck directly on a connection of their own.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/app_error.h"
#include "db/connection.h"
#include "services/jobs/job_guard.h"
#include "services/ygoprodeck/card_fields.h"
#include "services/ygoprodeck/ygoprodeck_import.h"
#include "ygoprodeck/ygo_support.h"

namespace {

using namespace cv::test;
using cv::json::Value;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

const std::string kNone = "∅";

// Parses the same sample file the fake serves, so expected values can be taken from the data
// itself instead of being copied by hand.
Value sample() { return Value::parse(slurp(ygo_sample())); }

// Builds one expected progress event, so that one equality check covers the phase, both counts and
// the text together.
Value progress(const char* phase, uint64_t processed, uint64_t total, const char* message) {
  return Value{{"phase", phase}, {"processed", processed}, {"total", total}, {"message", message}};
}

// The same text is carried by every event of the import phase, whatever its counts.
const char* kImporting = "Importing Yu-Gi-Oh! cards…";

// The lock returned by lock() lives only until the end of this full expression, so no test holds
// the database between queries while a sync needs it.
Rows query(SyncHarness& h, const std::string& sql) { return rows(*h.state().db.lock(), sql); }

// The summary's sets_upserted equals its printings count (1042), while the sets table is compared
// below with the distinct code prefixes.
TEST(ygo_import, TheRealSampleImportsWithTheCountsItHolds) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  const auto answer = sync_yugioh(h);
  ASSERT_TRUE(answer.ok) << answer.json;
  // 162 cards with 1,042 distinct printings, each named by a set; every card priced.
  EXPECT_EQ(Value::parse(answer.json),
            Value::parse(R"({"cards_upserted":162,"printings_upserted":1042,"sets_upserted":1042,"prices_recorded":162})"));
  // Position 0 holds "{", so the first key's opening quote sits at position 1 only if
  // cards_upserted is written first.
  EXPECT_EQ(answer.json.find("\"cards_upserted\""), 1u);  // record order

  // The same numbers worked out from the sample itself.
  const Value data = sample()["data"];
  // The keys are rebuilt as the importer forms them, for example "86120751-FUEN-EN026-super-rare".
  // A set code with no hyphen makes find return npos, so substr keeps the whole code as its own
  // set.
  std::set<std::string> printings, set_codes;
  for (const Value& card : data)
    for (const Value& s : card["card_sets"]) {
      printings.insert(std::to_string(card["id"].get<int64_t>()) + "-" + s["set_code"].get<std::string>() + "-" +
                       cv::ygoprodeck::rarity_slug(s["set_rarity"].get<std::string>()));
      set_codes.insert(s["set_code"].get<std::string>().substr(0, s["set_code"].get<std::string>().find('-')));
    }
  // One cards row per element of data; the sample has no element that is skipped.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards WHERE game = 'yugioh'"), static_cast<int64_t>(data.size()));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE game = 'yugioh'"), static_cast<int64_t>(printings.size()));
  std::set<std::string> stored_sets;
  for (const auto& r : query(h, "SELECT code FROM sets WHERE game = 'yugioh'")) stored_sets.insert(r[0]);
  EXPECT_EQ(stored_sets, set_codes);
  // Prices get one row per printing (1042), because a card's price is written to each of its
  // printings.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM prices"), 1042);
  // History gets only one point per card per import (162), unlike prices.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history WHERE source = 'ygoprodeck'"), 162);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing"), 162);
  // For every card, colours, legalities and attributes must be valid JSON, and colors must equal
  // color_identity.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards WHERE json_valid(colors) AND json_valid(legalities) "
                    "AND json_valid(attributes) AND colors = color_identity"),
            162);
  // The fallback rows use the same "yugioh:" prefix on the passcode as cards.oracle_id.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM oracle_price_fallback WHERE oracle_id LIKE 'yugioh:%'"), 162);
  // The sync time is stored with an explicit "+00:00" offset; the last six characters are
  // compared.
  auto stamp = h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_yugioh'");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->substr(stamp->size() - 6), "+00:00");

  // A whole import makes exactly one request, a GET of the card info endpoint that carries the
  // application's User-Agent.
  const auto requests = ygo.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v7/cardinfo.php");
  EXPECT_EQ(requests[0].header("User-Agent"), "Corvalunde/0.5 (+local)");
}

// Three sample cards are compared column by column, with the expected card text taken from the
// parsed sample.
TEST(ygo_import, ThreeRealCardsFieldByField) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  ASSERT_TRUE(sync_yugioh(h).ok);
  std::map<int64_t, Value> by_id;
  const Value list = sample();
  for (const Value& c : list["data"]) by_id[c["id"].get<int64_t>()] = c;

  // Both SQL prefixes end at "= " so that each block can append its own quoted oracle id.
  const char* card_sql =
      "SELECT name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, legalities, layout, "
      "reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM cards WHERE oracle_id = ";
  const char* printing_sql =
      "SELECT p.scryfall_id, p.oracle_id, p.name, p.set_code, p.set_name, p.collector_number, p.rarity, p.lang, "
      "p.image_small, p.image_normal, p.image_art_crop, p.released_at, p.finishes, p.promo, p.game, pr.usd, "
      "pr.usd_foil, pr.eur, pr.tix FROM card_printings p LEFT JOIN prices pr ON pr.scryfall_id = p.scryfall_id "
      "WHERE p.oracle_id = ";
  // Image addresses are the base plus "_small/" or "/" and then the passcode; no art crop is ever
  // stored.
  const std::string img = "https://storage.googleapis.com/ygoprodeck.com/pics";

  {  // An effect monster in three sets.
    SCOPED_TRACE("Aleister the Invoker");
    // cmc comes from level 4, and the type line is the type, a dash and the race. power and
    // toughness come from atk and def, and colours hold the attribute as a one-element array.
    EXPECT_EQ(query(h, std::string(card_sql) + "'yugioh:86120751'"),
              (Rows{{"Aleister the Invoker", kNone, "r:4", "Effect Monster — Spellcaster",
                     by_id[86120751]["desc"].get<std::string>(), R"(["DARK"])", R"(["DARK"])", kNone,
                     R"({"advanced":"legal","traditional":"legal"})", kNone, "i:0", kNone, "1000", "1800", kNone,
                     kNone, "yugioh",
                     R"({"archetype":"Invoked","atk":1000,"attribute":"DARK","banlist_info":null,"def":1800,)"
                     R"("level":4,"linkval":null,"race":"Spellcaster","scale":null,"type":"Effect Monster"})"}}));
    // Printings of one card differ only in code, set, set name and rarity. Each one carries the
    // card's single price 1.26, and finishes are always ["nonfoil"].
    auto printing = [&](const char* code, const char* set, const char* set_name, const char* rarity) {
      return Row{std::string("86120751-") + code + "-" + cv::ygoprodeck::rarity_slug(rarity),
                 "yugioh:86120751", "Aleister the Invoker", set, set_name, code, rarity, "en",
                 img + "_small/86120751.jpg", img + "/86120751.jpg", kNone, kNone, R"(["nonfoil"])", "i:0", "yugioh",
                 "r:1.26", kNone, kNone, kNone};
    };
    EXPECT_EQ(query(h, std::string(printing_sql) + "'yugioh:86120751' ORDER BY p.scryfall_id"),
              (Rows{printing("FUEN-EN026", "FUEN", "Fusion Enforcers", "Super Rare"),
                    printing("MAGO-EN016", "MAGO", "Maximum Gold", "Premium Gold Rare"),
                    printing("SHVA-EN040", "SHVA", "Shadows in Valhalla", "Secret Rare")}));
    // Although all three printings are priced, only one history point is written for the card.
    EXPECT_EQ(query(h, "SELECT scryfall_id, usd, usd_foil, eur, tix, source FROM price_history "
                       "WHERE scryfall_id LIKE '86120751%'"),
              (Rows{{"86120751-FUEN-EN026-super-rare", "r:1.26", kNone, kNone, kNone, "ygoprodeck"}}));
    // With no release dates, the greatest id in text order is the default: "SHVA" sorts after
    // "MAGO" and "FUEN".
    EXPECT_EQ(query(h, "SELECT scryfall_id FROM default_printing WHERE oracle_id = 'yugioh:86120751'"),
              (Rows{{"86120751-SHVA-EN040-secret-rare"}}));
    // Sets get only code, name and game; type, date, count and icon stay NULL.
    EXPECT_EQ(query(h, "SELECT code, name, set_type, released_at, card_count, icon_svg_uri, game FROM sets "
                       "WHERE code IN ('FUEN', 'SHVA') ORDER BY code"),
              (Rows{{"FUEN", "Fusion Enforcers", kNone, kNone, kNone, kNone, "yugioh"},
                    {"SHVA", "Shadows in Valhalla", kNone, kNone, kNone, kNone, "yugioh"}}));
  }
  {  // A link monster: no level or defence; one set code in three rarities.
    SCOPED_TRACE("Apollousa, Bow of the Goddess");
    // A link monster has no level, so cmc is taken from linkval 4. The null def leaves toughness
    // NULL while atk 0 still gives power "0".
    EXPECT_EQ(query(h, std::string(card_sql) + "'yugioh:4280258'"),
              (Rows{{"Apollousa, Bow of the Goddess", kNone, "r:4", "Link Monster — Fairy",
                     by_id[4280258]["desc"].get<std::string>(), R"(["WIND"])", R"(["WIND"])", kNone,
                     R"({"advanced":"legal","traditional":"legal"})", kNone, "i:0", kNone, "0", kNone, kNone, kNone,
                     "yugioh",
                     R"({"archetype":null,"atk":0,"attribute":"WIND","banlist_info":null,"def":null,"level":null,)"
                     R"("linkval":4,"race":"Fairy","scale":null,"type":"Link Monster"})"}}));
    // RIRA-EN048 in three rarities yields three printings, because the rarity slug is part of the
    // id.
    EXPECT_EQ(query(h, "SELECT scryfall_id, set_code, collector_number, rarity FROM card_printings "
                       "WHERE oracle_id = 'yugioh:4280258' ORDER BY scryfall_id"),
              (Rows{{"4280258-MAGO-EN041-premium-gold-rare", "MAGO", "MAGO-EN041", "Premium Gold Rare"},
                    {"4280258-MP20-EN126-ultra-rare", "MP20", "MP20-EN126", "Ultra Rare"},
                    {"4280258-RIRA-EN048-alternate-rare", "RIRA", "RIRA-EN048", "Alternate Rare"},
                    {"4280258-RIRA-EN048-secret-rare", "RIRA", "RIRA-EN048", "Secret Rare"},
                    {"4280258-RIRA-EN048-starlight-rare", "RIRA", "RIRA-EN048", "Starlight Rare"}}));
    // All five printings carry the same card price of 5.41 in prices.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM prices WHERE scryfall_id LIKE '4280258-%' AND usd = 5.41"), 5);
    EXPECT_EQ(query(h, "SELECT scryfall_id, usd FROM price_history WHERE scryfall_id LIKE '4280258-%'"),
              (Rows{{"4280258-MP20-EN126-ultra-rare", "r:5.41"}}));
    // "RIRA" is the greatest code, and "starlight-rare" sorts after "secret-rare" and
    // "alternate-rare", so that printing is the default.
    EXPECT_EQ(query(h, "SELECT scryfall_id FROM default_printing WHERE oracle_id = 'yugioh:4280258'"),
              (Rows{{"4280258-RIRA-EN048-starlight-rare"}}));
  }
  {  // Semi-limited on the TCG list (limited on the OCG one, which is not read).
    SCOPED_TRACE("Toadally Awesome");
    // ban_tcg "Semi-Limited" gives a limit of "2" in both formats while both stay legal. ban_ocg
    // is kept in attributes only. An XYZ monster's level 2 still gives cmc 2.
    EXPECT_EQ(query(h, std::string(card_sql) + "'yugioh:90809975'"),
              (Rows{{"Toadally Awesome", kNone, "r:2", "XYZ Monster — Aqua", by_id[90809975]["desc"].get<std::string>(),
                     R"(["WATER"])", R"(["WATER"])", kNone,
                     R"({"advanced":"legal","advanced_limit":"2","traditional":"legal","traditional_limit":"2"})",
                     kNone, "i:0", kNone, "2200", "0", kNone, kNone, "yugioh",
                     R"({"archetype":"Frog","atk":2200,"attribute":"WATER","banlist_info":{"ban_ocg":"Limited",)"
                     R"("ban_tcg":"Semi-Limited"},"def":0,"level":2,"linkval":null,"race":"Aqua","scale":null,)"
                     R"("type":"XYZ Monster"})"}}));
    // set_name is taken per entry, so the two MAGO rarities share "Maximum Gold" and each printing
    // keeps its own set's name.
    EXPECT_EQ(query(h, "SELECT scryfall_id, set_name, image_small FROM card_printings "
                       "WHERE oracle_id = 'yugioh:90809975' ORDER BY scryfall_id"),
              (Rows{{"90809975-INOV-EN052-secret-rare", "Invasion: Vengeance", img + "_small/90809975.jpg"},
                    {"90809975-MAGO-EN134-gold-rare", "Maximum Gold", img + "_small/90809975.jpg"},
                    {"90809975-MAGO-EN134-rare", "Maximum Gold", img + "_small/90809975.jpg"},
                    {"90809975-MP17-EN150-secret-rare", "2017 Mega-Tin Mega Pack", img + "_small/90809975.jpg"}}));
    EXPECT_EQ(query(h, "SELECT scryfall_id, usd FROM price_history WHERE scryfall_id LIKE '90809975-%'"),
              (Rows{{"90809975-MP17-EN150-secret-rare", "r:2.27"}}));
  }
}

// The order expected is: contacting, an import event of 0 of 0, 0 of the total, the total of the
// total, done, and then one fallback step.
TEST(ygo_import, EventsInOrderWithTheirTexts) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  ASSERT_TRUE(sync_yugioh(h).ok);
  EXPECT_EQ(h.events().progress(),
            (std::vector<Value>{progress("index", 0, 0, "Contacting YGOPRODeck…"), progress("import", 0, 0, kImporting),
                                progress("import", 0, 162, kImporting), progress("import", 162, 162, kImporting),
                                progress("done", 162, 162, "Yu-Gi-Oh! sync complete"),
                                progress("fallback", 0, 1, "Updating price estimates…")}));
  // After the sync the job guard must have released the running job.
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
}

// Positions are places in `data`: a skipped element keeps its place, and a
// progress point that falls on it is not reported.
TEST(ygo_import, ProgressEvery500PositionsOfTheList) {
  // 1201 elements put progress points at 500 and 1000, plus a final 1201.
  Value data = Value::array();
  for (int i = 0; i < 1201; ++i) data.push_back({{"id", 5000 + i}, {"name", "Card " + std::to_string(i)}, {"type", "Spell Card"}});
  // Element 500 gets a string id and element 1000 a fractional id; neither is usable, so 1201 - 2
  // = 1199 cards are written.
  data[500] = {{"id", "not a number"}};
  data[1000]["id"] = 1.5;
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_document(Value{{"data", data}});
  const auto answer = sync_yugioh(h);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(Value::parse(answer.json)["cards_upserted"], 1199);
  std::vector<Value> imports;
  for (const auto& p : h.events().progress())
    if (p["phase"] == "import") imports.push_back(p);
  // Both skipped elements sit exactly on the 500 and 1000 points, so only the start, the total and
  // the end are reported.
  EXPECT_EQ(imports, (std::vector<Value>{progress("import", 0, 0, kImporting), progress("import", 0, 1201, kImporting),
                                         progress("import", 1201, 1201, kImporting)}));

  // Element 500 now has only an id and no name or type, and it still counts as a card at its
  // place.
  data[1000]["id"] = 99999;
  data[500] = {{"id", 88888}};
  h.events().clear();
  ygo.serve_document(Value{{"data", data}});
  ASSERT_TRUE(sync_yugioh(h).ok);
  imports.clear();
  for (const auto& p : h.events().progress())
    if (p["phase"] == "import") imports.push_back(p["processed"]);
  // Processed counts are 0 (of 0), 0 (of 1201), 500, 1000 and 1201.
  EXPECT_EQ(imports, (std::vector<Value>{0, 0, 500, 1000, 1201}));
}

TEST(ygo_import, EdgeCards) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  // The fixture holds the edge cases named in the comments below.
  ygo.serve_file(ygo_fixture("edge_cards.json"));
  const auto answer = sync_yugioh(h);
  ASSERT_TRUE(answer.ok) << answer.json;
  // Three elements without a usable id and one that is no object are skipped.
  EXPECT_EQ(Value::parse(answer.json),
            Value::parse(R"({"cards_upserted":4,"printings_upserted":7,"sets_upserted":4,"prices_recorded":2})"));

  // Here cmc is 4 from a level, 3 from a link value, 0 for a spell and 1 for a level-1 monster.
  // "Forbidden" on the TCG list gives advanced banned with limit "0" and traditional legal with
  // limit "1". A monster with no race keeps a type line of just its type.
  EXPECT_EQ(query(h, "SELECT oracle_id, cmc, type_line, oracle_text, colors, legalities, power, toughness, attributes "
                     "FROM cards ORDER BY oracle_id"),
            (Rows{{"yugioh:1001", "r:4", "Effect Monster — Dragon", "Printed twice in one set.", R"(["LIGHT"])",
                   R"({"advanced":"legal","traditional":"legal"})", "2500", "2000",
                   R"({"archetype":null,"atk":2500,"attribute":"LIGHT","banlist_info":null,"def":2000,"level":4,)"
                   R"("linkval":null,"race":"Dragon","scale":null,"type":"Effect Monster"})"},
                  {"yugioh:1002", "r:3", "Link Monster — Cyberse", "Never printed in a set.", R"(["DARK"])",
                   R"({"advanced":"legal","traditional":"legal"})", "1800", kNone,
                   R"({"archetype":null,"atk":1800,"attribute":"DARK","banlist_info":null,"def":null,"level":null,)"
                   R"("linkval":3,"race":"Cyberse","scale":null,"type":"Link Monster"})"},
                  {"yugioh:1003", "r:0", "Spell Card — Quick-Play", "A spell.", "[]",
                   R"({"advanced":"banned","advanced_limit":"0","traditional":"legal","traditional_limit":"1"})", kNone,
                   kNone,
                   R"({"archetype":null,"atk":null,"attribute":null,"banlist_info":{"ban_ocg":"Limited",)"
                   R"("ban_tcg":"Forbidden"},"def":null,"level":null,"linkval":null,"race":"Quick-Play","scale":null,)"
                   R"("type":"Spell Card"})"},
                  {"yugioh:1004", "r:1", "Normal Monster", kNone, R"(["EARTH"])",
                   R"({"advanced":"legal","advanced_limit":"2","traditional":"legal","traditional_limit":"2"})", kNone,
                   "0",
                   R"({"archetype":null,"atk":null,"attribute":"EARTH","banlist_info":{"ban_tcg":"Semi-Limited"},)"
                   R"("def":0,"level":1,"linkval":null,"race":null,"scale":4,"type":"Normal Monster"})"}}));

  // Same code and rarity twice: one printing; another rarity: another. A
  // code without a hyphen is its own set; no rarity reads "unknown"; an
  // entry without a set name makes a printing but no set.
  EXPECT_EQ(query(h, "SELECT p.scryfall_id, p.oracle_id, p.set_code, p.set_name, p.collector_number, p.rarity, "
                     "p.image_small, p.image_normal, pr.usd, (SELECT COUNT(*) FROM prices x WHERE x.scryfall_id = "
                     "p.scryfall_id) FROM card_printings p LEFT JOIN prices pr ON pr.scryfall_id = p.scryfall_id "
                     "ORDER BY p.scryfall_id"),
            (Rows{{"1001-LOB-EN001-super-rare", "yugioh:1001", "LOB", "Legend of Blue Eyes", "LOB-EN001", "(Super Rare)",
                   "https://images.example/small/1001.jpg", "https://images.example/1001.jpg", "r:1.26", "i:1"},
                  {"1001-LOB-EN001-ultra-rare", "yugioh:1001", "LOB", "Legend of Blue Eyes", "LOB-EN001", "Ultra Rare",
                   "https://images.example/small/1001.jpg", "https://images.example/1001.jpg", "r:1.26", "i:1"},
                  {"1001-SDK001-common", "yugioh:1001", "SDK001", "Starter Deck: Kaiba", "SDK001", "Common",
                   "https://images.example/small/1001.jpg", "https://images.example/1001.jpg", "r:1.26", "i:1"},
                  // Setless: the passcode alone, and its price goes to it.
                  {"1002", "yugioh:1002", kNone, kNone, kNone, kNone, kNone, "https://images.example/1002.jpg", "r:0.5",
                   "i:1"},
                  // A price of 0.00 is none: the rows exist with usd NULL.
                  {"1003-MRD-EN001-unknown", "yugioh:1003", "MRD", "Metal Raiders", "MRD-EN001", kNone, kNone, kNone,
                   kNone, "i:1"},
                  {"1003-PROMO-X1-secret-rare", "yugioh:1003", "PROMO", kNone, "PROMO-X1", "Secret Rare", kNone, kNone,
                   kNone, "i:1"},
                  // Setless and priced below zero: no price row at all.
                  {"1004", "yugioh:1004", kNone, kNone, kNone, kNone, kNone, kNone, kNone, "i:0"}}));
  // PROMO has no set name, so it has a printing but no sets row.
  EXPECT_EQ(query(h, "SELECT code, name, game FROM sets ORDER BY code"),
            (Rows{{"LOB", "Legend of Blue Eyes", "yugioh"}, {"MRD", "Metal Raiders", "yugioh"},
                  {"SDK001", "Starter Deck: Kaiba", "yugioh"}}));
  // prices_recorded 2 matches these two history points; the 0.00 price and the negative price
  // record nothing.
  EXPECT_EQ(query(h, "SELECT scryfall_id, usd, source FROM price_history ORDER BY scryfall_id"),
            (Rows{{"1001-LOB-EN001-ultra-rare", "r:1.26", "ygoprodeck"}, {"1002", "r:0.5", "ygoprodeck"}}));
  // No release dates: the greatest id in text order stands for the card.
  EXPECT_EQ(query(h, "SELECT oracle_id, scryfall_id FROM default_printing ORDER BY oracle_id"),
            (Rows{{"yugioh:1001", "1001-SDK001-common"}, {"yugioh:1002", "1002"},
                  {"yugioh:1003", "1003-PROMO-X1-secret-rare"}, {"yugioh:1004", "1004"}}));
  // Fields the service does not supply are the same on every printing: English, nonfoil, not
  // promo, no art crop and no release date.
  EXPECT_EQ(query(h, "SELECT DISTINCT lang, finishes, promo, game, image_art_crop, released_at FROM card_printings"),
            (Rows{{"en", R"(["nonfoil"])", "i:0", "yugioh", kNone, kNone}}));
}

// An attribute with a quote in it still gives JSON colours, end to end.
TEST(ygo_import, OddAttributesStillGiveJsonColours) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  // The attribute holds a double quote and a backslash once the JSON text is parsed.
  ygo.serve(R"({"data":[{"id":7,"name":"Odd","type":"Effect Monster","attribute":"DA\"RK\\"}]})");
  ASSERT_TRUE(sync_yugioh(h).ok);
  // json_valid must give 1, and reading element 0 back must return the attribute unchanged, which
  // shows that it was escaped, not pasted in.
  EXPECT_EQ(query(h, "SELECT colors, color_identity, json_valid(colors), colors ->> '$[0]' FROM cards"),
            (Rows{{R"(["DA\"RK\\"])", R"(["DA\"RK\\"])", "i:1", "DA\"RK\\"}}));
}

TEST(ygo_import, AnEmptyListStillCommitsAndReportsDone) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  // A Yu-Gi-Oh! set left from an earlier catalogue with no printing in it.
  h.state().db.lock()->exec("INSERT INTO sets (code, name, game) VALUES ('OLD', 'Old', 'yugioh')");
  ygo.serve(R"({"data":[]})");
  const auto answer = sync_yugioh(h);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(Value::parse(answer.json),
            Value::parse(R"({"cards_upserted":0,"printings_upserted":0,"sets_upserted":0,"prices_recorded":0})"));
  // With a total of 0, the start and end import events are both 0 of 0, and the done and fallback
  // events still follow.
  EXPECT_EQ(h.events().progress(),
            (std::vector<Value>{progress("index", 0, 0, "Contacting YGOPRODeck…"), progress("import", 0, 0, kImporting),
                                progress("import", 0, 0, kImporting), progress("done", 0, 0, "Yu-Gi-Oh! sync complete"),
                                progress("fallback", 0, 1, "Updating price estimates…")}));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM sets"), 0);  // the clean-up ran
  // An empty list is still a successful sync, so the sync time is recorded.
  EXPECT_TRUE(h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_yugioh'"));
}

// The same list again: every row as it was (stamps aside); the history gains
// its one point per priced card and import, with the same prices.
TEST(ygo_import, ASecondSyncOfTheSameListChangesNothing) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  ASSERT_TRUE(sync_yugioh(h).ok);
  // A collection row on one printing must come through the second sync untouched, as part of the
  // dump.
  h.state().db.lock()->exec(
      "INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('4280258-RIRA-EN048-starlight-rare', 2, "
      "'2024-01-01');");
  const std::string first = ygo_dump(h, false);
  const auto history = query(h, "SELECT scryfall_id, usd, source FROM price_history ORDER BY scryfall_id");

  const auto answer = sync_yugioh(h);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(Value::parse(answer.json),
            Value::parse(R"({"cards_upserted":162,"printings_upserted":1042,"sets_upserted":1042,"prices_recorded":162})"));
  std::string second = ygo_dump(h, false);
  // Only the sync time moves on.
  auto strip_sync = [](std::string s) { return s.substr(0, s.rfind("last_sync_at_yugioh")); };
  EXPECT_EQ(strip_sync(second), strip_sync(first));
  // Every history point from the first sync must now occur exactly twice, with the same usd and
  // source, for 2 * 162 rows in all.
  EXPECT_EQ(query(h, "SELECT scryfall_id, usd, source FROM price_history GROUP BY scryfall_id, usd, source "
                     "HAVING COUNT(*) = 2 ORDER BY scryfall_id"),
            history);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history"), 2 * 162);
}

// Each change touches one column a sync may rewrite; the cards around them
// are unchanged and must still take the new sync's stamp.
TEST(ygo_import, ASyncOverAnEarlierListWritesEveryChangeAndStampsEveryRow) {
  // Each pointer edits a different card (data/0 to data/10), so each change can be found apart
  // from the others.
  const std::pair<const char*, Value> changes[] = {
      {"/data/0/name", "Aleister the Invoker of Madness"},
      {"/data/0/level", 7},                                  // cmc
      {"/data/1/type", "Quick-Play Spell Card"},             // type line
      {"/data/2/desc", "A new text."},
      {"/data/3/attribute", "DARK"},                         // colours
      {"/data/4/banlist_info", Value{{"ban_tcg", "Forbidden"}}},
      {"/data/5/atk", 1100},                                 // power
      {"/data/6/def", nullptr},                              // toughness
      {"/data/7/archetype", "Renamed"},                      // attributes alone
      {"/data/8/card_sets/0/set_name", "A Renamed Set"},     // printing and set
      {"/data/9/card_images/0/image_url_small", "https://images.invalid/small.jpg"},
      {"/data/10/card_images/0/image_url", "https://images.invalid/big.jpg"},
  };
  Value changed = sample();
  // json_pointer lets "/data/8/card_sets/0/set_name" reach a nested field in a single assignment.
  for (const auto& [where, value] : changes) changed[Value::json_pointer(where)] = value;
  FakeYgoprodeck ygo;
  // The first callback chooses which list the fake serves, and the second runs one sync on the
  // harness it is given.
  expect_sync_over_earlier_list(
      "yugioh", [&](bool use_changed) { ygo.serve_document(use_changed ? changed : sample()); },
      [](SyncHarness& h) { ASSERT_TRUE(sync_yugioh(h).ok); });
}

TEST(ygo_import, ARenamedCardRenamesItsPrintingsAndTheirNameEntries) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_fixture("edge_cards.json"));
  ASSERT_TRUE(sync_yugioh(h).ok);
  Value renamed = Value::parse(slurp(ygo_fixture("edge_cards.json")));
  // The first two fixture cards are renamed: one has set printings and one is setless; "Lïnk"
  // carries a diaeresis.
  renamed["data"][0]["name"] = "Twin Printer Dragon (Reprint)";
  renamed["data"][1]["name"] = "Setless Lïnk";
  ygo.serve_document(renamed);
  ASSERT_TRUE(sync_yugioh(h).ok);
  // DISTINCT pairs of card name and printing name must show each printing renamed with its card.
  EXPECT_EQ(query(h, "SELECT DISTINCT c.name, p.name FROM cards c JOIN card_printings p ON p.oracle_id = c.oracle_id "
                     "WHERE c.oracle_id IN ('yugioh:1001', 'yugioh:1002') ORDER BY 1"),
            (Rows{{"Setless Lïnk", "Setless Lïnk"}, {"Twin Printer Dragon (Reprint)", "Twin Printer Dragon (Reprint)"}}));
  // The name index follows: searched names find the printings under their new names only.
  EXPECT_EQ(query(h, "SELECT scryfall_id FROM card_printings WHERE rowid IN (SELECT rowid FROM printing_name_fts "
                     "WHERE printing_name_fts MATCH 'reprint OR link') ORDER BY 1"),
            (Rows{{"1001-LOB-EN001-super-rare"}, {"1001-LOB-EN001-ultra-rare"}, {"1001-SDK001-common"}, {"1002"}}));
  // Equal counts mean that a rename left no stale or doubled entries in the name index.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM printing_name_fts"), h.count("SELECT COUNT(*) FROM card_printings"));
}

TEST(ygo_import, TheConnectionKeepsItsOwnPageCacheSetting) {
  SyncHarness h;
  cv::db::Connection conn = cv::db::open_connection(h.state().database_path());
  // A negative cache_size is in KiB in SQLite, so -3000 asks for about 3000 KiB.
  conn.exec("PRAGMA cache_size = -3000");
  // The list is passed as a Value with a total of 1, bypassing the HTTP fetch.
  cv::ygoprodeck::write_ygoprodeck_cards(conn, Value::parse(R"([{"id":1,"name":"A"}])"),
                                         cv::sync::ProgressReporter(h.ctx().events), 1);
  // The writer may change the setting while it works, but it must restore the value the connection
  // had before.
  EXPECT_EQ(conn.query_int("PRAGMA cache_size"), -3000);
  // On success the writer must have committed, leaving no open transaction.
  EXPECT_FALSE(conn.in_transaction());
}

// The last card fails to write: nothing of the import stays, not even the
// re-keying or the new prices, and no sync time is recorded.
TEST(ygo_import, AFailureOnTheLastCardLeavesTheCatalogueAsItWas) {
  SyncHarness h;
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  ASSERT_TRUE(sync_yugioh(h).ok);
  {
    auto db = h.state().db.lock();
    // The passcode-only printing with a collection row is state that a successful import would
    // change, so its survival shows a full rollback.
    db->exec(
        // A leftover passcode printing with a collection row on it, which a
        // successful import would move.
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, game) VALUES ('86120751', 'yugioh:86120751', "
        "'Aleister the Invoker', 'yugioh');"
        "INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('86120751', 1, '2024-01-01');"
        "UPDATE app_settings SET value = 'before' WHERE key = 'last_sync_at_yugioh';");
  }
  Value changed = sample();
  Value& data = changed["data"];
  // Every price is set to 9.99, so any price row kept after the failure would make the dump
  // differ.
  for (Value& card : data) card["card_prices"][0]["tcgplayer_price"] = "9.99";
  // The first sync already stored every card, so the trigger fires on UPDATE of only the last
  // card's oracle id.
  const std::string last = "yugioh:" + std::to_string(data.back()["id"].get<int64_t>());
  h.state().db.lock()->exec("CREATE TRIGGER fail_last BEFORE UPDATE ON cards WHEN new.oracle_id = '" + last +
                            "' BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
  const std::string before = ygo_dump(h);
  h.events().clear();
  ygo.serve_document(changed);

  const auto answer = sync_yugioh(h);
  ASSERT_FALSE(answer.ok);
  // The SQLite abort message reaches the caller after a "database error: " prefix.
  EXPECT_EQ(error_text(answer), "database error: the disk is full");
  EXPECT_EQ(ygo_dump(h), before);
  // The failure comes before the done event, and no fallback step runs.
  EXPECT_EQ(h.events().phases(), (std::vector<std::string>{"index", "import", "import"}));
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
}

TEST(ygo_import, AFailureWhileTheListIsStillBeingReadLeavesNothing) {
  // The list is read ahead of the writing: a failure on either side, with
  // most of a 3,000-card list still to come, ends the import at once.
  Value data = Value::array();
  for (int i = 0; i < 3000; ++i) data.push_back({{"id", 5000 + i}, {"name", "Card " + std::to_string(i)}, {"type", "Spell Card"}});
  // Each case either throws from the feed at a given index or installs a trigger that rejects the
  // first insert.
  const struct {
    const char* what;
    int list_breaks_after;  // -1: never
    const char* trigger;    // makes the first rows fail to write
    const char* error;
    std::vector<Value> reported;
  } cases[] = {
      {"the list breaks after 1,200 cards", 1200, "", "the list broke", {0, 500, 1000}},
      {"the first rows fail", -1,
       "CREATE TRIGGER fail_first BEFORE INSERT ON cards WHEN new.oracle_id = 'yugioh:5000' "
       "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;",
       "the disk is full", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    // An empty trigger text means no trigger is installed for that case.
    if (*c.trigger) h.state().db.lock()->exec(c.trigger);
    // The feed calls each once per card and throws at list_breaks_after; with -1, i never matches
    // and all 3000 cards are fed.
    const cv::ygoprodeck::CardFeed feed = [&](const std::function<void(const Value&)>& each) {
      for (int i = 0; i < 3000; ++i) {
        if (i == c.list_breaks_after) throw cv::AppError::invalid_input("the list broke");
        each(data[static_cast<size_t>(i)]);
      }
    };
    cv::db::Connection conn = cv::db::open_connection(h.state().database_path());
    try {
      // 3000 is passed as the total, so progress points would fall at 500, 1000, 1500 and so on.
      cv::ygoprodeck::write_ygoprodeck_cards(conn, feed, cv::sync::ProgressReporter(h.ctx().events), 3000);
      ADD_FAILURE() << "no failure";
    } catch (const cv::AppError& e) {
      // Only a part of the display text is checked, since the display may wrap the message in more
      // words.
      EXPECT_NE(e.display().find(c.error), std::string::npos) << e.display();
    }
    // Neither the cards nor the name index may keep rows from before the failure.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM printing_name_fts"), 0);
    std::vector<Value> reported;
    for (const auto& p : h.events().progress())
      if (p["phase"] == "import") reported.push_back(p["processed"]);
    // A break at 1200 has passed the 500 and 1000 points, while a failure on the first row stops
    // after the 0 point.
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(ygo_import, FailuresOfTheServiceChangeNothing) {
  struct Case {
    const char* what;
    cv::test::FakeResponse response;
    std::string error;  // the whole text, or its start when it ends in "…"
    std::vector<std::string> phases;
  };
  // Builds a JSON response with the given status, wrapping a body that need not be valid JSON.
  auto with = [](int status, std::string body) { return FakeResponse::json(std::move(body), status); };
  FakeResponse dropped;
  dropped.drop = true;
  // HTTP and network failures end during the index phase. Body failures come after the import
  // phase has started, once the response is being read.
  const std::vector<std::string> index{"index"}, read{"index", "import"};
  Case cases[] = {
      {"not found", with(404, R"({"error":"No card matching your query was found in the database."})"),
       "invalid input: YGOPRODeck download failed: HTTP status 404 Not Found for url (", index},
      {"server error", with(503, "busy"), "invalid input: YGOPRODeck download failed: HTTP status 503", index},
      {"not JSON", with(200, "<html>maintenance</html>"),
       "invalid input: unexpected YGOPRODeck response: [json.exception.parse_error.101] parse error at line 1, column 1",
       read},
      {"cut JSON", with(200, R"({"data":[{"id":1,)"), "invalid input: unexpected YGOPRODeck response: ", read},
      {"error object", with(200, R"({"error":"No card matching your query was found in the database."})"),
       "invalid input: YGOPRODeck response had no card data", read},
      {"data not a list", with(200, R"({"data":{"id":1}})"), "invalid input: YGOPRODeck response had no card data",
       read},
      {"a bare list", with(200, R"([{"id":1}])"), "invalid input: YGOPRODeck response had no card data", read},
      {"dropped", dropped, "network error: ", index},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    FakeYgoprodeck ygo;
    ygo.server().route(kCardInfo, c.response);
    const auto answer = sync_yugioh(h);
    ASSERT_FALSE(answer.ok);
    // Comparing only the length of the expected text lets it be a prefix of messages whose ending
    // varies.
    EXPECT_EQ(error_text(answer).substr(0, c.error.size()), c.error) << error_text(answer);
    // This game emits no error event, so the phases end where the failure stopped the sync.
    EXPECT_EQ(h.events().phases(), c.phases);  // no `error` event for this game
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
    EXPECT_EQ(h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_yugioh'"), std::nullopt);
    EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
  }
}

TEST(ygo_import, AServiceThatDoesNotAnswerInTimeIsANetworkError) {
  SyncHarness h;
  FakeHttpServer server;
  // The 5-second delay is well beyond the 300 ms timeout set below.
  FakeResponse slow = FakeResponse::json(R"({"data":[]})");
  slow.delay = std::chrono::seconds(5);
  server.route(kCardInfo, slow);
  cv::ygoprodeck::YgoprodeckOptions options;
  options.api_base = server.base_url();
  options.timeout = std::chrono::milliseconds(300);
  cv::db::Connection conn = cv::db::open_connection(h.state().database_path());
  try {
    cv::ygoprodeck::import_ygoprodeck(conn, cv::sync::ProgressReporter(h.ctx().events), options);
    FAIL() << "imported";
  } catch (const cv::AppError& e) {
    // A timeout must be reported as a Network error, not as invalid input.
    EXPECT_EQ(e.kind(), cv::AppError::Kind::Network) << e.display();
  }
}

TEST(ygo_import, TheBaseAddressComesFromTheEnvironment) {
  {
    // With the variable unset, the default public base is used.
    ScopedEnv unset("CORVALUNDE_YGOPRODECK_API", std::nullopt);
    EXPECT_EQ(cv::ygoprodeck::YgoprodeckOptions::from_environment().api_base, "https://db.ygoprodeck.com");
  }
  ScopedEnv set("CORVALUNDE_YGOPRODECK_API", "http://127.0.0.1:9/prefix/");
  // The trailing slash is dropped, so paths can be appended with their own leading slash.
  EXPECT_EQ(cv::ygoprodeck::YgoprodeckOptions::from_environment().api_base, "http://127.0.0.1:9/prefix");
}

}  // namespace
