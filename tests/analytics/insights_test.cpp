/*
 * Checks the collection_insights and set_completion commands against a small seeded database. The
 * fixture's card helper writes one card, one printing and, when given, a dollar price. Each test
 * then records owned copies through the shared CollectionDb and compares the commands' JSON
 * answers. Bucket lists are turned into label-keyed maps, so their comparison ignores order, and
 * ordering is checked on its own.
 */
#include <gtest/gtest.h>

#include "collection/collection_fixture.h"

namespace {

using namespace cv::test;
using cv::json::Value;

class Insights : public ::testing::Test {
 protected:
  // A card with one printing of set `set_code`, its type line, colours, rarity and dollar price.
  void card(const std::string& id, const std::string& type_line, const char* colors, const std::string& set_code,
            std::optional<double> usd, const char* rarity = "common", const std::string& game = "mtg") {
    auto conn = db_.lock();
    auto c = conn->prepare("INSERT INTO cards (oracle_id, name, type_line, colors, game) VALUES (?1, ?2, ?3, ?4, ?5)");
    // A null `colors` stores SQL NULL rather than an empty list. The oracle id "o-<id>" links the
    // card to its printing.
    c.bind_all("o-" + id, "Card " + id, type_line, colors ? std::optional<std::string>(colors) : std::nullopt, game);
    c.run();
    auto p = conn->prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, rarity, image_small, game) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // An empty set code and a null rarity are both stored as NULL, which the tests use for the
    // no-set and "unknown" cases.
    p.bind_all(id, "o-" + id, "Card " + id, set_code.empty() ? std::nullopt : std::optional(set_code),
               rarity ? std::optional<std::string>(rarity) : std::nullopt, "https://img/" + id, game);
    p.run();
    // With no price the printing gets no prices row at all, while a 0.0 price still writes one.
    if (usd) conn->prepare("INSERT INTO prices (scryfall_id, usd) VALUES (?1, ?2)").bind_all(id, *usd).run();
  }
  // label → [count, value] of one bucket list.
  static std::map<std::string, std::pair<int64_t, double>> buckets(const Value& list) {
    std::map<std::string, std::pair<int64_t, double>> out;
    // A repeated label would keep only its last entry, and the map drops the answer's order, so
    // order is checked separately.
    for (const auto& b : list) out[b["label"]] = {b["count"], b["value"]};
    return out;
  }

  CollectionDb db_;
};

TEST_F(Insights, BucketsByColourRarityAndType) {
  card("land", "Land — Forest", R"(["G"])", "s1", 1.0, "rare");
  card("golem", "Artifact Creature — Golem", "[]", "s1", 2.0);
  card("relic", "Artifact Land", nullptr, "s1", 3.0);
  card("wu", "Instant", R"(["W","U"])", "s1", 4.0, "uncommon");
  card("g", "Sorcery", R"(["G"])", "s1", 0.0, nullptr);
  card("r", "Legendary Planeswalker — Chandra", R"(["R"])", "s1", std::nullopt, "mythic");
  card("e", "Enchantment", R"(["B"])", "s1", 1.0);
  card("x", "Battle — Siege", R"(["R"])", "s1", 1.0);
  // Every card is owned twice, so each count is 2 per card and each value is twice the price.
  // Unpriced cards are still counted, with value 0.
  for (const char* id : {"land", "golem", "relic", "wu", "g", "r", "e", "x"}) db_.owned(id, 2);
  const Value v = db_.call("collection_insights").value();

  using B = std::map<std::string, std::pair<int64_t, double>>;
  // Lands take their own bucket before colour: the green land (2) and the colourless relic (6)
  // give {4, 8}. An empty list is Colorless, two colours are Multicolor, and Red adds the unpriced
  // planeswalker (0) to the battle (2).
  EXPECT_EQ(buckets(v["by_color"]), (B{{"Lands", {4, 8.0}}, {"Colorless", {2, 4.0}}, {"Multicolor", {2, 8.0}},
                                       {"Green", {2, 0.0}}, {"Red", {4, 2.0}}, {"Black", {2, 2.0}}}));
  // A null rarity falls into "unknown". Common sums golem 4, relic 6, enchantment 2 and battle 2
  // to 14 over 8 copies.
  EXPECT_EQ(buckets(v["by_rarity"]), (B{{"rare", {2, 2.0}}, {"common", {8, 14.0}}, {"uncommon", {2, 8.0}},
                                        {"unknown", {2, 0.0}}, {"mythic", {2, 0.0}}}));
  // Land wins over Artifact for the relic and Creature wins over Artifact for the golem. A Battle
  // has no bucket of its own and falls to Other.
  EXPECT_EQ(buckets(v["by_type"]), (B{{"Lands", {4, 8.0}}, {"Creatures", {2, 4.0}}, {"Instants", {2, 8.0}},
                                      {"Sorceries", {2, 0.0}}, {"Planeswalkers", {2, 0.0}}, {"Enchantments", {2, 2.0}},
                                      {"Other", {2, 2.0}}}));
  // Lands and Multicolor tie at 8.0, so only the leading value is checked, not which label comes
  // first.
  EXPECT_EQ(v["by_color"][0]["value"], 8.0);  // by value, highest first
}

TEST_F(Insights, TopCardsAreRowsWithAValue) {
  card("a", "Creature", R"(["G"])", "s1", 3.0);
  card("free", "Creature", R"(["G"])", "s1", 0.0);
  card("none", "Creature", R"(["G"])", "s1", std::nullopt);
  // Only a's foil price is set, so only its foil row can use it.
  db_.exec("UPDATE prices SET usd_foil = 10.0 WHERE scryfall_id = 'a'");
  db_.owned("a", 2);
  db_.owned("a", 1, "HP", true);
  db_.owned("free", 5);
  db_.owned("none", 5);
  const Value top = db_.call("collection_insights").value()["top_cards"];
  // Rows are per owned entry, not per printing, so a appears twice. The HP foil copy shows 5.5
  // rather than the stored 10. The free and unpriced cards are absent because they carry no value.
  EXPECT_EQ(top, Value::parse(R"([
    {"scryfall_id":"a","name":"Card a","set_code":"s1","image_small":"https://img/a","quantity":2,"unit_usd":3,"total_usd":6,"foil":false},
    {"scryfall_id":"a","name":"Card a","set_code":"s1","image_small":"https://img/a","quantity":1,"unit_usd":5.5,"total_usd":5.5,"foil":true}])"));
  EXPECT_EQ(db_.call("collection_insights", R"({"top":1})").value()["top_cards"].size(), 1u);
  EXPECT_EQ(db_.call("collection_insights", R"({"top":0})").value()["top_cards"], Value::array());
  // The type buckets still count every copy, priced or not: 2 + 1 + 5 + 5 = 13.
  EXPECT_EQ(buckets(db_.call("collection_insights").value()["by_type"])["Creatures"].first, 13);
}

TEST_F(Insights, SetCompletion) {
  // Seven s1 printings at 1.5 each make s1's total 7.
  for (int i = 0; i < 7; ++i) card("s1-" + std::to_string(i), "Creature", "[]", "s1", 1.5);
  card("s2-0", "Creature", "[]", "s2", 2.0);
  // A printing with no set code and one from another game are owned, yet must enter no set's total
  // or owned count.
  card("nocode", "Creature", "[]", "", 9.0);
  card("other-game", "Creature", "[]", "s1", 9.0, "common", "pokemon");
  // Only s1 has a sets row, so s2 falls back to its code as its name and to null type and date.
  db_.exec("INSERT INTO sets (code, name, set_type, released_at) VALUES ('s1', 'First Set', 'expansion', '2020-01-01')");
  db_.owned("s1-0", 2);
  // For s1, value_owned is 3 + 1.5 for the plain copies plus 1.65 for these two HP copies, giving
  // 6.15. Like the 5.5 from a foil price of 10 above, this fits HP copies counting at 0.55 of the
  // price.
  db_.owned("s1-1", 2, "HP");
  db_.owned("s1-2", 1);
  db_.owned("s2-0", 1);
  db_.owned("nocode", 1);
  db_.owned("other-game", 1);
  // owned counts distinct printings held (3 of 7), not copies.
  EXPECT_EQ(db_.call("set_completion").value(), Value::parse(R"([
    {"code":"s1","name":"First Set","set_type":"expansion","released_at":"2020-01-01","total":7,"owned":3,"value_owned":6.15},
    {"code":"s2","name":"s2","set_type":null,"released_at":null,"total":1,"owned":1,"value_owned":2}])"));
}

}  // namespace
