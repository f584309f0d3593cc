#include "services/marketplace/demo_seed.h"

#include <optional>

#include "services/cards/card_record.h"
#include "services/cards/stamp.h"

namespace cv::marketplace {

namespace {

// The id of the row that `find` names by `key` (?1), or of the row that
// `make` inserts with ?1 = key and ?2 = now when there is none.
int64_t find_or_make(db::Connection& conn, const char* find, const char* make, int64_t key, const std::string& now) {
  db::Statement look = conn.prepare(find);
  look.bind(1, key);
  if (look.step()) return cards::read_integer(look, 0);
  db::Statement insert = conn.prepare(make);
  insert.bind_all(key, now);
  insert.run();
  return conn.last_insert_rowid();
}

}  // namespace

int64_t seed_demo_marketplace(db::Connection& conn) {
  const std::string now = cards::rfc3339_now();
  // One transaction: a failure never leaves the demo seller without listings.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);

  db::Statement user = conn.prepare(
      "INSERT OR IGNORE INTO marketplace_users (username, display_name, created_at) "
      "VALUES ('demo_seller', 'Demo Seller', ?1)");
  user.bind(1, now);
  user.run();
  const std::optional<int64_t> user_id =
      conn.query_int("SELECT id FROM marketplace_users WHERE username = 'demo_seller'");
  if (!user_id) throw AppError::database("the demo seller could not be read back");

  const int64_t profile_id = find_or_make(
      conn, "SELECT id FROM seller_profiles WHERE user_id = ?1",
      "INSERT INTO seller_profiles (user_id, business_name, rating, verified, created_at) "
      "VALUES (?1, 'The Kettlewick Emporium', 4.8, 1, ?2)",
      *user_id, now);
  const int64_t store_id = find_or_make(
      conn, "SELECT id FROM stores WHERE seller_id = ?1",
      "INSERT INTO stores (seller_id, name, slug, description, created_at) "
      "VALUES (?1, 'The Kettlewick Emporium', 'kettlewick-emporium', 'Demo storefront', ?2)",
      profile_id, now);

  db::Statement clear = conn.prepare("DELETE FROM marketplace_listings WHERE seller_id = ?1");
  clear.bind(1, profile_id);
  clear.run();

  // RANDOM() % 3 before ABS: ABS of the smallest 64-bit value would overflow.
  db::Statement fill = conn.prepare(
      "INSERT INTO marketplace_listings (store_id, seller_id, scryfall_id, condition, foil, language, price, "
      "quantity, status, created_at) SELECT ?1, ?2, p.scryfall_id, 'NM', 0, 'en', pr.usd, ABS(RANDOM() % 3) + 1, "
      "'active', ?3 FROM card_printings p JOIN effective_prices pr ON pr.scryfall_id = p.scryfall_id "
      "WHERE pr.usd IS NOT NULL AND pr.usd > 1 ORDER BY RANDOM() LIMIT ?4");
  fill.bind_all(store_id, profile_id, now, kDemoListings);
  const int64_t added = fill.run();
  tx.commit();
  return added;
}

}  // namespace cv::marketplace
