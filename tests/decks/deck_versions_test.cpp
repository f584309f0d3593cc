/*
 * Drives saving, comparing, restoring, listing and deleting deck versions through the fixture's
 * command calls. A version stores a snapshot of the deck's rows. Diffs compare two versions, or a
 * version against the live deck. A restore first saves the current rows as an automatic version
 * and then rewrites them. The tests follow one deck through that cycle, then check the errors for
 * unknown versions and what a failing restore leaves behind.
 */
#include <gtest/gtest.h>

#include "decks/deck_fixture.h"

namespace cv::decks {
namespace {

using test::Reply;

class DeckVersions : public ::testing::Test {
 protected:
  DeckVersions() {
    // Bolt has two printings of one card, and Counterspell adds a second colour. Mystery's
    // printing gets a NULL set code below, so it has no label.
    db.simple("bolt-m10", "Lightning Bolt", {.type = "Instant", .cost = "{R}", .identity = R"(["R"])"},
              {.set = "m10", .number = "146"});
    db.printing_of("bolt-2xm", "o-bolt-m10", "Lightning Bolt", {.set = "2xm", .number = "117"});
    db.simple("counter", "Counterspell", {.type = "Instant", .cost = "{U}{U}", .identity = R"(["U"])"},
              {.set = "mh2", .number = "267"});
    db.simple("nosets", "Mystery", {}, {.set = "", .number = std::nullopt});
    db.exec("UPDATE card_printings SET set_code = NULL WHERE scryfall_id = 'nosets'");
    deck = db.deck("Burn");
    sid = std::to_string(deck);
  }

  // Saves the current deck under the given name and returns the new version id taken from the
  // reply.
  int64_t save(const std::string& name) {
    const Reply r = db.call("save_deck_version", R"({"deckId":)" + sid + R"(,"name":")" + name + R"("})");
    EXPECT_TRUE(r.ok) << r.json;
    return r.value().get<int64_t>();
  }
  // Compares a saved version, as the before side, with the deck as it is now, as the after side.
  Reply against_deck(int64_t version) {
    return db.call("diff_version_against_deck", R"({"versionId":)" + std::to_string(version) + "}");
  }
  std::string deck_rows() { return db.rows(deck); }
  // Dumps the whole deck_versions table, which is used to show that a call wrote nothing.
  std::string versions() { return db.snapshot({"deck_versions"}); }

  test::DeckDb db;
  int64_t deck = 0;
  std::string sid;
};

TEST_F(DeckVersions, SaveChangeCompareAndRestore) {
  db.deck_row(deck, "bolt-m10", "mainboard", 4, "Burn", "cheap, red");
  db.deck_row(deck, "counter", "sideboard", 2);
  const int64_t v1 = save("Before the event");

  // Bolt goes from 4 to 3 copies on another printing, Counterspell moves to mainboard and Mystery
  // is added. The total is 4 + 2 = 6 before and 3 + 2 + 1 = 6 after, so net_cards is 0.
  db.exec("UPDATE deck_cards SET scryfall_id = 'bolt-2xm', quantity = 3 WHERE scryfall_id = 'bolt-m10'");
  db.exec("UPDATE deck_cards SET category = 'mainboard' WHERE scryfall_id = 'counter'");
  db.deck_row(deck, "nosets", "mainboard", 1);

  // Moving Counterspell between boards is no change; Bolt changed count and
  // printing; Mystery has no set code, so no label.
  const Reply diff = against_deck(v1);
  ASSERT_TRUE(diff.ok) << diff.json;
  EXPECT_EQ(diff.json,
            R"({"lines":[)"
            R"({"name":"Lightning Bolt","kind":"quantity","before_qty":4,"after_qty":3,"before_printing":null,"after_printing":null},)"
            R"({"name":"Lightning Bolt","kind":"printing","before_qty":4,"after_qty":3,"before_printing":"M10 #146","after_printing":"2XM #117"},)"
            R"({"name":"Mystery","kind":"added","before_qty":0,"after_qty":1,"before_printing":null,"after_printing":null}],)"
            R"("net_cards":0})");

  // An empty name gets the default "Snapshot ..." name seen in the list below. Comparing v2 to v1
  // runs backwards, so Mystery now shows as removed.
  const int64_t v2 = save("");
  const Reply between = db.call("diff_deck_versions", R"({"fromVersionId":)" + std::to_string(v2) +
                                                          R"(,"toVersionId":)" + std::to_string(v1) + "}");
  ASSERT_TRUE(between.ok) << between.json;
  EXPECT_EQ(between.value()["lines"].size(), 3u);
  EXPECT_EQ(between.value()["lines"][2]["kind"], "removed");
  EXPECT_EQ(between.value()["net_cards"], 0);

  // Restoring brings back the rows with their custom category and tags, and recomputes the colour
  // identity from them as ["R","U"].
  ASSERT_TRUE(db.call("restore_deck_version", R"({"versionId":)" + std::to_string(v1) + "}").ok);
  EXPECT_EQ(deck_rows(), "mainboard:bolt-m10:4[Burn]{cheap, red} sideboard:counter:2");
  EXPECT_EQ(db.text("SELECT color_identity FROM decks WHERE id = " + sid), R"(["R","U"])");
  EXPECT_EQ(against_deck(v1).json, R"({"lines":[],"net_cards":0})");

  // Newest first, the automatic version on top; it undoes the restore.
  const auto list = db.call("list_deck_versions", R"({"deckId":)" + sid + "}").value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Before restoring Before the event");
  EXPECT_EQ(list[0]["notes"], "Saved automatically so the restore can be undone.");
  // card_count is 6, the total the deck held just before the restore.
  EXPECT_EQ(list[0]["card_count"], 6);
  EXPECT_EQ(list[1]["name"].get<std::string>().rfind("Snapshot ", 0), 0u);
  EXPECT_EQ(list[2]["id"], v1);
  // The raw reply is a JSON array whose objects start with the id key.
  EXPECT_EQ(db.call("list_deck_versions", R"({"deckId":)" + sid + "}").json.find(R"([{"id":)"), 0u);
  // Restoring the automatic version brings the edited rows back.
  ASSERT_TRUE(db.call("restore_deck_version", R"({"versionId":)" + list[0]["id"].dump() + "}").ok);
  EXPECT_EQ(deck_rows(), "mainboard:bolt-2xm:3[Burn]{cheap, red} mainboard:counter:2 mainboard:nosets:1");

  ASSERT_TRUE(db.call("delete_deck_version", R"({"versionId":)" + std::to_string(v1) + "}").ok);
  // Deleting an already deleted version still succeeds.
  ASSERT_TRUE(db.call("delete_deck_version", R"({"versionId":)" + std::to_string(v1) + "}").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_versions WHERE id = " + std::to_string(v1)), 0);
}

TEST_F(DeckVersions, UnknownVersionsAreNamed) {
  const int64_t v = save("x");
  const std::string known = std::to_string(v);
  // Version 7 does not exist. For diff_deck_versions the error names it whether it is the from
  // side or the to side.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"restore_deck_version", R"({"versionId":7})"},
      {"diff_version_against_deck", R"({"versionId":7})"},
      {"diff_deck_versions", R"({"fromVersionId":7,"toVersionId":8})"},
      {"diff_deck_versions", R"({"fromVersionId":)" + known + R"(,"toVersionId":7})"},
  };
  for (const auto& [name, args] : cases) EXPECT_EQ(db.call(name, args).error(), "not found: version 7") << name << args;
}

// A restore that fails leaves the deck's rows as they were, and the version
// of them saved first stays: it was written before the rows were touched.
TEST_F(DeckVersions, AFailedRestoreKeepsTheDeckAndTheVersionSavedBeforeIt) {
  db.simple("gone-1", "Gone One");
  db.deck_row(deck, "bolt-m10", "mainboard", 4);
  db.deck_row(deck, "gone-1", "mainboard", 1);
  const int64_t v = save("old");
  // gone-1 is dropped from the deck and from the catalogue, so the saved version names a printing
  // that no longer exists.
  db.exec("DELETE FROM deck_cards WHERE scryfall_id = 'gone-1'");
  db.exec("DELETE FROM card_printings WHERE scryfall_id = 'gone-1'");
  db.deck_row(deck, "counter", "sideboard", 2);
  const std::string rows = deck_rows();
  const std::string restore = R"({"versionId":)" + std::to_string(v) + "}";
  // Counts automatic versions holding the counter row, which are copies of the rows as they stood
  // just before a restore attempt.
  const auto before_restoring = [&] {
    return db.count("SELECT COUNT(*) FROM deck_versions WHERE name = 'Before restoring old' AND snapshot LIKE "
                    "'%\"counter\"%' AND notes = 'Saved automatically so the restore can be undone.'");
  };

  // A row whose printing left the catalogue cannot come back.
  EXPECT_EQ(db.call("restore_deck_version", restore).error(), "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(deck_rows(), rows);
  EXPECT_EQ(before_restoring(), 1);
  // Compared, the gone row is named by its printing id.
  EXPECT_NE(against_deck(v).json.find(R"({"name":"gone-1","kind":"removed")"), std::string::npos);

  // Any other failure while rewriting the rows.
  db.exec("UPDATE deck_versions SET snapshot = '[{\"scryfall_id\":\"bolt-m10\",\"category\":\"mainboard\",\"quantity\":4}]' "
          "WHERE id = " + std::to_string(v));
  // The snapshot now names only bolt-m10, so the fault on its insert is the only thing that can
  // stop this restore.
  db.fault("INSERT", "deck_cards", "NEW.scryfall_id = 'bolt-m10'");
  EXPECT_NE(db.call("restore_deck_version", restore).error().find("injected fault"), std::string::npos);
  EXPECT_EQ(deck_rows(), rows);
  // Each failed attempt leaves its own automatic version, so there are now two.
  EXPECT_EQ(before_restoring(), 2);

  // A snapshot that cannot be read changes nothing at all.
  db.exec("UPDATE deck_versions SET snapshot = '{}' WHERE id = " + std::to_string(v));
  // The table is captured first. An unreadable snapshot fails before any automatic version is
  // written, so the table must not change.
  const std::string stored = versions();
  EXPECT_EQ(db.call("restore_deck_version", restore).error().rfind("serialization error: ", 0), 0u);
  EXPECT_EQ(deck_rows(), rows);
  EXPECT_EQ(versions(), stored);
}

TEST_F(DeckVersions, SavingForAMissingDeckFails) {
  // The database refuses a version for an unknown deck, and no version row is left.
  const Reply r = db.call("save_deck_version", R"({"deckId":999,"name":"x","notes":null})");
  EXPECT_EQ(r.error().rfind("database error: ", 0), 0u) << r.json;
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM deck_versions"), 0);
}

}  // namespace
}  // namespace cv::decks
