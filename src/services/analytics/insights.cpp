#include "services/analytics/insights.h"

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

}  // namespace

CollectionInsights collection_insights(db::Connection& conn, std::optional<uint32_t> top) {
  const std::string unit = collection::unit_value_sql(pricing::read_currency(conn), "pp");
  const std::string rows = owned_rows(games::active_game_literal(conn), " JOIN cards c ON c.oracle_id = p.oracle_id");
  const std::string sums = ", SUM(ci.quantity), SUM(ci.quantity * " + unit + ")";

  CollectionInsights out;
  out.by_color = buckets(conn, std::string("SELECT ") + kColorLabel + " AS label" + sums + rows +
                                   " GROUP BY label ORDER BY 3 DESC");
  out.by_rarity = buckets(conn, "SELECT COALESCE(p.rarity, 'unknown')" + sums + rows +
                                    " GROUP BY p.rarity ORDER BY 3 DESC");
  out.by_type = buckets(conn, std::string("SELECT ") + kTypeLabel + " AS label" + sums + rows +
                                  " GROUP BY label ORDER BY 3 DESC");

  db::Statement st = conn.prepare("SELECT ci.scryfall_id, p.name, p.set_code, p.image_small, ci.quantity, " + unit +
                                  " AS unit, (ci.quantity * " + unit + ") AS total, ci.foil" + rows + " AND " +
                                  unit + " > 0 ORDER BY total DESC LIMIT " +
                                  std::to_string(top.value_or(kDefaultTopCards)));
  while (st.step()) {
    TopCard t;
    t.scryfall_id = cards::read_required_text(st, 0);
    t.name = cards::read_required_text(st, 1);
    t.set_code = cards::read_optional_text(st, 2);
    t.image_small = cards::read_optional_text(st, 3);
    t.quantity = cards::read_integer(st, 4);
    t.unit_usd = round_cents(cards::read_real(st, 5));
    t.total_usd = round_cents(cards::read_real(st, 6));
    t.foil = cards::read_optional_integer(st, 7).value_or(0) != 0;
    out.top_cards.push_back(std::move(t));
  }
  return out;
}

std::vector<SetCompletion> set_completion(db::Connection& conn) {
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

}  // namespace cv::analytics
