#pragma once

// The one-line card search language: plain words and quoted phrases look for
// names; `key:value` terms (with `:`, `=`, `<`, `<=`, `>`, `>=`) filter by
// type, rules text, colours, mana value, set, rarity, format and ownership;
// a leading `-` negates a term and a leading `!` asks for an exact name.
//
// The conditions name the search statement's aliases: `c` (cards), `p`
// (card_printings) and `f` (printing_name_fts). Translation never fails: a
// term that does not read as a filter searches names instead.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cv::search {

// A value bound to one `?` placeholder.
using SqlValue = std::variant<std::string, double, int64_t>;

// The first positive name term, bound to its folded text: a phrase of the
// full-text table's trigrams, which finds exactly the names holding the
// text, as `f.folded LIKE '%text%'` would, without reading every candidate's
// stored name again to test the pattern. Only for a text of three or more
// ASCII characters without `%` or `_` (shorter ones have no trigram; the
// others keep LIKE's meaning); the others read `kFtsNameLike` with
// '%text%'.
inline constexpr std::string_view kFtsNameMatch = "f.folded MATCH '\"' || replace(?, '\"', '\"\"') || '\"'";
inline constexpr std::string_view kFtsNameLike = "f.folded LIKE ?";
// The other name terms (a negated one inside NOT (...)), bound to '%text%'.
inline constexpr std::string_view kNameLike = "fold(p.name) LIKE ?";

// `is:have` and `is:want`: the card is in a list of the cards of the
// collection's (the wishlist's) printings, which SQLite builds once per
// statement, from every row of the collection.
inline constexpr std::string_view kOwned =
    "c.oracle_id IN (SELECT cp.oracle_id FROM collection_items ci JOIN card_printings cp ON cp.scryfall_id = "
    "ci.scryfall_id)";
inline constexpr std::string_view kWanted =
    "c.oracle_id IN (SELECT wp.oracle_id FROM wishlist_items wi JOIN card_printings wp ON wp.scryfall_id = "
    "wi.scryfall_id)";
// The same tests card by card: one of the card's printings (read from the
// index of the printings under their cards, which must exist) is in the
// collection (the wishlist). A statement that tests a few cards, a walk in
// name order that stops after a page, spares building the whole list.
inline constexpr std::string_view kOwnedPerCard =
    "EXISTS (SELECT 1 FROM card_printings op INDEXED BY cv_printings_by_card CROSS JOIN collection_items oi "
    "INDEXED BY idx_collection_card ON oi.scryfall_id = op.scryfall_id WHERE op.oracle_id = c.oracle_id)";
inline constexpr std::string_view kWantedPerCard =
    "EXISTS (SELECT 1 FROM card_printings op INDEXED BY cv_printings_by_card CROSS JOIN wishlist_items oi "
    "INDEXED BY idx_wishlist_card ON oi.scryfall_id = op.scryfall_id WHERE op.oracle_id = c.oracle_id)";

// A card of several faces (double-faced, split, flip, adventure) keeps on
// them what its own object lacks or holds otherwise, such as the rules text
// of each face and the power of a flip card's second half: the catalogue
// stores those values as {"faces":[{...},...]} in the card's `attributes`.
// Rules text, power, toughness and loyalty pass a test when the card's own
// value does or one of its faces' does. Such a card's type line joins its
// faces' with " // ", and is tested first: it is in the narrow index of the
// cards' filter columns, so the other cards are never read for their wide
// rows. `kFacesTest` starts that part of a condition.
inline constexpr std::string_view kFacesTest = " OR (instr(c.type_line, ' // ') > 0";

// One such test, for a search that finds the faces that pass it another way
// (kept_faces.h): the condition's part that tests the faces is the group
// opened right after " OR " at `kFacesTest`, and binds one value, the last of
// its condition's.
struct FacesTest {
  size_t clause = 0;      // its condition in `clauses`
  std::string field;      // "oracle_text", "power", "toughness" or "loyalty"
  std::string op;         // "LIKE" for rules text, else the comparison: =, <, <=, >, >=
  SqlValue value;         // the LIKE pattern, or the number
};

struct ParsedSearch {
  std::vector<std::string> clauses;    // one condition per accepted term, in term order
  std::vector<SqlValue> params;        // placeholder values, in placeholder order
  std::vector<std::string> name_terms; // folded positive names, for ranking
  bool uses_fts = false;               // the first positive name term reads the full-text table
  // A positive set term: each printing in that set is a match of its own
  // (as with the search's own set code), not only the card's newest printing.
  bool set_term = false;
  std::vector<FacesTest> faces_tests;  // in condition order
};

ParsedSearch parse_search_text(std::string_view text);

// Splits at white space outside double quotes; quotes stay in the tokens.
std::vector<std::string> split_search_tokens(std::string_view text);
// Trims white space and drops one pair of enclosing double quotes.
std::string unquote_term(std::string_view text);
// Trims Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace cv::search
