/*
 * Refreshes one game's sealed-product catalogue from tcgcsv. It looks up the game's category,
 * fetches the group list, then reads each group's products and prices one after another, keeping
 * only products that have an id and no "Number" entry. Every row is gathered in memory first and
 * then written by write_sealed in a single transaction. A group whose products request fails is
 * skipped entirely, while a group whose prices request fails is still written, with its products
 * unpriced.
 */
#include "services/tcgcsv_prices/sealed_catalogue.h"

#include <optional>
#include <vector>

#include "base/app_error.h"
#include "db/connection.h"
#include "services/cards/stamp.h"
#include "state/app_state.h"

namespace cv::tcgcsv {

namespace {

// An existing row keeps its game and group; price (even none), names and time are replaced.
constexpr const char* kSealedUpsert =
    "INSERT INTO sealed_products (product_id, game, group_id, name, group_name, market_price, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(product_id) DO UPDATE SET "
    "market_price = excluded.market_price, name = excluded.name, group_name = excluded.group_name, "
    "updated_at = excluded.updated_at";

constexpr const char* kContacting = "Contacting tcgcsv (sealed products)…";

// `group` points into the `groups` vector of sync_tcgcsv_sealed_products, which is neither resized
// nor freed until write_sealed has run, so the pointer stays valid for the row's whole life.
struct SealedRow {
  uint32_t product_id;
  const TcgcsvGroup* group;
  std::string name;
  std::optional<double> price;
};

// All rows share one timestamp, and the single prepared statement is reset after each run so it
// can be bound again; the commit comes only after the last row, so a throw partway writes none of
// them.
void write_sealed(db::Connection& conn, std::string_view game, const std::vector<SealedRow>& rows) {
  const std::string updated_at = cards::rfc3339_now();
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  db::Statement upsert = conn.prepare(kSealedUpsert);
  for (const SealedRow& r : rows) {
    upsert.bind_all(static_cast<int64_t>(r.product_id), game, static_cast<int64_t>(r.group->group_id), r.name,
                    r.group->name, r.price, updated_at);
    upsert.run();
    upsert.reset();
  }
  tx.commit();
}

}  // namespace

std::string sealed_sync_label(std::string_view game) { return "A sealed-product sync (" + std::string(game) + ")"; }

int64_t sync_tcgcsv_sealed_products(db::Connection& conn, std::string_view game,
                                    const sync::ProgressReporter& report, const TcgcsvOptions& options) {
  const std::optional<uint32_t> category = tcgcsv_category(game);
  // The category check comes before the client is built, so an unsupported game sends no request.
  if (!category) throw AppError::invalid_input("Sealed pricing isn't supported for " + std::string(game) + ".");

  const TcgcsvClient client(options);
  report(sync::phase::kIndex, 0, 0, kContacting);
  const std::vector<TcgcsvGroup> groups = read_tcgcsv_groups(client.groups(*category));

  std::vector<SealedRow> rows;
  const uint64_t n = groups.size();
  for (uint64_t i = 0; i < n; ++i) {
    // With 3 groups the import events carry (0,3), (1,3), (2,3) and the labels read 1/3, 2/3, 3/3.
    report(sync::phase::kImport, i, n,
           "Reading sealed products… (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
    const TcgcsvGroup& group = groups[i];
    std::vector<SealedRow> found;
    try {
      const std::string products = client.products(*category, group.group_id);
      for_each_tcgcsv_product(products, [&](const TcgcsvProduct& p) {
        // A "Number" entry marks a single card rather than a sealed product, and an element
        // without a usable id cannot be upserted, so both are dropped; a missing name is stored as
        // an empty string.
        if (!p.has_number && p.product_id) found.push_back({*p.product_id, &group, p.name.value_or(""), std::nullopt});
      });
    } catch (const AppError&) {
      continue;  // the group is left as it is
    }
    // Stays empty when the prices request fails, so every row of the group keeps a null price.
    PriceMap prices;
    try {
      prices = read_tcgcsv_prices(client.prices(*category, group.group_id));
    } catch (const AppError&) {
      // Written without prices: an old price is not kept as if it were current.
    }
    for (SealedRow& row : found) {
      if (auto it = prices.find(row.product_id); it != prices.end()) row.price = it->second;
      rows.push_back(std::move(row));
    }
  }

  // The transaction opens only after every request, so it never waits on the network.
  write_sealed(conn, game, rows);
  const auto count = static_cast<uint64_t>(rows.size());
  report(sync::phase::kDone, count, count, "Synced " + std::to_string(count) + " sealed products");
  return static_cast<int64_t>(count);
}

SealedSyncResult sealed_sync_task(AppState& state, EventSink* events, const std::string& game, jobs::JobGuard guard,
                                  const TcgcsvOptions& options) {
  // Locals are destroyed in reverse order, so `held` is released only after the connection below
  // has closed.
  const jobs::JobGuard held = std::move(guard);
  const sync::ProgressReporter report(events);
  db::Connection conn = db::open_connection(state.database_path());
  return {sync_tcgcsv_sealed_products(conn, game, report, options)};
}

}  // namespace cv::tcgcsv
