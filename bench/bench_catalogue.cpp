/*
 * Builds a full-size synthetic Magic catalogue in the database from the Scryfall card objects in
 * the shared data folder. load_templates reads the card JSON files once and keeps one Template per
 * distinct name. build_catalogue then draws from those templates with one fixed-seed generator:
 * first every real name, then varied names, each with one to six printings spread over 700
 * generated sets. Cards are inserted row by row. Printings, prices, owned rows and wished rows
 * gather in RowBatch buffers that are flushed together, all inside one transaction that also
 * covers the default-printing and price-fallback rebuilds.
 */
#include "bench_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/migrations/steps.h"
#include "db/own_indexes.h"
#include "db/row_batch.h"
#include "services/pricing/price_fallback.h"
#include "services/scryfall/card_object.h"
#include "services/scryfall/card_rows.h"

namespace cv::bench {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One distinct card's fields as read from a card object; the list-like JSON fields (colors, color
// identity, keywords, legalities) are kept as their serialized JSON text so they can be bound to
// their columns unchanged.
struct Template {
  std::string name;
  std::string mana_cost, type_line, oracle_text, colors, color_identity, keywords, legalities;
  std::optional<std::string> power, toughness, loyalty;
  std::optional<std::string> attributes;  // the faces' values, as the import keeps them
  double cmc = 0;
  std::string rarity;
};

// Returns the string at `key` on the card itself. Failing that, it joins the strings at `key`
// across card_faces in order, with "\n//\n" between faces for oracle_text and " // " otherwise, so
// faces named "A" and "B" give "A // B". Faces lacking the key or holding a non-string are
// skipped, and the result is empty when neither the card nor any face has it.
std::string text_of(const json& card, const char* key) {
  auto it = card.find(key);
  if (it != card.end() && it->is_string()) return it->get<std::string>();
  // Multi-faced cards keep their texts on the faces.
  auto faces = card.find("card_faces");
  if (faces == card.end() || !faces->is_array()) return {};
  std::string out;
  for (const auto& f : *faces) {
    auto fit = f.find(key);
    if (fit == f.end() || !fit->is_string()) continue;
    if (!out.empty()) out += key == std::string("oracle_text") ? "\n//\n" : " // ";
    out += fit->get<std::string>();
  }
  return out;
}

// Empty text becomes nullopt, so a card without power, toughness or loyalty carries no value
// rather than an empty string.
std::optional<std::string> opt_text(const json& card, const char* key) {
  std::string s = text_of(card, key);
  if (s.empty()) return std::nullopt;
  return s;
}

std::vector<Template> load_templates() {
  std::vector<Template> out;
  std::set<std::string> seen;
  // A file that cannot be opened is skipped, so an empty result means neither file was found.
  for (const char* file : {"cards_all_layouts.json", "default_cards_sample.json"}) {
    std::ifstream in(fs::path(CORVALUNDE_SHARED_DATA) / "scryfall" / file);
    if (!in) continue;
    json cards = json::parse(in);
    for (const auto& c : cards) {
      Template t;
      t.name = text_of(c, "name");
      // Nameless objects are dropped, and so are names already seen, across both files; for a
      // duplicate name the first object read wins.
      if (t.name.empty() || !seen.insert(t.name).second) continue;
      t.mana_cost = text_of(c, "mana_cost");
      t.type_line = text_of(c, "type_line");
      t.oracle_text = text_of(c, "oracle_text");
      // Missing list fields default to the text of an empty JSON array, and missing legalities to
      // an empty object.
      t.colors = c.contains("colors") ? c["colors"].dump() : "[]";
      t.color_identity = c.contains("color_identity") ? c["color_identity"].dump() : "[]";
      t.keywords = c.contains("keywords") ? c["keywords"].dump() : "[]";
      t.legalities = c.contains("legalities") ? c["legalities"].dump() : "{}";
      t.power = opt_text(c, "power");
      t.toughness = opt_text(c, "toughness");
      t.loyalty = opt_text(c, "loyalty");
      // Only objects with an oracle_id get face attributes; the others leave attributes empty.
      if (c.contains("oracle_id")) {
        scryfall::CardObject object;
        scryfall::card_object_from_json(c, object);
        t.attributes = scryfall::face_values(object);
      }
      // cmc defaults to 0 and rarity to common when the object lacks them.
      t.cmc = c.value("cmc", 0.0);
      t.rarity = c.value("rarity", std::string("common"));
      out.push_back(std::move(t));
    }
  }
  return out;
}

// Splits on whitespace and drops the standalone "//" that separates faces, so "Fire // Ice" gives
// {"Fire", "Ice"}.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream is(s);
  std::string x;
  while (is >> x)
    if (x != "//") w.push_back(x);
  return w;
}

// Builds 32 lowercase hex digits from the low four bits of successive draws, with hyphens before
// digits 8, 12, 16 and 20, giving the 8-4-4-4-12 shape of a UUID in 36 characters; the text
// depends only on `rng`, so a given seed repeats the same ids.
std::string fresh_id(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += hex[rng() & 15];
  }
  return s;
}

}  // namespace

// The seed is fixed and every draw goes through one generator, so the same template files and
// target give the same catalogue; reordering any draw changes every later name, id and price.
CatalogueCounts build_catalogue(db::Connection& conn, int64_t target_printings) {
  std::vector<Template> tpl = load_templates();
  if (tpl.empty()) {
    std::fprintf(stderr, "no Scryfall card objects under %s\n", CORVALUNDE_SHARED_DATA);
    std::exit(1);
  }
  // Pools every word of every real name, duplicates included, so frequent words are drawn more
  // often; the pool feeds set names and name variations.
  std::vector<std::string> words;
  for (const auto& t : tpl)
    for (auto& w : split_words(t.name)) words.push_back(w);
  // Subtypes from the real type lines give the generated lines variety.
  std::vector<std::string> subtypes;
  for (const auto& t : tpl) {
    // "— " is four bytes in UTF-8 (three for the dash, one for the space), hence dash + 4 to reach
    // the first subtype.
    auto dash = t.type_line.find("— ");
    if (dash == std::string::npos) continue;
    for (auto& w : split_words(t.type_line.substr(dash + 4))) subtypes.push_back(w);
  }

  std::mt19937_64 rng(20240517);
  // Returns a value in [0, n) by modulo of one draw; n must be non-zero.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

  // Sets: codes, names and release dates over thirty years.
  struct Set {
    std::string code, name, released;
  };
  std::vector<Set> sets;
  // Set codes run s000 to s699. The year offset i * 31 / 700 grows from 0 to 30 across the sets
  // (699 gives 30), while month and day cycle through 1-12 and 1-28, so every date is valid.
  for (int i = 0; i < 700; ++i) {
    char code[8], date[16];
    std::snprintf(code, sizeof code, "s%03d", i);
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1993 + i * 31 / 700, 1 + i % 12, 1 + i % 28);
    sets.push_back({code, "Set " + std::to_string(i) + " " + words[pick(words.size())], date});
  }
  // Common appears three times, uncommon twice, rare and mythic once each, so a uniform draw over
  // the seven entries weights rarities 3:2:1:1.
  static const char* kRarities[] = {"common", "common", "common", "uncommon", "uncommon", "rare", "mythic"};

  // A large cache keeps the bulk write from spilling pages mid-transaction.
  conn.exec("PRAGMA cache_size = -262144");
  // The transaction spans every insert below and both rebuilds, up to tx.commit().
  cv::db::Transaction tx(conn);
  auto ins_card = conn.prepare(
      "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, "
      "keywords, legalities, power, toughness, loyalty, attributes, game, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 'mtg', '2024-01-01T00:00:00Z')");
  // Printings, prices and the user's rows go in by batches (db/row_batch.h),
  // as the import writes them: row by row, the name index alone took an hour
  // for 400,000 printings.
  auto ins_print = conn.prepare(
      "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, "
      "lang, image_small, image_normal, released_at, finishes, game, updated_at) "
      "SELECT c0, c1, c2, c3, c4, c5, c6, 'en', c7, c8, c9, c10, 'mtg', '2024-01-01T00:00:00Z' FROM cv_rows(?1)");
  auto ins_price = conn.prepare(
      "INSERT INTO prices (scryfall_id, usd, usd_foil, eur, eur_foil, tix, captured_at) "
      "SELECT c0, c1, c2, c3, c4, c5, '2024-01-01T00:00:00Z' FROM cv_rows(?1)");
  // Collection and wishlist rows all get quantity 1 and the same placeholder added_at.
  auto ins_owned = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, added_at) SELECT c0, 1, 'x' FROM cv_rows(?1)");
  auto ins_wanted = conn.prepare(
      "INSERT INTO wishlist_items (scryfall_id, quantity, added_at) SELECT c0, 1, 'x' FROM cv_rows(?1)");
  // Each batch's column count matches the cN columns its statement selects from cv_rows: eleven
  // for printings (c0-c10), six for prices, and one each for the collection and the wishlist.
  cv::db::RowBatch printings(11), prices(6), owned(1), wanted(1);
  // Binds each batch to parameter 1 of its statement, runs it and clears it. Printings go first,
  // and all four batches are flushed together, so prices and user rows are written in the same
  // flush as, and after, the printings they name.
  auto flush = [&] {
    for (auto [st, rows] : {std::pair{&ins_print, &printings}, {&ins_price, &prices}, {&ins_owned, &owned},
                            {&ins_wanted, &wanted}}) {
      st->reset();
      st->bind(1, *rows);
      st->run();
      rows->clear();
    }
  };

  std::unordered_set<std::string> names;
  CatalogueCounts n;
  // Counts the template names written verbatim; until it reaches tpl.size(), names come from the
  // templates in order, and only after that are variants generated.
  size_t real = 0;
  std::uniform_real_distribution<double> price(0.05, 40.0);
  // Only printings count against the target, and each card writes all its printings before the
  // check, so the total can exceed target_printings by up to five.
  while (n.printings < target_printings) {
    // The template supplies everything but the name, and it is drawn independently of the verbatim
    // name, so a real name can carry another card's text.
    const Template& t = tpl[pick(tpl.size())];
    std::string name;
    if (real < tpl.size()) {
      name = tpl[real++].name;  // every real name exists verbatim
    } else {
      // A real name with one or two words swapped, or two names' halves joined.
      auto w = split_words(t.name);
      // A template name with no words yields no card; the loop draws again.
      if (w.empty()) continue;
      // Mode 0 replaces one word, mode 1 replaces one word and appends another, and mode 2 joins
      // halves of two names.
      int mode = static_cast<int>(pick(3));
      if (mode == 0) {
        w[pick(w.size())] = words[pick(words.size())];
      } else if (mode == 1) {
        w[pick(w.size())] = words[pick(words.size())];
        w.push_back(words[pick(words.size())]);
      } else {
        // Keeps the first half of this name, rounded up, and appends the second half of another,
        // rounded down: "Lightning Bolt" and "Giant Growth" give "Lightning Growth".
        auto o = split_words(tpl[pick(tpl.size())].name);
        w.resize((w.size() + 1) / 2);
        w.insert(w.end(), o.begin() + static_cast<long>(o.size() / 2), o.end());
      }
      for (size_t i = 0; i < w.size(); ++i) name += (i ? " " : "") + w[i];
    }
    // A name already produced, verbatim or generated, is skipped before anything is written, so
    // names are unique across the catalogue.
    if (!names.insert(name).second) continue;

    std::string oracle = fresh_id(rng);
    std::string type_line = t.type_line;
    auto dash = type_line.find("— ");
    // Only type lines with a dash get a random subtype, which replaces everything after the first
    // dash up to an optional " // " back face.
    if (dash != std::string::npos && !subtypes.empty()) {
      const std::string& subtype = subtypes[pick(subtypes.size())];
      // A card of two faces keeps its second face's type, as its real line does.
      const size_t back = type_line.find(" // ", dash);
      type_line = type_line.substr(0, dash + 4) + subtype + (back == std::string::npos ? "" : type_line.substr(back));
    }
    // cmc moves by -1, 0 or +1 from the template's value, floored at zero: a template cmc of 0
    // gives 0 or 1.
    double cmc = std::max(0.0, t.cmc + static_cast<double>(static_cast<int>(pick(3)) - 1));
    ins_card.reset();
    ins_card.bind_all(oracle, name, t.mana_cost, cmc, type_line, t.oracle_text, t.colors, t.color_identity,
                      t.keywords, t.legalities, t.power, t.toughness, t.loyalty, t.attributes);
    ins_card.run();
    ++n.cards;

    // One to six printings, three and a half on average, like the real catalogue.
    int prints = 1 + static_cast<int>(pick(6));
    // One card in four takes a rarity drawn from kRarities instead of the template's; all of the
    // card's printings share it.
    std::string rarity = pick(4) == 0 ? kRarities[pick(7)] : t.rarity;
    for (int k = 0; k < prints; ++k) {
      const Set& s = sets[pick(sets.size())];
      std::string id = fresh_id(rng);
      // Both image columns get the same URL, nested under the id's first and second characters.
      std::string img = "https://cards.scryfall.io/small/front/" + id.substr(0, 1) + "/" + id.substr(1, 1) + "/" +
                        id + ".jpg";
      // Collector numbers run 1-350 and may repeat within a set.
      const std::string number = std::to_string(1 + pick(350));
      printings.row().add(id).add(oracle).add(name).add(s.code).add(s.name).add(number).add(rarity).add(img).add(img)
          .add(s.released)
          .add(pick(3) ? std::string("[\"nonfoil\",\"foil\"]") : std::string("[\"nonfoil\"]"));
      ++n.printings;
      // About 85% of printings get prices; usd is drawn from [0.05, 40), and the foil, eur and tix
      // figures are fixed multiples of it.
      if (pick(100) < 85) {
        double usd = price(rng);
        prices.row().add(id).add(usd).add(usd * 2.1).add(usd * 0.9).add(usd * 1.8).add(usd / 10);
      }
      // A collection and a wishlist of realistic size.
      if (n.printings % 40 == 0) owned.row().add(id);
      // Counting printings over the whole catalogue, one in 40 goes to the collection and one in
      // 500 to the wishlist; at 100,000 printings that is 2,500 and 200 rows.
      if (n.printings % 500 == 0) wanted.row().add(id);
    }
    // Batches are flushed only between cards, once at least 5,000 printings have gathered, so each
    // card's printings and prices always land in the same flush.
    if (printings.size() >= 5000) flush();
  }
  // The remaining partial batches are written before the default-printing and price-fallback
  // rebuilds run.
  flush();
  conn.exec(cv::db::kRebuildDefaultPrinting);
  cv::pricing::rebuild_oracle_price_fallback(conn);
  tx.commit();
  // Negative cache_size values are in KiB, so the earlier -262144 asked for 256 MiB and this
  // returns to about 2 MiB.
  conn.exec("PRAGMA cache_size = -2000");
  // What the import does after writing the catalogue.
  cv::db::analyze_catalogue(conn);
  cv::db::optimize_database(conn);
  // The counts cover cards and printings written, not prices or user rows.
  return n;
}

}  // namespace cv::bench
