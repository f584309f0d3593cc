/*
 * Checks how cards are sorted into roles and which cards the deck_suggestions command offers.
 * card_role and game_card_role are tested directly. The fixture then builds a green commander deck
 * and a catalogue in which each card tests one reason to be offered, left out or ranked. The
 * grouped answer is read back as text.
 */
#include <gtest/gtest.h>

#include "services/sync/default_printings.h"
#include "decks/deck_fixture.h"
#include "services/decks/deck_suggestions.h"

namespace cv::decks {
namespace {

// Rules are tried in order, so a land whose text also destroys a creature still counts as lands,
// and an instant that adds mana and counters a spell counts as removal. A search for one basic
// land card is ramp, but "up to two basic land cards" falls through to other. An instant adding
// {R}{R}{R} is also other, while an artifact that taps for {C}{C} is ramp.
TEST(CardRoles, FirstRuleThatHoldsWins) {
  struct Case {
    std::string type, text, role;
  };
  const std::vector<Case> cases{
      {"Land", "{T}: Add {G}. Destroy target creature.", "lands"},
      {"Sorcery", "Search your library for a basic land card.", "ramp"},
      {"Sorcery", "Search your library for up to two basic land cards.", "other"},
      {"Artifact", "{T}: Add {C}{C}.", "ramp"},
      {"Instant", "Add {R}{R}{R}.", "other"},
      {"Instant", "Add {R}. Counter target spell.", "removal"},
      {"Creature — Elf", "When this enters, draw a card.", "card draw"},
  };
  for (const auto& c : cases) EXPECT_EQ(card_role(c.type, c.text), c.role) << c.text;
  EXPECT_EQ(game_card_role("lorcana", "Action · Song"), "actions");
  EXPECT_EQ(game_card_role("pokemon", "Pokemon · Basic"), "pokémon");
  EXPECT_EQ(game_card_role("yugioh", "Spell Card"), "spells");
  EXPECT_EQ(game_card_role("other", "Spell"), "other");
}

class Suggestions : public ::testing::Test {
 protected:
  Suggestions() {
    // Adds a card through the fixture, then sets its oracle text and EDHREC rank on the oracle
    // row, whose id is "o-" followed by the printing id.
    auto add = [&](const std::string& id, const std::string& name, const std::string& type, const std::string& text,
                   std::optional<int64_t> rank, const std::string& identity = R"(["G"])",
                   const std::string& legal = R"({"commander":"legal"})") {
      db.simple(id, name, {.type = type, .identity = identity, .legalities = legal});
      auto conn = db.lock();
      auto st = conn->prepare("UPDATE cards SET oracle_text = ?2, edhrec_rank = ?3 WHERE oracle_id = ?1");
      st.bind_all("o-" + id, text, rank);
      st.run();
    };
    add("lord", "Elf Lord", "Legendary Creature — Elf Druid", "Other Elf creatures you control get +1/+1. Whenever you gain life, draw.", 50);
    add("llanowar", "Llanowar Elves", "Creature — Elf Druid", "{T}: Add {G}.", 5);
    add("visionary", "Elvish Visionary", "Creature — Elf Shaman", "When this enters, draw a card.", 10);
    add("rampant", "Rampant Growth", "Sorcery", "Search your library for a basic land card.", 2);
    add("grow", "Cultivate", "Sorcery", "Search your library for up to two basic lands. You gain life.", 1);
    add("swords", "Swords to Plowshares", "Instant", "Exile target creature.", 3, R"(["W"])");
    add("beast", "Beast Within", "Instant", "Destroy target permanent.", 4);
    add("banned", "Banned Thing", "Instant", "Destroy target land.", 6, R"(["G"])", R"({"commander":"banned"})");
    add("forest", "Forest", "Basic Land — Forest", "", 100, "[]");
    add("unranked", "Unranked", "Instant", "Destroy target creature.", std::nullopt);
    add("token", "Elf Token", "Token Creature — Elf", "", 1);
    // Gives this card a token layout; it appears in no group below.
    db.exec("UPDATE cards SET layout = 'token' WHERE oracle_id = 'o-token'");
    add("self", "Self Mill", "Sorcery", "Mill itself.", 7);
    // Default printings are rebuilt once every card is in place and before the deck is made.
    sync::rebuild_default_printing(*db.lock());
    deck = db.deck("Elves", "Commander");
    db.exec("UPDATE decks SET color_identity = '[\"G\"]' WHERE id = " + std::to_string(deck));
    // The Lord is the commander and Beast Within sits in the maybeboard. Neither is offered back,
    // so a card on any board counts as already in the deck.
    db.deck_row(deck, "lord", "commander", 1);
    db.deck_row(deck, "beast", "maybeboard", 1);
  }
  // Reads the answer as "role: name name;" for each group, in answer order. The limit text is
  // appended raw to the arguments.
  std::string groups(const std::string& limit) {
    const test::Reply r = db.call("deck_suggestions", R"({"deckId":)" + std::to_string(deck) + limit + "}");
    EXPECT_TRUE(r.ok) << r.json;
    const json::Value answer = r.value();
    std::string out;
    for (const auto& g : answer["groups"]) {
      out += g["role"].get<std::string>() + ":";
      for (const auto& c : g["cards"]) out += " " + c["name"].get<std::string>();
      out += ";";
    }
    return out;
  }
  test::DeckDb db;
  int64_t deck = 0;
};

// Swords to Plowshares is white, Banned Thing is banned in commander, and Unranked has no rank.
// None of them shows in any group, and with Beast Within already in the deck there is no removal
// group at all.
TEST_F(Suggestions, RolesColoursLegalityAndTheCommandersTribe) {
  // The commander names Elves (not Druids) and life gain: Elves score 3 for
  // their type, "itself" holds "elf" (+4), life gain +2; rank order breaks ties.
  EXPECT_EQ(groups(""), "ramp: Llanowar Elves Rampant Growth;card draw: Elvish Visionary;lands: Forest;other: Self Mill Cultivate;");
  // A limit of 1 keeps the best card of each group. A limit of 0 leaves no groups, not even empty
  // ones.
  EXPECT_EQ(groups(R"(,"limit":1)"), "ramp: Llanowar Elves;card draw: Elvish Visionary;lands: Forest;other: Self Mill;");
  EXPECT_EQ(groups(R"(,"limit":0)"), "");
  const auto r = db.call("deck_suggestions", R"({"deckId":)" + std::to_string(deck) + "}").value();
  EXPECT_EQ(r["color_identity"].dump(), R"(["G"])");
  // An unknown deck is a not-found error naming its id.
  EXPECT_EQ(db.call("deck_suggestions", R"({"deckId":999})").error(), "not found: deck 999");
}

}  // namespace
}  // namespace cv::decks
