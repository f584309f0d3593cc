#pragma once

// The records of decks: the deck row as the interface sees it, the argument
// records of the deck commands, the opened deck, an import's outcome, and
// the two stored payloads (a saved version's rows and a deck code's body).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "services/deck_validation/deck_stats.h"
#include "services/decks/deck_card.h"

namespace cv::decks {

// One `decks` row. `color_identity` is the stored JSON array text, passed on
// as a string.
struct Deck {
  int64_t id = 0;
  std::string name;
  std::string format;
  std::optional<std::string> description;
  std::optional<std::string> color_identity;
  std::string game;
  std::optional<std::string> cover_image;
  std::string created_at;
  std::string updated_at;
};

// The argument of `create_deck`.
struct NewDeck {
  std::string name;
  std::string format;
  std::optional<std::string> description;
};

// The argument of `set_deck_card`.
struct UpdateDeckCard {
  int64_t deck_id = 0;
  std::string scryfall_id;
  std::string category;
  int64_t quantity = 0;
};

// One row of the list that `replace_deck_cards` writes. The custom category
// and tags are optional members of the object form, so that a deck put back
// from an earlier state keeps them; the array form holds the first three.
struct DeckCardInput {
  std::string scryfall_id;
  std::string category;
  int64_t quantity = 0;
  std::optional<std::string> custom_category;
  std::optional<std::vector<std::string>> tags;
};

// What `get_deck` answers.
struct DeckDetail {
  Deck deck;
  std::vector<DeckCard> entries;
  deck_validation::DeckStats stats;
};

struct DeckImportResult {
  int64_t deck_id = 0;
  // Lines stored as rows (not copies).
  int64_t imported = 0;
  // Names of the lines that matched no printing, in list order.
  std::vector<std::string> unmatched;
};

// One row of a deck code: card name (never a printing id), count and board.
struct ShareCard {
  std::string n;
  int64_t q = 0;
  std::string c;
};

// The body of a deck code.
struct ShareDeck {
  std::string name;
  std::string format;
  std::vector<ShareCard> cards;
};

// One `deck_cards` row of a saved version; `tags` is the stored text as it is.
struct SnapCard {
  std::string scryfall_id;
  std::string category;
  int64_t quantity = 0;
  std::optional<std::string> custom_category;
  std::optional<std::string> tags;
};

}  // namespace cv::decks

namespace cv::json {

template <>
struct Record<decks::Deck> {
  using R = decks::Deck;
  static constexpr const char* name = "Deck";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("format", &R::format),
      field("description", &R::description), field("color_identity", &R::color_identity), field("game", &R::game),
      field("cover_image", &R::cover_image), field("created_at", &R::created_at), field("updated_at", &R::updated_at));
};

template <>
struct Record<decks::NewDeck> {
  using R = decks::NewDeck;
  static constexpr const char* name = "NewDeck";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("format", &R::format), field("description", &R::description));
};

template <>
struct Record<decks::UpdateDeckCard> {
  using R = decks::UpdateDeckCard;
  static constexpr const char* name = "UpdateDeckCard";
  static constexpr auto fields = std::make_tuple(field("deck_id", &R::deck_id), field("scryfall_id", &R::scryfall_id),
                                                 field("category", &R::category), field("quantity", &R::quantity));
};

// The three members every form carries; the reader of `DeckCardInput` uses
// it for the array form and for the messages.
struct DeckCardInputCore {
  std::string scryfall_id;
  std::string category;
  int64_t quantity = 0;
};

template <>
struct Record<DeckCardInputCore> {
  using R = DeckCardInputCore;
  static constexpr const char* name = "DeckCardInput";
  static constexpr auto fields = std::make_tuple(field("scryfall_id", &R::scryfall_id),
                                                 field("category", &R::category), field("quantity", &R::quantity));
};

template <>
struct Kind<decks::DeckCardInput> {
  static std::string expectation() { return Kind<DeckCardInputCore>::expectation(); }
  static ReadResult read(const Value& v, decks::DeckCardInput& out) {
    DeckCardInputCore core;
    if (auto err = Kind<DeckCardInputCore>::read(v, core)) return err;
    decks::DeckCardInput in{std::move(core.scryfall_id), std::move(core.category), core.quantity, {}, {}};
    if (v.is_object()) {
      if (auto it = v.find("custom_category"); it != v.end())
        if (auto err = Kind<std::optional<std::string>>::read(*it, in.custom_category)) return err;
      if (auto it = v.find("tags"); it != v.end())
        if (auto err = Kind<std::optional<std::vector<std::string>>>::read(*it, in.tags)) return err;
    }
    out = std::move(in);
    return std::nullopt;
  }
};

template <>
struct Record<decks::DeckDetail> {
  using R = decks::DeckDetail;
  static constexpr const char* name = "DeckDetail";
  static constexpr auto fields =
      std::make_tuple(field("deck", &R::deck), field("entries", &R::entries), field("stats", &R::stats));
};

template <>
struct Record<decks::DeckImportResult> {
  using R = decks::DeckImportResult;
  static constexpr const char* name = "DeckImportResult";
  static constexpr auto fields = std::make_tuple(field("deck_id", &R::deck_id), field("imported", &R::imported),
                                                 field("unmatched", &R::unmatched));
};

template <>
struct Record<decks::ShareCard> {
  using R = decks::ShareCard;
  static constexpr const char* name = "ShareCard";
  static constexpr auto fields = std::make_tuple(field("n", &R::n), field("q", &R::q), field("c", &R::c));
};

template <>
struct Record<decks::ShareDeck> {
  using R = decks::ShareDeck;
  static constexpr const char* name = "ShareDeck";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("format", &R::format), field("cards", &R::cards));
};

template <>
struct Record<decks::SnapCard> {
  using R = decks::SnapCard;
  static constexpr const char* name = "SnapCard";
  // Versions saved before rows had custom categories and tags hold only the
  // first three members, also in the array form.
  static constexpr auto fields =
      std::make_tuple(field("scryfall_id", &R::scryfall_id), field("category", &R::category),
                      field("quantity", &R::quantity), defaulted("custom_category", &R::custom_category),
                      defaulted("tags", &R::tags));
};

}  // namespace cv::json
