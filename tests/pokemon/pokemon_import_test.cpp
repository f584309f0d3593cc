/*
 * Drives the whole Pokémon sync against a fake data server and checks the catalogue, progress
 * events, requests and errors it leaves; the sync runs either through the sync_game command or
 * through run_pokemon_import, which returns the counters. FakePokemonData serves the set list and
 * one card file per set id, through routes on its server. SyncHarness owns the database state and
 * records emitted events. The tests cover these cases: the real sample end to end, field-by-field
 * rows, refused set ids, failed sets that are skipped or that fail the job, set-list errors, and
 * re-syncs over earlier data. They also cover prices kept between syncs, the write lock while card
 * files are fetched, and rollbacks when a write fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/app_error.h"
#include "pokemon/pokemon_support.h"

namespace {

using namespace cv::test;
using cv::AppError;
using cv::json::Value;
using Row = std::vector<std::string>;

// Dumps the whole catalogue through the shared connection while holding its lock; tests compare
// two dumps to show that a step changed nothing.
std::string dump(SyncHarness& h) { return catalogue_dump(*h.state().db.lock()); }

// Builds a progress event in the shape the harness records, with processed and total as unsigned
// counts.
Value progress(const std::string& phase, uint64_t processed, uint64_t total, const std::string& message) {
  return Value{{"phase", phase}, {"processed", processed}, {"total", total}, {"message", message}};
}

std::string set_message(int position, int total) {
  return "Importing Pokémon cards… (set " + std::to_string(position) + "/" + std::to_string(total) + ")";
}

// Last message of the real sample, in which 3 of the 161 listed sets import.
const char* const kSkipped158 = "Pokémon sync complete — 158 of 161 sets could not be imported and were skipped.";

TEST(pokemon_import, TheRealSampleThroughSyncGame) {
  SyncHarness h;
  FakePokemonData data;
  data.real_sample();

  auto answer = h.call("sync_game", R"({"game":"pokemon"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The sample has no market prices, so prices_recorded stays 0 while each other counter reaches
  // 209.
  EXPECT_EQ(answer.json, R"({"cards_upserted":209,"printings_upserted":209,"sets_upserted":209,"prices_recorded":0})");

  // Positions count every entry of the list; only sets that were read report.
  const std::vector<Value> expected = {
      progress("index", 0, 0, "Fetching Pokémon set list…"),
      progress("import", 102, 0, set_message(1, 161)),
      progress("import", 110, 0, set_message(152, 161)),
      progress("import", 209, 0, set_message(161, 161)),
      progress("done", 209, 209, kSkipped158),
      progress("fallback", 0, 1, "Updating price estimates…"),
  };
  // Import events carry the running card total and a total of 0. Only the done event sets both to
  // the card count, and a fallback price phase follows it.
  EXPECT_EQ(h.events().progress(), expected);

  const auto requests = data.server().requests();
  EXPECT_EQ(requests.size(), 162u);
  // Every request, the set list's included, carries the same User-Agent, and the sv6pt5 card file
  // is fetched exactly once.
  for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "Corvalunde/0.5 (+local)") << r.path;
  EXPECT_EQ(data.server().count(FakePokemonData::cards_path("sv6pt5")), 1);

  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards WHERE game = 'pokemon'"), 209);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE game = 'pokemon'"), 209);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM prices"), 209);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history"), 0);
  // Each of the 209 cards gets one default printing and one prices row, but no price history.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing"), 209);
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT code, name, set_type, released_at, card_count, icon_svg_uri, game "
                                       "FROM sets ORDER BY code"),
            (std::vector<Row>{{"base1", "Base", "∅", "1999/01/09", "∅", "∅", "pokemon"},
                              {"sv6pt5", "Shrouded Fable", "∅", "2024/08/02", "∅", "∅", "pokemon"},
                              {"sve", "Scarlet & Violet Energies", "∅", "2023/03/31", "∅", "∅", "pokemon"}}));
  auto stamp = h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_pokemon'");
  ASSERT_TRUE(stamp);
  // The last-sync stamp is written with an explicit UTC offset.
  EXPECT_EQ(stamp->substr(stamp->size() - 6), "+00:00");

  // A second sync of the same data changes nothing.
  const std::string before = dump(h);
  h.events().clear();
  ASSERT_TRUE(h.call("sync_game", R"({"game":"pokemon"})").ok);
  EXPECT_EQ(dump(h), before);
  // The repeat sync emits as many progress events as the first.
  EXPECT_EQ(h.events().progress().size(), expected.size());
}

TEST(pokemon_import, ThreeNamedCardsFieldByField) {
  SyncHarness h;
  FakePokemonData data;
  data.real_sample();
  run_pokemon_import(h, data);
  auto& conn = *h.state().db.lock();

  // Both queries end in "WHERE … = " and take a quoted id appended below.
  const char* card_columns =
      "SELECT oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, legalities, "
      "layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM cards "
      "WHERE oracle_id = ";
  // The three comparisons render as i:1 when true. They show that a printing and its card share
  // one stamp, and that the price row's capture time equals the printing's stamp.
  const char* printing_columns =
      "SELECT p.scryfall_id, p.oracle_id, p.name, p.set_code, p.set_name, p.collector_number, p.rarity, p.lang, "
      "p.image_small, p.image_normal, p.image_art_crop, p.released_at, p.finishes, p.promo, p.game, "
      "p.updated_at = c.updated_at, pr.usd, pr.usd_foil, pr.captured_at = p.updated_at "
      "FROM card_printings p JOIN cards c USING (oracle_id) JOIN prices pr USING (scryfall_id) WHERE p.scryfall_id = ";

  // The ability line is labelled with its type and the attack line shows its damage in brackets.
  // The card's types become its colours. Attributes keep the raw attacks, hp, evolution,
  // weaknesses and similar fields, with null for any the card lacks.
  EXPECT_EQ(
      row(conn, std::string(card_columns) + "'pokemon:base1-4'"),
      (Row{"pokemon:base1-4", "Charizard", "∅", "r:0", "Pokémon — Stage 2",
           "Pokémon Power: Energy Burn — As often as you like during your turn (before your attack), you may turn all "
           "Energy attached to Charizard into Fire Energy for the rest of the turn. This power can't be used if "
           "Charizard is Asleep, Confused, or Paralyzed.\n"
           "Fire Spin (100): Discard 2 Energy cards attached to Charizard in order to use this attack.",
           R"(["Fire"])", R"(["Fire"])", "∅", R"({"unlimited":"legal"})", "∅", "i:0", "∅", "∅", "∅", "∅", "∅",
           "pokemon",
           R"({"attacks":[{"convertedEnergyCost":4,"cost":["Fire","Fire","Fire","Fire"],"damage":"100",)"
           R"("name":"Fire Spin","text":"Discard 2 Energy cards attached to Charizard in order to use this attack."}],)"
           R"("evolves_from":"Charmeleon","hp":"120","pokedex":[6],"regulation_mark":null,)"
           R"("retreat_cost":["Colorless","Colorless","Colorless"],"subtypes":["Stage 2"],"supertype":"Pokémon",)"
           R"("types":["Fire"],"weaknesses":[{"type":"Water","value":"×2"}]})"}));
  // image_small comes from the small image and image_normal from the large one, while usd stays
  // NULL because the sample carries no price.
  EXPECT_EQ(row(conn, std::string(printing_columns) + "'base1-4'"),
            (Row{"base1-4", "pokemon:base1-4", "Charizard", "base1", "Base", "4", "rare holo", "en",
                 "https://images.pokemontcg.io/base1/4.png", "https://images.pokemontcg.io/base1/4_hires.png", "∅",
                 "1999/01/09", R"(["nonfoil"])", "i:0", "pokemon", "i:1", "∅", "∅", "i:1"}));

  EXPECT_EQ(row(conn, std::string(card_columns) + "'pokemon:sv6pt5-54'"),
            (Row{"pokemon:sv6pt5-54", "Academy at Night", "∅", "r:0", "Trainer — Stadium",
                 "Once during each player's turn, that player may put a card from their hand on top of their deck.\n"
                 "You may play only 1 Stadium card during your turn. Put it next to the Active Spot, and discard it if "
                 "another Stadium comes into play. A Stadium with the same name can't be played.",
                 "[]", "[]", "∅", R"({"expanded":"legal","standard":"legal","unlimited":"legal"})", "∅", "i:0", "∅",
                 "∅", "∅", "∅", "∅", "pokemon",
                 R"({"attacks":null,"evolves_from":null,"hp":null,"pokedex":null,"regulation_mark":"H",)"
                 R"("retreat_cost":null,"subtypes":["Stadium"],"supertype":"Trainer","types":[],"weaknesses":null})"}));
  EXPECT_EQ(row(conn, std::string(printing_columns) + "'sv6pt5-54'"),
            (Row{"sv6pt5-54", "pokemon:sv6pt5-54", "Academy at Night", "sv6pt5", "Shrouded Fable", "54", "uncommon",
                 "en", "https://images.pokemontcg.io/sv6pt5/54.png", "https://images.pokemontcg.io/sv6pt5/54_hires.png",
                 "∅", "2024/08/02", R"(["nonfoil"])", "i:0", "pokemon", "i:1", "∅", "∅", "i:1"}));

  // A card with no abilities, attacks or rules gets a NULL rules text rather than an empty one.
  EXPECT_EQ(row(conn, std::string(card_columns) + "'pokemon:sve-1'"),
            (Row{"pokemon:sve-1", "Basic Grass Energy", "∅", "r:0", "Energy — Basic", "∅", "[]", "[]", "∅",
                 R"({"expanded":"legal","standard":"legal","unlimited":"legal"})", "∅", "i:0", "∅", "∅", "∅", "∅", "∅",
                 "pokemon",
                 R"({"attacks":null,"evolves_from":null,"hp":null,"pokedex":null,"regulation_mark":null,)"
                 R"("retreat_cost":null,"subtypes":["Basic"],"supertype":"Energy","types":[],"weaknesses":null})"}));
  EXPECT_EQ(row(conn, std::string(printing_columns) + "'sve-1'"),
            (Row{"sve-1", "pokemon:sve-1", "Basic Grass Energy", "sve", "Scarlet & Violet Energies", "1", "common", "en",
                 "https://images.pokemontcg.io/sve/1.png", "https://images.pokemontcg.io/sve/1_hires.png", "∅",
                 "2023/03/31", R"(["nonfoil"])", "i:0", "pokemon", "i:1", "∅", "∅", "i:1"}));
  EXPECT_EQ(row(conn, "SELECT scryfall_id FROM default_printing WHERE oracle_id = 'pokemon:sve-1'"), Row{"sve-1"});
}

// Set ids go into the request path unescaped: only [A-Za-z0-9._-] may.
TEST(pokemon_import, ASetIdThatCouldLeaveTheCardFolderIsNeverRequested) {
  SyncHarness h;
  FakePokemonData data;
  // Seven of the nine ids hold a character outside the allowed set; only sve and ok.set_2-b pass.
  data.set_list(R"([{"id":"../../sets/en"},{"id":"a/b"},{"id":"sve?x=1"},{"id":"sve%2e"},{"id":""},)"
                R"({"id":"sv 1"},{"id":"ünï"},{"id":"sve","name":"Energies"},{"id":"ok.set_2-b"}])");
  data.cards_file("sve", shared_data("pokemon/cards/en/sve.json"));
  data.cards("ok.set_2-b", FakeResponse::json("[]"));
  // Any request that no route answers gets a card back, so a refused id that was fetched anyway
  // would add a row.
  data.server().fallback([](const FakeRequest&) { return FakeResponse::json(R"([{"id":"smuggled-1"}])"); });

  run_pokemon_import(h, data);
  // Card files are fetched a few at a time, so in no fixed order.
  std::vector<std::string> paths;
  for (const auto& r : data.server().requests()) paths.push_back(r.target);
  std::sort(paths.begin(), paths.end());
  // Only the set list and the two allowed card files were requested.
  EXPECT_EQ(paths, (std::vector<std::string>{FakePokemonData::cards_path("ok.set_2-b"),
                                             FakePokemonData::cards_path("sve"),
                                             std::string(cv::pokemon::kSetListPath)}));
  // All these cards come from sve: the list for ok.set_2-b is empty, and the fallback's card never
  // arrives.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 8);
  EXPECT_EQ(h.events().progress().back()["message"],
            "Pokémon sync complete — 7 of 9 sets could not be imported and were skipped, 7 of them for an id that is "
            "not allowed.");
}

TEST(pokemon_import, FailedSetsAreSkippedInPlaceAndCountedInTheLastMessage) {
  SyncHarness h;
  FakePokemonData data;
  // Each failing entry fails in its own way: a 404, a body that is not JSON, no id, a dropped
  // connection, and an object in place of a list.
  data.set_list(R"([{"id":"sve"},{"id":"gone"},{"id":"html"},{"name":"no id"},{"id":"cut"},{"id":"base1"},)"
                R"({"id":"object"}])");
  data.cards_file("sve", shared_data("pokemon/cards/en/sve.json"));
  data.cards("gone", FakeResponse::json(R"({"error":"not found"})", 404));
  data.cards("html", FakeResponse::text("<html>Rate limited</html>"));
  FakeResponse cut;
  cut.drop = true;
  data.cards("cut", cut);
  data.cards_file("base1", shared_data("pokemon/cards/en/base1.json"));
  data.cards("object", FakeResponse::json(R"({"data":[{"id":"x-1"}]})"));

  const auto counts = run_pokemon_import(h, data);
  EXPECT_EQ(counts.printings_upserted, 110);
  // A 404 or a cut connection reports nothing; a body that is no card list
  // reports its place with the count unchanged.
  const std::vector<Value> expected = {
      progress("index", 0, 0, "Fetching Pokémon set list…"),
      progress("import", 8, 0, set_message(1, 7)),
      progress("import", 8, 0, set_message(3, 7)),
      progress("import", 110, 0, set_message(6, 7)),
      progress("import", 110, 0, set_message(7, 7)),
      progress("done", 110, 110, "Pokémon sync complete — 4 of 7 sets could not be imported and were skipped."),
  };
  EXPECT_EQ(h.events().progress(), expected);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings"), 110);
}

TEST(pokemon_import, AJobInWhichNoSetCouldBeImportedFails) {
  struct Case {
    const char* set_list;
    const char* error;
    size_t import_events;
  };
  // Each case must leave its pre-inserted rows intact, with no done event and no last-sync stamp.
  // import_events counts how many failing sets still reported their place.
  const Case cases[] = {
      {R"([{"id":"gone"},{"id":"html"},{"id":"../x"},{"name":"no id"}])",
       "None of the 3 Pokémon sets could be imported, 1 of them for an id that is not allowed. The catalogue is "
       "unchanged; try the sync again later.",
       1},
      {R"([{"id":"gone"}])", "None of the 1 Pokémon sets could be imported. The catalogue is unchanged; try the sync "
                             "again later.",
       0},
      {"[]", "The Pokémon set list holds no set, so nothing was imported. The catalogue is unchanged; try the sync "
             "again later.",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set_list);
    SyncHarness h;
    FakePokemonData data;
    data.set_list(c.set_list);
    // The html route is set in every case, though only the first case lists that set.
    data.cards("html", FakeResponse::text("not json"));
    h.state().db.lock()->exec(
        "INSERT INTO cards (oracle_id, name) VALUES ('o-1', 'Kept');"
        "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-1', 'o-1', 'Kept');"
        "INSERT INTO default_printing (oracle_id, scryfall_id) VALUES ('o-1', 'p-1');");
    const std::string before = dump(h);

    auto answer = h.call("sync_game", R"({"game":"pokemon"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(error_text(answer), c.error);
    auto phases = h.events().phases();
    EXPECT_EQ(phases.front(), "index");
    // std::count returns a signed difference type, hence the cast of the expected count.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "import"), static_cast<long>(c.import_events));
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "done"), 0);
    EXPECT_EQ(dump(h), before);
    EXPECT_EQ(h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at_pokemon'"), std::nullopt);
  }
}

TEST(pokemon_import, SetListFailures) {
  struct Case {
    const char* what;
    FakeResponse response;
    std::string error;  // after the base address is put in for {}
  };
  FakeResponse dropped;
  dropped.drop = true;
  const Case cases[] = {
      {"server error", FakeResponse::text("oops", 500),
       "invalid input: Pokémon set list failed: HTTP status 500 Internal Server Error for url ({}" +
           std::string(cv::pokemon::kSetListPath) + ")"},
      {"not found", FakeResponse::text("", 404),
       "invalid input: Pokémon set list failed: HTTP status 404 Not Found for url ({}" +
           std::string(cv::pokemon::kSetListPath) + ")"},
      {"an object", FakeResponse::json(R"({"data":[]})"),
       "network error: error decoding response body: invalid type: map, expected a sequence"},
      {"not JSON", FakeResponse::text("<html>"), "network error: error decoding response body: "},
      {"no answer", dropped, "network error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    FakePokemonData data;
    data.server().route(std::string(cv::pokemon::kSetListPath), c.response);
    std::string expected = c.error;
    // The base address exists only once the fake server is made, so it is put into the expected
    // text here.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, data.base());
    try {
      run_pokemon_import(h, data);
      ADD_FAILURE() << "the import succeeded";
    } catch (const AppError& e) {
      // Transport and parser texts are theirs: only their start is ours.
      EXPECT_EQ(e.display().substr(0, expected.size()), expected);
    }
    // A failed set list ends the job after its one request, before any card file is fetched.
    EXPECT_EQ(data.server().total(), 1);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
  }
}

// Each change touches one column a sync may rewrite; the cards around them
// are unchanged and must still take their set's new stamp.
TEST(pokemon_import, ASyncOverAnEarlierListWritesEveryChangeAndStampsEveryRow) {
  // The changes hit ten different base1 cards, one column each, and leave the file's other cards
  // unchanged.
  const std::pair<const char*, Value> changes[] = {
      {"/0/name", "Alakazam ex"},
      {"/1/subtypes", Value::array({"Stage 1"})},  // type line
      {"/2/rules", Value::array({"A new rule."})},  // rules text
      {"/3/types", Value::array({"Fire"})},        // colours
      {"/4/legalities", Value{{"unlimited", "Banned"}}},
      {"/5/hp", "999"},                             // attributes alone
      {"/6/number", "6a"},
      {"/7/rarity", "Promo"},
      {"/8/images/small", "https://images.invalid/small.png"},
      {"/9/images/large", "https://images.invalid/large.png"},
  };
  const Value base1 = Value::parse(slurp(shared_data("pokemon/cards/en/base1.json")));
  Value changed = base1;
  for (const auto& [where, value] : changes) changed[Value::json_pointer(where)] = value;
  const std::string sets = R"([{"id":"base1","name":"Base","releaseDate":"1999/01/09"},)"
                           R"({"id":"sve","name":"Scarlet & Violet Energies","releaseDate":"2023/03/31"}])";
  // The set's name and date reach every printing of it.
  const std::string renamed_sets = R"([{"id":"base1","name":"Base","releaseDate":"1999/01/09"},)"
                                   R"({"id":"sve","name":"S&V Energies","releaseDate":"2023/04/01"}])";
  FakePokemonData data;
  data.cards_file("sve", shared_data("pokemon/cards/en/sve.json"));
  // The first callback switches the served set list and base1 file between the earlier and the
  // changed versions. The second runs one sync and requires it to succeed.
  expect_sync_over_earlier_list(
      "pokemon",
      [&](bool use_changed) {
        data.set_list(use_changed ? renamed_sets : sets);
        data.cards("base1", FakeResponse::json((use_changed ? changed : base1).dump()));
      },
      [](SyncHarness& h) { ASSERT_TRUE(h.call("sync_game", R"({"game":"pokemon"})").ok); });
}

// The data set has no prices: a sync must not wipe what the TCGplayer
// refresh stored, nor its foil price when a market price does come.
TEST(pokemon_import, AStoredPriceOutlivesASyncWithoutOne) {
  SyncHarness h;
  FakePokemonData data;
  data.set_list(R"([{"id":"base1","name":"Base","releaseDate":"1999/01/09"}])");
  data.cards_file("base1", shared_data("pokemon/cards/en/base1.json"));
  run_pokemon_import(h, data);
  // The first import already writes one price row per card, with no usd but with a capture time.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM prices WHERE usd IS NULL AND captured_at IS NOT NULL"), 102);

  // Stands for a price another refresh stored for base1-4, foil price and capture time included.
  h.state().db.lock()->exec(
      "UPDATE prices SET usd = 350.0, usd_foil = 500.0, captured_at = '2024-06-01T00:00:00+00:00' "
      "WHERE scryfall_id = 'base1-4'");
  run_pokemon_import(h, data);
  const char* charizard = "SELECT usd, usd_foil, captured_at FROM prices WHERE scryfall_id = 'base1-4'";
  // The second sync, which has no prices, keeps all three values as they were.
  EXPECT_EQ(row(*h.state().db.lock(), charizard), (Row{"r:350", "r:500", "2024-06-01T00:00:00+00:00"}));

  // A market price in the feed replaces `usd` and adds a history point.
  auto cards = Value::parse(slurp(shared_data("pokemon/cards/en/base1.json")));
  // Index 3 of the base1 file is base1-4, the card the stored price belongs to.
  cards[3]["tcgplayer"] = Value::parse(R"({"prices":{"holofoil":{"market":412.5}}})");
  data.cards("base1", FakeResponse::json(cards.dump()));
  run_pokemon_import(h, data);
  auto after = row(*h.state().db.lock(), charizard);
  EXPECT_EQ((Row{after[0], after[1]}), (Row{"r:412.5", "r:500"}));
  // The new market price also renews the capture time.
  EXPECT_NE(after[2], "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT scryfall_id, usd, usd_foil, eur, tix, source FROM price_history"),
            (std::vector<Row>{{"base1-4", "r:412.5", "∅", "∅", "∅", "pokemontcg"}}));
}

// A first import writes every set in one transaction; none of its card
// files may be waited for while that holds the database's write lock.
TEST(pokemon_import, AFirstImportFetchesEveryCardFileOutsideItsTransaction) {
  SyncHarness h;
  FakePokemonData data;
  data.set_list_file(shared_data("pokemon/sets/en.json"));
  // The counters are atomic because card files can be served concurrently.
  std::atomic<int> served{0}, locked{0};
  for (const char* id : {"base1", "sve", "sv6pt5"}) {
    const std::string body = slurp(shared_data(std::string("pokemon/cards/en/") + id + ".json"));
    // Each card-file route opens its own connection and tries to take the write lock without
    // waiting; a failure means the import held the lock while this file was being fetched.
    data.server().route(FakePokemonData::cards_path(id), [&, body](const FakeRequest&) {
      auto conn = cv::db::open_connection(h.state().database_path());
      // With a busy timeout of 0, a held lock makes BEGIN IMMEDIATE fail at once instead of
      // waiting.
      conn.exec("PRAGMA busy_timeout = 0");
      try {
        conn.exec("BEGIN IMMEDIATE");
        // The transaction is undone at once; only whether it could begin matters.
        conn.exec("ROLLBACK");
      } catch (const std::exception&) {
        ++locked;
      }
      ++served;
      return FakeResponse::json(body);
    });
  }
  EXPECT_EQ(run_pokemon_import(h, data).printings_upserted, 209);
  EXPECT_EQ(served.load(), 3);
  // All three files were served, and none of them found the write lock taken.
  EXPECT_EQ(locked.load(), 0);
  // The name search index and the default printings are filled for every imported printing.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM printing_name_fts"), 209);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing"), 209);
}

// A first import is one transaction, default printings included: when
// picking them fails, every set goes with it (after their progress was
// reported), and no card is left without one (nor any other game's cards).
TEST(pokemon_import, AFailedDefaultPrintingUndoesTheFirstImportAndKeepsTheOldOnes) {
  SyncHarness h;
  FakePokemonData data;
  data.set_list(R"([{"id":"sve","name":"Energies"}])");
  data.cards_file("sve", shared_data("pokemon/cards/en/sve.json"));
  // A card of another game is inserted first, with its default printing. A trigger then makes the
  // insert of one Pokémon default printing abort.
  h.state().db.lock()->exec(
      "INSERT INTO cards (oracle_id, name) VALUES ('o-1', 'Magic Card');"
      "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-1', 'o-1', 'Magic Card');"
      "INSERT INTO default_printing (oracle_id, scryfall_id) VALUES ('o-1', 'p-1');"
      "CREATE TRIGGER refuse_pokemon_default BEFORE INSERT ON default_printing WHEN NEW.oracle_id = 'pokemon:sve-8' "
      "BEGIN SELECT RAISE(ABORT, 'default printing refused'); END;");
  try {
    run_pokemon_import(h, data);
    ADD_FAILURE() << "the import succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "database error: default printing refused");
  }
  // Only the other game's default printing remains, no Pokémon printing stays, and the search
  // index holds just the printing inserted beforehand.
  EXPECT_EQ(rows(*h.state().db.lock(), "SELECT oracle_id, scryfall_id FROM default_printing"),
            (std::vector<Row>{{"o-1", "p-1"}}));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE game = 'pokemon'"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM printing_name_fts"), 1);
  // Progress for the set was reported before the failure, but no done event follows.
  EXPECT_EQ(h.events().phases(), (std::vector<std::string>{"index", "import"}));
}

TEST(pokemon_import, AFailureOnASetsLastCardLeavesThatSetAsItWas) {
  SyncHarness h;
  FakePokemonData data;
  data.real_sample();
  run_pokemon_import(h, data);
  // The next sync's sv6pt5 is a new printing; its last card is refused.
  auto cards = Value::parse(slurp(shared_data("pokemon/cards/en/sv6pt5.json")));
  // Every sv6pt5 card is renamed, so the next sync must update each of its printings.
  for (auto& c : cards) c["name"] = c["name"].get<std::string>() + " (renamed)";
  data.cards("sv6pt5", FakeResponse::json(cards.dump()));
  h.state().db.lock()->exec(
      "CREATE TRIGGER refuse_last BEFORE UPDATE ON card_printings WHEN NEW.scryfall_id = 'sv6pt5-99' "
      "BEGIN SELECT RAISE(ABORT, 'last card refused'); END;");
  const std::string before = dump(h);
  h.events().clear();

  try {
    run_pokemon_import(h, data);
    ADD_FAILURE() << "the import succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.display(), "database error: last card refused");
  }
  // The abort rolls back the whole set's writes, so the dump matches the one taken before and no
  // renamed name survives.
  EXPECT_EQ(dump(h), before);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards WHERE name LIKE '%(renamed)'"), 0);
  // The last progress event belongs to the set before sv6pt5, so the failing set never reported
  // its place.
  EXPECT_EQ(h.events().progress().back(), progress("import", 110, 0, set_message(152, 161)));
}

}  // namespace
