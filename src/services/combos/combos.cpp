/*
 * Reads a Magic deck's commander and mainboard from the database, posts them as JSON to Commander
 * Spellbook and turns the answer into included and almost-included combos. find_deck_combos reads
 * the deck and the service address under the connection lock, then lets the lock go before the
 * network call, so only the ComboDeck and SpellbookSource values cross over. Parsing accepts an
 * answer of any shape: each helper reads a missing or mistyped member as empty rather than
 * failing.
 */
#include "services/combos/combos.h"

#include <algorithm>
#include <unordered_set>

#include "base/app_error.h"
#include "base/text/case.h"
#include "json/writer.h"
#include "net/http_client.h"
#include "services/cards/card_record.h"
#include "services/settings/settings_store.h"

namespace cv::combos {

namespace {

// Gives an empty string when the value isn't an object, the key is absent or its value isn't a
// string.
std::string string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// For each element of `array_key`: element[`inner`]["name"] when it is a string.
std::vector<std::string> nested_names(const json::Value& combo, const char* array_key, const char* inner) {
  // Skips elements that aren't objects and those whose inner holder or name is absent or not text,
  // so the result can be shorter than the array.
  std::vector<std::string> out;
  if (!combo.is_object()) return out;
  auto list = combo.find(array_key);
  if (list == combo.end() || !list->is_array()) return out;
  for (const json::Value& element : *list) {
    if (!element.is_object()) continue;
    auto holder = element.find(inner);
    if (holder == element.end() || !holder->is_object()) continue;
    auto name = holder->find("name");
    if (name != holder->end() && name->is_string()) out.push_back(name->get<std::string>());
  }
  return out;
}

ComboMatch read_combo(const json::Value& combo, const std::unordered_set<std::string>& deck_names) {
  ComboMatch m;
  m.id = string_member(combo, "id");
  m.cards = nested_names(combo, "uses", "card");
  m.produces = nested_names(combo, "produces", "feature");
  m.description = string_member(combo, "description");
  m.mana_needed = string_member(combo, "manaNeeded");
  // deck_names must already be lower-cased by the caller, as parse_combo_answer makes it.
  for (const std::string& card : m.cards)
    if (!deck_names.count(text::unicode_lower(card))) m.missing.push_back(card);
  return m;
}

// Reaches answer.results[key]. Gives null unless each step is an object and the last one is an
// array.
const json::Value* results_list(const json::Value& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  auto results = answer.find("results");
  if (results == answer.end() || !results->is_object()) return nullptr;
  auto list = results->find(key);
  return list != results->end() && list->is_array() ? &*list : nullptr;
}

void write_entries(json::Writer& w, const std::vector<ComboEntry>& entries) {
  w.begin_array();
  for (const ComboEntry& e : entries) {
    w.begin_object();
    w.key("card").string(e.name);
    w.key("quantity").integer(e.quantity < 1 ? 1 : e.quantity);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

SpellbookSource spellbook_source(db::Connection& conn) {
  SpellbookSource source;
  std::string fallback = kSpellbookDefault;
  // A stored setting that isn't an http(s) address is ignored, and the public default stays the
  // fallback.
  if (auto setting = settings::get_setting(conn, kSpellbookSetting); setting && net::is_http_url(*setting))
    fallback = *setting;
  source.base_url = net::service_base(kSpellbookEnv, fallback);
  return source;
}

std::optional<ComboDeck> read_combo_deck(db::Connection& conn, int64_t deck_id) {
  auto game = conn.prepare("SELECT game FROM decks WHERE id = ?1");
  game.bind(1, deck_id);
  if (!game.step()) throw AppError::database("Query returned no rows");
  // The game column must be non-null text. Any game other than mtg yields no deck, which
  // find_deck_combos turns into an empty result.
  if (cards::read_required_text(game, 0) != "mtg") return std::nullopt;

  // Grouping by name sums the copies of different printings of one card within a board: two
  // printings at 1 and 3 copies become one entry of 4.
  auto rows = conn.prepare(
      "SELECT dc.category, p.name, SUM(dc.quantity) FROM deck_cards dc "
      "JOIN card_printings p ON p.scryfall_id = dc.scryfall_id "
      "WHERE dc.deck_id = ?1 AND dc.category IN ('commander', 'mainboard') GROUP BY dc.category, p.name");
  rows.bind(1, deck_id);
  ComboDeck deck;
  while (rows.step()) {
    ComboEntry entry{cards::read_required_text(rows, 1), cards::read_integer(rows, 2)};
    (cards::read_required_text(rows, 0) == "commander" ? deck.commanders : deck.main).push_back(std::move(entry));
  }
  return deck;
}

std::string combo_request_body(const ComboDeck& deck) {
  json::Writer w;
  w.begin_object();
  w.key("commanders");
  write_entries(w, deck.commanders);
  w.key("main");
  write_entries(w, deck.main);
  w.end_object();
  return w.take();
}

ComboResult parse_combo_answer(const json::Value& answer, const ComboDeck& deck) {
  std::unordered_set<std::string> names;
  // The set is built once per answer, so every combo is judged against the same lower-cased names
  // from both boards.
  for (const auto* list : {&deck.commanders, &deck.main})
    for (const ComboEntry& e : *list) names.insert(text::unicode_lower(e.name));
  ComboResult result;
  if (const json::Value* included = results_list(answer, "included"))
    for (const json::Value& combo : *included) result.included.push_back(read_combo(combo, names));
  if (const json::Value* almost = results_list(answer, "almostIncluded"))
    for (const json::Value& combo : *almost) {
      // This is checked before the next combo is read, so at most kAlmostLimit (40) almost-combos
      // are kept. Combos missing zero, or two or more, cards don't count toward the cap, and the
      // included list has no cap.
      if (result.almost.size() == kAlmostLimit) break;
      ComboMatch m = read_combo(combo, names);
      if (m.missing.size() == 1) result.almost.push_back(std::move(m));
    }
  return result;
}

ComboResult fetch_combos(const SpellbookSource& source, const ComboDeck& deck) {
  if (deck.commanders.empty() && deck.main.empty()) return {};
  net::HttpOptions options;
  options.user_agent = kSpellbookUserAgent;
  options.total_timeout = source.timeout;
  // The connect timeout may not exceed the total timeout, so a short source timeout also shortens
  // connecting.
  options.connect_timeout = std::min(source.timeout, options.connect_timeout);
  options.max_body_bytes = 64ull << 20;
  net::HttpRequest request;
  request.method = "POST";
  request.url = source.base_url + "/find-my-combos";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = combo_request_body(deck);

  net::HttpResponse response;
  try {
    response = net::HttpClient(options).send(request);
  } catch (const net::TransportError& e) {
    throw AppError::network(e.what());
  }
  // Statuses outside 400–599 are not treated as failures here; their body goes on to JSON parsing.
  if (response.status >= 400 && response.status <= 599)
    throw AppError::invalid_input("Commander Spellbook request failed: " + net::status_error_text(response));
  json::Value answer;
  try {
    answer = json::Value::parse(response.body);
  } catch (const json::Value::parse_error& e) {
    throw AppError::invalid_input(std::string("unexpected Commander Spellbook response: ") + e.what());
  }
  return parse_combo_answer(answer, deck);
}

ComboResult find_deck_combos(Guarded<db::Connection>& db, int64_t deck_id) {
  std::optional<ComboDeck> deck;
  SpellbookSource source;
  {
    auto conn = db.lock();
    deck = read_combo_deck(*conn, deck_id);
    // Returning inside the block gives the lock back too, and a non-Magic deck yields an empty
    // ComboResult.
    if (!deck) return {};
    source = spellbook_source(*conn);
  }
  return fetch_combos(source, *deck);
}

}  // namespace cv::combos
