// The first-sync merge: which local rows take the uid of a cloud row that
// stands for the same thing, one table of cases against the test backend.

#include <gtest/gtest.h>

#include "cloud/sync_device.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;

// Every uid in these cases comes from this one helper, so local and cloud uids share one form and
// differ only by their number.
std::string uid(int n) { return cv::test::numbered_uid(n); }
// Local rows and cloud rows, told apart by their uids.
std::string L(int n) { return uid(0xa00 + n); }
// The offsets keep the two ranges apart while n stays below 0x200: L(1) numbers 0xa01 (2561), C(1)
// numbers 0xc01 (3073).
std::string C(int n) { return uid(0xc00 + n); }

// The format is spliced in as raw SQL, so callers pass it already quoted ("'modern'") or as NULL,
// while the creation date is quoted here. Every local deck is a Burn deck of game mtg, stamped
// 2024-01-01, earlier than any cloud row.
std::string local_deck(int n, const std::string& format = "'modern'", const std::string& created = "2024-01-01") {
  return "INSERT INTO decks (name, format, game, created_at, updated_at, uid) VALUES ('Burn', " + format + ", 'mtg', '" +
         created + "', '2024-01-01T00:00:00.000Z', '" + L(n) + "')";
}
// Copies both the deck's local id and its uid into the child, so the child points at its deck
// through both link columns. If deck L(deck) was never inserted, the SELECT finds no row and
// nothing is written. The columns and values are raw SQL and must be listed in the same order.
std::string local_child(const std::string& table, const std::string& columns, const std::string& values, int deck, int n) {
  return "INSERT INTO " + table + " (deck_id, deck_uid, uid, " + columns + ") SELECT id, uid, '" + L(n) + "', " + values +
         " FROM decks WHERE uid = '" + L(deck) + "'";
}
// Every cloud row carries the same stamp, 2024-02-01, and no deleted_at, so each one stands as a
// live row newer than the local ones.
Value cloud_row(const std::string& table, const std::string& id, Value data) {
  return Value{{"table_name", table}, {"uid", id}, {"updated_at", "2024-02-01T00:00:00.000Z"}, {"data", std::move(data)}};
}
// The format is a Value rather than a string so a case can pass null, mirroring a local deck whose
// format is NULL.
Value cloud_deck(int n, Value format = "modern", const std::string& created = "2024-01-01") {
  return cloud_row("decks", C(n), {{"name", "Burn"}, {"format", format}, {"game", "mtg"}, {"created_at", created}});
}

class SyncMerge : public SyncBackendTest {};

TEST_F(SyncMerge, NaturalKeysAdoptCloudUids) {
  const std::string item = "INSERT INTO collection_items (scryfall_id, condition, foil, language, added_at, uid) VALUES ";
  const std::string wish = "INSERT INTO wishlist_items (scryfall_id, foil, added_at, uid) VALUES ";
  const std::string sealed = "INSERT INTO sealed_items (game, product_id, name, created_at, uid) VALUES ";
  // A local row that was matched leaves only its cloud uid in the expected set, while unmatched
  // rows from both sides appear side by side. In the first case the deck, card and category are
  // adopted (3 matched), but the match row keeps L(4) next to C(4).
  struct Case {
    const char* what;
    std::vector<std::string> local;
    Value cloud;
    int matched;
    std::map<std::string, std::set<std::string>> uids;  // afterwards, merge and pull done
  } cases[] = {
      {"cards and categories follow their re-keyed deck",
       {local_deck(1), local_child("deck_cards", "scryfall_id, category, quantity", "'c1-p', 'mainboard', 4", 1, 2),
        local_child("deck_categories", "name", "'Removal'", 1, 3),
        local_child("matches", "game, deck_name, result, played_at, created_at", "'mtg', 'Burn', 'win', '2024-01-02', '2024-01-02'", 1, 4)},
       Value::array({cloud_deck(1),
                     cloud_row("deck_cards", C(2), {{"deck_uid", C(1)}, {"scryfall_id", "c1-p"}, {"category", "mainboard"}, {"quantity", 4}}),
                     cloud_row("deck_categories", C(3), {{"deck_uid", C(1)}, {"name", "Removal"}}),
                     cloud_row("matches", C(4), {{"deck_uid", C(1)}, {"game", "mtg"}, {"deck_name", "Burn"}, {"result", "win"},
                                                 {"played_at", "2024-01-02"}, {"created_at", "2024-01-02"}})}),
       3,
       {{"decks", {C(1)}}, {"deck_cards", {C(2)}}, {"deck_categories", {C(3)}}, {"matches", {L(4), C(4)}}}},
      {"a deck made at another time matches by game, format and name",
       {local_deck(1)},
       Value::array({cloud_deck(1, "modern", "2023-05-05")}),
       1,
       {{"decks", {C(1)}}}},
      {"two equal local decks make the match ambiguous",
       {local_deck(1), local_deck(2)},
       Value::array({cloud_deck(1)}),
       0,
       {{"decks", {L(1), L(2), C(1)}}}},
      {"a deck without a format matches by neither key",
       {local_deck(1, "NULL")},
       Value::array({cloud_deck(1, Value())}),
       0,
       {{"decks", {L(1), C(1)}}}},
      {"collection by printing, condition, foil and language",
       {item + "('c1-p', 'NM', 0, 'en', '2024-01-01', '" + L(1) + "'), ('c1-p', 'LP', 0, 'en', '2024-01-01', '" + L(2) + "')"},
       Value::array({cloud_row("collection_items", C(1), {{"scryfall_id", "c1-p"}, {"condition", "NM"}, {"foil", 0}, {"language", "en"}, {"added_at", "2024-01-01"}}),
                     cloud_row("collection_items", C(2), {{"scryfall_id", "c1-p"}, {"condition", "NM"}, {"foil", 1}, {"language", "en"}, {"added_at", "2024-01-01"}})}),
       1,
       {{"collection_items", {C(1), L(2), C(2)}}}},
      {"wishlist by printing and foil",
       {wish + "('c2-p', 0, '2024-01-01', '" + L(1) + "')"},
       Value::array({cloud_row("wishlist_items", C(1), {{"scryfall_id", "c2-p"}, {"foil", 0}, {"added_at", "2024-01-01"}}),
                     cloud_row("wishlist_items", C(2), {{"scryfall_id", "c2-p"}, {"foil", 1}, {"added_at", "2024-01-01"}})}),
       1,
       {{"wishlist_items", {C(1), C(2)}}}},
      {"sealed products by game and product",
       {sealed + "('mtg', 7, 'Box', '2024-01-01', '" + L(1) + "')"},
       Value::array({cloud_row("sealed_items", C(1), {{"game", "mtg"}, {"product_id", 7}, {"name", "Box"}, {"created_at", "2024-01-01"}}),
                     cloud_row("sealed_items", C(2), {{"game", "pokemon"}, {"product_id", 7}, {"name", "Box"}, {"created_at", "2024-01-01"}})}),
       1,
       {{"sealed_items", {C(1), C(2)}}}},
  };
  // Each case signs up anew and uses a fresh device, so rows and adopted uids from one case cannot
  // feed into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudUser u = backend_.sign_up("mg");
    SyncDevice d;
    for (const auto& sql : c.local) d.exec(sql);
    cloud_put(u, c.cloud);
    Value merged = d.ok("sync_merge", u);
    EXPECT_EQ(merged["matched"], c.matched);
    // Every cloud row counts as considered whether or not it matched: the first case considers 4
    // and matches 3.
    EXPECT_EQ(merged["considered"], c.cloud.size());
    // Only the tables a case lists are compared; the others go unchecked.
    for (const auto& [table, expected] : c.uids) EXPECT_EQ(d.uids(table), expected) << table;
  }
}

}  // namespace
