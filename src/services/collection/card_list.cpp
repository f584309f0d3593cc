/*
 * Parses free card-list text into entries and orders board names. parse_decklist walks the text
 * line by line and carries a current board, which starts as mainboard. A line whose header text is
 * a table word, or a comment line holding one, switches the board. Any other line may give a
 * leading count, and then parse_card_line splits the rest into name, set code and collector
 * number. board_order ranks a board by its position in kBoards, and deck_sections_in_order uses
 * that rank.
 */
#include "services/collection/card_list.h"

#include <algorithm>
#include <array>
#include <utility>

#include "services/collection/card_list_text.h"
#include "services/collection/quantity.h"

namespace cv::collection {

namespace {

// Pairs a normalised header text with the board name that later entries receive.
struct HeaderWord {
  std::string_view word;
  std::string_view board;
};

// Order matters: a comment line takes the board of the last word it holds.
constexpr std::array<HeaderWord, 17> kHeaderWords{{
    {"commander", "commander"},
    {"commanders", "commander"},
    {"companion", "companion"},
    {"deck", "mainboard"},
    {"main", "mainboard"},
    {"mainboard", "mainboard"},
    {"maindeck", "mainboard"},
    {"main deck", "mainboard"},
    {"extra", "extra"},
    {"extradeck", "extra"},
    {"extra deck", "extra"},
    {"side", "sideboard"},
    {"sideboard", "sideboard"},
    {"side deck", "sideboard"},
    {"maybe", "maybeboard"},
    {"maybeboard", "maybeboard"},
    {"considering", "maybeboard"},
}};

constexpr std::array<std::string_view, 7> kBoards{"commander", "companion",  "mainboard", "extra",
                                                  "sideboard", "maybeboard", "token"};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_ascii_alnum(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Drops any number of leading byte order marks. It trims again only when a mark was removed,
// because white space may follow the mark.
std::string_view normalise_line(std::string_view line) {
  line = trim_white_space(line);
  bool had_mark = false;
  while (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    line.remove_prefix(kByteOrderMark.size());
    had_mark = true;
  }
  return had_mark ? trim_white_space(line) : line;
}

// Strips comment, '#' and '!' markers from the front and colons from the end, then lower-cases.
// For example, "// Sideboard:" becomes "sideboard".
std::string header_text(std::string_view line) {
  while (line.substr(0, 2) == "//") line.remove_prefix(2);
  while (!line.empty() && line.front() == '#') line.remove_prefix(1);
  // A Yu-Gi-Oh! deck file opens its side deck with "!side" (after "#main"
  // and "#extra").
  while (!line.empty() && line.front() == '!') line.remove_prefix(1);
  line = trim_white_space(line);
  while (!line.empty() && line.back() == ':') line.remove_suffix(1);
  return unicode_lower(line);
}

// Strips trailing x or X so that "4x" reads as 4; "4xX" also reads as 4.
std::string_view strip_trailing_x(std::string_view s) {
  while (!s.empty() && (s.back() == 'x' || s.back() == 'X')) s.remove_suffix(1);
  return s;
}


}  // namespace

// Every "*F*" is removed wherever it appears. The set code must be 2 to 6 ASCII letters or digits
// between the first " (" and the next ')'; otherwise the whole trimmed text is the name. For
// example, "Opt (XLN) 65 *F*" gives name "Opt", set "xln" and number "65".
CardLine parse_card_line(std::string_view card_text) {
  std::string text;
  text.reserve(card_text.size());
  for (size_t i = 0; i < card_text.size();) {
    if (card_text.compare(i, 3, "*F*") == 0) {
      i += 3;
    } else {
      text.push_back(card_text[i++]);
    }
  }
  std::string_view t = trim_white_space(text);

  CardLine out;
  const size_t open = t.find(" (");
  if (open == std::string_view::npos) {
    out.name = std::string(t);
    return out;
  }
  const size_t close = t.find(')', open + 2);
  const std::string_view code =
      close == std::string_view::npos ? std::string_view{} : t.substr(open + 2, close - open - 2);
  if (close == std::string_view::npos || code.size() < 2 || code.size() > 6 ||
      !std::all_of(code.begin(), code.end(), is_ascii_alnum)) {
    out.name = std::string(t);
    return out;
  }
  std::string set(code);
  for (char& c : set)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  out.set_code = std::move(set);

  // Only the first word after the parenthesis can be the collector number, and only if it holds a
  // letter or digit. Anything after that word is ignored.
  std::string_view after = trim_white_space(t.substr(close + 1));
  const WhiteSpaceHit space = find_white_space(after);
  const std::string_view word = space.offset == std::string_view::npos ? after : after.substr(0, space.offset);
  if (std::any_of(word.begin(), word.end(), is_ascii_alnum)) out.collector_number = std::string(word);
  out.name = std::string(trim_white_space(t.substr(0, open)));
  return out;
}

std::vector<DecklistEntry> parse_decklist(std::string_view text) {
  std::vector<DecklistEntry> entries;
  std::string_view board = "mainboard";

  size_t pos = 0;
  // pos runs to size+1 so that a last line without a newline is still read. An empty text yields
  // one empty line, which is skipped.
  while (pos <= text.size()) {
    const size_t lf = text.find('\n', pos);
    std::string_view raw = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // For CRLF endings, the CR before each LF is dropped.
    if (lf != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;

    const std::string_view line = normalise_line(raw);
    if (line.empty()) continue;

    const std::string header = header_text(line);
    const auto exact = std::find_if(kHeaderWords.begin(), kHeaderWords.end(),
                                    [&](const HeaderWord& h) { return h.word == header; });
    // An exact match sets the board even without a comment marker, so a bare "Sideboard" line is a
    // header, not a card.
    if (exact != kHeaderWords.end()) {
      board = exact->board;
      continue;
    }
    // Any other comment line is never a card. It takes the board of the last table word it
    // contains. For example, "// Sideboard (15)" matches "side" and then "sideboard", so the board
    // becomes sideboard.
    if (line.substr(0, 2) == "//" || line.front() == '#') {
      for (const HeaderWord& h : kHeaderWords)
        if (header.find(h.word) != std::string::npos) board = h.board;
      continue;
    }

    int64_t quantity = 1;
    std::string_view card_part = line;
    bool counted = false;
    // In the "4x, Name" form, the text before the first comma counts only if it parses as a whole
    // integer after trimming and x-stripping. Otherwise the comma stays in the card text.
    if (const size_t comma = line.find(','); comma != std::string_view::npos) {
      if (auto n = parse_whole_integer(strip_trailing_x(trim_white_space(line.substr(0, comma))))) {
        quantity = stack_quantity(*n);
        card_part = line.substr(comma + 1);
        counted = true;
      }
    }
    if (!counted) {
      const WhiteSpaceHit space = find_white_space(line);
      const std::string_view first = space.offset == std::string_view::npos ? line : line.substr(0, space.offset);
      const std::string_view rest = space.offset == std::string_view::npos
                                        ? std::string_view{}
                                        : trim_white_space(line.substr(space.offset + space.length));
      if (auto n = parse_whole_integer(strip_trailing_x(first))) {
        // A number alone on a line is not a card and adds nothing.
        if (rest.empty()) continue;
        quantity = stack_quantity(*n);
        card_part = rest;
      }
    }

    CardLine card = parse_card_line(card_part);
    // A line left without a name, such as "*F*" alone, adds nothing.
    if (card.name.empty()) continue;
    entries.push_back(DecklistEntry{std::move(card.name), std::string(board), std::move(card.set_code),
                                    std::move(card.collector_number), quantity});
  }
  return entries;
}

int board_order(std::string_view board) noexcept {
  for (size_t i = 0; i < kBoards.size(); ++i)
    if (kBoards[i] == board) return static_cast<int>(i);
  return static_cast<int>(kBoards.size());
}

// Sort and unique remove duplicates and leave names in byte order. The stable sort by board_order
// keeps that byte order among the unknown names, which all share one key.
std::vector<std::string> deck_sections_in_order(const std::vector<std::string>& boards) {
  std::vector<std::string> out = boards;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return board_order(a) < board_order(b); });
  return out;
}

}  // namespace cv::collection
