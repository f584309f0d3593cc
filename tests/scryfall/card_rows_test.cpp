/*
 * Checks how Scryfall card objects become rows in the cards, card_printings, prices, price_history
 * and sets tables. Most tests push objects through the real bulk import, either a gzip sample or
 * hand-written JSON lines, via import_file or import_body, then read single rows back. Two
 * table-driven tests call read_card_object directly and check card_colors and face_values on the
 * parsed CardObject. In the expected rows, integers are written "i:", reals "r:" and NULL "∅";
 * text appears as is.
 */
#include <gtest/gtest.h>

#include <optional>

#include "scryfall/import_support.h"
#include "services/scryfall/card_rows.h"

namespace {

using namespace cv::test;
using Row = std::vector<std::string>;

// Locks the harness's database only for this one read, so a test can mix reads with further
// imports.
Row query(SyncHarness& h, const std::string& sql) { return row(*h.state().db.lock(), sql); }

// Three real cards of the sample, checked against the values their objects
// hold: a plain card, a transform card (pictures on its faces) and a
// reversible card (oracle id on its faces only).
TEST(ScryfallRows, ThreeRealCardsFieldByField) {
  // Each test gets its own SyncHarness, so no rows carry over between tests.
  SyncHarness h;
  import_file(h, shared_data("scryfall/default_cards_sample.jsonl.gz"));
  // One import writes a single stamp, so any card's updated_at serves as the expected updated_at
  // and captured_at for every row below.
  const std::string stamp = *h.text("SELECT updated_at FROM cards LIMIT 1");

  // Ancestral Vision (tsr 52).
  EXPECT_EQ(query(h, "SELECT oracle_id, name, mana_cost, cmc, type_line, colors, color_identity, keywords, layout, "
                     "reserved, edhrec_rank, power, all_parts, updated_at FROM cards "
                     "WHERE oracle_id = '9728dec9-d482-4c7a-8cdc-44d010dc878d'"),
            (Row{"9728dec9-d482-4c7a-8cdc-44d010dc878d", "Ancestral Vision", "", "r:0", "Sorcery", R"(["U"])",
                 R"(["U"])", R"(["Suspend"])", "normal", "i:0", "i:2684", "∅", "∅", stamp}));
  // The expected text lists formats in alphabetical key order, so the stored JSON must keep that
  // order for the string comparison to pass.
  EXPECT_EQ(query(h, "SELECT legalities FROM cards WHERE name = 'Ancestral Vision'"),
            Row{R"({"alchemy":"not_legal","brawl":"not_legal","commander":"legal","duel":"legal",)"
                R"("explorer":"not_legal","future":"not_legal","gladiator":"not_legal","historic":"not_legal",)"
                R"("legacy":"legal","modern":"legal","oathbreaker":"legal","oldschool":"not_legal",)"
                R"("pauper":"not_legal","paupercommander":"not_legal","penny":"not_legal","pioneer":"not_legal",)"
                R"("predh":"legal","premodern":"not_legal","standard":"not_legal","vintage":"legal"})"});
  // finishes is stored as a JSON array in the object's order; promo false is stored as the integer
  // 0.
  EXPECT_EQ(query(h, "SELECT oracle_id, name, set_code, set_name, collector_number, rarity, lang, image_small, "
                     "image_normal, image_art_crop, released_at, finishes, promo, game FROM card_printings "
                     "WHERE scryfall_id = '9079c93e-3da8-442a-89d2-609a3eac83b0'"),
            (Row{"9728dec9-d482-4c7a-8cdc-44d010dc878d", "Ancestral Vision", "tsr", "Time Spiral Remastered", "52",
                 "mythic", "en",
                 "https://cards.scryfall.io/small/front/9/0/9079c93e-3da8-442a-89d2-609a3eac83b0.jpg?1619393761",
                 "https://cards.scryfall.io/normal/front/9/0/9079c93e-3da8-442a-89d2-609a3eac83b0.jpg?1619393761",
                 "https://cards.scryfall.io/art_crop/front/9/0/9079c93e-3da8-442a-89d2-609a3eac83b0.jpg?1619393761",
                 "2021-03-19", R"(["nonfoil","foil"])", "i:0", "mtg"}));
  // The object has no etched price, so usd_etched is NULL; captured_at shares the import stamp.
  EXPECT_EQ(query(h, "SELECT usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at FROM prices "
                     "WHERE scryfall_id = '9079c93e-3da8-442a-89d2-609a3eac83b0'"),
            (Row{"r:2.99", "r:6.68", "∅", "r:2.95", "r:6", "r:0.26", stamp}));
  // A history point copies the printing's current usd, usd_foil, eur and tix and is tagged with
  // the source "scryfall".
  EXPECT_EQ(query(h, "SELECT usd, usd_foil, eur, tix, captured_at, source FROM price_history "
                     "WHERE scryfall_id = '9079c93e-3da8-442a-89d2-609a3eac83b0'"),
            (Row{"r:2.99", "r:6.68", "r:2.95", "r:0.26", stamp, "scryfall"}));

  // Arlinn (mid 211): no top-level cost, colours or pictures, so the first
  // face's cost and pictures and both faces' colours.
  EXPECT_EQ(query(h, "SELECT name, mana_cost, cmc, type_line, colors, color_identity, loyalty, layout FROM cards "
                     "WHERE oracle_id = 'f227ce07-7e96-4a36-ab7c-9be6e777d649'"),
            (Row{"Arlinn, the Pack's Hope // Arlinn, the Moon's Fury", "{2}{R}{G}", "r:4",
                 "Legendary Planeswalker — Arlinn // Legendary Planeswalker — Arlinn", R"(["G","R"])", R"(["G","R"])",
                 "4", "transform"}));
  // all_parts is kept as the object's JSON array: three parts, the second named Wolf.
  EXPECT_EQ(query(h, "SELECT json_array_length(all_parts), json_extract(all_parts, '$[1].name') FROM cards "
                     "WHERE oracle_id = 'f227ce07-7e96-4a36-ab7c-9be6e777d649'"),
            (Row{"i:3", "Wolf"}));
  // The printing has no top-level pictures, so all three URLs come from its front face.
  EXPECT_EQ(query(h, "SELECT image_small, image_normal, image_art_crop FROM card_printings "
                     "WHERE scryfall_id = '50d4b0df-a1d8-494f-a019-70ce34161320'"),
            (Row{"https://cards.scryfall.io/small/front/5/0/50d4b0df-a1d8-494f-a019-70ce34161320.jpg?1644855247",
                 "https://cards.scryfall.io/normal/front/5/0/50d4b0df-a1d8-494f-a019-70ce34161320.jpg?1644855247",
                 "https://cards.scryfall.io/art_crop/front/5/0/50d4b0df-a1d8-494f-a019-70ce34161320.jpg?1644855247"}));
  EXPECT_EQ(query(h, "SELECT usd, usd_foil, usd_etched, eur, eur_foil, tix FROM prices "
                     "WHERE scryfall_id = '50d4b0df-a1d8-494f-a019-70ce34161320'"),
            (Row{"r:2.23", "r:4.23", "∅", "r:4.83", "r:6.54", "r:0.4"}));

  // Zndrsplt (sld 379), reversible: identity and card values from its face.
  EXPECT_EQ(query(h, "SELECT oracle_id, name, set_code, collector_number, finishes FROM card_printings "
                     "WHERE scryfall_id = 'd5dfd236-b1da-4552-b94f-ebf6bb9dafdf'"),
            (Row{"502849a6-8e65-40f3-b348-a41c4f939768", "Zndrsplt, Eye of Wisdom // Zndrsplt, Eye of Wisdom", "sld",
                 "379", R"(["foil"])"}));
  // The card row takes the single face name, while the printing above keeps the combined "A // A"
  // name.
  EXPECT_EQ(query(h, "SELECT name, mana_cost, cmc, type_line, colors, color_identity, power, toughness, layout, "
                     "edhrec_rank FROM cards WHERE oracle_id = '502849a6-8e65-40f3-b348-a41c4f939768'"),
            (Row{"Zndrsplt, Eye of Wisdom", "{4}{U}", "r:5", "Legendary Creature — Homunculus", R"(["U"])",
                 R"(["U"])", "1", "4", "reversible_card", "i:8719"}));
  EXPECT_EQ(query(h, "SELECT image_normal FROM card_printings WHERE scryfall_id = 'd5dfd236-b1da-4552-b94f-ebf6bb9dafdf'"),
            Row{"https://cards.scryfall.io/normal/front/d/5/d5dfd236-b1da-4552-b94f-ebf6bb9dafdf.jpg?1670031689"});
  // Only the foil finish is priced, so usd and eur stay NULL while usd_foil is filled.
  EXPECT_EQ(query(h, "SELECT usd, usd_foil, eur FROM prices WHERE scryfall_id = 'd5dfd236-b1da-4552-b94f-ebf6bb9dafdf'"),
            (Row{"∅", "r:5.23", "∅"}));
  // A printing with some prices NULL still gets a history point, with the same NULLs.
  EXPECT_EQ(query(h, "SELECT usd, usd_foil FROM price_history WHERE scryfall_id = 'd5dfd236-b1da-4552-b94f-ebf6bb9dafdf'"),
            (Row{"∅", "r:5.23"}));
  // Only the set's name is compared, through the first column of the row.
  EXPECT_EQ(query(h, "SELECT name, released_at, set_type, card_count FROM sets WHERE code = 'sld'").at(0),
            "Secret Lair Drop");
}

// The mapping rules, one small object each, written through the import.
TEST(ScryfallRows, MappingRules) {
  // Ten objects go in: ja-1, EN-1 and the id-less one are skipped, which leaves the 7 cards and 7
  // printings counted below.
  SyncHarness h;
  std::string lines;
  auto add = [&](const std::string& json) { lines += json + "\n"; };
  // Only lowercase "en" or a missing lang is imported: "ja" and the capitalised "EN" both end with
  // no printing.
  add(R"({"id":"ja-1","oracle_id":"o-ja","name":"Japanese","lang":"ja"})");
  add(R"({"id":"EN-1","oracle_id":"o-caps","name":"Capitals","lang":"EN"})");
  // Without an id the object cannot become a printing and is dropped.
  add(R"({"oracle_id":"o-noid","name":"No id"})");
  add(R"({"id":"nolang","oracle_id":"o-nolang","name":"No lang","cmc":7.5})");
  // With no oracle_id the card is keyed "card:" plus the printing id. A cmc given as the string
  // "3" reads as 0, and an edhrec_rank given as 12.0 reads as NULL.
  add(R"({"id":"nooracle","name":"No oracle","cmc":"3","edhrec_rank":12.0})");
  // The card takes its cost, text, colours, power and toughness from the first face, and the
  // printing takes its pictures from there too.
  add(R"({"id":"dfc","oracle_id":"o-dfc","name":"Front // Back","layout":"transform","card_faces":[)"
      R"({"name":"Front","mana_cost":"{1}{G}","oracle_text":"front text","colors":["G"],"power":"2","toughness":"3",)"
      R"("image_uris":{"small":"fs","normal":"fn","art_crop":"fa"}},{"name":"Back","colors":["G"]}]})");
  // An explicit null image_uris on the object leaves the pictures NULL, even though a face has
  // some.
  add(R"({"id":"nullimg","oracle_id":"o-nullimg","name":"Null pictures","image_uris":null,)"
      R"("card_faces":[{"image_uris":{"small":"s","normal":"n","art_crop":"a"}}]})");
  // usd_foil null stays NULL. legalities null is stored as the text "null", and reserved true is
  // stored as 1.
  add(R"({"id":"p1","oracle_id":"o-p1","name":"Priced","set":"aaa","set_name":"Set A","released_at":"2020-05-01",)"
      R"("prices":{"usd":"0.25","usd_foil":null,"eur":"0.20","tix":"0.03"},"legalities":null,"reserved":true})");
  // A price given as a number, with a comma or with a leading space is stored as NULL. With only
  // the etched price left, which price_history has no column for, p2 records no history point.
  add(R"({"id":"p2","oracle_id":"o-p2","name":"Etched only","set":"aaa","set_name":"Set A","released_at":"2019-01-01",)"
      R"("prices":{"usd_etched":"4.00","usd":0.25,"eur":"1,5","tix":" 1"}})");
  // Braces, brackets, quotes and backslashes inside strings, and an unknown layout, must pass
  // through unchanged.
  add(R"({"id":"odd","oracle_id":"o-odd","name":"Braces {in} \"text\" and \\","layout":"some_future_layout",)"
      R"("oracle_text":"} { ] [ , \" \\"})");
  const auto counts = import_body(h, lines);
  EXPECT_EQ(counts.cards_upserted, 7);
  EXPECT_EQ(counts.printings_upserted, 7);
  EXPECT_EQ(counts.sets_upserted, 2);
  // Only p1 has a price that price_history can hold, so exactly one point is recorded.
  EXPECT_EQ(counts.prices_recorded, 1);

  // This lock is held to the end of the test, so the reads below use row on it directly.
  auto conn = h.state().db.lock();
  EXPECT_EQ(row(*conn, "SELECT COUNT(*) FROM card_printings WHERE scryfall_id IN ('ja-1', 'EN-1')"), Row{"i:0"});
  // A missing lang is accepted, and a fractional cmc is kept as a real.
  EXPECT_EQ(row(*conn, "SELECT name, cmc FROM cards WHERE oracle_id = 'o-nolang'"), (Row{"No lang", "r:7.5"}));
  EXPECT_EQ(row(*conn, "SELECT p.oracle_id, c.cmc, c.edhrec_rank FROM card_printings p JOIN cards c USING (oracle_id) "
                       "WHERE p.scryfall_id = 'nooracle'"),
            (Row{"card:nooracle", "r:0", "∅"}));
  EXPECT_EQ(row(*conn, "SELECT mana_cost, oracle_text, colors, power, toughness FROM cards WHERE oracle_id = 'o-dfc'"),
            (Row{"{1}{G}", "front text", R"(["G"])", "2", "3"}));
  // The transform card's printing pictures are the first face's small, normal and art_crop URLs.
  EXPECT_EQ(row(*conn, "SELECT image_small, image_normal, image_art_crop FROM card_printings WHERE scryfall_id = 'dfc'"),
            (Row{"fs", "fn", "fa"}));
  EXPECT_EQ(row(*conn, "SELECT image_small, image_normal FROM card_printings WHERE scryfall_id = 'nullimg'"),
            (Row{"∅", "∅"}));
  EXPECT_EQ(row(*conn, "SELECT usd, usd_foil, usd_etched, eur, eur_foil, tix FROM prices WHERE scryfall_id = 'p1'"),
            (Row{"r:0.25", "∅", "∅", "r:0.2", "∅", "r:0.03"}));
  EXPECT_EQ(row(*conn, "SELECT usd, usd_foil, eur, tix, source FROM price_history WHERE scryfall_id = 'p1'"),
            (Row{"r:0.25", "∅", "r:0.2", "r:0.03", "scryfall"}));
  EXPECT_EQ(row(*conn, "SELECT usd, usd_etched, eur, tix FROM prices WHERE scryfall_id = 'p2'"),
            (Row{"∅", "r:4", "∅", "∅"}));
  EXPECT_EQ(row(*conn, "SELECT COUNT(*) FROM price_history WHERE scryfall_id = 'p2'"), Row{"i:0"});
  EXPECT_EQ(row(*conn, "SELECT legalities, reserved FROM cards WHERE oracle_id = 'o-p1'"), (Row{"null", "i:1"}));
  // The set keeps the release date of its printing written last, not the latest one.
  EXPECT_EQ(row(*conn, "SELECT name, released_at, set_type FROM sets WHERE code = 'aaa'"),
            (Row{"Set A", "2019-01-01", "∅"}));
  EXPECT_EQ(row(*conn, "SELECT name, layout, oracle_text FROM cards WHERE oracle_id = 'o-odd'"),
            (Row{"Braces {in} \"text\" and \\", "some_future_layout", "} { ] [ , \" \\"}));
  // Every printing has a prices row, priced or not.
  EXPECT_EQ(row(*conn, "SELECT COUNT(*) FROM card_printings p LEFT JOIN prices USING (scryfall_id) "
                       "WHERE prices.captured_at IS NULL"),
            Row{"i:0"});
}

// Transforming and modal double-faced cards carry their colours on their
// faces only; the card takes them all, so that colour searches find it.
TEST(ScryfallRows, ACardWithoutColoursOfItsOwnTakesItsFacesColours) {
  // The card's own colors always win, even when empty. Otherwise the faces' colours are merged,
  // deduplicated and sorted; for example W and B give ["B","W"]. With no colors anywhere the
  // result is nullopt, while faces with empty arrays give "[]".
  const struct {
    const char* object;
    std::optional<std::string> colors;
  } cases[] = {
      {R"({"colors":["U"],"card_faces":[{"colors":["G"]}]})", R"(["U"])"},
      {R"({"colors":[],"card_faces":[{"colors":["G"]}]})", "[]"},
      {R"({"card_faces":[{"colors":["W"]},{"colors":["B"]}]})", R"(["B","W"])"},
      {R"({"card_faces":[{"colors":["G"]},{"colors":["B","G","R","U","W"]}]})", R"(["B","G","R","U","W"])"},
      {R"({"card_faces":[{"colors":["G"]},{"colors":[]}]})", R"(["G"])"},
      {R"({"card_faces":[{"colors":[]},{"colors":[]}]})", "[]"},
      {R"({"card_faces":[{"name":"A"},{"name":"B"}]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    cv::scryfall::CardObject card;
    // Only the JSON text is parsed, with no database involved; read_card_object fills the
    // CardObject in place.
    cv::scryfall::read_card_object(c.object, card);
    EXPECT_EQ(cv::scryfall::card_colors(card), c.colors) << c.object;
  }
}

// A card of several faces keeps the rules text, power, toughness and
// loyalty its own object lacks on its faces, and the figures that differ
// from its own; the search reads them there.
TEST(ScryfallRows, ACardKeepsTheFacesValuesItLacks) {
  // Each face keeps only oracle_text, power, toughness and loyalty, and only where the card's own
  // object lacks the value or holds a different one. A face left with nothing is dropped from the
  // array. The result is nullopt when nothing is kept, when there is one face, or when the card
  // has its own oracle_text. Keys come out sorted, as in {"loyalty","oracle_text","power"}.
  const struct {
    const char* object;
    std::optional<std::string> faces;
  } cases[] = {
      {R"({"card_faces":[{"oracle_text":"Equip","power":null},{"oracle_text":"Fly","power":"13","toughness":"13"}]})",
       R"({"faces":[{"oracle_text":"Equip"},{"oracle_text":"Fly","power":"13","toughness":"13"}]})"},
      {R"({"card_faces":[{"name":"A","loyalty":"3","mana_cost":"{1}"},{"name":"B"}]})",
       R"({"faces":[{"loyalty":"3"}]})"},
      // A flip card's own power and toughness are its first half's: the
      // second half's are kept on its face, and so is a loyalty it alone has.
      {R"({"power":"1","toughness":"1","card_faces":[{"oracle_text":"a","power":"1","toughness":"1"},)"
       R"({"oracle_text":"b","power":"2","toughness":"1","loyalty":"4"}]})",
       R"({"faces":[{"oracle_text":"a"},{"loyalty":"4","oracle_text":"b","power":"2"}]})"},
      {R"({"power":"2","card_faces":[{"power":"2"},{"power":"2"}]})", std::nullopt},
      {R"({"oracle_text":"x","card_faces":[{"oracle_text":"a"},{"oracle_text":"b"}]})", std::nullopt},
      {R"({"card_faces":[{"oracle_text":"alone"}]})", std::nullopt},
      {R"({"card_faces":[{"name":"A"},{"name":"B"}]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    cv::scryfall::CardObject card;
    cv::scryfall::read_card_object(c.object, card);
    // The object text is printed on failure to show which case broke.
    EXPECT_EQ(cv::scryfall::face_values(card), c.faces) << c.object;
  }
}

// A card row that another game already holds under the same oracle_id is updated in name only: its
// game and attributes stay. The new printing is still tagged "mtg".
TEST(ScryfallRows, AnotherGamesCardKeepsItsGame) {
  SyncHarness h;
  // The other game's card is inserted straight into the table, before any import has run.
  h.state().db.lock()->exec(
      "INSERT INTO cards (oracle_id, name, game, attributes) VALUES ('shared', 'Old', 'lorcana', '{\"lore\":2}')");
  // A single JSON line with its trailing newline forms the whole bulk body.
  import_body(h, R"({"id":"x1","oracle_id":"shared","name":"New"})" "\n");
  auto conn = h.state().db.lock();
  EXPECT_EQ(row(*conn, "SELECT name, game, attributes FROM cards WHERE oracle_id = 'shared'"),
            (Row{"New", "lorcana", R"({"lore":2})"}));
  EXPECT_EQ(row(*conn, "SELECT game FROM card_printings WHERE scryfall_id = 'x1'"), Row{"mtg"});
}

}  // namespace
