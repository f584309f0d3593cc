/*
 * Calls the netplay and deck commands through the play dispatcher of a PlayDb test catalogue,
 * which also owns the NetplayState and the EventRecorder the commands publish to. The fixture
 * registers the commands, inserts decks and deck lines by SQL, and compares the JSON or error text
 * of each Called result. Tests cover argument checks without a link, disconnect and token
 * handling, which deck lines a hosted room brings, scan matching and printing variants ranked by
 * that deck, and the choice of relay. For the relay, RelayCommands points the built-in relay at a
 * TestRelay so the first frames it receives can be inspected.
 */
#include <gtest/gtest.h>

#include "commands/netplay/netplay_commands.h"
#include "netplay/session.h"
#include "support/play_db.h"
#include "support/test_relay.h"

namespace {

using cv::json::Value;
using cv::test::Called;

// The catalogue of a test, with the netplay commands and a session of its own.
class NetplayCommands : public ::testing::Test {
 protected:
  cv::test::PlayDb db;
  // These references point into db, so they must stay declared after it: members are initialised
  // in declaration order.
  cv::netplay::NetplayState& net = db.net();
  cv::test::EventRecorder& events = db.events();

  // Registering in the constructor means the dispatcher knows every netplay command before a
  // test's first call.
  NetplayCommands() { cv::commands::register_netplay_commands(db.play_dispatcher()); }

  Called call(const std::string& name, const std::string& args = "{}") { return db.play(name, args); }
  Value status() { return Value::parse(call("netplay_status").json); }

  void deck(int id, const std::string& name) {
    db.exec("INSERT INTO decks (id, name, format, game, created_at, updated_at) VALUES (" + std::to_string(id) +
            ", '" + name + "', 'modern', 'mtg', 'x', 'x')");
  }
  // The board text is stored exactly as given, so tests can use mixed-case categories such as
  // SideBoard.
  void line(int deck, const std::string& printing, int qty, const std::string& board) {
    db.exec("INSERT INTO deck_cards (deck_id, scryfall_id, quantity, category) VALUES (" + std::to_string(deck) +
            ", '" + printing + "', " + std::to_string(qty) + ", '" + board + "')");
  }
};

TEST_F(NetplayCommands, WithoutALinkNothingCanBeSent) {
  const std::pair<const char*, const char*> calls[] = {
      {"netplay_signal", R"({"payload":"x"})"},
      {"netplay_signal", R"({"payload":""})"},
      {"netplay_send_board", R"({"board":{"life":20,"hand_count":0,"library_count":0,"battlefield":[],"graveyard":[],"exile":[],"command":[]}})"},
      {"netplay_chat", R"({"text":"hi"})"},
  };
  // Each call fails with the same "not connected" text; an empty payload gets no separate message.
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args).error(), "invalid input: not connected") << name;
  // Chat that is only blanks returns ok even with no link, unlike "hi" above.
  EXPECT_TRUE(call("netplay_chat", R"({"text":"   "})").ok);
  // A `to` of 256 or -1 fails while the arguments are parsed, with the field and the command named
  // in the error.
  for (const char* bad : {R"({"payload":"x","to":256})", R"({"payload":"x","to":-1})"})
    EXPECT_EQ(call("netplay_signal", bad).error().rfind("invalid args `to` for command `netplay_signal`: ", 0), 0u);
  EXPECT_EQ(call("netplay_send_board", R"({"board":{"life":20.0}})").error().rfind("invalid args `board`", 0), 0u);
  // A board may also be given as a positional array. An eight-element board and a six-element card
  // are refused as too long, and a fractional number is refused where an integer is expected; the
  // reason is appended after the named field.
  const std::pair<const char*, const char*> boards[] = {
      {"[1.5]", "invalid type: floating point `1.5`, expected i64"},
      {R"([20,0,0,[],[],[],[],0])", "invalid length 8, expected fewer elements in array"},
      {R"([20,0,0,[["a","b",true,false,1,2]],[],[],[]])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& [board, reason] : boards)
    EXPECT_EQ(call("netplay_send_board", std::string(R"({"board":)") + board + "}").error(),
              std::string("invalid args `board` for command `netplay_send_board`: ") + reason);
}

TEST_F(NetplayCommands, DisconnectAlwaysPublishesAndTheTokenIsReplaced) {
  // Disconnect with no session still returns null and publishes exactly one snapshot, which reads
  // idle.
  auto r = call("netplay_disconnect");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  auto published = events.payloads("netplay://status");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["status"], "idle");
  EXPECT_TRUE(call("netplay_set_access_token", R"({"token":"first"})").ok);
  // An empty token replaces the earlier one rather than being ignored. The status JSON never
  // contains the word "token".
  EXPECT_TRUE(call("netplay_set_access_token", R"({"token":""})").ok);
  EXPECT_EQ(cv::netplay::lock_session(net)->access_token, "");
  EXPECT_EQ(status().dump().find("token"), std::string::npos);
}

TEST_F(NetplayCommands, TheBroughtDeckLeavesItsSideboardAtHome) {
  db.simple({.oracle_id = "o-elf", .name = "Llanowar Elves"});
  db.simple({.oracle_id = "o-bolt", .name = "Lightning Bolt"});
  deck(1, "Elves");
  line(1, "o-elf-p", 4, "mainboard");
  line(1, "o-bolt-p", 2, "SideBoard");
  line(1, "o-bolt-p", 1, "Maybeboard");
  line(1, "o-bolt-p", 1, "commander");
  // Foreign keys are off only for this insert, so a deck line can point at a printing the
  // catalogue lacks.
  db.exec("PRAGMA foreign_keys = OFF");
  line(1, "gone-printing", 1, "mainboard");
  db.exec("PRAGMA foreign_keys = ON");

  // A missing deck fails with the database error before any room opens, leaving the status idle.
  EXPECT_EQ(call("netplay_host", R"({"player":"Ann","deckId":99})").error(), "database error: Query returned no rows");
  EXPECT_EQ(status()["status"], "idle");

  auto room = call("netplay_host", R"({"player":"Ann","deckId":1})");
  ASSERT_TRUE(room.ok) << room.json;
  Value hosted = Value::parse(room.json);
  EXPECT_EQ(room.json.rfind(R"({"room_code":")", 0), 0u);
  Value st = status();
  EXPECT_EQ(st["status"], "listening");
  EXPECT_EQ(st["role"], "host");
  EXPECT_EQ(st["local_deck_name"], "Elves");
  EXPECT_EQ(st["room_code"], hosted["room_code"]);
  // Only the mainboard and commander lines are brought. The SideBoard and Maybeboard lines and the
  // line whose printing does not exist are left out. The lines are sorted because their order is
  // not fixed.
  auto deck = cv::netplay::lock_session(net)->local_deck;
  ASSERT_TRUE(deck.has_value());
  std::vector<std::string> lines;
  for (const auto& c : deck->cards) lines.push_back(c.id + " " + c.category + " " + std::to_string(c.qty));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"o-bolt-p commander 1", "o-elf-p mainboard 4"}));

  EXPECT_TRUE(call("netplay_disconnect").ok);
  // Disconnecting returns to idle but keeps the host role.
  EXPECT_EQ(status()["status"], "idle");
  EXPECT_EQ(status()["role"], "host");
}

TEST_F(NetplayCommands, ScansTryTheBroughtDeckFirst) {
  for (int i = 1; i <= 12; ++i) db.simple({.oracle_id = "o-gob" + std::to_string(i), .name = "Goblin Guide " + std::to_string(i)});
  db.simple({.oracle_id = "o-gg", .name = "Goblin Guide"});
  db.printing({.scryfall_id = "o-gg-old", .oracle_id = "o-gg", .name = "Goblin Guide", .released_at = "2010-01-01"});
  db.finish();
  auto names = [&](const std::string& args) {
    auto r = call("netplay_scan_match", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<std::string> out;
    for (const auto& c : Value::parse(r.json)) out.push_back(c["scryfall_id"]);
    return out;
  };
  // Thirteen cards match. With no limit eight come back, a limit of 0 or -4 still returns one, and
  // 100 returns all thirteen.
  EXPECT_EQ(names(R"({"text":"goblin guide"})").size(), 8u);
  EXPECT_EQ(names(R"({"text":"goblin guide","limit":0})").size(), 1u);
  EXPECT_EQ(names(R"({"text":"goblin guide","limit":-4})").size(), 1u);
  EXPECT_EQ(names(R"({"text":"goblin guide","limit":100})").size(), 13u);

  // The deck brings the old printing of Goblin Guide: it comes first, and the card is not repeated.
  {
    // The block's end releases the session lock before the command runs and locks the session
    // itself.
    auto s = cv::netplay::lock_session(net);
    s->local_deck = cv::netplay::NetDeck{"Burn", "modern", {{"o-gg-old", "Goblin Guide", 4, "mainboard"}}};
  }
  auto found = names(R"({"text":"goblin guide","limit":25})");
  ASSERT_EQ(found.size(), 13u);
  // The deck's printing o-gg-old ranks first, and the card's other printing is not added, so the
  // total stays at thirteen.
  EXPECT_EQ(found[0], "o-gg-old");
  EXPECT_EQ(std::count(found.begin(), found.end(), "o-gg-p"), 0);
}

TEST_F(NetplayCommands, PrintingVariantsListTheDecksOwnPictureFirst) {
  db.card({.oracle_id = "o-a", .name = "A"});
  db.card({.oracle_id = "o-b", .name = "B"});
  const std::tuple<const char*, const char*, const char*, bool> printings[] = {
      {"a-old", "o-a", "2001-01-01", true}, {"a-mid", "o-a", "2010-01-01", true}, {"a-new", "o-a", "2020-01-01", true},
      {"a-bare", "o-a", "2022-01-01", false}, {"b-1", "o-b", "2001-01-01", false}, {"b-2", "o-b", "2005-01-01", false}};
  for (const auto& [id, oracle, released, pictured] : printings)
    db.printing({.scryfall_id = id, .oracle_id = oracle, .name = "n", .released_at = released,
                 .image_small = pictured ? std::optional<std::string>("http://x/" + std::string(id)) : std::nullopt});
  deck(1, "D");
  line(1, "a-old", 1, "sideboard");
  line(1, "b-1", 1, "mainboard");
  auto ids = [&](const std::string& args) {
    auto r = call("deck_printing_variants", args);
    EXPECT_TRUE(r.ok) << r.json;
    std::vector<std::string> out;
    for (const auto& v : Value::parse(r.json)) out.push_back(v["oracle_id"].get<std::string>() + "/" + v["scryfall_id"].get<std::string>());
    return out;
  };
  // Only cards the deck holds are listed, and B has no pictured printing, so only A appears. The
  // deck's own printing comes first, then the pictured ones newest first; the unpictured a-bare
  // never appears. A perCard of 0 still keeps the deck's own printing, perCard 2 keeps two, and an
  // unknown deck gives an empty list.
  EXPECT_EQ(ids(R"({"deckId":1})"), (std::vector<std::string>{"o-a/a-old", "o-a/a-new", "o-a/a-mid"}));
  EXPECT_EQ(ids(R"({"deckId":1,"perCard":0})"), (std::vector<std::string>{"o-a/a-old"}));
  EXPECT_EQ(ids(R"({"deckId":1,"perCard":2})"), (std::vector<std::string>{"o-a/a-old", "o-a/a-new"}));
  EXPECT_TRUE(ids(R"({"deckId":42})").empty());
}

// The relay commands against a relay of the test's own, which is also the built-in one.
class RelayCommands : public NetplayCommands {
 protected:
  cv::test::TestRelay relay;
  // quick_relay_options makes this test relay's URL the built-in default, so no-setting cases
  // reach it.
  RelayCommands() { net.set_relay_options(cv::test::quick_relay_options(relay.url())); }
  void relay_url(const std::string& value) {
    // INSERT OR REPLACE keeps a single relay_url row, so each call overwrites the setting.
    db.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('relay_url', '" + value + "')");
  }
};

TEST_F(RelayCommands, TheSettingPicksTheRelayAndTheBuiltInOneStaysTheDefault) {
  // No setting, or a blank one: the built-in relay (and the token goes there).
  EXPECT_TRUE(call("netplay_set_access_token", R"({"token":"t1"})").ok);
  auto room = call("netplay_host_relay", R"({"player":"Ann"})");
  ASSERT_TRUE(room.ok) << room.json;
  EXPECT_EQ(Value::parse(room.json)["address"], relay.url());
  relay_url("   ");
  ASSERT_TRUE(call("netplay_host_relay", R"({"player":"Ann","table":true})").ok);
  // Both hosts reached the test relay: the first with no setting, the second with a blank one,
  // which falls back to the built-in relay. The first frame of the first host carries the token.
  auto frames = relay->first_frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].v, 1u);
  EXPECT_EQ(frames[0].token, "t1");
  EXPECT_EQ(frames[1].v, 2u);

  // A setting with blanks around it is used trimmed; it is another address, so no token.
  relay_url("  " + relay.url("localhost") + " ");
  auto joined = call("netplay_join_relay", R"({"player":"Bo","code":"nope"})");
  EXPECT_EQ(joined.error(), "No room has that code — check it with the host.");
  EXPECT_EQ(relay->first_frames().back().token, "");
  EXPECT_EQ(relay->first_frames().back().code, "NOPE");
  EXPECT_EQ(status()["address"], relay.url("localhost"));
  // The default command ignores the setting.
  EXPECT_EQ(Value::parse(call("netplay_default_relay").json), relay.url());

  // A deck that does not exist fails before the relay hears anything.
  EXPECT_EQ(call("netplay_host_relay", R"({"player":"Ann","deckId":42})").error(),
            "database error: Query returned no rows");
  relay_url("https://relay.example");
  EXPECT_EQ(call("netplay_host_relay", R"({"player":"Ann"})").error(),
            "invalid input: the relay address must start with ws:// or wss:// — set it in Settings → Remote play");
  EXPECT_EQ(relay->first_frames().size(), 3u);
}

TEST(RelayDefault, TheEnvironmentNamesTheBuiltInRelay) {
  const std::pair<const char*, std::string> cases[] = {
      {"", "wss://relay.corvalunde.app/relay"},
      {"ws://127.0.0.1:8787", "ws://127.0.0.1:8787/relay"},
      {"wss://relay.example/play/", "wss://relay.example/play/relay"},
      {"http://relay.example", "wss://relay.corvalunde.app/relay"},
  };
  for (const auto& [env, expected] : cases) {
    ::setenv("CORVALUNDE_RELAY_URL", env, 1);
    EXPECT_EQ(cv::netplay::relay_options_from_env().default_url, expected) << env;
  }
  ::unsetenv("CORVALUNDE_RELAY_URL");
}

}  // namespace
