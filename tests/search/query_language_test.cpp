/*
 * Checks how the search language translates into SQL. The result of parse_search_text is rendered
 * to one string and compared with an expected string per case, built from shared fragments for the
 * rarity rank, ownership, wishlist, full-text match and face-aware tests. The rendering puts
 * clauses, bound parameters, name terms and the full-text and set flags in a fixed order, so one
 * comparison covers all of them. Token splitting and unquoting are also checked on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "services/search/query_language.h"

namespace {

using cv::search::parse_search_text;
using cv::search::ParsedSearch;

// "clauses ## params ## name terms ## fts" with clauses joined by " | ",
// texts quoted, floats always with a fraction or exponent, integers bare.
std::string render(const ParsedSearch& p) {
  std::string out;
  // Clauses keep the order the parser emits them in. Their ? placeholders bind to params in that
  // same order, which is why a face-aware clause contributes two params.
  for (size_t i = 0; i < p.clauses.size(); ++i) out += (i ? " | " : "") + p.clauses[i];
  out += " ## ";
  for (size_t i = 0; i < p.params.size(); ++i) {
    if (i) out += ", ";
    const auto& v = p.params[i];
    // Each param is a string, double or int64_t. Strings are quoted without escaping, so an
    // embedded quote shows as is, as in 'lim-dul's vault'.
    if (auto* s = std::get_if<std::string>(&v)) {
      out += "'" + *s + "'";
    } else if (auto* d = std::get_if<double>(&v)) {
      std::string t = cv::json::shortest_double(*d);
      // Keeps doubles from looking like integers. If 4.0 prints as 4 it becomes 4.0, and 1e1
      // printed as 10 becomes 10.0, while 2.5 keeps its dot and texts holding e or n (exponents,
      // inf, nan) are left alone. The rarity rank 2 stays an int64_t and renders bare.
      if (t.find_first_of(".en") == std::string::npos) t += ".0";
      out += t;
    } else {
      out += std::to_string(std::get<int64_t>(v));
    }
  }
  out += " ## ";
  for (size_t i = 0; i < p.name_terms.size(); ++i) out += (i ? ", " : "") + ("'" + p.name_terms[i] + "'");
  // The last part is fts when the full-text match is used and a dash when it is not.
  out += p.uses_fts ? " ## fts" : " ## -";
  // The set flag adds a fifth part only when true, so most expectations end at the fts part.
  if (p.set_term) out += " ## set";
  return out;
}

// Rarity rank used by comparisons such as r>=u, which binds the integer 2; unlisted rarities rank
// 0.
const std::string RANK =
    "(CASE p.rarity WHEN 'common' THEN 1 WHEN 'uncommon' THEN 2 WHEN 'rare' THEN 3 WHEN 'mythic' THEN 4 ELSE 0 END)";
// A card is owned when any printing of its oracle id appears in collection_items; is:need wraps
// this in NOT.
const std::string OWNED =
    "c.oracle_id IN (SELECT cp.oracle_id FROM collection_items ci JOIN card_printings cp ON cp.scryfall_id = "
    "ci.scryfall_id)";
// Same shape over wishlist_items, for is:wishlisted.
const std::string WANTED =
    "c.oracle_id IN (SELECT wp.oracle_id FROM wishlist_items wi JOIN card_printings wp ON wp.scryfall_id = "
    "wi.scryfall_id)";
// The full-text clause the parser emits for the first positive name term; its param is the term
// itself, without % signs.
const std::string MATCH(cv::search::kFtsNameMatch);
// A test of a card's value (each {} in `test` standing for it) that also
// passes when one of the card's faces passes it.
std::string faces(const std::string& field, const std::string& test) {
  // Fills every {} in the test with the value; the value must not contain {} itself, or the search
  // would find it again.
  const auto on = [&](const std::string& value) {
    std::string out = test;
    for (size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, value);
    return out;
  };
  // The face branch only applies to cards whose type line holds ' // ' and whose attributes start
  // as a faces object. json_each then tries the same test on each face's field, so every ? in the
  // test occurs twice and binds twice.
  return "(" + on("c." + field) +
         " OR (instr(c.type_line, ' // ') > 0 AND c.attributes LIKE '{\"faces\":%' AND EXISTS (SELECT 1 FROM "
         "json_each(c.attributes, '$.faces') cf WHERE " +
         on("json_extract(cf.value, '$." + field + "')") + ")))";
}
// GLOB keeps only powers that start with a digit, so * or X, which CAST turns into 0, cannot pass
// a test such as pow<2. pow>=4 renders its params as 4.0, 4.0.
const std::string POWER = faces("power", "(CAST({} AS REAL) >= ? AND {} GLOB '[0-9]*')");
// Rules text is matched with LIKE on the card and on each face, so o:draw binds its %-wrapped
// pattern twice.
const std::string TEXT = faces("oracle_text", "{} LIKE ?");
// Rendering of a parse with no clauses, params or name terms and no full-text use.
const std::string NONE = " ##  ##  ## -";

// One table entry: a label shown on failure, the search text, and the full expected rendering.
struct Case {
  const char* name;
  std::string query;
  std::string expected;
};
#define QUERY(name, query, expected) Case{name, query, expected}

// Each expectation fixes both the SQL text and the param order, so changing how the parser orders
// clauses or wraps patterns in % changes many rows at once.
const Case kCases[] = {
    // The worked examples.
    QUERY("two words", "Lightning bolt", MATCH + " | fold(p.name) LIKE ? ## 'lightning', '%bolt%' ## 'lightning', 'bolt' ## fts"),
    QUERY("phrase and rarity rank", "\"lightning bolt\" r>=u", MATCH + " | " + RANK + " >= ? ## 'lightning bolt', 2 ## 'lightning bolt' ## fts"),
    QUERY("exact folded name", "!Séance", MATCH + " | fold(p.name) = ? ## 'seance', 'seance' ## 'seance' ## fts"),
    QUERY("negated name, type, exact colours", "-goblin t:goblin c=rg", "NOT (fold(p.name) LIKE ?) | c.type_line LIKE ? | (c.colors NOT LIKE ? AND c.colors NOT LIKE ? AND c.colors NOT LIKE ? AND c.colors LIKE ? AND c.colors LIKE ?) ## '%goblin%', '%goblin%', '%\"W\"%', '%\"U\"%', '%\"B\"%', '%\"R\"%', '%\"G\"%' ##  ## -"),
    QUERY("power, owned, format", "pow>=4 is:have f:modern", POWER + " | " + OWNED + " | c.legalities LIKE ? ## 4.0, 4.0, '%\"modern\":\"legal\"%' ##  ## -"),
    // Negation and exact names.
    QUERY("two-byte dash token is a name", "-x", "f.folded LIKE ? ## '%-x%' ## '-x' ## fts"),
    QUERY("three-byte dash token negates", "-xy", "NOT (fold(p.name) LIKE ?) ## '%xy%' ##  ## -"),
    QUERY("bang alone", "!", NONE),
    QUERY("empty quotes", "\"\"", NONE),
    QUERY("bang with empty quotes", "!\"\"", NONE),
    QUERY("negated exact name", "-!Opt", "NOT (fold(p.name) = ?) ## 'opt' ##  ## -"),
    QUERY("exact name reads no key", "!t:elf", MATCH + " | fold(p.name) = ? ## 't:elf', 't:elf' ## 't:elf' ## fts"),
    QUERY("quoted exact name", "!\"Lim-Dûl's Vault\"", MATCH + " | fold(p.name) = ? ## 'lim-dul's vault', 'lim-dul's vault' ## 'lim-dul's vault' ## fts"),
    QUERY("only the first positive name reads fts", "-elf goblin king", "NOT (fold(p.name) LIKE ?) | " + MATCH + " | fold(p.name) LIKE ? ## '%elf%', 'goblin', '%king%' ## 'goblin', 'king' ## fts"),
    QUERY("exact after a name term", "bolt !Opt", MATCH + " | fold(p.name) = ? ## 'bolt', 'opt' ## 'bolt', 'opt' ## fts"),
    // Operators and keys.
    QUERY("operator at first byte: colon", ":elf", MATCH + " ## ':elf' ## ':elf' ## fts"),
    QUERY("operator at first byte: greater", ">3", "f.folded LIKE ? ## '%>3%' ## '>3' ## fts"),
    QUERY("empty type", "t:", "c.type_line LIKE ? ## '%%' ##  ## -"),
    QUERY("key is lower-cased", "TYPE:Elf", "c.type_line LIKE ? ## '%Elf%' ##  ## -"),
    QUERY("quoted rules text", "o:\"draw a card\" goblin", TEXT + " | " + MATCH + " ## '%draw a card%', '%draw a card%', 'goblin' ## 'goblin' ## fts"),
    QUERY("unclosed quote keeps its quote", "o:\"draw a card", TEXT + " ## '%\"draw a card%', '%\"draw a card%' ##  ## -"),
    QUERY("keywords", "kw:flying", "c.keywords LIKE ? ## '%flying%' ##  ## -"),
    QUERY("unknown key searches the value", "foo:bar", MATCH + " ## 'bar' ## 'bar' ## fts"),
    QUERY("word ending in a colon", "Protection:", "f.folded LIKE ? ## '%%' ## '' ## fts"),
    QUERY("name key folds", "name:\"Jötun Grunt\"", MATCH + " ## 'jotun grunt' ## 'jotun grunt' ## fts"),
    QUERY("wildcards pass through", "n:a_b", "f.folded LIKE ? ## '%a_b%' ## 'a_b' ## fts"),
    QUERY("later colons belong to the value", "o:a:b", TEXT + " ## '%a:b%', '%a:b%' ##  ## -"),
    // Numbers.
    QUERY("mana value colon is equals", "cmc:3", "c.cmc = ? ## 3.0 ##  ## -"),
    QUERY("mana value with fraction", "mv<=2.5", "c.cmc <= ? ## 2.5 ##  ## -"),
    QUERY("mana value with exponent", "manavalue>1e1", "c.cmc > ? ## 10.0 ##  ## -"),
    QUERY("equals then greater is a value", "cmc=>3", "f.folded LIKE ? ## '%>3%' ## '>3' ## fts"),
    QUERY("unreadable number", "cmc:abc", MATCH + " ## 'abc' ## 'abc' ## fts"),
    QUERY("toughness", "tou<2", faces("toughness", "(CAST({} AS REAL) < ? AND {} GLOB '[0-9]*')") + " ## 2.0, 2.0 ##  ## -"),
    QUERY("loyalty", "loy=3", faces("loyalty", "(CAST({} AS REAL) = ? AND {} GLOB '[0-9]*')") + " ## 3.0, 3.0 ##  ## -"),
    QUERY("negated power", "-pow>=4", "NOT (" + POWER + ") ## 4.0, 4.0 ##  ## -"),
    QUERY("star power is a name", "pow:*", "f.folded LIKE ? ## '%*%' ## '*' ## fts"),
    // Rarity.
    QUERY("any rarity word", "r:special", "p.rarity = ? ## 'special' ##  ## -"),
    QUERY("rarity letter", "rarity=M", "p.rarity = ? ## 'mythic' ##  ## -"),
    QUERY("rarity rank", "r>=u", RANK + " >= ? ## 2 ##  ## -"),
    QUERY("rarity rank of unknown word", "r>bogus", MATCH + " ## 'bogus' ## 'bogus' ## fts"),
    QUERY("rarity single other letter", "r:x", "p.rarity = ? ## 'x' ##  ## -"),
    // Colours.
    QUERY("colour letters upper-case", "c:RG", "(c.colors LIKE ? AND c.colors LIKE ?) ## '%\"R\"%', '%\"G\"%' ##  ## -"),
    QUERY("colour letters repeated", "c:rgr", "(c.colors LIKE ? AND c.colors LIKE ?) ## '%\"R\"%', '%\"G\"%' ##  ## -"),
    QUERY("colour letters first appearance", "c:gr", "(c.colors LIKE ? AND c.colors LIKE ?) ## '%\"G\"%', '%\"R\"%' ##  ## -"),
    QUERY("colour word", "color:red", "(c.colors LIKE ?) ## '%\"R\"%' ##  ## -"),
    QUERY("empty colour", "c:", "c.colors LIKE ? ## '%\"\"%' ##  ## -"),
    QUERY("at most every colour", "c<=wubrg", MATCH + " ## 'wubrg' ## 'wubrg' ## fts"),
    QUERY("identity at most", "ci<=wu", "(c.color_identity NOT LIKE ? AND c.color_identity NOT LIKE ? AND c.color_identity NOT LIKE ?) ## '%\"B\"%', '%\"R\"%', '%\"G\"%' ##  ## -"),
    QUERY("less than is at most", "id<w", "(c.color_identity NOT LIKE ? AND c.color_identity NOT LIKE ? AND c.color_identity NOT LIKE ? AND c.color_identity NOT LIKE ?) ## '%\"U\"%', '%\"B\"%', '%\"R\"%', '%\"G\"%' ##  ## -"),
    QUERY("multicolour", "c:multi", "c.colors LIKE ? ## '%\",\"%' ##  ## -"),
    QUERY("colourless", "identity:C", "(c.color_identity = '[]' OR c.color_identity IS NULL) ##  ##  ## -"),
    QUERY("colour word of another game", "c:Amber", "c.colors LIKE ? ## '%\"amber\"%' ##  ## -"),
    // Set, format, membership.
    QUERY("set ignores case", "s:NEO", "p.set_code = ? COLLATE NOCASE ## 'neo' ##  ## - ## set"),
    QUERY("negated set", "-e:neo", "NOT (p.set_code = ? COLLATE NOCASE) ## 'neo' ##  ## -"),
    QUERY("format keeps letters and digits", "f:\"Pre-Modern 2\"", "c.legalities LIKE ? ## '%\"premodern2\":\"legal\"%' ##  ## -"),
    QUERY("banned", "banned:Modern", "c.legalities LIKE ? ## '%\"modern\":\"banned\"%' ##  ## -"),
    QUERY("restricted", "restricted:vintage", "c.legalities LIKE ? ## '%\"vintage\":\"restricted\"%' ##  ## -"),
    QUERY("format of punctuation only", "legal:!!", "f.folded LIKE ? ## '%!!%' ## '!!' ## fts"),
    QUERY("need", "is:need", "NOT (" + OWNED + ") ##  ##  ## -"),
    QUERY("negated need", "-is:need", "NOT (NOT (" + OWNED + ")) ##  ##  ## -"),
    QUERY("wishlist", "is:Wishlisted", WANTED + " ##  ##  ## -"),
    QUERY("unknown is value", "is:foil", MATCH + " ## 'foil' ## 'foil' ## fts"),
    QUERY("negated fallback stays negated", "-cmc:abc", "NOT (fold(p.name) LIKE ?) ## '%abc%' ##  ## -"),
    // Splitting.
    QUERY("unicode white space splits", "goblin\u3000king\u00a0", MATCH + " | fold(p.name) LIKE ? ## 'goblin', '%king%' ## 'goblin', 'king' ## fts"),
    QUERY("spaces only", " \t\n ", NONE),
};

// EXPECT rather than ASSERT lets every case run after a failure, each one reported with its label
// and query.
TEST(search_language, TranslatesEveryCase) {
  for (const auto& c : kCases) {
    EXPECT_EQ(render(parse_search_text(c.query)), c.expected) << c.name << ": " << c.query;
  }
}

TEST(search_language, SplitsAtWhiteSpaceOutsideQuotes) {
  using V = std::vector<std::string>;
  // The quoted rules text stays one token with its quotes, since white space inside quotes does
  // not split.
  EXPECT_EQ(cv::search::split_search_tokens("o:\"draw a card\" goblin"), (V{"o:\"draw a card\"", "goblin"}));
  // Leading spaces and the em space split, and an unclosed quote runs to the end of the text as
  // one token.
  EXPECT_EQ(cv::search::split_search_tokens("  a\u2003\"b c"), (V{"a", "\"b c"}));
  // Empty input gives no tokens, not one empty token.
  EXPECT_EQ(cv::search::split_search_tokens(""), V{});
}

TEST(search_language, UnquotesOnlyWholePairs) {
  // Surrounding white space is trimmed before the pair of quotes is removed.
  EXPECT_EQ(cv::search::unquote_term("  \"x y\" "), "x y");
  // A lone quote is not a pair and stays; two quotes give the empty text, and an unclosed opening
  // quote is kept.
  EXPECT_EQ(cv::search::unquote_term("\""), "\"");
  EXPECT_EQ(cv::search::unquote_term("\"\""), "");
  EXPECT_EQ(cv::search::unquote_term("\"draw"), "\"draw");
}

}  // namespace
