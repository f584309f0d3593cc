// What a pull may change: a lowered quantity from another device, and rows
// whose stamps or values no device of ours could have written.

#include <gtest/gtest.h>

#include "cloud/sync_device.h"
#include "support/fake_http_server.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;
namespace cloudsync = cv::cloudsync;

std::string uid(int n) { return cv::test::numbered_uid(n); }

// Waits until the device's clock has passed every stamp it holds, so that
// the next edit anywhere is stamped later.
void tick(SyncDevice& d) {
  // The stamps share one text format, so string comparison orders them by time; the loop spins
  // until SQLite's now is strictly later than the newest updated_at in deck_cards.
  const std::string newest = d.text("SELECT MAX(updated_at) FROM deck_cards");
  while (d.text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')") <= newest) {
  }
}

// Each case signs up its own user and uses two new devices against the backend that
// SyncBackendTest provides.
class SyncApply : public SyncBackendTest {};

TEST_F(SyncApply, ALoweredQuantityReachesTheOtherDevice) {
  // edit_on_b is B's unpushed edit, made before A's; settled is the quantity both devices hold at
  // the end; conflicts_on_b is what B's pull reports.
  struct Case {
    const char* what;
    std::optional<int> edit_on_b;  // B's own edit, not yet pushed when A's arrives
    int settled;
    std::vector<std::string> conflicts_on_b;
  } cases[] = {
      {"lowered on A only", std::nullopt, 3, {}},
      {"changed on both: the larger count stays", 5, 5, {"deck_cards: kept quantity 5 over the incoming 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudUser u = backend_.sign_up("lq");
    SyncDevice a, b;
    // The card is B's own: pushed from B, never pulled back there.
    b.add_deck_card(b.add_deck("Burn"), 1, 4);
    // B pushes its card and A pulls it, so both hold the same row before either edits.
    b.ok("sync_push", u);
    a.ok("sync_pull", u);
    if (c.edit_on_b) b.exec("UPDATE deck_cards SET quantity = " + std::to_string(*c.edit_on_b));
    // Waiting on B's stamps makes A's edit, which follows, the later one.
    tick(b);
    a.exec("UPDATE deck_cards SET quantity = 3");
    a.ok("sync_push", u);

    // With no edit on B, A's lower 3 is taken. With B's 5 pending, B keeps the larger count and
    // reports the conflict.
    Value pulled = b.ok("sync_pull", u);
    EXPECT_EQ(pulled["quantity_conflicts"], Value(c.conflicts_on_b));
    // Two rounds of push then pull, B first, carry B's kept value to A and let both settle on the
    // same quantity.
    for (int round = 0; round < 2; ++round)
      for (SyncDevice* d : {&b, &a}) {
        d->ok("sync_push", u);
        d->ok("sync_pull", u);
      }
    EXPECT_EQ(a.text("SELECT quantity FROM deck_cards"), std::to_string(c.settled));
    EXPECT_EQ(b.text("SELECT quantity FROM deck_cards"), std::to_string(c.settled));
  }
}

// A pull from a fake backend that answers every page with `rows`.
class PulledRows : public ::testing::Test {
 protected:
  // Each case starts from one local deck named Mine and one collection item whose quantity state()
  // reads as 3.
  PulledRows() {
    mine_ = device_.add_deck("Mine");
    item_ = device_.add_item(1, 3);
  }
  cloudsync::PullSummary pull(const Value& rows) {
    server_.route("/rest/v1/sync_rows", cv::test::FakeResponse::json(rows.dump()));
    auto conn = device_.connect();
    return cloudsync::pull_changes(conn, {server_.base_url(), "anon", "token", "00000000-0000-0000-0000-000000000001"});
  }
  // Builds a row as the backend sends it; a deleted stamp makes it a tombstone, and synced_at
  // defaults to one fixed stamp for every row.
  static Value row(const std::string& table, const std::string& id, const std::string& stamp, Value data,
                   std::optional<std::string> deleted = std::nullopt, const std::string& synced = "2024-06-01T00:00:00+00:00") {
    return Value{{"table_name", table}, {"uid", id},      {"updated_at", stamp},
                 {"synced_at", synced}, {"data", data}, {"deleted_at", deleted ? Value(*deleted) : Value()}};
  }
  static Value deck(const std::string& name) { return {{"name", name}, {"game", "mtg"}, {"format", "modern"}, {"created_at", "2024-01-01"}}; }

  // What the device holds of the rows the cases touch.
  std::string state() {
    // Lists deck names cut to 20 characters, in name order, then item quantities in id order, e.g.
    // "Good,Mine / 3,1"; the cut keeps the 900 KB name case readable.
    return device_.text("SELECT (SELECT group_concat(substr(name, 1, 20), ',') FROM (SELECT name FROM decks ORDER BY name)) || ' / ' || "
                        "(SELECT group_concat(quantity, ',') FROM (SELECT quantity FROM collection_items ORDER BY id))");
  }

  SyncDevice device_;
  cv::test::FakeHttpServer server_;
  std::string mine_, item_;
};

// Stamps that are not full dates with a time, or that lie two days ahead, are refused and the
// local deck and item keep their values, while one hour ahead still lands.
TEST_F(PulledRows, StampsMustBeDatesNotFarAhead) {
  const std::string ahead = device_.text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now','+1 hours')");
  const std::string days_ahead = device_.text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now','+2 days')");
  struct Case {
    const char* what;
    Value row;
  } refused[] = {
      {"a tombstone stamped with words", row("decks", mine_, "zzzz", Value(), "zzzz")},
      {"an edit stamped in the year 9999", row("decks", mine_, "9999-12-31T23:59:59.999Z", deck("Theirs"))},
      {"a new row stamped with words", row("decks", uid(1), "zzzz", deck("Words"))},
      {"a day count, which SQLite reads as a date", row("decks", uid(2), "2460000", deck("Days"))},
      {"a date without its time", row("decks", uid(3), "2024-01-01", deck("Date"))},
      {"a deletion two days ahead", row("collection_items", item_, "2024-01-01T00:00:00.000Z", Value(), days_ahead)},
      {"an edit two days ahead", row("collection_items", item_, days_ahead, {{"quantity", 9}})},
  };
  Value rows = Value::array();
  for (const auto& c : refused) rows.push_back(c.row);
  // An hour ahead is a clock that runs a little fast, and lands.
  rows.push_back(row("decks", uid(9), ahead, deck("Fast clock")));
  // A stamp with a +02:00 offset is accepted as a date.
  rows.push_back(row("decks", uid(10), "2024-01-01T10:00:00+02:00", deck("Offset")));

  cloudsync::PullSummary first = pull(rows);
  // The seven refused rows are skipped, the fast-clock and offset decks are inserted, and nothing
  // local is deleted or updated.
  EXPECT_EQ(first.skipped, std::size(refused));
  EXPECT_EQ(first.inserted, 2u);
  EXPECT_EQ(first.deleted + first.updated, 0u);
  EXPECT_EQ(state(), "Fast clock,Mine,Offset / 3");

  // The same rows again, within the pull's overlap: each refusal is counted once.
  cloudsync::PullSummary again = pull(rows);
  // The second pull counts all nine rows as unchanged, the refused ones included.
  EXPECT_EQ(again.skipped, 0u);
  EXPECT_EQ(again.unchanged, rows.size());
  EXPECT_EQ(state(), "Fast clock,Mine,Offset / 3");
}

TEST_F(PulledRows, ValuesMustBeWhatTheLocalCommandsWrite) {
  // deck_with and item_with start from valid data and replace one field with a bad value.
  auto deck_with = [](const std::string& key, Value v) {
    Value d = deck("Bad " + key);
    d[key] = v;
    return d;
  };
  auto item_with = [](const std::string& key, Value v) {
    Value i{{"scryfall_id", "c2-p"}, {"quantity", 1}, {"added_at", "2024-01-01"}};
    i[key] = v;
    return i;
  };
  const std::string stamp = "2024-06-01T00:00:00.000Z";
  // later is an hour ahead, so the edit of mine_ would win on its stamp; it is refused for its
  // game value alone.
  const std::string later = device_.text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now','+1 hours')");
  struct Case {
    const char* what;
    Value row;
  } refused[] = {
      {"a game no one plays", row("decks", uid(1), stamp, deck_with("game", "<script>"))},
      {"a format that is an object", row("decks", uid(2), stamp, deck_with("format", {{"x", 1}}))},
      {"colours that are a number", row("decks", uid(3), stamp, deck_with("color_identity", 12))},
      {"a name of 900 KB", row("decks", uid(4), stamp, deck_with("name", std::string(900 * 1024, 'n')))},
      {"an edit of a local deck into no game", row("decks", mine_, later, deck_with("game", "chess"))},
      {"fewer copies than an edit stores", row("collection_items", uid(5), stamp, item_with("quantity", -2000000))},
      {"more copies than a row holds", row("collection_items", uid(6), stamp, item_with("quantity", 2000000))},
      {"a count as text", row("collection_items", uid(7), stamp, item_with("quantity", "3"))},
      {"a price as text", row("collection_items", uid(8), stamp, item_with("purchase_price", "12"))},
      {"a flag as a list", row("collection_items", uid(9), stamp, item_with("foil", Value::array({1})))},
  };
  Value rows = Value::array();
  for (const auto& c : refused) rows.push_back(c.row);
  rows.push_back(row("decks", uid(20), stamp, deck("Good")));
  rows.push_back(row("collection_items", uid(21), stamp, item_with("purchase_price", 2.5)));

  // Only the good deck and the item priced 2.5 are inserted; the new item's quantity 1 is listed
  // after the existing 3.
  cloudsync::PullSummary pulled = pull(rows);
  EXPECT_EQ(pulled.skipped, std::size(refused));
  EXPECT_EQ(pulled.inserted, 2u);
  EXPECT_EQ(state(), "Good,Mine / 3,1");
  // Mine keeps game mtg after the refused edit.
  EXPECT_EQ(device_.text("SELECT game FROM decks WHERE uid = '" + mine_ + "'"), "mtg");
}

}  // namespace
