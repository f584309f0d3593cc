// The search finds its page in several ways (by the rows of the count, by a
// walk of the name index, by sorting keys, by ranked groups). Each must give
// what the plain statements give: the count over at most 301 rows and the
// page sorted in one statement over every match.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/catalogue.h"
#include "services/search/card_search.h"
#include "services/search/query_language.h"

namespace {

using cv::search::CardSearchQuery;
using cv::search::SqlValue;
using V = std::vector<std::string>;

// Names from a few syllables, so short texts match hundreds of names; some
// start outside ASCII, in lower case or with a digit.
class search_paths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cat = new cv::test::Catalogue();
    const char* syl[] = {"a", "ae", "bo", "dra", "gon", "el", "the", "li", "mo", "rn", "ur", "ex", "an", "o"};
    const char* heads[] = {"", "", "", "", "", "Æ", "É", "Ö", "zz ", "1 ", "the "};
    const char* colors[] = {R"([])", R"(["R"])", R"(["W","U"])", R"(["G"])", R"(["U","B","R"])"};
    const char* types[] = {"Creature — Elf", "Instant", "Sorcery", "Artifact", "Creature — Dragon"};
    const char* rarities[] = {"common", "uncommon", "rare", "mythic"};
    std::mt19937 rng(7);
    std::set<std::string> names;
    while (names.size() < 900) {
      std::string n = heads[rng() % std::size(heads)];
      int parts = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < parts; ++i) n += syl[rng() % std::size(syl)];
      if (rng() % 3 == 0) n += std::string(" ") + syl[rng() % std::size(syl)] + syl[rng() % std::size(syl)];
      if (n.front() >= 'a' && n.front() <= 'z' && rng() % 4) n.front() = static_cast<char>(n.front() - 32);
      names.insert(n);
    }
    // Short names that fold to a short text, or start so, through a letter
    // outside ASCII in the first or second place.
    for (const char* n : {"Æ", "Ö", "Aé", "aÉ", "Bö", "BÖ", "bo", "BO", "Bö Gon", "Ærn", "Oæ", "o"}) names.insert(n);
    // Enough names holding "bo" that its groups rank more than 300 matches.
    for (int k = 0; k < 150; ++k) names.insert("Zu bo " + std::to_string(k));
    // And "zu bo" as an exact name, a start and a part of more than 300.
    for (int k = 0; k < 160; ++k) names.insert("Ezu bo " + std::to_string(k));
    for (const char* n : {"ZU BO", "Zü bo", "zu bo"}) names.insert(n);
    // A pair ("qx") and a letter ("q") whose exact and prefix groups hold more
    // than 300 matches, and more names that hold them further in.
    for (int k = 0; k < 320; ++k) names.insert("Qx " + std::to_string(k));
    for (int k = 0; k < 40; ++k) names.insert("Aqx " + std::to_string(k));
    // Powers that read as numbers and some that do not; a legality that only
    // the wide card row holds; printings in the collection.
    const char* powers[] = {"1", "3", "5", "*", "X", "1+*"};
    const char* legal[] = {R"({"commander":"legal","modern":"not_legal"})", R"({"commander":"not_legal"})"};
    std::vector<std::string> owned, wanted;
    int i = 0;
    for (const auto& n : names) {
      std::string id = "o" + std::to_string(i++);
      std::optional<std::string> power;
      if (rng() % 3) power = powers[rng() % std::size(powers)];
      cat->card({.oracle_id = id, .name = n, .type_line = types[rng() % std::size(types)],
                 .cmc = static_cast<double>(rng() % 7), .colors = colors[rng() % std::size(colors)],
                 .legalities = legal[rng() % 2], .power = power});
      int prints = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < prints; ++k) {
        cat->printing({.scryfall_id = id + "-" + std::to_string(k), .oracle_id = id, .name = n,
                       .set_code = "s" + std::to_string(rng() % 5), .rarity = rarities[rng() % 4],
                       .released_at = "20" + std::to_string(10 + rng() % 10) + "-01-01"});
        if (rng() % 3 == 0) owned.push_back(id + "-" + std::to_string(k));
        if (rng() % 5 == 0) wanted.push_back(id + "-" + std::to_string(k));
        // No prices, all of them, or no dollar price (the card's cheapest then
        // stands in); equal prices are common.
        const auto price = [&] { return 0.25 * static_cast<double>(rng() % 12); };
        switch (rng() % 3) {
          case 0: break;
          case 1: cat->price(id + "-" + std::to_string(k), price(), price(), price(), std::nullopt, std::nullopt); break;
          default: cat->price(id + "-" + std::to_string(k), std::nullopt, std::nullopt, price(), std::nullopt, 0.5);
        }
      }
    }
    {
      auto conn = cat->state().db.lock();
      auto st = conn->prepare("INSERT INTO collection_items (scryfall_id, added_at) VALUES (?1, '2024-01-01')");
      for (const auto& id : owned) {
        st.reset();
        st.bind_all(id);
        st.run();
      }
      auto want = conn->prepare("INSERT INTO wishlist_items (scryfall_id, added_at) VALUES (?1, '2024-01-01')");
      for (const auto& id : wanted) {
        want.reset();
        want.bind_all(id);
        want.run();
      }
    }
    // Cards of two faces, whose second face has rules text and a power of
    // its own, and some rules text on cards of one face.
    cat->exec(
        "UPDATE cards SET type_line = type_line || ' // Creature — Ooze', oracle_text = 'Front text.', "
        "attributes = json_object('faces', json_array(json_object('oracle_text', 'Front text.'), "
        "json_object('oracle_text', 'Draw a card.', 'power', CAST(rowid % 9 AS TEXT), 'toughness', '2'))) "
        "WHERE rowid % 11 = 0");
    cat->exec("UPDATE cards SET oracle_text = 'You may draw a card.' WHERE rowid % 13 = 0");
    cat->finish();
  }
  static void TearDownTestSuite() { delete cat; }

  struct Expected {
    int64_t total = 0;
    bool capped = false;
    V names;  // each with its prices
  };

  static std::string priced(const std::string& name, std::optional<double> usd, std::optional<double> usd_foil,
                            std::optional<double> eur) {
    std::string out = name;
    for (const auto& v : {usd, usd_foil, eur}) out += " " + (v ? std::to_string(*v) : std::string("-"));
    return out;
  }

  // The statements as the search's contract writes them.
  static Expected reference(const CardSearchQuery& q) {
    auto conn = cat->state().db.lock();
    std::string where = " WHERE c.game = ?";
    std::vector<SqlValue> params{std::string("mtg")};
    cv::search::ParsedSearch parsed;
    if (q.text && !cv::search::trim_white_space(*q.text).empty()) parsed = cv::search::parse_search_text(*q.text);
    // The name as a pattern, whatever form the search gives it.
    size_t next = 0;
    for (const auto& c : parsed.clauses) {
      const bool phrase = c == cv::search::kFtsNameMatch;
      where += " AND " + (phrase ? std::string(cv::search::kFtsNameLike) : c);
      for (char ch : c) {
        if (ch != '?') continue;
        const SqlValue& v = parsed.params[next++];
        params.push_back(phrase ? SqlValue("%" + std::get<std::string>(v) + "%") : v);
      }
    }
    if (q.set_code && !q.set_code->empty()) {
      where += " AND p.set_code = ?";
      params.emplace_back(*q.set_code);
    }
    std::string from;
    bool all = q.set_code.has_value() || parsed.set_term;
    if (parsed.uses_fts && !all)
      from = "FROM printing_name_fts f CROSS JOIN card_printings p ON p.rowid = f.rowid CROSS JOIN default_printing "
             "rep ON rep.scryfall_id = p.scryfall_id CROSS JOIN cards c ON c.oracle_id = p.oracle_id";
    else if (parsed.uses_fts)
      from = "FROM printing_name_fts f CROSS JOIN card_printings p ON p.rowid = f.rowid CROSS JOIN cards c ON "
             "c.oracle_id = p.oracle_id";
    else if (!all)
      from = "FROM default_printing rep JOIN card_printings p ON p.scryfall_id = rep.scryfall_id JOIN cards c ON "
             "c.oracle_id = p.oracle_id";
    else
      from = "FROM card_printings p JOIN cards c ON c.oracle_id = p.oracle_id";
    from += " LEFT JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id";

    auto bind = [](cv::db::Statement& st, const std::vector<SqlValue>& vs) {
      int i = 1;
      for (const auto& v : vs) std::visit([&](const auto& x) { st.bind(i++, x); }, v);
    };
    Expected e;
    auto count = conn->prepare("SELECT COUNT(*) FROM (SELECT 1 " + from + where + " LIMIT 301)");
    bind(count, params);
    count.step();
    e.total = std::min<int64_t>(count.get_int(0), 300);
    e.capped = count.get_int(0) >= 301;

    std::string order = "p.name ASC";
    if (q.sort && *q.sort == "cmc") order = "c.cmc ASC, c.name ASC";
    if (q.sort && *q.sort == "price") order = "COALESCE(pr.usd, 0) DESC, c.name ASC";
    if (q.sort && *q.sort == "price_asc") order = "COALESCE(pr.usd, 1e9) ASC, c.name ASC";
    if (q.sort && *q.sort == "rarity")
      order = "(CASE p.rarity WHEN 'common' THEN 1 WHEN 'uncommon' THEN 2 WHEN 'rare' THEN 3 WHEN 'mythic' THEN 4 "
              "ELSE 0 END) DESC, c.name ASC";
    if (parsed.uses_fts && order == "p.name ASC" && !parsed.name_terms.empty()) {
      order = "CASE WHEN f.folded = ? THEN 0 WHEN f.folded LIKE ? THEN 1 ELSE 2 END, p.name ASC";
      std::string joined;
      for (const auto& t : parsed.name_terms) joined += (joined.empty() ? "" : " ") + t;
      params.emplace_back(joined);
      params.emplace_back(joined + "%");
    }
    uint32_t limit = q.limit ? std::min<uint32_t>(*q.limit, 200) : 60;
    auto page = conn->prepare("SELECT p.name, pr.usd, pr.usd_foil, pr.eur " + from + where + " ORDER BY " + order +
                              " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(q.offset.value_or(0)));
    bind(page, params);
    while (page.step())
      e.names.push_back(priced(page.get_text(0), page.get_opt_double(1), page.get_opt_double(2),
                               page.get_opt_double(3)));
    return e;
  }

  // The search gives what the plain statements give.
  static void expect_as_reference(const CardSearchQuery& q, const cv::search::SearchTuning& tuning = {}) {
    const Expected want = reference(q);
    auto conn = cat->state().db.lock();
    const auto got = cv::search::search_cards(*conn, q, tuning);
    EXPECT_EQ(got.total, want.total);
    EXPECT_EQ(got.total_capped, want.capped);
    V names;
    for (const auto& c : got.cards) names.push_back(priced(c.name, c.usd, c.usd_foil, c.eur));
    EXPECT_EQ(names, want.names);
  }

  static cv::test::Catalogue* cat;
};

cv::test::Catalogue* search_paths::cat = nullptr;

CardSearchQuery query(std::string text, std::optional<std::string> sort = {}, uint32_t offset = 0,
                      std::optional<std::string> set_code = {}, uint32_t limit = 60) {
  CardSearchQuery q;
  q.text = std::move(text);
  q.sort = std::move(sort);
  q.offset = offset;
  q.set_code = std::move(set_code);
  q.limit = limit;
  return q;
}

TEST_F(search_paths, EveryPathGivesThePlainStatementsResult) {
  const std::vector<CardSearchQuery> queries = {
      query(""),          query("", {}, 250),       query("", {}, 0, ""),   query("a"),
      query("a", {}, 280), query("ae"),             query("o", {}, 0, ""), query("e"),
      query("the"),       query("the", {}, 40),     query("dra"),          query("gon dra"),
      query("1"),         query("zz"),              query("ö"),            query("rn"),
      query("!\"Bo\""),   query("-a o"),            query("c:r"),          query("c=wu", {}, 20),
      query("t:elf"),     query("t:creature -c:g"), query("a", "cmc"),     query("cmc>=2", "rarity", 100),
      query("r:mythic"),  query("bo", {}, 0, "s1"), query("o", {}, 0, "", 200),
      query("aebo"),      query("rn ur"),           query("\"n an\""),    query("gon\"dra"),
      query("gon -c:r"),  query("!\"Bodra\""),
      // A first word too short for the trigrams, with more than 300 matches:
      // the ranked groups once met SQLite's crash on two LIKEs at the
      // full-text table.
      query("o a"),       query("a e"),             query("e o", {}, 120),
      // Short texts whose exact and prefix groups hold names of mixed case
      // and names with letters outside ASCII.
      query("A"),         query("bO"),              query("Bo", {}, 30),   query("æ"),
      query("oa"),        query("a_"),              query("o%"),           query("1"),
      query("zu bo"),     query("Zu Bo", {}, 150),  query("zu_bo"),        query("zu bo", {}, 290),
      // Card filters of different costs together (tested cheapest first),
      // with a list of owned cards and a legality read from the card row.
      query("pow>=3"),    query("pow<2 c:r", {}, 10), query("-pow>=3 t:creature"),
      query("f:commander t:creature c:g cmc<=3"),     query("is:have"),      query("is:have", {}, 250),
      query("is:have -c:r pow>=1"),                   query("-is:have f:commander", "cmc"),
      query("is:have bo"),  query("is:want"),       query("is:want -is:have c:r", "cmc"),
      query("-is:want", {}, 270),                   query("is:want", {}, 0, ""),
      // Price orders, over more matches than the count keeps and fewer.
      query("", "price"),  query("", "price_asc", 280), query("dra", "price"), query("c:r", "price", 40),
      query("bo", "price_asc"),
      // Several name terms, found among the stored names once they are kept
      // (the first pass above keeps them): every printing or the default
      // ones, with a term those names cannot test and a negated one.
      query("gon dra", {}, 0, ""), query("the o", {}, 0, "s2"), query("dra ö"), query("gon -dra"),
      query("an o", {}, 30),
      // Set terms: every printing in the set, over more matches than the
      // count keeps and fewer, in the name orders and others.
      query("s:s1"),       query("s:S2", {}, 250),  query("s:s1 c:r", "cmc"), query("s:s3 bo"),
      query("e:s4 pow>=3", "price", 10),           query("-s:s0 t:elf"),    query("s:s2 is:have", {}, 20),
      // Rules text and power of either face.
      query("o:draw"),     query("o:draw", {}, 0, ""), query("-o:draw pow>=3", {}, 40), query("pow>=7"),
      query("pow>=5 c:r", "cmc"),                  query("tou<=2 is:have"), query("o:\"a card\" dra"),
  };
  // Every budget spent at once, none ever spent, and a count from the list
  // of owned cards whose page is then sorted from the cards' scan.
  constexpr int kNone = 0, kAll = 1000000;
  for (const cv::search::SearchTuning tuning :
       {cv::search::SearchTuning{kNone, kNone, kNone}, cv::search::SearchTuning{kAll, kAll, kAll},
        cv::search::SearchTuning{kNone, kNone, kAll}}) {
    for (const auto& q : queries) {
      SCOPED_TRACE("text \"" + *q.text + "\" offset " + std::to_string(*q.offset) + " budgets " +
                   std::to_string(tuning.walk_budget) + "/" + std::to_string(tuning.list_count_budget));
      expect_as_reference(q, tuning);
    }
  }
}

// Searches of several name terms right after a name is written, when no
// stored names are kept: the full-text index finds the first term, and the
// others are tested on the stored folded names before the printings.
TEST_F(search_paths, NameTermsWithoutTheKeptNames) {
  const std::vector<CardSearchQuery> queries = {
      query("gon dra"),  query("gon dra", {}, 0, ""), query("the o", {}, 0, "s2"), query("dra ö"),
      query("gon -dra"), query("!\"Bodra\" o"),       query("dra o", {}, 20),       query("dra bo", "cmc"),
  };
  for (const auto& q : queries) {
    SCOPED_TRACE("text \"" + *q.text + "\"");
    cat->state().db.lock()->exec(
        "UPDATE card_printings SET name = name WHERE rowid = (SELECT min(rowid) FROM card_printings)");
    expect_as_reference(q);
  }
}

// Inside a transaction no faces are kept: the conditions test the faces of
// the cards themselves, with the same results.
TEST_F(search_paths, FacesTestedInTheStatements) {
  const std::vector<CardSearchQuery> queries = {query("o:draw"), query("pow>=7"), query("-o:draw pow>=3", {}, 40),
                                                query("tou<=2 is:have"), query("o:draw s:s1", "cmc")};
  cat->state().db.lock()->exec("BEGIN");
  for (const auto& q : queries) {
    SCOPED_TRACE("text \"" + *q.text + "\"");
    ASSERT_EQ(cv::search::kept_face_cards(*cat->state().db.lock()), nullptr);
    expect_as_reference(q);
  }
  cat->state().db.lock()->exec("ROLLBACK");
}

// Short texts whose exact and prefix groups settle the count (more than 300
// matches) while a page reaches past them into the names that hold the text
// further in.
TEST_F(search_paths, ShortTextPagesPastTheirGroups) {
  struct Page {
    uint32_t offset;
    uint32_t limit;
  };
  const Page pages[] = {{0, 60},   {250, 60}, {280, 60}, {300, 1}, {315, 10}, {319, 2},
                        {320, 5},  {330, 60}, {350, 200}, {120, 200}, {359, 1}, {400, 60}};
  for (const char* text : {"qx", "QX", "q"}) {
    for (const Page& p : pages) {
      for (int budget : {0, 1000000}) {
        const CardSearchQuery q = query(text, {}, p.offset, {}, p.limit);
        SCOPED_TRACE(std::string("text \"") + text + "\" offset " + std::to_string(p.offset) + " limit " +
                     std::to_string(p.limit) + " budget " + std::to_string(budget));
        expect_as_reference(q, cv::search::SearchTuning{budget, budget});
      }
    }
  }
}

}  // namespace
