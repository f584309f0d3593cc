#include "services/analytics/insights.h"

#include "db/data_stamp.h"
#include "services/analytics/owned_rows.h"
#include "services/cards/card_record.h"
#include "services/collection/collection_value.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::analytics {

namespace {

// The first test that holds names the bucket; lands before colours, so a
// coloured land counts as a land.
constexpr const char* kColorLabel =
    "CASE WHEN LOWER(c.type_line) LIKE '%land%' THEN 'Lands' "
    "WHEN c.colors IS NULL OR c.colors = '[]' THEN 'Colorless' "
    "WHEN c.colors LIKE '%\",\"%' THEN 'Multicolor' "
    "WHEN c.colors LIKE '%W%' THEN 'White' WHEN c.colors LIKE '%U%' THEN 'Blue' "
    "WHEN c.colors LIKE '%B%' THEN 'Black' WHEN c.colors LIKE '%R%' THEN 'Red' "
    "WHEN c.colors LIKE '%G%' THEN 'Green' ELSE 'Colorless' END";

constexpr const char* kTypeLabel =
    "CASE WHEN LOWER(c.type_line) LIKE '%land%' THEN 'Lands' "
    "WHEN LOWER(c.type_line) LIKE '%creature%' THEN 'Creatures' "
    "WHEN LOWER(c.type_line) LIKE '%planeswalker%' THEN 'Planeswalkers' "
    "WHEN LOWER(c.type_line) LIKE '%instant%' THEN 'Instants' "
    "WHEN LOWER(c.type_line) LIKE '%sorcery%' THEN 'Sorceries' "
    "WHEN LOWER(c.type_line) LIKE '%artifact%' THEN 'Artifacts' "
    "WHEN LOWER(c.type_line) LIKE '%enchantment%' THEN 'Enchantments' ELSE 'Other' END";

std::vector<InsightBucket> buckets(db::Connection& conn, const std::string& sql) {
  db::Statement st = conn.prepare(sql);
  std::vector<InsightBucket> out;
  while (st.step())
    out.push_back({cards::read_required_text(st, 0), cards::read_integer(st, 1), round_cents(cards::read_real(st, 2))});
  return out;
}

// The owned rows with their labels and values, joined once: each breakdown
// and the top list read this table rather than the whole collection's
// printings, prices and cards again. Its rows keep the collection's order,
// so every sum adds the same values in the same order as a query over the
// collection itself. Dropped when done, also after a failure.
class InsightRows {
 public:
  InsightRows(db::Connection& conn, const std::string& select) : conn_(conn) {
    conn_.exec("DROP TABLE IF EXISTS temp.cv_insight_rows; CREATE TEMP TABLE cv_insight_rows AS " + select);
  }
  ~InsightRows() {
    try {
      conn_.exec("DROP TABLE IF EXISTS temp.cv_insight_rows");
    } catch (...) {
      // The next use drops it before it starts.
    }
  }
  InsightRows(const InsightRows&) = delete;
  InsightRows& operator=(const InsightRows&) = delete;

 private:
  db::Connection& conn_;
};

CollectionInsights read_collection_insights(db::Connection& conn, std::optional<uint32_t> top) {
  const std::string unit = collection::unit_value_sql(pricing::read_currency(conn), "pp");
  const InsightRows rows(
      conn, std::string("SELECT ci.scryfall_id AS scryfall_id, ci.quantity AS quantity, ci.foil AS foil, ") +
                kColorLabel + " AS color, p.rarity AS rarity, " + kTypeLabel + " AS type, " + unit +
                " AS unit, ci.quantity * " + unit + " AS total FROM collection_items ci" +
                owned_printings("ci", " JOIN cards c ON c.oracle_id = p.oracle_id") +
                " WHERE +p.game = " + games::active_game_literal(conn));
  const std::string sums = ", SUM(quantity), SUM(total) FROM temp.cv_insight_rows GROUP BY ";

  CollectionInsights out;
  out.by_color = buckets(conn, "SELECT color" + sums + "color ORDER BY 3 DESC");
  out.by_rarity = buckets(conn, "SELECT COALESCE(rarity, 'unknown')" + sums + "rarity ORDER BY 3 DESC");
  out.by_type = buckets(conn, "SELECT type" + sums + "type ORDER BY 3 DESC");

  db::Statement st = conn.prepare(
      "SELECT scryfall_id, quantity, unit, total, foil FROM temp.cv_insight_rows WHERE unit > 0 "
      "ORDER BY total DESC LIMIT " + std::to_string(top.value_or(kDefaultTopCards)));
  db::Statement printing =
      conn.prepare("SELECT name, set_code, image_small FROM card_printings WHERE scryfall_id = ?1");
  while (st.step()) {
    TopCard t;
    t.scryfall_id = cards::read_required_text(st, 0);
    t.quantity = cards::read_integer(st, 1);
    t.unit_usd = round_cents(cards::read_real(st, 2));
    t.total_usd = round_cents(cards::read_real(st, 3));
    t.foil = cards::read_optional_integer(st, 4).value_or(0) != 0;
    printing.reset();
    printing.bind(1, t.scryfall_id);
    if (!printing.step()) continue;  // joined a moment ago, under the same lock
    t.name = cards::read_required_text(printing, 0);
    t.set_code = cards::read_optional_text(printing, 1);
    t.image_small = cards::read_optional_text(printing, 2);
    out.top_cards.push_back(std::move(t));
  }
  return out;
}

std::vector<SetCompletion> read_set_completion(db::Connection& conn) {
  const std::string unit = collection::unit_value_sql(pricing::read_currency(conn), "pp");
  const std::string game = games::active_game_literal(conn);
  // `+p.game` in the count too: the set's printings are found through the
  // set index, not by reading every printing of the game once per set.
  db::Statement st = conn.prepare(
      "SELECT owned.set_code, COALESCE(s.name, owned.set_code), s.set_type, s.released_at, "
      "(SELECT COUNT(*) FROM card_printings p WHERE p.set_code = owned.set_code AND +p.game = " + game +
      ") AS total, owned.owned, owned.value FROM ( SELECT p.set_code AS set_code, COUNT(DISTINCT ci.scryfall_id) "
      "AS owned, COALESCE(SUM(ci.quantity * " + unit + "), 0) AS value" + owned_rows(game) +
      " AND p.set_code IS NOT NULL GROUP BY p.set_code ) owned LEFT JOIN sets s ON s.code = owned.set_code "
      "ORDER BY owned.owned DESC");
  std::vector<SetCompletion> out;
  while (st.step()) {
    SetCompletion c;
    c.code = cards::read_required_text(st, 0);
    c.name = cards::read_required_text(st, 1);
    c.set_type = cards::read_optional_text(st, 2);
    c.released_at = cards::read_optional_text(st, 3);
    c.total = cards::read_integer(st, 4);
    c.owned = cards::read_integer(st, 5);
    c.value_owned = round_cents(cards::read_real(st, 6));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Each reads every owned row's printing and prices (about 300 ms for 20,000
// rows); the last answer stands while nothing was written.
CollectionInsights collection_insights(db::Connection& conn, std::optional<uint32_t> top) {
  static db::StampedAnswer<CollectionInsights, std::optional<uint32_t>> last;
  return last.get(conn, top, [&] { return read_collection_insights(conn, top); });
}

std::vector<SetCompletion> set_completion(db::Connection& conn) {
  static db::StampedAnswer<std::vector<SetCompletion>> last;
  return last.get(conn, {}, [&] { return read_set_completion(conn); });
}

}  // namespace cv::analytics
