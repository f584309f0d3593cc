/*
 * Turns one line of search text into SQL conditions with their bound values. split_search_tokens
 * cuts the text at white space outside double quotes, and parse_search_text passes each token to a
 * Translator. The Translator reads a leading `-` and `!`, splits key, operator and value, and
 * dispatches to the clause builders above it. push and push_clause append each condition and its
 * values in step, so `clauses` and `params` stay in placeholder order. The first positive name
 * term sets `uses_fts` and becomes the full-text clause; later name terms test `fold(p.name)` with
 * LIKE, and any filter the builders reject searches names instead.
 */
#include "services/search/query_language.h"

#include "base/text/white_space.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/text/fold.h"

namespace cv::search {
namespace {

// Decodes the code point at byte `i`, advancing `i`; ill-formed bytes read as
// one non-space unit, which is all the splitter needs to know.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// U8_NEXT yields a negative code point for ill-formed bytes; those count as non-space, so such
// bytes stay inside their token.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Unicode lower casing under the root locale, so no language-specific rules apply; invalid UTF-8
// is replaced during the conversion.
std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string like_contains(std::string_view v) {
  std::string s = "%";
  s.append(v).push_back('%');
  return s;
}

// "%\"v\"%": the stored JSON array holds `v` as one of its strings.
std::string like_json_string(std::string_view v) {
  std::string s = "%\"";
  s.append(v).append("\"%");
  return s;
}

enum class Op { Colon, Eq, Lt, Le, Gt, Ge };

std::string_view op_sql(Op op) {
  switch (op) {
    case Op::Colon:
    case Op::Eq: return "=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
  }
  return "=";
}

// A decimal number: optional sign, digits with an optional fraction, an
// optional exponent. Nothing else (no inf, nan or hex) reads.
std::optional<double> parse_number(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  // The sign is read here and applied at the end, because from_chars starts at `start`, past it.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t start = i, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // Rejects an empty text, a lone sign and a lone ".", which have no digits.
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exp_negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Any trailing character rejects the whole value, e.g. "3x" or "1e5z".
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v, std::chars_format::general);
  // Too large a magnitude becomes infinity, too small becomes zero: "1e999" reads as inf and
  // "1e-999" as 0, after the sign is applied.
  if (ec == std::errc::result_out_of_range) {
    v = exp_negative ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

struct Condition {
  std::string sql;
  std::vector<SqlValue> values;
  std::optional<FacesTest> faces = std::nullopt;  // its test of the card's faces, `clause` left to fill
};

constexpr std::string_view kRarityRank =
    "(CASE p.rarity WHEN 'common' THEN 1 WHEN 'uncommon' THEN 2 WHEN 'rare' THEN 3 WHEN 'mythic' THEN 4 ELSE 0 END)";

std::optional<Condition> color_clause(std::string_view column, Op op, std::string_view value) {
  std::string v = lower(value);
  std::string col(column);
  // A stored JSON array holds `","` only between two entries, so this matches two or more colours.
  if (v == "m" || v == "multi" || v == "multicolor") return Condition{col + " LIKE ?", {std::string("%\",\"%")}};
  // Colourless is an empty array or no value at all.
  if (v == "c" || v == "colorless") return Condition{"(" + col + " = '[]' OR " + col + " IS NULL)", {}};
  if (v == "white") v = "w";
  else if (v == "blue") v = "u";
  else if (v == "black") v = "b";
  else if (v == "red") v = "r";
  else if (v == "green") v = "g";

  bool letters_only = !v.empty();
  for (char ch : v)
    if (ch != 'w' && ch != 'u' && ch != 'b' && ch != 'r' && ch != 'g') letters_only = false;
  // Other values, such as "x", test for that text as one whole string of the array.
  if (!letters_only) return Condition{col + " LIKE ?", {like_json_string(v)}};

  // For example "wuw" gives "WU".
  std::string set;  // distinct letters, upper-cased, in order of first appearance
  for (char ch : v) {
    char up = static_cast<char>(ch - 'a' + 'A');
    if (set.find(up) == std::string::npos) set.push_back(up);
  }
  static constexpr std::array<char, 5> kWubrg = {'W', 'U', 'B', 'R', 'G'};
  std::vector<std::string> parts;
  std::vector<SqlValue> values;
  auto add = [&](char letter, bool include) {
    parts.push_back(col + (include ? " LIKE ?" : " NOT LIKE ?"));
    values.emplace_back(like_json_string(std::string(1, letter)));
  };
  // `:`, `>` and `>=` require each given colour; `=` also forbids the other three, e.g. "c=wu"
  // tests W and U with LIKE and B, R, G with NOT LIKE; `<` and `<=` only forbid the colours not
  // given.
  switch (op) {
    case Op::Colon:
    case Op::Gt:
    case Op::Ge:
      for (char l : set) add(l, true);
      break;
    case Op::Eq:
      for (char l : kWubrg) add(l, set.find(l) != std::string::npos);
      break;
    case Op::Lt:
    case Op::Le:
      for (char l : kWubrg)
        if (set.find(l) == std::string::npos) add(l, false);
      break;
  }
  // Only `<` or `<=` with all five colours leaves nothing to test; the empty result makes push
  // search the value as a name.
  if (parts.empty()) return std::nullopt;
  std::string sql = "(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) sql += " AND ";
    sql += parts[i];
  }
  sql += ")";
  return Condition{std::move(sql), std::move(values)};
}

// `test` (each `{}` in it standing for the value tested, `op` its operator)
// on the card's column `field`, or on a value of that name of one of its
// faces; `value` is bound twice, for the card and for its faces.
Condition with_faces(std::string_view field, std::string_view op, std::string_view test, SqlValue value) {
  const auto on = [&](const std::string& subject) {
    std::string sql(test);
    // Searching again after the inserted subject keeps each `{}` of the test replaced once.
    for (size_t at = sql.find("{}"); at != std::string::npos; at = sql.find("{}", at + subject.size()))
      sql.replace(at, 2, subject);
    return sql;
  };
  // The result reads `(card test OR (type line has " // " AND attributes start with faces AND
  // EXISTS a face passing))`; kFacesTest opens the inner group, and the three closing parentheses
  // end the subquery, that group and the whole condition.
  std::string sql = "(" + on("c." + std::string(field)) + std::string(kFacesTest) +
                    " AND c.attributes LIKE '{\"faces\":%' AND EXISTS (SELECT 1 FROM "
                    "json_each(c.attributes, '$.faces') cf WHERE " +
                    on("json_extract(cf.value, '$." + std::string(field) + "')") + ")))";
  // The clause index is left at 0 here; push sets it once the condition's place is known.
  return Condition{std::move(sql), {value, value}, FacesTest{0, std::string(field), std::string(op), value}};
}

std::optional<Condition> numeric_text_clause(std::string_view field, Op op, std::string_view value) {
  auto n = parse_number(value);
  if (!n) return std::nullopt;
  // The comparison first: it fails for most cards (and for every one
  // without the value) at less cost than the pattern.
  const std::string sql_op(op_sql(op));
  // The GLOB keeps values that do not start with a digit out: a power of "*" casts to 0.0 and
  // would otherwise pass "pow=0".
  return with_faces(field, sql_op, "(CAST({} AS REAL) " + sql_op + " ? AND {} GLOB '[0-9]*')", *n);
}

std::optional<Condition> legality_clause(std::string_view value, std::string_view status) {
  std::string v = lower(trim_white_space(value));
  std::string format;
  // Only ASCII letters and digits are kept, so neither quotes nor LIKE wildcards reach the
  // pattern: "Pauper!" gives `%"pauper":"legal"%`.
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) format.push_back(ch);
  }
  if (format.empty()) return std::nullopt;
  return Condition{"c.legalities LIKE ?", {"%\"" + format + "\":\"" + std::string(status) + "\"%"}};
}

std::optional<Condition> rarity_clause(Op op, std::string_view value) {
  std::string v = lower(value);
  if (v == "c") v = "common";
  else if (v == "u") v = "uncommon";
  else if (v == "r") v = "rare";
  else if (v == "m") v = "mythic";
  // Equality binds the text as given, so an unknown rarity matches nothing rather than falling
  // back to a name search.
  if (op == Op::Colon || op == Op::Eq) return Condition{"p.rarity = ?", {v}};
  int64_t rank = v == "common" ? 1 : v == "uncommon" ? 2 : v == "rare" ? 3 : v == "mythic" ? 4 : 0;
  // An unknown rarity cannot be ranked, so a comparison with it searches names instead.
  if (rank == 0) return std::nullopt;
  return Condition{std::string(kRarityRank) + " " + std::string(op_sql(op)) + " ?", {rank}};
}

std::optional<Condition> membership_clause(std::string_view value) {
  std::string v = lower(value);
  if (v == "have" || v == "owned" || v == "collected") return Condition{std::string(kOwned), {}};
  if (v == "need" || v == "missing" || v == "unowned") return Condition{"NOT (" + std::string(kOwned) + ")", {}};
  if (v == "want" || v == "wishlist" || v == "wishlisted") return Condition{std::string(kWanted), {}};
  return std::nullopt;
}

class Translator {
 public:
  ParsedSearch take() { return std::move(out_); }

  void token(std::string_view tok) {
    bool negated = false;
    // A negated token needs at least two characters after the `-`; "-x" stays a name term as
    // written.
    if (tok.size() >= 3 && tok[0] == '-') {
      negated = true;
      tok.remove_prefix(1);
    }
    // Checked after the `-`, so "-!name" excludes one exact name.
    if (!tok.empty() && tok[0] == '!') {
      exact_name(tok.substr(1), negated);
      return;
    }
    size_t at = tok.find_first_of(":<=>");
    // A token that starts with an operator, such as ":foo", is searched whole as a name.
    if (at == std::string_view::npos || at == 0) {
      // A bare pair of quotes asks for nothing.
      std::string value = unquote_term(tok);
      if (!value.empty()) name_term(value, negated);
      return;
    }
    std::string key = lower(tok.substr(0, at));
    Op op = Op::Colon;
    size_t op_len = 1;
    // Only `<` and `>` take a following `=`; after `:` or `=` it stays in the value, as in
    // "c:=wu".
    bool next_eq = at + 1 < tok.size() && tok[at + 1] == '=';
    switch (tok[at]) {
      case ':': op = Op::Colon; break;
      case '=': op = Op::Eq; break;
      case '<': op = next_eq ? Op::Le : Op::Lt; op_len = next_eq ? 2 : 1; break;
      case '>': op = next_eq ? Op::Ge : Op::Gt; op_len = next_eq ? 2 : 1; break;
    }
    std::string value = unquote_term(tok.substr(at + op_len));
    keyed(key, op, value, negated);
  }

 private:
  void push_clause(bool negated, std::string sql, std::vector<SqlValue> values) {
    // Negation wraps the whole condition, whose values keep their order.
    out_.clauses.push_back(negated ? "NOT (" + sql + ")" : std::move(sql));
    for (auto& v : values) out_.params.push_back(std::move(v));
  }
  void push(bool negated, std::optional<Condition> cond, std::string_view fallback_value) {
    // The rejected filter's raw value is searched as a name, negated as the term was.
    if (!cond) return name_term(fallback_value, negated);
    if (cond->faces) {
      // The condition's index is its position before push_clause appends it.
      cond->faces->clause = out_.clauses.size();
      out_.faces_tests.push_back(std::move(*cond->faces));
    }
    push_clause(negated, std::move(cond->sql), std::move(cond->values));
  }

  void name_term(std::string_view value, bool negated) {
    std::string folded = text::fold(value);
    // Only the first positive name term reads the full-text table; later ones and negated ones
    // test the folded name with LIKE.
    if (!negated && !out_.uses_fts) {
      fts_clause(folded);
      out_.name_terms.push_back(std::move(folded));
      return;
    }
    std::string pattern = like_contains(folded);
    // Negated names are left out of `name_terms`, which rank the matches.
    if (!negated) out_.name_terms.push_back(std::move(folded));
    push_clause(negated, std::string(kNameLike), {std::move(pattern)});
  }

  // The clause that makes the full-text table the way in.
  void fts_clause(const std::string& folded) {
    out_.uses_fts = true;
    // "bolt" becomes a trigram phrase; "ox", or a text with `%`, `_` or non-ASCII bytes, becomes
    // `f.folded LIKE '%text%'`.
    bool phrase = folded.size() >= 3;
    for (unsigned char ch : folded)
      if (ch >= 0x80 || ch == '%' || ch == '_') phrase = false;
    if (phrase) {
      out_.clauses.emplace_back(kFtsNameMatch);
      out_.params.emplace_back(folded);
    } else {
      out_.clauses.emplace_back(kFtsNameLike);
      out_.params.emplace_back(like_contains(folded));
    }
  }

  void exact_name(std::string_view rest, bool negated) {
    std::string name = unquote_term(rest);
    if (name.empty()) return;
    std::string folded = text::fold(name);
    if (!negated) {
      out_.name_terms.push_back(folded);
      // The full-text clause only narrows to names holding the text; the equality test pushed next
      // keeps the exact ones.
      if (!out_.uses_fts) fts_clause(folded);
    }
    push_clause(negated, "fold(p.name) = ?", {std::move(folded)});
  }

  void keyed(const std::string& key, Op op, const std::string& value, bool negated) {
    if (key == "n" || key == "name") {
      name_term(value, negated);
    } else if (key == "t" || key == "type") {
      push_clause(negated, "c.type_line LIKE ?", {like_contains(value)});
    } else if (key == "o" || key == "oracle" || key == "text") {
      push(negated, with_faces("oracle_text", "LIKE", "{} LIKE ?", like_contains(value)), value);
    } else if (key == "kw" || key == "keyword" || key == "keywords") {
      push_clause(negated, "c.keywords LIKE ?", {like_contains(value)});
    } else if (key == "c" || key == "color" || key == "colors") {
      push(negated, color_clause("c.colors", op, value), value);
    } else if (key == "id" || key == "ci" || key == "identity") {
      push(negated, color_clause("c.color_identity", op, value), value);
    } else if (key == "cmc" || key == "mv" || key == "manavalue") {
      auto n = parse_number(value);
      std::optional<Condition> cond;
      if (n) cond = Condition{"c.cmc " + std::string(op_sql(op)) + " ?", {*n}};
      push(negated, std::move(cond), value);
    } else if (key == "pow" || key == "power") {
      push(negated, numeric_text_clause("power", op, value), value);
    } else if (key == "tou" || key == "toughness") {
      push(negated, numeric_text_clause("toughness", op, value), value);
    } else if (key == "loy" || key == "loyalty") {
      push(negated, numeric_text_clause("loyalty", op, value), value);
    } else if (key == "s" || key == "e" || key == "set" || key == "edition") {
      // The set code is bound in lower case and compared without case.
      push_clause(negated, "p.set_code = ? COLLATE NOCASE", {lower(value)});
      if (!negated) out_.set_term = true;
    } else if (key == "r" || key == "rarity") {
      push(negated, rarity_clause(op, value), value);
    } else if (key == "f" || key == "format" || key == "legal") {
      push(negated, legality_clause(value, "legal"), value);
    } else if (key == "banned") {
      push(negated, legality_clause(value, "banned"), value);
    } else if (key == "restricted") {
      push(negated, legality_clause(value, "restricted"), value);
    } else if (key == "is") {
      push(negated, membership_clause(value), value);
    } else {
      // An unknown key is dropped and its value searched as a name.
      name_term(value, negated);
    }
  }

  ParsedSearch out_;
};

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  return text::trim_white_space(s);
}

std::string unquote_term(std::string_view text) {
  std::string_view t = trim_white_space(text);
  // Only a matching pair at both ends is dropped; a lone `"` stays, and `""` leaves an empty term
  // that token ignores.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return std::string(t);
}

std::vector<std::string> split_search_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c = next_code_point(text, i);
    // Quotes toggle quoting and stay in the token; an unclosed quote keeps the rest of the text as
    // one token.
    if (c == '"') {
      quoted = !quoted;
      current.push_back('"');
    } else if (!quoted && is_space(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      // The code point's original bytes are copied, ill-formed ones included, instead of
      // re-encoding `c`.
      current.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

ParsedSearch parse_search_text(std::string_view text) {
  Translator t;
  for (const auto& tok : split_search_tokens(text)) t.token(tok);
  return t.take();
}

}  // namespace cv::search
