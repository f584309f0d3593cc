/*
 * Shared storefront helpers: finding or creating the single local user, counting rows of the
 * storefront tables, and rounding amounts to cents.
 */
#include "services/marketplace/store.h"

#include <cmath>
#include <string>

#include "services/cards/stamp.h"

namespace cv::marketplace {

int64_t local_market_user(db::Connection& conn) {
  db::Statement add = conn.prepare(
      "INSERT OR IGNORE INTO marketplace_users (username, display_name, created_at) VALUES ('local', 'You', ?1)");
  add.bind(1, cards::rfc3339_now());
  add.run();
  // The id is read back with a SELECT rather than last_insert_rowid, because an ignored insert
  // adds no row.
  db::Statement find = conn.prepare("SELECT id FROM marketplace_users WHERE username = 'local'");
  if (!find.step()) throw AppError::database("the local marketplace user could not be read back");
  return find.get_int(0);
}

MarketplaceOverview marketplace_overview(db::Connection& conn) {
  auto count = [&](const char* table) {
    db::Statement st = conn.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    // COUNT(*) always yields one row, so the result of step is not checked.
    st.step();
    return st.get_int(0);
  };
  MarketplaceOverview o;
  o.users = count("marketplace_users");
  o.sellers = count("seller_profiles");
  o.stores = count("stores");
  o.listings = count("marketplace_listings");
  o.orders = count("orders");
  o.messages = count("messages");
  return o;
}

// For example, 19.994 becomes 1999.4, rounds to 1999, and comes back as 19.99.
double round_cents(double amount) { return std::round(amount * 100) / 100; }

}  // namespace cv::marketplace
