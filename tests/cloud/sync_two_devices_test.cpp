// Two data folders and one account: edits on both, pushes and pulls in any
// order, and in the end both databases hold the same rows, row by row.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "cloud/sync_device.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;

class TwoDevices : public SyncBackendTest {
 protected:
  // Pushes and pulls on both until nothing moves.
  static void settle(SyncDevice& a, SyncDevice& b, const CloudUser& u) {
    for (int round = 0; round < 3; ++round)
      for (SyncDevice* d : {&a, &b}) {
        ASSERT_TRUE(d->run("sync_push", u).ok);
        ASSERT_TRUE(d->run("sync_pull", u).ok);
      }
  }
};

TEST_F(TwoDevices, EveryKindOfRowMakesTheTrip) {
  CloudUser u = backend_.sign_up("two");
  SyncDevice a, b;
  a.add_item(1, 2, "LP");
  a.exec("INSERT INTO wishlist_items (scryfall_id, quantity, foil, priority, added_at) VALUES ('c2-p', 1, 1, 3, '2024-02-01')");
  a.exec("INSERT INTO sealed_items (game, product_id, name, quantity, purchase_price, created_at) VALUES ('mtg', 7, 'Box', 2, 99.5, '2024-03-01')");
  const std::string deck = a.add_deck("Control");
  a.add_deck_card(deck, 4, 4);
  a.exec("INSERT INTO deck_categories (deck_id, name, sort_order) SELECT id, 'Removal', 2 FROM decks");
  a.exec("INSERT INTO matches (game, format, deck_id, deck_name, result, games_won, games_lost, played_at, created_at) "
         "SELECT 'mtg', 'modern', id, name, 'win', 2, 1, '2024-04-01', '2024-04-01' FROM decks");
  a.exec("INSERT INTO matches (game, deck_name, result, played_at, created_at) VALUES ('mtg', 'No deck', 'loss', '2024-04-02', '2024-04-02')");

  ASSERT_TRUE(a.run("sync_push", u).ok);
  ASSERT_TRUE(b.run("sync_pull", u).ok);
  EXPECT_EQ(b.rows(), a.rows());
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM matches m JOIN decks d ON d.id = m.deck_id WHERE d.uid = '" + deck + "'"), "1");

  // Edits on the second device come back: an update, a deletion, a new row.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  b.exec("UPDATE decks SET name = 'Control 2'");
  b.exec("DELETE FROM wishlist_items");
  b.add_item(5);
  settle(a, b, u);
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(a.text("SELECT name FROM decks"), "Control 2");
  EXPECT_EQ(a.text("SELECT COUNT(*) FROM wishlist_items"), "0");

  // Deleting a deck takes its cards, categories and matches' links with it.
  a.exec("DELETE FROM decks");
  settle(a, b, u);
  EXPECT_EQ(a.rows(), b.rows());
  EXPECT_EQ(b.text("SELECT COUNT(*) FROM deck_cards"), "0");
}

// Interleaved edits, deletions and syncs on both devices, from fixed seeds
// (CORVALUNDE_SYNC_SEED adds one).
TEST_F(TwoDevices, RandomisedEditsConverge) {
  std::vector<unsigned> seeds = {11, 23, 47};
  if (const char* s = std::getenv("CORVALUNDE_SYNC_SEED")) seeds.push_back(static_cast<unsigned>(std::stoul(s)));
  for (unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CloudUser u = backend_.sign_up("rnd");
    SyncDevice a, b;
    a.call("sync_keep_both");
    b.call("sync_keep_both");
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto any = [&](SyncDevice& d, const std::string& table) {
      return d.text("SELECT uid FROM " + table + " ORDER BY uid LIMIT 1 OFFSET " + std::to_string(pick(4)));
    };
    for (int step = 0; step < 120; ++step) {
      SyncDevice& d = pick(2) ? a : b;
      switch (pick(10)) {
        case 0: d.add_item(pick(cv::test::kCatalogueCards), 1 + pick(4)); break;
        case 1: d.exec("UPDATE collection_items SET quantity = " + std::to_string(1 + pick(5)) + " WHERE uid = '" + any(d, "collection_items") + "'"); break;
        case 2: d.exec("DELETE FROM collection_items WHERE uid = '" + any(d, "collection_items") + "'"); break;
        case 3: d.add_deck("Deck " + std::to_string(step)); break;
        case 4: d.add_deck_card(any(d, "decks"), pick(cv::test::kCatalogueCards), 1 + pick(3)); break;
        case 5: d.exec("UPDATE deck_cards SET category = 'sideboard' WHERE uid = '" + any(d, "deck_cards") + "'"); break;
        case 6: d.exec("DELETE FROM decks WHERE uid = '" + any(d, "decks") + "'"); break;
        case 7: d.exec("UPDATE decks SET description = 'step " + std::to_string(step) + "' WHERE uid = '" + any(d, "decks") + "'"); break;
        case 8: ASSERT_TRUE(d.run("sync_push", u).ok); break;
        case 9: ASSERT_TRUE(d.run("sync_pull", u).ok); break;
      }
      // Stamps have millisecond resolution; two edits in one millisecond would tie.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // What each side holds before the final syncs, and what the other deleted.
    auto live_a = a.rows(), live_b = b.rows();
    auto deleted = [](SyncDevice& d) {
      std::set<std::string> out;
      auto conn = d.state().db.lock();
      auto st = conn->prepare("SELECT uid FROM sync_tombstones");
      while (st.step()) out.insert(st.get_text(0));
      return out;
    };
    auto gone_a = deleted(a), gone_b = deleted(b);

    settle(a, b, u);
    auto final_rows = a.rows();
    EXPECT_EQ(b.rows(), final_rows);
    // Every row of either side survives unless the other side deleted it (or its deck).
    for (auto [live, gone] : {std::pair{&live_a, &gone_b}, std::pair{&live_b, &gone_a}}) {
      for (const auto& [table, by_uid] : *live) {
        for (const auto& [uid, data] : by_uid) {
          if (gone->count(uid)) continue;
          if (data.contains("deck_uid") && data["deck_uid"].is_string() && gone->count(data["deck_uid"].get<std::string>())) continue;
          EXPECT_TRUE(final_rows[table].count(uid)) << table << " " << uid << " was lost; in the cloud: "
                                                    << cloud_rows(u, "&uid=eq." + uid).dump() << " live " << data.dump();
        }
      }
    }
  }
}

}  // namespace
