/*
 * Tests the Lorcast catalogue import end to end. FakeLorcast serves the bulk card list from a
 * loopback server and points the Lorcast API variable at it, and SyncHarness supplies a fresh
 * database, an event sink and command calls. Imports run through the sync_game command, through
 * import_lorcast, or straight through write_lorcast_cards with a list or a feed. The tests check
 * the progress events, the request header, and the rows written to cards, card_printings, prices,
 * price_history, sets, default_printing and the name index. Every failure case must leave nothing
 * new behind: a bad HTTP status, malformed JSON, a list that breaks mid-read, or an insert refused
 * on the last card.
 */
#include <gtest/gtest.h>

#include "base/app_error.h"
#include "db/connection.h"
#include "services/lorcast/lorcast_import.h"
#include "services/sync/default_printings.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using cv::AppError;
using cv::json::Value;
using Row = std::vector<std::string>;
namespace lorcast = cv::lorcast;

// A shared sample list. By the counts checked below it holds 871 printings of 816 cards across
// four sets.
const char* const kSample = "lorcast/bulk_cards_sample_sets_5_6_7_10.json";

// A loopback Lorcast; CORVALUNDE_LORCAST_API points here meanwhile.
class FakeLorcast {
 public:
  // Members are built in declaration order, so server_ exists before env_ reads its base URL. They
  // are destroyed in reverse, so the variable is restored before the server goes away.
  FakeLorcast() : env_(lorcast::kApiVariable, server_.base_url()) {}
  FakeHttpServer& server() { return server_; }
  // Every answer is served at the bulk path, so each test sets the whole list as one response.
  void cards(FakeResponse response) { server_.route(std::string(lorcast::kBulkPath), std::move(response)); }
  void cards_json(std::string body) { cards(FakeResponse::json(std::move(body))); }

 private:
  FakeHttpServer server_;
  ScopedEnv env_;
};

// Opens a separate connection to the harness database and passes the base URL explicitly, so it
// does not depend on the environment variable. Progress goes to the harness's event sink.
cv::sync::CatalogSyncResult run_import(SyncHarness& h, FakeLorcast& fake) {
  auto conn = cv::db::open_connection(h.state().database_path());
  lorcast::LorcastOptions options;
  options.api_base = fake.server().base_url();
  return lorcast::import_lorcast(conn, cv::sync::ProgressReporter(h.ctx().events), options);
}

// The shape of one progress event: phase, processed count, total and message.
Value progress(const std::string& phase, uint64_t processed, uint64_t total, const std::string& message) {
  return Value{{"phase", phase}, {"processed", processed}, {"total", total}, {"message", message}};
}

// The catalogue without its price history, which every priced sync extends.
std::string dump_without_history(SyncHarness& h) {
  // The dump is split into sections, each ending with a "----\n" line. The fifth section (index 4)
  // is dropped, and every other section is kept along with its separator.
  std::string all = catalogue_dump(*h.state().db.lock());
  std::string out;
  size_t from = 0;
  for (int section = 0; from < all.size(); ++section) {
    size_t end = all.find("----\n", from) + 5;
    if (section != 4) out += all.substr(from, end - from);
    from = end;
  }
  return out;
}

TEST(lorcast_import, TheRealSampleThroughSyncGame) {
  SyncHarness h;
  FakeLorcast fake;
  fake.cards(FakeResponse::file(shared_data(kSample), "application/json"));

  // Runs the import through the command layer, as a user would trigger it.
  auto answer = h.call("sync_game", R"({"game":"lorcana"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // sets_upserted counts each card written, not distinct sets: the sets table ends with four rows.
  EXPECT_EQ(answer.json, R"({"cards_upserted":871,"printings_upserted":871,"sets_upserted":871,"prices_recorded":871})");
  const std::string importing = "Importing Lorcana cards…";
  // Before any card is read the total is 0. After that, import progress comes every 250 cards and
  // once at 871, followed by done and then a separate fallback phase.
  const std::vector<Value> expected = {
      progress("index", 0, 0, "Contacting Lorcast…"), progress("import", 0, 0, importing),
      progress("import", 0, 871, importing),          progress("import", 250, 871, importing),
      progress("import", 500, 871, importing),        progress("import", 750, 871, importing),
      progress("import", 871, 871, importing),        progress("done", 871, 871, "Lorcana sync complete"),
      progress("fallback", 0, 1, "Updating price estimates…"),
  };
  EXPECT_EQ(h.events().progress(), expected);
  const auto requests = fake.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The bulk list is fetched in exactly one request, with a fixed User-Agent.
  EXPECT_EQ(requests[0].header("User-Agent"), "Corvalunde/0.5 (+local)");

  // 871 printings collapse to 816 cards. default_printing and oracle_price_fallback each hold one
  // row per card.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards WHERE game = 'lorcana'"), 816);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE game = 'lorcana'"), 871);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing"), 816);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history WHERE source = 'lorcast'"), 871);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM oracle_price_fallback"), 816);
  // Codes sort as text, so "10" comes before "5".
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT code, name, released_at, game FROM sets ORDER BY code"),
            (std::vector<Row>{{"10", "Whispers in the Well", "2025-11-07", "lorcana"},
                              {"5", "Shimmering Skies", "2024-08-09", "lorcana"},
                              {"6", "Azurite Sea", "2024-11-15", "lorcana"},
                              {"7", "Archazia's Island", "2025-03-07", "lorcana"}}));
  ASSERT_TRUE(h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_lorcana'"));

  // Again: the same catalogue, and one more price point per priced card.
  const std::string before = dump_without_history(h);
  ASSERT_TRUE(h.call("sync_game", R"({"game":"lorcana"})").ok);
  EXPECT_EQ(dump_without_history(h), before);
  // Each of the 871 priced printings gains a second history point, doubling the table.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history"), 2 * 871);
}

// Each change touches one column a sync may rewrite; the cards around them
// are unchanged and must still take the new sync's stamp.
TEST(lorcast_import, ASyncOverAnEarlierListWritesEveryChangeAndStampsEveryRow) {
  // Each entry is a JSON pointer into the sample list, naming the card index and field to change.
  const std::pair<const char*, Value> changes[] = {
      {"/0/version", "Chatty Cub"},  // a new card for the printing
      {"/1/cost", 3},
      {"/2/type", Value::array({"Action"})},
      {"/3/text", "A new text."},
      {"/4/inks", Value::array({"Amber", "Steel"})},  // colours
      {"/5/keywords", Value::array({"Evasive"})},
      {"/6/legalities", Value{{"core", "banned"}}},
      {"/7/layout", "split"},
      {"/8/strength", 9},     // power
      {"/9/willpower", 9},    // toughness
      {"/10/lore", 4},        // attributes alone
      {"/11/set/name", "A Renamed Set"},
      {"/12/collector_number", "13a"},
      {"/13/rarity", "Enchanted"},
      {"/14/image_uris/digital/small", "https://images.invalid/small.avif"},
      {"/15/image_uris/digital/normal", "https://images.invalid/normal.avif"},
      {"/16/released_at", "2024-08-10"},
  };
  const Value sample = Value::parse(slurp(shared_data(kSample)));
  Value changed = sample;
  // Changes are applied to a copy, so the original sample can still be served.
  for (const auto& [where, value] : changes) changed[Value::json_pointer(where)] = value;
  FakeLorcast fake;
  // The first callback chooses which list the fake serves; the second runs one sync.
  expect_sync_over_earlier_list(
      "lorcana", [&](bool use_changed) { fake.cards_json((use_changed ? changed : sample).dump()); },
      [](SyncHarness& h) { ASSERT_TRUE(h.call("sync_game", R"({"game":"lorcana"})").ok); });
}

TEST(lorcast_import, ThreeNamedCardsFieldByField) {
  SyncHarness h;
  FakeLorcast fake;
  fake.cards(FakeResponse::file(shared_data(kSample), "application/json"));
  run_import(h, fake);
  auto& conn = *h.state().db.lock();
  // Card columns for one oracle id. The id is "lorcana:" followed by the lower-cased "name -
  // version" text.
  const std::string card =
      "SELECT oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, legalities, "
      "layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM cards "
      "WHERE oracle_id = ";
  // Printing columns joined with its current price and its history row. The last column is 1 only
  // when all three share one timestamp.
  const std::string printing =
      "SELECT p.oracle_id, p.name, p.set_code, p.set_name, p.collector_number, p.rarity, p.lang, p.image_small, "
      "p.image_normal, p.image_art_crop, p.released_at, p.finishes, p.promo, p.game, pr.usd, pr.usd_foil, "
      "h.usd, h.usd_foil, h.source, p.updated_at = pr.captured_at AND pr.captured_at = h.captured_at "
      "FROM card_printings p JOIN prices pr USING (scryfall_id) JOIN price_history h USING (scryfall_id) "
      "WHERE p.scryfall_id = ";
  // Image URLs are this prefix, then the size, then the printing id with an .avif suffix and a
  // query number.
  const std::string img = "https://cards.lorcast.io/card/digital/";

  // Set 5: prices as text.
  EXPECT_EQ(row(conn, card + "'lorcana:koda - talkative cub'"),
            (Row{"lorcana:koda - talkative cub", "Koda - Talkative Cub", "∅", "r:2", "Character — Storyborn, Ally",
                 "TELL EVERYBODY During opponents' turns, you can't lose lore.", R"(["Amber"])", R"(["Amber"])", "[]",
                 R"({"core":"legal"})", "normal", "i:0", "∅", "2", "1", "∅", "∅", "lorcana",
                 R"({"classifications":["Storyborn","Ally"],"flavor_text":"\"I mean, I don't want to brag or nothing, )"
                 R"(but I got some moves.\"","ink":"Amber","inks":["Amber"],"inkwell":true,"lore":2,"move_cost":null,)"
                 R"("strength":2,"version":"Talkative Cub","willpower":1})"}));
  // Rarity is stored lower case, finishes are nonfoil and foil, and the text prices appear the
  // same in the current prices and in history.
  EXPECT_EQ(row(conn, printing + "'crd_7202d58f49f84525b3a9364c319772f3'"),
            (Row{"lorcana:koda - talkative cub", "Koda - Talkative Cub", "5", "Shimmering Skies", "1", "rare", "en",
                 img + "small/crd_7202d58f49f84525b3a9364c319772f3.avif?1723917209",
                 img + "normal/crd_7202d58f49f84525b3a9364c319772f3.avif?1723917209", "∅", "2024-08-09",
                 R"(["nonfoil","foil"])", "i:0", "lorcana", "r:0.15", "r:0.64", "r:0.15", "r:0.64", "lorcast", "i:1"}));

  // Two inks in `inks`, `ink` null.
  EXPECT_EQ(row(conn, card + "'lorcana:rhino - motivational speaker'"),
            (Row{"lorcana:rhino - motivational speaker", "Rhino - Motivational Speaker", "∅", "r:6",
                 "Character — Storyborn, Ally", "DESTINY CALLING Your other characters get +2 {W}.",
                 R"(["Amber","Steel"])", R"(["Amber","Steel"])", "[]", R"({"core":"not_legal"})", "normal", "i:0", "∅",
                 "4", "7", "∅", "∅", "lorcana",
                 R"({"classifications":["Storyborn","Ally"],"flavor_text":"\"Don't forget, you are awesome. You can )"
                 R"(handle anything. Now channel your inner awesomeness and CLEAR THIS TRAP!\"","ink":null,)"
                 R"("inks":["Amber","Steel"],"inkwell":false,"lore":2,"move_cost":null,"strength":4,)"
                 R"("version":"Motivational Speaker","willpower":7})"}));
  // Rhino is printed in set 7, and its colors come from the two-ink list since ink is null.
  EXPECT_EQ(row(conn, printing + "'crd_b817b45c424b49b98e7978f1dcf3d7db'"),
            (Row{"lorcana:rhino - motivational speaker", "Rhino - Motivational Speaker", "7", "Archazia's Island", "1",
                 "rare", "en", img + "small/crd_b817b45c424b49b98e7978f1dcf3d7db.avif?1740589101",
                 img + "normal/crd_b817b45c424b49b98e7978f1dcf3d7db.avif?1740589101", "∅", "2025-03-07",
                 R"(["nonfoil","foil"])", "i:0", "lorcana", "r:1.52", "r:1.05", "r:1.52", "r:1.05", "lorcast", "i:1"}));

  // Set 10: prices as numbers, rarity Super_rare.
  EXPECT_EQ(row(conn, card + "'lorcana:cheshire cat - inexplicable'"),
            (Row{"lorcana:cheshire cat - inexplicable", "Cheshire Cat - Inexplicable", "∅", "r:3",
                 "Character — Storyborn, Whisper",
                 "Boost 2 {I} (Once during your turn, you may pay 2 {I} to put the top card of your deck facedown "
                 "under this character.)\nIT'S LOADS OF FUN Whenever you put a card under this character, you may move "
                 "up to 2 damage counters from chosen character to chosen opposing character.",
                 R"(["Amethyst"])", R"(["Amethyst"])", "[]", R"({"core":"not_legal"})", "normal", "i:0", "∅", "3", "4",
                 "∅", "∅", "lorcana",
                 R"({"classifications":["Storyborn","Whisper"],"flavor_text":null,"ink":"Amethyst",)"
                 R"("inks":["Amethyst"],"inkwell":true,"lore":1,"move_cost":null,"strength":3,)"
                 R"("version":"Inexplicable","willpower":4})"}));
  // "Super_rare" is stored as "super_rare". Prices that were numbers in the list, such as 6.1, are
  // stored the same way as text prices.
  EXPECT_EQ(row(conn, printing + "'crd_19c39ba1fb674390bbb747f8cdcaa9c3'"),
            (Row{"lorcana:cheshire cat - inexplicable", "Cheshire Cat - Inexplicable", "10", "Whispers in the Well",
                 "60", "super_rare", "en", img + "small/crd_19c39ba1fb674390bbb747f8cdcaa9c3.avif?1761752209",
                 img + "normal/crd_19c39ba1fb674390bbb747f8cdcaa9c3.avif?1761752209", "∅", "2025-11-07",
                 R"(["nonfoil","foil"])", "i:0", "lorcana", "r:2.01", "r:6.1", "r:2.01", "r:6.1", "lorcast", "i:1"}));
}

// Calls write_lorcast_cards directly with a parsed list and its size, bypassing HTTP.
TEST(lorcast_import, EdgeCardsBecomeRows) {
  SyncHarness h;
  auto conn = cv::db::open_connection(h.state().database_path());
  const Value cards = Value::parse(slurp(std::filesystem::path(CORVALUNDE_FIXTURES) / "lorcast" / "edge_cards.json"));
  const auto counts = lorcast::write_lorcast_cards(conn, cards, cv::sync::ProgressReporter(h.ctx().events), cards.size());
  // Four printings of three cards over two sets. Only three printings have a price, so l-relic
  // gets a prices row with no values and no history row.
  EXPECT_EQ(cv::json::to_json(counts),
            R"({"cards_upserted":4,"printings_upserted":4,"sets_upserted":2,"prices_recorded":3})");

  // Two printings of one card share its row, written last by the later one.
  EXPECT_EQ(rows(conn, "SELECT oracle_id, name, cmc, type_line, oracle_text, colors, keywords, legalities, layout, "
                       "power, toughness, attributes FROM cards ORDER BY oracle_id"),
            (std::vector<Row>{
                {"lorcana:aria - storm singer", "Aria - Storm Singer", "r:0", "Ally", "∅", R"(["Amber","Steel"])", "∅",
                 "∅", "∅", "∅", "∅",
                 R"({"classifications":null,"flavor_text":null,"ink":"Cobalt","inks":["Amber","Steel"],)"
                 R"("inkwell":null,"lore":null,"move_cost":null,"strength":null,"version":"Storm Singer",)"
                 R"("willpower":null})"},
                {"lorcana:old relic", "Old Relic", "r:1.5", "Ally Relic", "∅", "[]", "∅", R"("core")", "∅", "2.5", "4",
                 R"({"classifications":null,"flavor_text":null,"ink":null,"inks":[],"inkwell":null,"lore":null,)"
                 R"("move_cost":null,"strength":2.5,"version":"","willpower":"4"})"},
                {"lorcana:quiet song", "Quiet Song", "r:0", " — Song", "∅", "[]", "∅", "∅", "∅", "∅", "∅",
                 R"({"classifications":["Song"],"flavor_text":null,"ink":null,"inks":[],"inkwell":null,"lore":null,)"
                 R"("move_cost":null,"strength":null,"version":null,"willpower":null})"}}));
  // A printing with no set, number, rarity or images stores NULL in those columns.
  EXPECT_EQ(rows(conn, "SELECT scryfall_id, oracle_id, set_code, set_name, collector_number, rarity, image_small, "
                       "image_normal, released_at FROM card_printings ORDER BY scryfall_id"),
            (std::vector<Row>{
                {"l-aria", "lorcana:aria - storm singer", "ab", "Storms", "12", "super_rare",
                 "https://img.example/s.avif", "https://img.example/n.avif", "2030-01-01"},
                {"l-aria-2", "lorcana:aria - storm singer", "cd", "Echoes", "∅", "rare", "∅", "∅", "2031-05-05"},
                {"l-relic", "lorcana:old relic", "∅", "∅", "∅", "∅", "∅", "∅", "∅"},
                {"l-song", "lorcana:quiet song", "∅", "∅", "∅", "∅", "∅", "∅", "∅"}}));
  EXPECT_EQ(rows(conn, "SELECT scryfall_id, usd, usd_foil FROM prices ORDER BY scryfall_id"),
            (std::vector<Row>{{"l-aria", "r:0.25", "∅"}, {"l-aria-2", "r:15", "∅"}, {"l-relic", "∅", "∅"},
                              {"l-song", "∅", "r:1.75"}}));
  EXPECT_EQ(rows(conn, "SELECT scryfall_id, usd, usd_foil, eur, tix, source FROM price_history ORDER BY scryfall_id"),
            (std::vector<Row>{{"l-aria", "r:0.25", "∅", "∅", "∅", "lorcast"},
                              {"l-aria-2", "r:15", "∅", "∅", "∅", "lorcast"},
                              {"l-song", "∅", "r:1.75", "∅", "∅", "lorcast"}}));
  EXPECT_EQ(rows(conn, "SELECT code, name, released_at, game FROM sets ORDER BY code"),
            (std::vector<Row>{{"ab", "Storms", "2030-01-01", "lorcana"}, {"cd", "Echoes", "2031-05-05", "lorcana"}}));
  // Aria's default is l-aria-2, released in 2031, over l-aria from 2030.
  EXPECT_EQ(row(conn, "SELECT scryfall_id FROM default_printing WHERE oracle_id = 'lorcana:aria - storm singer'"),
            Row{"l-aria-2"});
}

// A first import picks each card's default printing as it writes and builds
// the name index aside: both must be what the rebuild and a fill in place
// give, in their order, whatever the list holds.
TEST(lorcast_import, AFirstImportsDefaultPrintingsAndNameIndexAreThoseOfTheRebuild) {
  // Builds a minimal card with an id and a name, and a release date only when one is given.
  auto card = [](const std::string& id, const std::string& name, const char* released) {
    Value c = {{"id", id}, {"name", name}};
    if (released) c["released_at"] = released;
    return c;
  };
  Value many = Value::array();
  // Names repeat with i % 700, so cards 0 to 499 share names with cards 700 to 1199, and the list
  // spans several write batches.
  for (int i = 0; i < 1200; ++i) many.push_back(card("m-" + std::to_string(i), "Card " + std::to_string(i % 700), nullptr));
  // The printing m-3 moves from "Card 3" to a new card "Moved Late".
  many.push_back(card("m-3", "Moved Late", "2030-01-01"));  // met again two batches on
  const std::pair<const char*, Value> cases[] = {
      {"dates, ties and none",
       Value::array({card("a", "Cove", "2020-01-01"), card("c", "Cove", "2021-01-01"), card("b", "Cove", "2021-01-01"),
                     card("d", "Grove", nullptr), card("e", "Grove", "2019-01-01"), card("g", "Z", nullptr),
                     card("f", "Z", nullptr), card("h", "W", "2022-01-01")})},
      {"a printing moved to another card in the same batch",
       Value::array({card("a", "X", "2020-01-01"), card("b", "X", "2019-01-01"), card("a", "Y", "2020-01-01")})},
      {"a printing met again in a later batch", many},
  };
  for (const auto& [what, cards] : cases) {
    SCOPED_TRACE(what);
    SyncHarness h;
    auto conn = cv::db::open_connection(h.state().database_path());
    // Each case runs on a fresh harness, so the rows compared come from this list only.
    lorcast::write_lorcast_cards(conn, cards, cv::sync::ProgressReporter(h.ctx().events), cards.size());
    // Ordering by rowid makes the comparison check insertion order as well as the chosen pairs.
    const std::string sql = "SELECT oracle_id, scryfall_id FROM default_printing ORDER BY rowid";
    const auto chosen = rows(conn, sql);
    cv::db::Transaction tx(conn);
    // Rebuilds inside a transaction on the same connection; its result must match the import's own
    // choice, row for row.
    cv::sync::rebuild_default_printing(conn);
    EXPECT_EQ(chosen, rows(conn, sql));
    EXPECT_FALSE(chosen.empty());
    // The name index must hold, for each printing rowid, the folded form of that printing's name.
    EXPECT_EQ(rows(conn, "SELECT rowid, folded FROM printing_name_fts ORDER BY rowid"),
              rows(conn, "SELECT rowid, fold(name) FROM card_printings ORDER BY rowid"));
    // A MATCH on "ove" must find exactly the rows a substring LIKE finds, such as "Cove", "Grove"
    // and "Moved Late".
    EXPECT_EQ(rows(conn, "SELECT rowid FROM printing_name_fts WHERE printing_name_fts MATCH 'ove' ORDER BY rowid"),
              rows(conn, "SELECT rowid FROM card_printings WHERE fold(name) LIKE '%ove%' ORDER BY rowid"));
  }
}

TEST(lorcast_import, DerivedValues) {
  EXPECT_EQ(lorcast::lorcast_full_name(Value::parse(R"({"name":"Aria","version":"Storm Singer"})")),
            "Aria - Storm Singer");
  // A missing name still yields " - Alone", keeping the separator.
  EXPECT_EQ(lorcast::lorcast_full_name(Value::parse(R"({"version":"Alone"})")), " - Alone");
  EXPECT_EQ(lorcast::lorcast_type_line(Value::parse(R"({"type":["Ally"],"classifications":["Wanderer","Sage"]})")),
            "Ally — Wanderer, Sage");
  // A null inks list falls back to ink. A present list wins over ink, and an ink that is not a
  // string gives no inks.
  EXPECT_EQ(lorcast::lorcast_inks(Value::parse(R"({"ink":"Cobalt","inks":null})")), std::vector<std::string>{"Cobalt"});
  EXPECT_EQ(lorcast::lorcast_inks(Value::parse(R"({"ink":"Cobalt","inks":["Amber"]})")),
            std::vector<std::string>{"Amber"});
  EXPECT_TRUE(lorcast::lorcast_inks(Value::parse(R"({"ink":5})")).empty());

  struct Price {
    const char* json;
    std::optional<double> value;
  };
  // Numbers, and strings holding a full number including an exponent or a sign, are read as
  // prices. Blank, padded, "nan" and hex strings, null and booleans give no price.
  const Price prices[] = {{R"("0.25")", 0.25}, {"0.25", 0.25},           {"3", 3.0},
                          {R"("1e2")", 100.0}, {R"("-0.5")", -0.5},      {R"("abc")", std::nullopt},
                          {R"("")", std::nullopt}, {R"(" 1")", std::nullopt}, {R"("nan")", std::nullopt},
                          {R"("0x10")", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt}};
  for (const auto& p : prices) {
    const Value v = Value::parse(p.json);
    EXPECT_EQ(lorcast::lorcast_price(&v), p.value) << p.json;
  }
  // A missing value gives no price.
  EXPECT_EQ(lorcast::lorcast_price(nullptr), std::nullopt);
  const Value three = 3, half = 2.5, text = "7", flag = true;
  EXPECT_EQ(lorcast::json_scalar_text(&three), "3");
  EXPECT_EQ(lorcast::json_scalar_text(&half), "2.5");
  EXPECT_EQ(lorcast::json_scalar_text(&text), "7");
  // Numbers and strings give text, such as 2.5 becoming "2.5"; a boolean gives nothing.
  EXPECT_EQ(lorcast::json_scalar_text(&flag), std::nullopt);
}

TEST(lorcast_import, ProgressEvery250CardsCountedByPosition) {
  // Builds count cards named by index, with lang "fr" only at french_at; -1 means every card is
  // English.
  auto generated = [](int count, int french_at) {
    Value cards = Value::array();
    for (int i = 0; i < count; ++i) {
      cards.push_back({{"id", "g-" + std::to_string(i)}, {"name", "Card " + std::to_string(i)},
                       {"lang", i == french_at ? "fr" : "en"}});
    }
    return cards.dump();
  };
  struct Case {
    std::string body;
    std::vector<uint64_t> processed;  // of the `import` events after the first
    int64_t printings;
  };
  std::string with_tiny_number = generated(600, -1);
  // Position 2 is just after the opening "[{", so the list begins [{"tiny":1e-400,"id":...,
  // putting an underflowing number in the first card.
  with_tiny_number.insert(2, R"("tiny":1e-400,)");
  const Case cases[] = {
      {generated(600, -1), {0, 250, 500, 600}, 600},
      // A skipped card at a reporting position reports nothing.
      {generated(600, 250), {0, 500, 600}, 599},
      {"[]", {0}, 0},
      // Lists that the parser reads but the quick pass leaves to it.
      {"\xEF\xBB\xBF" + generated(600, -1), {0, 250, 500, 600}, 600},
      {with_tiny_number, {0, 250, 500, 600}, 600},
  };
  for (const auto& c : cases) {
    SyncHarness h;
    FakeLorcast fake;
    fake.cards_json(c.body);
    EXPECT_EQ(run_import(h, fake).printings_upserted, c.printings);
    auto events = h.events().progress();
    // At least the index event, the first import event and done.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1], progress("import", 0, 0, "Importing Lorcana cards…"));
    // The last expected processed value is the list size, which is also the total in every counted
    // event.
    const uint64_t total = c.processed.back();
    std::vector<uint64_t> processed;
    // Collects the events after the untotalled first import event and before done.
    for (size_t i = 2; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["total"], total);
      processed.push_back(events[i]["processed"].get<uint64_t>());
    }
    EXPECT_EQ(processed, c.processed);
    EXPECT_EQ(events.back(), progress("done", total, total, "Lorcana sync complete"));
  }
}

// The list is read on a thread of its own: when it breaks with most of it
// still to come, the cards read before are written and reported, then the
// failure ends the import and nothing stays.
TEST(lorcast_import, AListThatBreaksWhileItIsReadLeavesNothing) {
  SyncHarness h;
  // The feed throws on its 701st card, after 700 have been handed over.
  const cv::lorcast::CardFeed feed = [](const std::function<void(const Value&)>& each) {
    for (int i = 0; i < 2000; ++i) {
      if (i == 700) throw AppError::invalid_input("the list broke");
      each(Value{{"id", "b-" + std::to_string(i)}, {"name", "Card " + std::to_string(i)}});
    }
  };
  auto conn = cv::db::open_connection(h.state().database_path());
  try {
    // The expected total of 2000 is passed separately, since a feed has no size of its own.
    cv::lorcast::write_lorcast_cards(conn, feed, cv::sync::ProgressReporter(h.ctx().events), 2000);
    ADD_FAILURE() << "the import succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "invalid input: the list broke");
  }
  // Neither the cards nor the name index keep anything from the 700 cards read before the break.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM printing_name_fts"), 0);
  std::vector<uint64_t> processed;
  for (const auto& p : h.events().progress()) processed.push_back(p["processed"].get<uint64_t>());
  // Reports come at 0, 250 and 500. The break comes before 750, so nothing more is reported.
  EXPECT_EQ(processed, (std::vector<uint64_t>{0, 250, 500}));
}

TEST(lorcast_import, AFailureOnTheLastCardLeavesTheCatalogueAsItWas) {
  SyncHarness h;
  FakeLorcast fake;
  fake.cards(FakeResponse::file(shared_data(kSample), "application/json"));
  run_import(h, fake);

  auto cards = Value::parse(slurp(shared_data(kSample)));
  // Every existing card is changed, so any partial write would show in the dump.
  for (auto& c : cards) {
    c["prices"] = {{"usd", "99.99"}};
    c["rarity"] = "Mythic";
  }
  // A new card in a new set "11" makes 872 cards, with the new one last.
  cards.push_back({{"id", "crd_new"}, {"name", "Brand New"}, {"set", {{"code", "11"}, {"name", "Next"}}}});
  fake.cards_json(cards.dump());
  // The new card, last in the list, is refused.
  h.state().db.lock()->exec(
      "CREATE TRIGGER refuse_new BEFORE INSERT ON card_printings WHEN NEW.scryfall_id = 'crd_new' "
      "BEGIN SELECT RAISE(ABORT, 'last card refused'); END;");
  // The snapshot includes price history, so the failed run must not add history points either.
  const std::string before = catalogue_dump(*h.state().db.lock());
  // Clears the events so the phases below count only the failing import.
  h.events().clear();

  try {
    run_import(h, fake);
    ADD_FAILURE() << "the import succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "database error: last card refused");
  }
  EXPECT_EQ(catalogue_dump(*h.state().db.lock()), before);
  // The events are index, the untotalled import, the 0 of 872, then 250, 500 and 750. The failure
  // on card 872 comes before the final report and done.
  EXPECT_EQ(h.events().phases(), (std::vector<std::string>{"index", "import", "import", "import", "import", "import"}));
}

TEST(lorcast_import, FailuresBeforeTheWrite) {
  struct Case {
    const char* what;
    FakeResponse response;
    // Only the start of the error is compared. "{}" is replaced with the fake's base URL.
    std::string error;  // its start; {} is the base address
  };
  FakeResponse dropped;
  // The fake drops the connection without answering.
  dropped.drop = true;
  // The URL in the error message ends with the bulk path and a closing parenthesis.
  const std::string url = std::string(lorcast::kBulkPath) + ")";
  const Case cases[] = {
      {"not found", FakeResponse::json(R"({"error":"nope"})", 404),
       "invalid input: Lorcast bulk download failed: HTTP status 404 Not Found for url ({}" + url},
      {"server error", FakeResponse::text("", 503),
       "invalid input: Lorcast bulk download failed: HTTP status 503 Service Unavailable for url ({}" + url},
      {"not JSON", FakeResponse::text("<html>"),
       "invalid input: unexpected Lorcast response: [json.exception.parse_error.101] parse error at line 1, column 1"},
      {"trailing text", FakeResponse::json("[] x"), "invalid input: unexpected Lorcast response: [json.exception.parse_error"},
      {"an object", FakeResponse::json(R"({"results":[]})"),
       "invalid input: unexpected Lorcast response: invalid type: map, expected a sequence"},
      {"a text", FakeResponse::json(R"("[]")"),
       R"(invalid input: unexpected Lorcast response: invalid type: string "[]", expected a sequence)"},
      {"null", FakeResponse::json("null"), "invalid input: unexpected Lorcast response: invalid type: null, expected a sequence"},
      {"no answer", dropped, "network error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    FakeLorcast fake;
    fake.cards(c.response);
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, fake.server().base_url());
    try {
      run_import(h, fake);
      ADD_FAILURE() << "the import succeeded";
    } catch (const AppError& e) {
      // Compares only the expected prefix, because the network and parse messages carry more
      // detail after it.
      EXPECT_EQ(e.display().substr(0, expected.size()), expected);
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
    // A failed import never reports done.
    EXPECT_EQ(h.events().phases().back() == "done", false);
  }
  // Broken lists fail with the parser's own words, wherever the fault is.
  const std::string good = R"({"id":"a","name":"A","set":{"code":"1","name":"One"},"prices":{"usd":"0.5"}})";
  // These cover a trailing comma, an unclosed string, a cut-off list, an overflowing number,
  // invalid UTF-8, a misspelt literal, text after the array, and a missing comma between elements.
  for (const std::string& body :
       {"[" + good + "," + R"({"id":"b",})" + "]", "[" + good + "," + R"({"id":"b","name":"B)", "[" + good + ",",
        "[" + good + R"(,{"id":"b","cost":1e999}])", "[" + good + ",{\"id\":\"\xC3\x28\"}]",
        "[" + good + R"(,{"id":"b","inkwell":tru}])", "[" + good + "] ,", "[" + good + "," + good + " " + good + "]"}) {
    SCOPED_TRACE(body);
    std::string expected;
    try {
      [[maybe_unused]] const Value parsed = Value::parse(body);
    } catch (const Value::exception& e) {
      // The expected message is the parser's own message after a fixed prefix.
      expected = std::string("invalid input: unexpected Lorcast response: ") + e.what();
    }
    ASSERT_FALSE(expected.empty());
    SyncHarness h;
    FakeLorcast fake;
    fake.cards_json(body);
    try {
      run_import(h, fake);
      ADD_FAILURE() << "the import succeeded";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), expected);
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
    // Only index and the untotalled import event appear: the good first card is never counted or
    // reported before the list fails.
    EXPECT_EQ(h.events().phases(), (std::vector<std::string>{"index", "import"}));
  }

  // White space after the array is fine.
  SyncHarness h;
  FakeLorcast fake;
  // Trailing white space is accepted, and an empty list writes no cards.
  fake.cards_json("[]\n \t");
  EXPECT_EQ(run_import(h, fake).cards_upserted, 0);
}

}  // namespace
