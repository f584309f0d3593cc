#pragma once

// Deck rows built in memory for the validation tests: only what a case needs
// is written, the rest of the card stays empty.

#include <optional>
#include <string>
#include <vector>

#include "services/deck_validation/deck_stats.h"

namespace cv::test {

struct RowSpec {
  std::string board = "mainboard";
  int64_t quantity = 1;
  std::string name = "Card";
  std::string type = "Instant";
  std::optional<std::string> cost = std::nullopt;
  double cmc = 0;
  std::optional<std::string> identity = std::nullopt;
  std::optional<std::string> colors = std::nullopt;
  std::optional<std::string> legalities = std::nullopt;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> set = std::nullopt;
  std::optional<double> usd = std::nullopt;
};

inline decks::DeckCard row(const RowSpec& s) {
  decks::DeckCard r;
  r.category = s.board;
  r.quantity = s.quantity;
  r.card.name = s.name;
  r.card.type_line = s.type;
  r.card.mana_cost = s.cost;
  r.card.cmc = s.cmc;
  r.card.color_identity = s.identity;
  r.card.colors = s.colors;
  r.card.legalities = s.legalities;
  r.card.oracle_text = s.text;
  r.card.set_code = s.set;
  r.card.usd = s.usd;
  return r;
}

// `count` rows of distinct one-copy cards named prefix1, prefix2, ...
inline std::vector<decks::DeckCard> fillers(int count, const RowSpec& base, const std::string& prefix = "Filler ") {
  std::vector<decks::DeckCard> out;
  for (int i = 1; i <= count; ++i) {
    RowSpec s = base;
    s.name = prefix + std::to_string(i);
    out.push_back(row(s));
  }
  return out;
}

inline std::vector<decks::DeckCard> operator+(std::vector<decks::DeckCard> a, const std::vector<decks::DeckCard>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace cv::test
