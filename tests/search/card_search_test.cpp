/*
 * Exercises the search_cards command end to end through the Catalogue fixture: each call sends
 * {"query": ...} and reads back JSON with cards, total and total_capped. The shared catalogue
 * holds twelve Magic cards, one with three printings, one card of another game, and prices on four
 * printings, written in SetUp and closed by finish(). The tests cover ranking, sort keys, the
 * query language, record filters, paging, currency, game scope, argument and row errors, and the
 * in-memory name store. Further tests run imported Scryfall samples, the 300 count cap, equal
 * names and find_text against std::string_view::find.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "search/catalogue.h"
#include "services/search/card_search.h"
#include "services/backup/backup_service.h"
#include "support/scryfall_samples.h"

namespace {

using cv::json::Value;
using cv::test::Catalogue;
using V = std::vector<std::string>;

// Both formats are used below: f:modern and the commander format filter each select this card.
const char* kBoltLegal = R"({"modern":"legal","commander":"legal"})";

// A small Magic catalogue with one other game's card and a few prices.
class search_cards : public ::testing::Test {
 protected:
  // Runs before every test; finish() must come last because it derives the default printing and
  // price fallback from what was written above.
  void SetUp() override {
    // Lightning Bolt has three printings; the newest (2xm) represents it.
    cat.card({.oracle_id = "bolt", .name = "Lightning Bolt", .type_line = "Instant", .cmc = 1, .colors = R"(["R"])",
              .legalities = kBoltLegal, .oracle_text = "Lightning Bolt deals 3 damage to any target."});
    // Three release dates let the newest, 2xm, become the default printing; its rarity (uncommon)
    // differs so rarity tests can tell which printing was read.
    cat.printing({.scryfall_id = "bolt-lea", .oracle_id = "bolt", .name = "Lightning Bolt", .set_code = "lea",
                  .rarity = "common", .released_at = "1993-08-05"});
    cat.printing({.scryfall_id = "bolt-m10", .oracle_id = "bolt", .name = "Lightning Bolt", .set_code = "m10",
                  .rarity = "common", .released_at = "2009-07-17"});
    cat.printing({.scryfall_id = "bolt-2xm", .oracle_id = "bolt", .name = "Lightning Bolt", .set_code = "2xm",
                  .rarity = "uncommon", .released_at = "2020-08-07"});
    cat.simple({.oracle_id = "helix", .name = "Lightning Helix", .type_line = "Instant", .cmc = 2,
                .colors = R"(["R","W"])", .legalities = R"({"modern":"legal"})"});
    cat.simple({.oracle_id = "chain", .name = "Chain Lightning", .type_line = "Sorcery", .cmc = 1,
                .colors = R"(["R"])", .legalities = R"({"legacy":"legal","modern":"not_legal"})"});
    cat.simple({.oracle_id = "grunt", .name = "Jötun Grunt", .type_line = "Creature — Giant Soldier", .cmc = 2,
                .colors = R"(["W"])", .power = "4"});
    cat.simple({.oracle_id = "guide", .name = "Goblin Guide", .type_line = "Creature — Goblin Scout", .cmc = 1,
                .colors = R"(["R"])", .power = "2", .keywords = R"(["Haste"])"});
    cat.simple({.oracle_id = "king", .name = "Goblin King", .type_line = "Creature — Goblin", .cmc = 3,
                .colors = R"(["R"])", .power = "2"});
    // Set neo lets the set tests tell this card from the rest, which sit in tst.
    cat.simple({.oracle_id = "counter", .name = "Counterspell", .type_line = "Instant", .cmc = 2,
                .colors = R"(["U"])", .legalities = R"({"commander":"legal"})"},
               "neo");
    cat.simple({.oracle_id = "charm", .name = "Azorius Charm", .type_line = "Instant", .cmc = 2,
                .colors = R"(["W","U"])"});
    cat.simple({.oracle_id = "ring", .name = "Sol Ring", .type_line = "Artifact", .cmc = 1, .colors = "[]",
                .legalities = R"({"commander":"legal","vintage":"restricted"})"});
    cat.simple({.oracle_id = "goyf", .name = "Tarmogoyf", .type_line = "Creature — Lhurgoyf", .cmc = 2,
                .colors = R"(["G"])", .power = "*"});
    // An accented name and a longer plain one check folding: "aether vial" must rank this exact
    // folded name first.
    cat.simple({.oracle_id = "vial", .name = "Æther Vial", .type_line = "Artifact", .cmc = 1});
    cat.simple({.oracle_id = "holder", .name = "Aether Vial Holder", .type_line = "Artifact", .cmc = 3});
    // Not a Magic card, so it is hidden unless active_game selects yugioh; the Magic total stays
    // 12.
    cat.simple({.oracle_id = "yugioh:1", .name = "Lightning Dragon", .type_line = "Dragon", .cmc = 4,
                .colors = R"(["LIGHT"])", .game = "yugioh"});

    // Arguments are usd, usd_foil, eur, eur_foil, tix; bolt-m10 gets no price row so the fallback
    // test can read the card's cheapest price.
    cat.price("bolt-2xm", 2.5, 10.0, 2.0, 8.0, 0.05);
    cat.price("bolt-lea", 400.0, std::nullopt, 350.0, std::nullopt, std::nullopt);
    cat.price("helix-p", 0.75, 3.0, 0.5, 2.0, 0.02);
    cat.price("chain-p", 12.0, std::nullopt, 10.0, std::nullopt, 0.5);
    cat.finish();
  }

  // On failure the EXPECT records the error and an empty object is returned, so callers see no
  // cards instead of crashing.
  Value search(const std::string& query_json) {
    auto r = cat.call("search_cards", R"({"query":)" + query_json + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.ok ? Value::parse(r.json) : Value::object();
  }

  static V names(const Value& result) {
    V out;
    for (const auto& c : result["cards"]) out.push_back(c["name"].get<std::string>());
    return out;
  }

  // dump() quotes and escapes the text; extra must start with a comma because it is spliced into
  // the same object.
  V names_of(const std::string& text, const std::string& extra = "") {
    return names(search(R"({"text":)" + Value(text).dump() + extra + "}"));
  }

  Catalogue cat;
};

// Cards come back once each, not per printing, sorted by name; this order puts "Æther Vial" after
// every name starting with an ASCII letter.
TEST_F(search_cards, EmptyQueryListsEachCardOnceInNameOrder) {
  Value r = search("{}");
  EXPECT_EQ(names(r), (V{"Aether Vial Holder", "Azorius Charm", "Chain Lightning", "Counterspell", "Goblin Guide",
                         "Goblin King", "Jötun Grunt", "Lightning Bolt", "Lightning Helix", "Sol Ring", "Tarmogoyf",
                         "Æther Vial"}));
  // 12 cards although 14 printings exist (bolt's 3 plus 11 others).
  EXPECT_EQ(r["total"], 12);
  EXPECT_EQ(r["total_capped"], false);
  // The newest printing stands for the card.
  EXPECT_EQ(r["cards"][7]["set_code"], "2xm");
}

TEST_F(search_cards, NameSearchRanksExactThenPrefixThenOthers) {
  // No exact match; the two names starting with "lightning" rank before the one containing it, and
  // the other game's card stays out.
  EXPECT_EQ(names_of("lightning"), (V{"Lightning Bolt", "Lightning Helix", "Chain Lightning"}));
  // The exact folded name beats a prefix match that sorts before it by name.
  EXPECT_EQ(names_of("aether vial"), (V{"Æther Vial", "Aether Vial Holder"}));
  // The ! operator asks for the whole folded name, so the Holder drops out.
  EXPECT_EQ(names_of("!\"Aether Vial\""), (V{"Æther Vial"}));
  // Matching folds case and diacritics: "JÖTUN" finds "Jötun".
  EXPECT_EQ(names_of("JÖTUN"), (V{"Jötun Grunt"}));
  // Prefix names first, then the rest containing an "l" in name order; Azorius Charm, Jötun Grunt
  // and Tarmogoyf hold no "l".
  EXPECT_EQ(names_of("l"), (V{"Lightning Bolt", "Lightning Helix", "Aether Vial Holder", "Chain Lightning",
                              "Counterspell", "Goblin Guide", "Goblin King", "Sol Ring", "Æther Vial"}));
}

TEST_F(search_cards, OtherSortKeysReplaceTheRanking) {
  // Price sorts by the default printing's dollars: Chain 12, Bolt 2.5 (2xm, not lea's 400), Helix
  // 0.75; price_asc reverses this.
  EXPECT_EQ(names_of("lightning", R"(,"sort":"price")"), (V{"Chain Lightning", "Lightning Bolt", "Lightning Helix"}));
  EXPECT_EQ(names_of("lightning", R"(,"sort":"price_asc")"),
            (V{"Lightning Helix", "Lightning Bolt", "Chain Lightning"}));
  // Mana value 2 beats 1, and ties keep name order: Azorius, Counterspell, Helix, then Bolt.
  EXPECT_EQ(names_of("t:instant", R"(,"sort":"cmc_desc")"),
            (V{"Azorius Charm", "Counterspell", "Lightning Helix", "Lightning Bolt"}));
  // Bolt's uncommon default printing sorts before the commons, which then keep name order.
  EXPECT_EQ(names_of("t:instant", R"(,"sort":"rarity")"),
            (V{"Lightning Bolt", "Azorius Charm", "Counterspell", "Lightning Helix"}));
  // Not a sort key: the default order.
  EXPECT_EQ(names_of("lightning", R"(,"sort":"Price")"), (V{"Lightning Bolt", "Lightning Helix", "Chain Lightning"}));
}

TEST_F(search_cards, FiltersOfTheLanguage) {
  // A leading minus negates a term: "-king" drops Goblin King.
  EXPECT_EQ(names_of("t:goblin -king"), (V{"Goblin Guide"}));
  // c: asks for at least the given colours (Helix, red and white, fails c:wu); c= asks for exactly
  // them; c:c matches the cards whose colours are "[]".
  EXPECT_EQ(names_of("c:wu"), (V{"Azorius Charm"}));
  EXPECT_EQ(names_of("c=r t:instant"), (V{"Lightning Bolt"}));
  EXPECT_EQ(names_of("c:c"), (V{"Aether Vial Holder", "Sol Ring", "Æther Vial"}));
  // Tarmogoyf's "*" power is not a number, so it fails any numeric comparison.
  EXPECT_EQ(names_of("pow>=2"), (V{"Goblin Guide", "Goblin King", "Jötun Grunt"}));
  EXPECT_EQ(names_of("cmc>=3"), (V{"Aether Vial Holder", "Goblin King"}));
  // Chain is listed as not_legal in modern, so only the two legal cards pass.
  EXPECT_EQ(names_of("f:modern"), (V{"Lightning Bolt", "Lightning Helix"}));
  EXPECT_EQ(names_of("restricted:vintage"), (V{"Sol Ring"}));
  EXPECT_EQ(names_of("o:\"3 damage\""), (V{"Lightning Bolt"}));
  EXPECT_EQ(names_of("kw:haste"), (V{"Goblin Guide"}));
  // r: tests the default printing, so Bolt's 2xm uncommon matches.
  EXPECT_EQ(names_of("r:uncommon"), (V{"Lightning Bolt"}));
  EXPECT_EQ(names_of("-!\"Lightning Bolt\" lightning"), (V{"Lightning Helix", "Chain Lightning"}));
}

// Ownership counts any printing: bolt-lea is held though 2xm represents the card, and is:need
// drops cards held in the collection.
TEST_F(search_cards, CollectionAndWishlistMembershipCountsAnyPrinting) {
  cat.exec("INSERT INTO collection_items (scryfall_id, quantity, added_at) VALUES ('bolt-lea', 1, 'x')");
  cat.exec("INSERT INTO wishlist_items (scryfall_id, quantity, added_at) VALUES ('ring-p', 1, 'x')");
  EXPECT_EQ(names_of("is:have"), (V{"Lightning Bolt"}));
  EXPECT_EQ(names_of("is:want"), (V{"Sol Ring"}));
  EXPECT_EQ(names_of("lightning is:need"), (V{"Lightning Helix", "Chain Lightning"}));
}

TEST_F(search_cards, RecordFilters) {
  // The record's colour list matches a card sharing any listed colour, unlike c:wu, which needs
  // both.
  EXPECT_EQ(names(search(R"({"colors":["W","U"]})")), (V{"Azorius Charm", "Counterspell", "Jötun Grunt",
                                                         "Lightning Helix"}));
  // "Commander!" still selects the commander-legal cards, while "!!!" filters nothing and all 12
  // remain.
  EXPECT_EQ(names(search(R"({"format":"Commander!"})")), (V{"Counterspell", "Lightning Bolt", "Sol Ring"}));
  EXPECT_EQ(search(R"({"format":"!!!"})")["total"], 12);
  // Record filters and the text's terms all apply together.
  EXPECT_EQ(names(search(R"({"cmc_min":2,"cmc_max":2,"rarity":"common","text":"t:instant"})")),
            (V{"Azorius Charm", "Counterspell", "Lightning Helix"}));
  // A minimum above the maximum yields no cards rather than an error.
  EXPECT_EQ(names(search(R"({"cmc_min":3,"cmc_max":2})")), V{});
  // The record's rarity is exact, case included.
  EXPECT_EQ(search(R"({"rarity":"Common"})")["total"], 0);
  // Whitespace-only text filters nothing.
  EXPECT_EQ(names(search(R"({"text":"   "})")).size(), 12u);
}

TEST_F(search_cards, SetCodeSelectsEveryPrinting) {
  // An empty set_code switches to one result per printing: Bolt's three printings, and 14
  // printings in all below.
  Value all = search(R"({"set_code":"","text":"bolt"})");
  ASSERT_EQ(all["cards"].size(), 3u);
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(search(R"({"set_code":""})")["total"], 14);
  Value lea = search(R"({"set_code":"lea"})");
  ASSERT_EQ(lea["cards"].size(), 1u);
  EXPECT_EQ(lea["cards"][0]["scryfall_id"], "bolt-lea");
  // Exact in the record, case-blind in the language.
  EXPECT_EQ(search(R"({"set_code":"NEO"})")["total"], 0);
  EXPECT_EQ(names_of("s:NEO"), (V{"Counterspell"}));
}

TEST_F(search_cards, PagingAndLimits) {
  // total counts every match regardless of limit and offset; a zero limit or an offset past the
  // end returns no cards but the same total.
  Value first = search(R"({"limit":5})");
  EXPECT_EQ(first["cards"].size(), 5u);
  EXPECT_EQ(first["total"], 12);
  Value second = search(R"({"limit":5,"offset":5})");
  EXPECT_EQ(names(second), (V{"Goblin King", "Jötun Grunt", "Lightning Bolt", "Lightning Helix", "Sol Ring"}));
  Value none = search(R"({"limit":0})");
  EXPECT_EQ(none["cards"].size(), 0u);
  EXPECT_EQ(none["total"], 12);
  Value past = search(R"({"offset":100})");
  EXPECT_EQ(past["cards"].size(), 0u);
  EXPECT_EQ(past["total"], 12);
}

// The currency setting decides which prices fill the usd and usd_foil fields (eur pair, or tix in
// both), eur is always euros, and the case-sensitive "EUR" falls back to dollars.
TEST_F(search_cards, PricesFollowTheCurrencySetting) {
  auto bolt = [&] { return search(R"({"text":"lightning bolt"})")["cards"][0]; };
  Value usd = bolt();
  EXPECT_EQ(usd["usd"], 2.5);
  EXPECT_EQ(usd["usd_foil"], 10.0);
  EXPECT_EQ(usd["eur"], 2.0);
  cat.setting("currency", "eur");
  Value eur = bolt();
  EXPECT_EQ(eur["usd"], 2.0);
  EXPECT_EQ(eur["usd_foil"], 8.0);
  EXPECT_EQ(eur["eur"], 2.0);
  cat.setting("currency", "tix");
  Value tix = bolt();
  EXPECT_EQ(tix["usd"], 0.05);
  EXPECT_EQ(tix["usd_foil"], 0.05);
  EXPECT_EQ(tix["eur"], 2.0);
  cat.setting("currency", "EUR");
  EXPECT_EQ(bolt()["usd"], 2.5);
  // A printing without prices reads its card's cheapest, in dollars and euros only.
  cat.setting("currency", "usd");
  Value m10 = search(R"({"set_code":"m10"})")["cards"][0];
  EXPECT_EQ(m10["usd"], 2.5);
  EXPECT_EQ(m10["eur"], 2.0);
}

TEST_F(search_cards, ActiveGameScopesTheSearch) {
  // The yugioh card is invisible while the default game is active; once selected, c:light matches
  // its "LIGHT" colour ignoring case.
  EXPECT_EQ(names_of("lightning dragon"), V{});
  cat.setting("active_game", "yugioh");
  EXPECT_EQ(names_of("lightning"), (V{"Lightning Dragon"}));
  EXPECT_EQ(names_of("c:light"), (V{"Lightning Dragon"}));
  // An unknown setting falls back to Magic.
  cat.setting("active_game", "chess");
  EXPECT_EQ(search("{}")["total"], 12);
}

// Pins the exact JSON: key order, null for absent values, usd_foil 3.0 written as 3, and stats
// fields null because search does not fill them.
TEST_F(search_cards, WritesTheCardRecord) {
  auto r = cat.call("search_cards", R"({"query":{"text":"lightning helix"}})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json,
            R"({"cards":[{"scryfall_id":"helix-p","oracle_id":"helix","name":"Lightning Helix","mana_cost":null,)"
            R"("cmc":2,"type_line":"Instant","oracle_text":null,"colors":"[\"R\",\"W\"]",)"
            R"("color_identity":"[\"R\",\"W\"]","keywords":null,"legalities":"{\"modern\":\"legal\"}",)"
            R"("rarity":"common","set_code":"tst","set_name":"Set tst","collector_number":"1","image_small":null,)"
            R"("image_normal":null,"finishes":"[\"nonfoil\"]","usd":0.75,"usd_foil":3,"eur":0.5,"power":null,)"
            R"("toughness":null,"loyalty":null,"game":null,"attributes":null}],"total":1,"total_capped":false})");
}

// Malformed arguments fail with a message naming the argument, the command and the reason; the
// limit must fit an unsigned 32-bit integer, so -1 and 4294967296 are both refused.
TEST_F(search_cards, RefusesUnreadableArguments) {
  struct Case {
    std::string args;
    std::string error;
  };
  // Every expected error begins with this prefix.
  const std::string pre = "invalid args `query` for command `search_cards`: ";
  const Case cases[] = {
      {R"({})", pre + "command search_cards missing required key query"},
      {R"({"query":[null,null,null,null,null,null,null,null,null]})",
       pre + "invalid length 9, expected struct CardSearchQuery with 10 elements"},
      {R"({"query":[null,null,null,null,null,null,null,null,null,null,null]})",
       pre + "invalid length 11, expected fewer elements in array"},
      {R"({"query":{"limit":-1}})", pre + "invalid value: integer `-1`, expected u32"},
      {R"({"query":{"limit":4294967296}})", pre + "invalid value: integer `4294967296`, expected u32"},
      {R"({"query":{"text":5}})", pre + "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = cat.call("search_cards", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(Value::parse(r.json), Value(c.error)) << c.args;
  }
  // The array form in declaration order.
  auto r = cat.call("search_cards", R"({"query":["helix",null,null,null,null,null,null,null,1,0]})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(names(Value::parse(r.json)), V{"Lightning Helix"});
}

TEST_F(search_cards, BadRowFailsTheWholeSearch) {
  // A blob collector number makes one row unreadable; the whole search must fail with a "database
  // error: " message rather than skip that row.
  cat.exec("UPDATE card_printings SET collector_number = x'37' WHERE scryfall_id = 'ring-p'");
  auto r = cat.call("search_cards", R"({"query":{}})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Value::parse(r.json).get<std::string>().rfind("database error: ", 0), 0u) << r.json;
}



// Texts too short for the trigrams look for themselves in the stored names,
// which are kept in memory between searches: every write of a name, by any
// connection or by a restore, shows in the next search.
TEST_F(search_cards, AShortTextSeesEveryNameWrittenSinceTheLastSearch) {
  struct Case {
    const char* write;
    std::function<void(Catalogue&)> run;
  };
  // Renames one printing so "qu", "q" and "z" appear in a name for the first time.
  const std::string renamed = "UPDATE card_printings SET name = 'Sol Quartz' WHERE scryfall_id = 'ring-p'";
  const std::vector<Case> cases = {
      {"this connection", [&](Catalogue& c) { c.exec(renamed); }},
      {"another connection",
       [&](Catalogue& c) {
         // A second connection on the same database file writes behind the fixture's back; the
         // next search must still see it.
         cv::db::Connection other = cv::db::open_connection(c.state().database_path());
         other.exec(renamed);
       }},
      {"restore of a backup",
       [&](Catalogue& c) {
         const auto copy = c.data_dir() / "renamed.db";
         // The renamed state is copied to a file, then undone, so only the restore below can bring
         // "Sol Quartz" back.
         c.exec(renamed);
         c.exec("VACUUM INTO '" + copy.string() + "'");
         c.exec("UPDATE card_printings SET name = 'Sol Ring' WHERE scryfall_id = 'ring-p'");
         // Checks the undo took effect before restoring.
         EXPECT_EQ(names_of("qu"), V{});
         cv::backup::restore_database_from_file(copy, *c.lock());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    // Resets the name at the start of each case so every write starts from a catalogue without
    // "Sol Quartz".
    cat.exec("UPDATE card_printings SET name = 'Sol Ring' WHERE scryfall_id = 'ring-p'");
    // Pairs of letters and a single one, held by no name, then by one.
    EXPECT_EQ(names_of("qu"), V{});
    EXPECT_EQ(names_of("q"), V{});
    c.run(cat);
    EXPECT_EQ(names_of("qu"), V{"Sol Quartz"});
    EXPECT_EQ(names_of("q"), V{"Sol Quartz"});
    // Two short terms and a non-ranking sort take another search path through the same kept names.
    EXPECT_EQ(names_of("z q", R"(,"sort":"cmc")"), V{"Sol Quartz"});
  }
}

// Each card a search text shows, as its name and set code.
V found_by(Catalogue& cat, const std::string& text) {
  auto r = cat.call("search_cards", R"({"query":{"text":)" + Value(text).dump() + "}}");
  EXPECT_TRUE(r.ok) << r.json;
  V found;
  if (!r.ok) return found;
  const Value result = Value::parse(r.json);
  for (const auto& card : result["cards"])
    found.push_back(card["name"].get<std::string>() + " " + card["set_code"].get<std::string>());
  return found;
}

// The real Scryfall samples, written by the catalogue import: a set term
// finds every printing in that set, as the page's set choice does, and the
// rules text and power of a card of two faces are those of both faces.
TEST(search_cards_real_sample, SetsAndTheFacesOfCards) {
  Catalogue cat;
  // Writes the sample cards through the same import the application uses, on the fixture's
  // database file.
  cv::test::import_scryfall_samples(cat.state().database_path());
  struct Case {
    std::string text;
    V found;  // name and set code of each card shown
  };
  // Each expected list holds name and set code per card shown; repeated entries are separate
  // printings within one set.
  const Case cases[] = {
      {"s:ice", {"Dark Ritual ice", "Forest ice", "Forest ice", "Forest ice", "Snow-Covered Forest ice"}},
      {"e:3ED", {"Bayou 3ed"}},
      {"s:ice t:basic -t:snow", {"Forest ice", "Forest ice", "Forest ice"}},
      {"s:ice forest", {"Forest ice", "Forest ice", "Forest ice", "Snow-Covered Forest ice"}},
      // The newest printing still stands for a card otherwise.
      {"!bayou", {"Bayou vma"}},
      {"pow>=5 t:equipment", {"Elbrus, the Binding Blade // Withengar Unbound dka"}},
      {"pow>=5 t:human", {"Aberrant Researcher // Perfected Form soi"}},
      {"tou>=13", {"Elbrus, the Binding Blade // Withengar Unbound dka"}},
      {"o:\"draw a card\" t:creature",
       {"Academy Elite vma", "Goldbug, Humanity's Ally // Goldbug, Scrappy Scout bot",
        "Omnath, Locus of Creation znr", "Shaile, Dean of Radiance // Embrose, Dean of Shadow stx",
        "Zndrsplt, Eye of Wisdom // Zndrsplt, Eye of Wisdom sld"}},
      // Negated, no face may pass.
      {"-o:\"draw a card\" s:stx t:legendary", {"Rowan, Scholar of Sparks // Will, Scholar of Frost stx"}},
  };
  for (const Case& c : cases) EXPECT_EQ(found_by(cat, c.text), c.found) << c.text;
}

// A flip card's own power and toughness are its first half's; the second
// half's pass too: where the faces are kept in memory, inside a transaction
// where the statements test them, and in a catalogue an import wrote without
// them once a refresh has gathered its cards again.
TEST(search_cards_real_sample, FlipCardsSecondHalves) {
  Catalogue cat;
  cv::test::import_scryfall_samples(cat.state().database_path());
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"pow=3 tou=4 \"faithful squire\"", {"Faithful Squire // Kaiso, Memory of Loyalty bok"}},
      {"pow=2 tou=2 \"akki lavarunner\"", {"Akki Lavarunner // Tok-Tok, Volcano Born chk"}},
      {"pow=3 tou=3 \"orochi eggwatcher\"", {"Orochi Eggwatcher // Shidako, Broodmistress chk"}},
      {"tou>=4 t:samurai", {"Bushi Tenderfoot // Kenzo the Hardhearted chk"}},
      {"pow=1 tou=1 \"akki lavarunner\"", {"Akki Lavarunner // Tok-Tok, Volcano Born chk"}},
      {"pow=3 tou=3 \"faithful squire\"", {}},
      {"-pow>=3 \"faithful squire\"", {}},
  };
  const auto expect_cases = [&](const char* where) {
    // Runs every case, tagging failures with the stage being checked.
    for (const auto& c : cases) EXPECT_EQ(found_by(cat, c.text), c.found) << c.text << " (" << where << ")";
  };
  expect_cases("kept faces");
  // Searches while a transaction is open on the fixture's connection; the ROLLBACK closes it so
  // later stages start clean.
  cat.state().db.lock()->exec("BEGIN");
  expect_cases("in a transaction");
  cat.state().db.lock()->exec("ROLLBACK");

  // As an import that kept no second half's figures left the catalogue.
  cat.state().db.lock()->exec(
      "UPDATE cards SET attributes = json_object('faces', (SELECT json_group_array(json_remove(value, '$.power', "
      "'$.toughness')) FROM json_each(attributes, '$.faces'))) WHERE layout = 'flip'");
  // Without the faces' figures the first case finds nothing, so the pass after re-import proves
  // the refresh restored them.
  EXPECT_EQ(found_by(cat, cases[0].text), V{});
  cv::test::import_scryfall_samples(cat.state().database_path());
  expect_cases("after a refresh");
}

// More than 300 matches: a bounded count and the name-ordered page.
TEST(search_cards_large, CountStopsAt300) {
  // 305 green bears plus Ant Queen, whose default "[]" colours keep it out of c:g.
  Catalogue cat;
  for (int i = 0; i < 305; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Grizzly Bears %03d", i);
    cat.simple({.oracle_id = "bear" + std::to_string(i), .name = name, .type_line = "Creature — Bear", .cmc = 2,
                .colors = R"(["G"])"});
  }
  cat.simple({.oracle_id = "ant", .name = "Ant Queen", .cmc = 5});
  cat.finish();
  auto search = [&](const std::string& q) { return Value::parse(cat.call("search_cards", q).json); };

  Value all = search(R"({"query":{}})");
  // 306 matches count as 300 with total_capped set; the default page holds 60 cards: Ant Queen,
  // then bears 000 to 058.
  EXPECT_EQ(all["total"], 300);
  EXPECT_EQ(all["total_capped"], true);
  ASSERT_EQ(all["cards"].size(), 60u);
  EXPECT_EQ(all["cards"][0]["name"], "Ant Queen");
  EXPECT_EQ(all["cards"][59]["name"], "Grizzly Bears 058");

  // Paging is not bound by the cap: offset 250 of 306 leaves 56 cards, and index 250 is bears 249
  // because Ant Queen sits at 0.
  Value big = search(R"({"query":{"limit":500,"offset":250}})");
  ASSERT_EQ(big["cards"].size(), 56u);
  EXPECT_EQ(big["cards"][0]["name"], "Grizzly Bears 249");

  // A name search past the cap keeps the full-text form and its ranking.
  Value named = search(R"({"query":{"text":"\"bears 30\"","limit":3}})");
  EXPECT_EQ(named["total"], 5);
  // 305 bears match, the total caps at 300, and offset 300 still returns the last five, ending
  // with bears 304.
  Value bears = search(R"({"query":{"text":"grizzly","offset":300}})");
  EXPECT_EQ(bears["total"], 300);
  EXPECT_EQ(bears["total_capped"], true);
  ASSERT_EQ(bears["cards"].size(), 5u);
  EXPECT_EQ(bears["cards"][4]["name"], "Grizzly Bears 304");
  // The cmc sort ties every bear at 2 and falls back to name order, so bears 000 comes first.
  Value green = search(R"({"query":{"text":"c:g","sort":"cmc","limit":1}})");
  EXPECT_EQ(green["total_capped"], true);
  EXPECT_EQ(green["cards"][0]["name"], "Grizzly Bears 000");
}

}  // namespace

// Cards that share a name (common in other games) keep their printings' row
// order among themselves, whichever way the search reads them: card by card
// (colours), by the full-text table (a name) or printing by printing (rarity).
TEST(search_cards_equal_names, KeepTheirPrintingsRowOrder) {
  Catalogue cat;
  // Inserted out of id order so the result must follow row order, not id order.
  for (const char* id : {"p3", "p1", "p4", "p2"})
    cat.simple({.oracle_id = id, .name = "Pikachu", .type_line = "Pokémon", .colors = R"(["Y"])"});
  cat.finish();
  // Each text reaches the cards another way (colour, full-text name, short name, rarity, no text),
  // and each must give the same order.
  for (const char* text : {"c:y", "pikachu", "pik", "r:common", ""}) {
    auto r = cat.call("search_cards", R"({"query":{"text":")" + std::string(text) + R"("}})");
    ASSERT_TRUE(r.ok) << r.json;
    const Value result = Value::parse(r.json);
    V ids;
    for (const auto& c : result["cards"]) ids.push_back(c["scryfall_id"].get<std::string>());
    EXPECT_EQ(ids, (V{"p3-p", "p1-p", "p4-p", "p2-p"})) << text;
  }
}

// The kept names are searched sixteen bytes at a time: a needle across a block's
// edge, at the very end, repeated or with only its first byte matching must be
// found where `std::string_view::find` finds it.
TEST(find_text, AgreesWithStringFindAtEveryPlace) {
  // Every needle is placed at every position in texts of 0 to 70 bytes, covering several 16-byte
  // blocks and their edges.
  for (const std::string needle : {"q", "zq", "zqz", "aab", "needle-longer-than-a-block"}) {
    for (size_t size = 0; size <= 70; ++size) {
      for (size_t at = 0; at + needle.size() <= size; ++at) {
        std::string hay(size, 'a');
        hay.replace(at, needle.size(), needle);
        // Puts the needle's first byte alone two places earlier, so a match on that byte alone
        // must be rejected.
        if (at >= 2) hay[at - 2] = needle[0];  // a first byte alone, just before
        // Starts at zero, at the match, one before it and one after it; after it, the result must
        // agree with view.find on a later match or none.
        for (size_t from : {size_t{0}, at, at == 0 ? 0 : at - 1, at + 1}) {
          const std::string_view view(hay);
          EXPECT_EQ(cv::search::find_text(view, from, needle), view.find(needle, from))
              << "needle " << needle << ", size " << size << ", at " << at << ", from " << from;
        }
      }
    }
  }
}
