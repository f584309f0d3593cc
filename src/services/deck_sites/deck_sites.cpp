/*
 * Imports a deck from an Archidekt or Moxfield link. The URL picks the site and the deck id, one
 * GET fetches the site's JSON, and the answer is rewritten as a plain-text list with titled
 * sections, plus a name and a format. fetch_deck_by_url hands off to fetch_archidekt_deck or
 * fetch_moxfield_deck. Each of these fetches through fetch_answer and passes the parsed JSON to
 * archidekt_deck or moxfield_deck. Each failure (transport, HTTP status, bad JSON or an empty
 * list) becomes an InvalidInput AppError whose message names the site.
 */
#include "services/deck_sites/deck_sites.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include "base/text/case.h"
#include "json/members.h"
#include "services/collection/card_list_text.h"

namespace cv::deck_sites {

namespace {

constexpr std::string_view kMoxfield = "Moxfield";
constexpr std::string_view kArchidekt = "Archidekt";
constexpr std::string_view kMoxfieldMarker = "moxfield.com/decks/";
constexpr std::string_view kArchidektMarker = "archidekt.com/decks/";
constexpr std::string_view kMoxfieldDefault = "https://api2.moxfield.com";
constexpr std::string_view kArchidektDefault = "https://archidekt.com";
constexpr std::string_view kUserAgent = "Corvalunde/0.6 (+local)";
constexpr uint64_t kMaxAnswerBytes = 32u << 20;

// Replaces every "{}" in the pattern with the site name: "Couldn't reach {}." with Moxfield gives
// "Couldn't reach Moxfield.". A lone brace is copied as it is.
std::string substitute(std::string_view pattern, std::string_view site) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}") {
      out += site;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The boards in list order with their section titles.
enum Section { kCommander, kCompanion, kDeck, kSideboard, kMaybeboard, kSectionCount };
// Indexed by Section, so the order here is the order in which boards appear in the list.
constexpr std::array<std::string_view, kSectionCount> kTitles{"Commander", "Companion", "Deck", "Sideboard",
                                                               "Maybeboard"};

// Empty boards are left out, and non-empty ones are separated by a blank line, e.g. "Commander\n1
// Sol Ring\n\nDeck\n4 Island\n". An all-empty array gives an empty string, which require_cards
// then refuses.
std::string deck_list(const std::array<std::vector<std::string>, kSectionCount>& lines) {
  std::string list;
  for (size_t s = 0; s < kSectionCount; ++s) {
    if (lines[s].empty()) continue;
    if (!list.empty()) list += '\n';
    list += kTitles[s];
    list += '\n';
    for (const std::string& line : lines[s]) {
      list += line;
      list += '\n';
    }
  }
  return list;
}

std::string deck_name(const json::Value& answer) {
  auto name = json::text_of(answer, "name");
  // A missing, non-text or empty name falls back to "Imported deck".
  return name && !name->empty() ? *name : "Imported deck";
}

void require_cards(const std::string& list, std::string_view site) {
  // Tested on the built list, so a deck whose cards were all filtered out (no names, zero
  // quantities) counts as empty too.
  if (collection::trim_white_space(list).empty())
    throw AppError::invalid_input(substitute("That {} deck appears to be empty or private.", site));
}

// Lower-cases Moxfield's format name. Names in the set pass through, the three commander variants
// collapse to commander, and anything else, an absent format included, is casual.
std::string moxfield_format(const json::Value& answer) {
  const std::string f = text::unicode_lower(json::text_of(answer, "format").value_or(""));
  static const std::set<std::string, std::less<>> same{"standard", "modern",      "legacy",  "vintage",
                                                       "pauper",   "penny",       "brawl",   "oathbreaker",
                                                       "pioneer",  "historic",    "alchemy", "premodern",
                                                       "commander"};
  if (same.count(f)) return f;
  if (f == "duel" || f == "duelcommander" || f == "paupercommander") return "commander";
  return "casual";
}

std::string archidekt_format(const json::Value& answer) {
  static constexpr std::array<std::string_view, 23> kFormats{
      "casual",    "standard", "modern",   "commander", "legacy",      "vintage", "pauper",  "casual",
      "casual",    "casual",   "penny",    "commander", "commander",   "brawl",   "oathbreaker", "pioneer",
      "historic",  "commander", "alchemy", "casual",    "commander",   "casual",  "premodern"};
  const json::Value* f = json::member(answer, "deckFormat");
  if (!f || !(f->is_number_integer() || f->is_number_unsigned())) return "casual";
  // Only integers 1 to 22 index the table; negatives, larger numbers, non-integers and a missing
  // member give casual. An unsigned 0 passes this test and reads entry 0, which is also casual.
  // For example, 3 gives kFormats[3], commander.
  if (f->is_number_unsigned() ? f->get<uint64_t>() > 22 : (f->get<int64_t>() < 1 || f->get<int64_t>() > 22))
    return "casual";
  return std::string(kFormats[static_cast<size_t>(f->get<int64_t>())]);
}

// A JSON integer that fits int64_t, as the sites write quantities.
std::optional<int64_t> whole_number(const json::Value* v) {
  // Null, floats, strings and unsigned values above the int64 maximum all give no value.
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

// line(4, "Island") is "4 Island", the form deck_list stacks under each title.
std::string line(int64_t quantity, std::string_view name) { return std::to_string(quantity) + " " + std::string(name); }

net::HttpClient client(const FetchOptions& options) {
  net::HttpOptions o;
  o.user_agent = std::string(kUserAgent);
  o.total_timeout = options.timeout;
  // Only the user agent, the total timeout and the body cap are set; the other HttpOptions keep
  // their defaults.
  o.max_body_bytes = kMaxAnswerBytes;
  return net::HttpClient(std::move(o));
}

// Fetches and parses one answer; every failure as the site's sentence.
json::Value fetch_answer(std::string_view site, const std::string& url, const FetchOptions& options) {
  net::HttpResponse response;
  try {
    response = client(options).get(url);
  } catch (const net::TransportError& e) {
    throw deck_site_request_error(site, e);
  }
  // A response that isn't a success is mapped by deck_site_http_error before its body is looked
  // at.
  if (!response.success()) throw deck_site_http_error(site, response);
  try {
    return json::Value::parse(response.body);
  } catch (const json::Value::parse_error& e) {
    throw AppError::invalid_input("unexpected " + std::string(site) + " response: " + e.what());
  }
}

bool is_json_answer(const net::HttpResponse& response) {
  // A missing Content-Type reads as empty and so is not JSON. The test is a case-insensitive
  // substring match, so "application/json; charset=utf-8" passes.
  const std::string type = text::unicode_lower(response.header("Content-Type").value_or(""));
  return type.find("json") != std::string::npos;
}

}  // namespace

std::optional<std::string> text_after_marker(std::string_view url, std::string_view marker) {
  const std::string_view trimmed = collection::trim_white_space(url);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i + marker.size() <= trimmed.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < marker.size() && match; ++j) match = lower(trimmed[i + j]) == marker[j];
    if (match) return std::string(trimmed.substr(i + marker.size()));
  }
  return std::nullopt;
}

FetchedDeck fetch_deck_by_url(std::string_view url, const FetchOptions& options) {
  auto leading = [](const std::string& rest, auto accept) {
    size_t n = 0;
    while (n < rest.size() && accept(rest[n])) ++n;
    return rest.substr(0, n);
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Archidekt is tried first. Its id is the leading run of digits, so
  // archidekt.com/decks/123456/my-deck gives 123456.
  if (auto rest = text_after_marker(url, kArchidektMarker)) {
    const std::string id = leading(*rest, digit);
    if (!id.empty()) return fetch_archidekt_deck(id, options);
  }
  // A Moxfield id is the leading run of ASCII letters, digits, hyphens and underscores, so it ends
  // at the first slash or "?".
  if (auto rest = text_after_marker(url, kMoxfieldMarker)) {
    const std::string id = leading(*rest, [&](char c) {
      return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
    if (!id.empty()) return fetch_moxfield_deck(id, options);
  }
  // Reached when neither marker is present or when the text after the marker starts with no id
  // character.
  throw AppError::invalid_input("That link isn't a supported deck URL (Archidekt and Moxfield are supported).");
}

FetchedDeck moxfield_deck(const json::Value& answer) {
  static constexpr std::array<std::string_view, kSectionCount> kBoards{"commanders", "companions", "mainboard",
                                                                       "sideboard", "maybeboard"};
  std::array<std::vector<std::string>, kSectionCount> lines;
  const json::Value* boards = json::member(answer, "boards");
  for (size_t s = 0; s < kSectionCount; ++s) {
    const json::Value* board = boards ? json::member(*boards, kBoards[s]) : nullptr;
    const json::Value* cards = board ? json::member(*board, "cards") : nullptr;
    // A board that is absent, or whose cards member isn't an object, adds nothing. boards is
    // null-checked, so a missing member skips every board.
    if (!cards || !cards->is_object()) continue;
    // The parsed object keeps its entries in byte order of their keys.
    for (const auto& [key, entry] : cards->items()) {
      // A missing or unusable quantity becomes 0, and the quantity >= 1 test below then drops the
      // entry.
      const int64_t quantity = whole_number(json::member(entry, "quantity")).value_or(0);
      const json::Value* card = json::member(entry, "card");
      const auto name = card ? json::text_of(*card, "name") : std::nullopt;
      if (name && !name->empty() && quantity >= 1) lines[s].push_back(line(quantity, *name));
    }
  }
  FetchedDeck deck{deck_name(answer), moxfield_format(answer), deck_list(lines)};
  require_cards(deck.list, kMoxfield);
  return deck;
}

FetchedDeck archidekt_deck(const json::Value& answer) {
  // Categories the deck marks as not part of the deck (a maybeboard under
  // another name, say).
  std::set<std::string> excluded;
  // Categories whose includedInDeck is exactly false are collected lower-cased; a missing or
  // non-boolean flag leaves the category in the deck.
  if (const json::Value* categories = json::member(answer, "categories"); categories && categories->is_array()) {
    for (const json::Value& c : *categories) {
      const json::Value* included = json::member(c, "includedInDeck");
      const auto name = json::text_of(c, "name");
      if (name && included && included->is_boolean() && !included->get<bool>()) excluded.insert(text::unicode_lower(*name));
    }
  }

  std::array<std::vector<std::string>, kSectionCount> lines;
  const json::Value* cards = json::member(answer, "cards");
  if (cards && cards->is_array()) {
    for (const json::Value& entry : *cards) {
      // Entries without a usable quantity of at least 1 are skipped.
      const auto quantity = whole_number(json::member(entry, "quantity"));
      if (!quantity || *quantity < 1) continue;
      const json::Value* card = json::member(entry, "card");
      if (!card) continue;
      std::optional<std::string> name;
      // The oracle card's name comes first. The card's own name is used only when the oracle name
      // is absent or not text, and an empty oracle name is not replaced: it drops the entry.
      if (const json::Value* oracle = json::member(*card, "oracleCard")) name = json::text_of(*oracle, "name");
      if (!name) name = json::text_of(*card, "name");
      if (!name || name->empty()) continue;

      // Entry categories are lower-cased so they compare with the lower-cased literals and the
      // excluded set.
      std::vector<std::string> categories;
      for (const std::string& c : json::strings_of(json::member(entry, "categories")))
        categories.push_back(text::unicode_lower(c));
      auto has = [&](std::string_view c) { return std::find(categories.begin(), categories.end(), c) != categories.end(); };
      // True only when the entry has categories and each of them is excluded; an uncategorised
      // card stays in the deck.
      const bool all_excluded = !categories.empty() && std::all_of(categories.begin(), categories.end(), [&](const std::string& c) {
        return excluded.count(c) != 0;
      });
      // The first matching test wins: categories Commander and Maybeboard put a card under
      // Commander, and a card whose only categories are excluded goes to the maybeboard.
      Section section = kDeck;
      if (has("commander")) {
        section = kCommander;
      } else if (has("companion")) {
        section = kCompanion;
      } else if (has("sideboard")) {
        section = kSideboard;
      } else if (has("maybeboard") || all_excluded) {
        section = kMaybeboard;
      }
      lines[section].push_back(line(*quantity, *name));
    }
  }
  FetchedDeck deck{deck_name(answer), archidekt_format(answer), deck_list(lines)};
  require_cards(deck.list, kArchidekt);
  return deck;
}

FetchedDeck fetch_moxfield_deck(std::string_view deck_id, const FetchOptions& options) {
  const std::string base(net::service_base(kMoxfieldEnv, kMoxfieldDefault));
  return moxfield_deck(fetch_answer(kMoxfield, base + "/v3/decks/all/" + std::string(deck_id), options));
}

FetchedDeck fetch_archidekt_deck(std::string_view deck_id, const FetchOptions& options) {
  const std::string base(net::service_base(kArchidektEnv, kArchidektDefault));
  // Archidekt's path ends in a slash after the id, as in base/api/decks/123456/.
  return archidekt_deck(fetch_answer(kArchidekt, base + "/api/decks/" + std::string(deck_id) + "/", options));
}

AppError deck_site_http_error(std::string_view site, const net::HttpResponse& response) {
  const long status = response.status;
  const std::string code = std::to_string(status);
  // A 401, and a 403 with a JSON body, read as a private deck. A 403 with any other content type
  // is treated as the site refusing the client.
  if (status == 401 || (status == 403 && is_json_answer(response)))
    return AppError::invalid_input(substitute("That {} deck is private. Set it to public or unlisted, then try again.", site));
  if (status == 403)
    return AppError::invalid_input(substitute("{} refused the request (error 403). The site turns away some apps "
                                              "that aren't web browsers — try again later, or export the deck as "
                                              "text on {} and paste it in.",
                                              site));
  if (status == 404)
    return AppError::invalid_input(substitute("That {} deck doesn't exist — check the link, or it may have been deleted.", site));
  if (status == 429) return AppError::invalid_input(substitute("{} is rate-limiting requests. Wait a moment and try again.", site));
  // Any other status below 500 gets the general message: 410 gives "Couldn't fetch that Archidekt
  // deck (error 410).". A status of 500 or above says the site is having trouble.
  if (status < 500) return AppError::invalid_input(substitute("Couldn't fetch that {} deck (error ", site) + code + ").");
  return AppError::invalid_input(std::string(site) + " is having trouble right now (error " + code + "). Try again shortly.");
}

AppError deck_site_request_error(std::string_view site, const net::TransportError& error) {
  using Kind = net::TransportError::Kind;
  // Timeouts and connect or resolve failures get their own advice; every other transport kind
  // appends the error's own text.
  switch (error.kind()) {
    case Kind::Timeout: return AppError::invalid_input(substitute("{} took too long to respond. Try again.", site));
    case Kind::Connect:
    case Kind::Resolve:
      return AppError::invalid_input(substitute("Couldn't reach {}. Check your internet connection.", site));
    default: return AppError::invalid_input(substitute("Couldn't fetch that {} deck: ", site) + error.what());
  }
}

}  // namespace cv::deck_sites
