/*
 * Checks the shared cache returned by deck_printing_cache, which keeps the catalogue side of the
 * printings met while get_deck opens a deck. OpenedDeck builds a deck and opens it so the cache is
 * filled. Each test then writes to the database in some way and compares the next opening with a
 * read made after clearing the cache, so any stale kept row shows up as a difference.
 * Transactions, malformed rows and the byte budget are checked the same way.
 */
#include <gtest/gtest.h>

#include <functional>

#include "db/connection.h"
#include "services/backup/backup_service.h"
#include "services/decks/deck_cards.h"
#include "services/decks/printing_cache.h"

#include "decks/deck_fixture.h"

namespace cv::test {
namespace {

using decks::deck_printing_cache;

// A deck of two priced rows and one whose printing is not in the catalogue
// (yet), opened twice so that its catalogue side is kept.
class OpenedDeck : public DeckDb {
 public:
  OpenedDeck() {
    simple("bolt", "Lightning Bolt", {.type = "Instant", .cost = "{R}", .cmc = 1, .identity = R"(["R"])"});
    simple("angel", "Serra Angel", {.type = "Creature — Angel", .cost = "{3}{W}{W}", .cmc = 5});
    simple("island", "Island", {.type = "Basic Land — Island"});
    price("bolt", {.usd = 2.0, .eur = 1.5});
    deck_id = deck("Cache", "modern");
    deck_row(deck_id, "bolt", "mainboard", 2, "Burn", "cheap");
    deck_row(deck_id, "angel", "sideboard", 1);
    // Foreign keys are switched off only for this insert, so the deck can name a printing that is
    // absent from the catalogue.
    exec("PRAGMA foreign_keys = OFF");
    deck_row(deck_id, "ghost", "mainboard", 1);
    exec("PRAGMA foreign_keys = ON");
    // The second opening must match the first and leave the cache non-empty, so every test starts
    // with rows already kept.
    first = open();
    EXPECT_EQ(open(), first);
    EXPECT_GT(deck_printing_cache().size(), 0u);
  }

  std::string open() {
    const Reply r = call("get_deck", R"({"deckId":)" + std::to_string(deck_id) + "}");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
  // The answer read with nothing kept.
  std::string fresh() {
    deck_printing_cache().clear();
    return open();
  }
  // Looks up a JSON pointer such as "/entries/0/card/usd" in an answer and returns the value as
  // JSON text, so strings keep their quotes.
  std::string at(const std::string& answer, const std::string& pointer) {
    return nlohmann::ordered_json::parse(answer).at(nlohmann::ordered_json::json_pointer(pointer)).dump();
  }

  int64_t deck_id = 0;
  std::string first;
};

// Each case gets its own deck, makes one kind of write, and must then show the new value at its
// pointer and match a read with the cache cleared. With currency set to eur, for instance, the usd
// field carries Bolt's eur price of 1.5.
TEST(PrintingCache, EveryWriteThatChangesAnOpenedDeckShowsAtItsNextOpening) {
  struct Case {
    const char* write;
    std::function<void(OpenedDeck&)> run;
    const char* pointer;
    const char* shows;
  };
  const Case cases[] = {
      {"price", [](OpenedDeck& d) { d.exec("UPDATE prices SET usd = 7 WHERE scryfall_id = 'bolt'"); },
       "/entries/0/card/usd", "7"},
      {"card's fallback price",
       [](OpenedDeck& d) { d.exec("INSERT INTO oracle_price_fallback (oracle_id, usd) VALUES ('o-angel', 3)"); },
       "/entries/1/card/usd", "3"},
      {"printing", [](OpenedDeck& d) { d.exec("UPDATE card_printings SET set_name = 'Renamed' WHERE scryfall_id = 'bolt'"); },
       "/entries/0/card/set_name", R"("Renamed")"},
      {"card", [](OpenedDeck& d) { d.exec("UPDATE cards SET oracle_text = 'Deals 3.' WHERE oracle_id = 'o-bolt'"); },
       "/entries/0/card/oracle_text", R"("Deals 3.")"},
      {"missing printing added",
       [](OpenedDeck& d) {
         // The row inserted with foreign keys off now has its printing, named Ghost Quarter.
         d.simple("ghost", "Ghost Quarter", {.type = "Land"});
       },
       "/entries/0/card/name", R"("Ghost Quarter")"},
      {"currency setting",
       [](OpenedDeck& d) { d.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('currency', 'eur')"); },
       "/entries/0/card/usd", "1.5"},
      {"deck edit",
       [](OpenedDeck& d) {
         ASSERT_TRUE(d.call("increment_deck_card", R"({"deckId":)" + std::to_string(d.deck_id) +
                                                      R"(,"scryfallId":"bolt","category":"mainboard","delta":2})")
                         .ok);
       },
       "/entries/0/quantity", "4"},
      {"deck edit adding a printing",
       [](OpenedDeck& d) {
         ASSERT_TRUE(d.call("set_deck_card", R"({"entry":{"deck_id":)" + std::to_string(d.deck_id) +
                                                R"(,"scryfall_id":"island","category":"mainboard","quantity":1}})")
                         .ok);
       },
       "/entries/0/card/name", R"("Island")"},
      {"another connection",
       [](OpenedDeck& d) {
         // A second connection writes the price, so the change comes from outside the fixture's
         // locked connection.
         db::Connection other = db::open_connection(d.state().database_path());
         other.exec("UPDATE prices SET usd = 9 WHERE scryfall_id = 'bolt'");
       },
       "/entries/0/card/usd", "9"},
      {"restore of a backup",
       [](OpenedDeck& d) {
         const auto copy = d.data_dir() / "before.db";
         d.exec("VACUUM INTO '" + copy.string() + "'");
         d.exec("UPDATE prices SET usd = 7 WHERE scryfall_id = 'bolt'");
         // Opening here keeps the price 7, so the restore must drop that kept row for the answer
         // to show 2 again.
         EXPECT_EQ(d.at(d.open(), "/entries/0/card/usd"), "7");
         backup::restore_database_from_file(copy, *d.lock());
       },
       "/entries/0/card/usd", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    OpenedDeck d;
    c.run(d);
    const std::string after = d.open();
    EXPECT_EQ(d.at(after, c.pointer), c.shows);
    EXPECT_EQ(after, d.fresh());
  }
}

TEST(PrintingCache, ATransactionReadsPastWhatIsKeptAndItsRollbackShowsNothing) {
  OpenedDeck d;
  {
    auto conn = d.lock();
    // The transaction leaves scope without a commit, so its price change is undone and the next
    // opening must match the first.
    db::Transaction tx(*conn);
    conn->exec("UPDATE prices SET usd = 7 WHERE scryfall_id = 'bolt'");
    // Inside the transaction the read sees the uncommitted price of 7, not the kept one.
    EXPECT_EQ(decks::get_deck(*conn, d.deck_id).entries.front().card.usd, 7.0);
  }
  EXPECT_EQ(d.open(), d.first);
}

TEST(PrintingCache, KeptRowsAnswerAsAFreshReadAlsoForTiesAndDamagedRows) {
  OpenedDeck d;
  // A second Bolt printing in set m11 and another Bolt row create ties in board and name.
  d.printing_of("bolt-2", "o-bolt", "Lightning Bolt", {.set = "m11"});
  d.deck_row(d.deck_id, "bolt-2", "mainboard", 1);
  d.deck_row(d.deck_id, "bolt", "mainboard", 3);
  // Each printing's catalogue side is met once in a fresh read and kept
  // since; ties in board and name keep the rows' stored order.
  const std::string fresh = d.fresh();
  // The kept answer matches the fresh one, order included.
  EXPECT_EQ(d.open(), fresh);
  std::vector<std::string> sets;
  const auto answer = nlohmann::ordered_json::parse(fresh);
  for (const auto& e : answer["entries"]) sets.push_back(e["card"]["set_code"]);
  EXPECT_EQ(sets, (std::vector<std::string>{"tst", "m11", "tst", "tst"}));

  // A count that is no integer fails the same way whichever way is read.
  d.exec("UPDATE deck_cards SET quantity = 'many' WHERE scryfall_id = 'bolt-2'");
  // The quantity is now stored as text. The error must be the same whether or not the cache holds
  // the rows.
  const auto error = [&] { return d.call("get_deck", R"({"deckId":)" + std::to_string(d.deck_id) + "}").error(); };
  const std::string first_error = error();
  EXPECT_NE(first_error.find("(quantity): expected integer"), std::string::npos) << first_error;
  EXPECT_EQ(error(), first_error);
  deck_printing_cache().clear();
  EXPECT_EQ(error(), first_error);
}

TEST(PrintingCache, StaysWithinItsBudgetDroppingThePrintingsMetLongestAgo) {
  OpenedDeck d;
  const int64_t other = d.deck("Other");
  d.deck_row(other, "island", "mainboard", 20);
  // The budget is set to the bytes one deck took, and then another deck is opened, so printings
  // met earlier must be dropped to fit.
  const size_t one_deck = deck_printing_cache().bytes();
  ASSERT_GT(one_deck, 0u);
  deck_printing_cache().set_budget(one_deck);
  const std::string island = d.call("get_deck", R"({"deckId":)" + std::to_string(other) + "}").json;
  EXPECT_LE(deck_printing_cache().bytes(), one_deck);
  // Dropped rows are read again, so both decks still answer exactly as before.
  EXPECT_EQ(d.open(), d.first);
  EXPECT_EQ(d.call("get_deck", R"({"deckId":)" + std::to_string(other) + "}").json, island);
  // A budget of 0 empties the cache, and opening still gives the same answer.
  deck_printing_cache().set_budget(0);
  EXPECT_EQ(deck_printing_cache().size(), 0u);
  EXPECT_EQ(d.open(), d.first);
  // The cache outlives this test's deck, so its default budget is put back for later tests.
  deck_printing_cache().set_budget(decks::PrintingCache::kDefaultBudget);
}

}  // namespace
}  // namespace cv::test
