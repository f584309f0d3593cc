// Every value a local command writes into a synced table is one the pull of
// another device takes: the commands refuse what the pull would refuse.

#include <gtest/gtest.h>

#include "cloud/sync_device.h"
#include "commands/collection/collection_commands.h"
#include "commands/decks/deck_commands.h"
#include "commands/matches/match_commands.h"
#include "commands/sealed/sealed_commands.h"
#include "commands/wishlist/wishlist_commands.h"

namespace {

using cv::json::Value;
using cv::test::CloudUser;
using cv::test::SyncBackendTest;
using cv::test::SyncDevice;

const std::string kLong(70'000, 'x');
const std::string kLongest(64 * 1024, 'y');

// A device whose pages can also edit its collection, decks and matches.
class EditingDevice : public SyncDevice {
 public:
  EditingDevice() {
    cv::commands::register_collection_commands(dispatcher());
    cv::commands::register_wishlist_commands(dispatcher());
    cv::commands::register_sealed_commands(dispatcher());
    cv::commands::register_deck_commands(dispatcher());
    cv::commands::register_match_commands(dispatcher());
  }
  cv::test::Reply edit(const std::string& name, const Value& args) {
    auto a = cv::test::call_command(dispatcher(), ctx(), name, cv::Payload{args, false});
    return a ? cv::test::Reply{a->ok, a->json} : cv::test::Reply{false, "\"no such command\""};
  }
};

// Every synced row's values by table and uid; the stamps are left out, as
// the commands write them in a form of their own and a pull in the normalised one.
auto values(SyncDevice& d) {
  auto rows = d.rows();
  for (auto& [table, by_uid] : rows)
    for (auto& [uid, row] : by_uid) row.erase("updated_at");
  return rows;
}

class SyncLimits : public SyncBackendTest {};

TEST_F(SyncLimits, WhatACommandAcceptsSurvivesPushAndPull) {
  CloudUser u = backend_.sign_up("lim");
  EditingDevice a;
  SyncDevice b;
  auto made = a.edit("create_deck", Value{{"deck", {{"name", "Burn"}, {"format", "modern"}}}});
  ASSERT_TRUE(made.ok) << made.json;
  const int64_t deck = made.value()["id"];
  ASSERT_TRUE(a.edit("add_collection_item", Value{{"item", {{"scryfall_id", "c1-p"}, {"quantity", 2}}}}).ok);
  const int64_t item = std::stoll(a.text("SELECT MAX(id) FROM collection_items"));
  const Value card{{"deck_id", deck}, {"scryfall_id", "c2-p"}, {"category", "mainboard"}};
  auto with = [](Value base, const std::string& key, const Value& v) {
    base[key] = v;
    return base;
  };

  struct Case {
    const char* command;
    Value args;
    const char* refusal;  // nullptr: accepted, and what it wrote must reach the other device as it is
  } cases[] = {
      {"update_deck", {{"deckId", deck}, {"description", kLong}}, "description is longer than 65536 bytes"},
      {"update_deck", {{"deckId", deck}, {"description", kLongest}}, nullptr},
      {"create_deck", {{"deck", {{"name", kLong}, {"format", "modern"}}}}, "name is longer than 65536 bytes"},
      {"create_deck", {{"deck", {{"name", kLongest}, {"format", "modern"}}}}, nullptr},
      {"duplicate_deck", {{"deckId", deck + 1}}, nullptr},  // the longest name and " (copy)"
      {"add_collection_item", {{"item", {{"scryfall_id", "c3-p"}, {"quantity", 1}, {"notes", kLong}}}}, "notes is longer than 65536 bytes"},
      {"add_collection_item", {{"item", {{"scryfall_id", "c3-p"}, {"quantity", 1}, {"location", kLongest}}}}, nullptr},
      {"update_collection_item", {{"item", {{"id", item}, {"location", kLong}}}}, "location is longer than 65536 bytes"},
      {"update_collection_item", {{"item", {{"id", item}, {"quantity", 0}}}}, nullptr},
      {"update_collection_item", {{"item", {{"id", item}, {"quantity", -5'000'000}}}}, nullptr},
      {"bulk_update_collection", {{"edit", {{"ids", {item}}, {"condition", kLong}}}}, "condition is longer than 65536 bytes"},
      {"add_wishlist_item", {{"item", {{"scryfall_id", "c4-p"}, {"notes", kLong}}}}, "notes is longer than 65536 bytes"},
      {"add_sealed_item", {{"item", {{"name", kLong}, {"quantity", 1}}}}, "name is longer than 65536 bytes"},
      {"set_deck_card", {{"entry", with(card, "quantity", 2'000'000)}}, nullptr},
      {"increment_deck_card", {{"deckId", deck}, {"scryfallId", "c5-p"}, {"category", "sideboard"}, {"delta", 5'000'000}}, nullptr},
      {"increment_deck_card", {{"deckId", deck}, {"scryfallId", "c5-p"}, {"category", kLong}, {"delta", 1}}, "category is longer than 65536 bytes"},
      {"replace_deck_cards", {{"deckId", deck + 1}, {"cards", Value::array({with(card, "quantity", 3'000'000)})}}, nullptr},
      {"set_deck_card_tags", {{"deckId", deck}, {"scryfallId", "c2-p"}, {"category", "mainboard"}, {"tags", Value::array({kLong})}},
       "tags is longer than 65536 bytes"},
      {"log_game", {{"game", {{"deck_id", deck}, {"result", "win"}, {"notes", kLong}}}}, "notes is longer than 65536 bytes"},
      {"log_game", {{"game", {{"deck_id", deck}, {"result", "win"}, {"notes", kLongest}}}}, nullptr},
      {"record_match", {{"input", {{"game", "mtg"}, {"result", "loss"}, {"sideboard_notes", kLong}}}}, "sideboard_notes is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 120));
    const auto before = a.rows();
    const auto r = a.edit(c.command, c.args);
    if (c.refusal) {
      EXPECT_EQ(r.error(), std::string("invalid input: ") + c.refusal);
      EXPECT_TRUE(a.rows() == before) << "a refused edit changed a row";
    } else {
      EXPECT_TRUE(r.ok) << r.json.substr(0, 300);
    }
  }
  // Quantities are held to what a row holds; an edited stack keeps fewer than one copy.
  EXPECT_EQ(a.text("SELECT group_concat(quantity) FROM (SELECT quantity FROM deck_cards ORDER BY id)"), "1000000,1000000,1000000");
  EXPECT_EQ(a.text("SELECT quantity FROM collection_items WHERE id = " + std::to_string(item)), "-1000000");

  a.ok("sync_push", u);
  Value pulled = b.ok("sync_pull", u);
  EXPECT_EQ(pulled["skipped"], 0);
  EXPECT_EQ(pulled["deferred"], 0);
  // (Compared whole: a failure would print texts of 64 KiB.)
  EXPECT_TRUE(values(b) == values(a)) << "the second device holds other rows";
}

}  // namespace
