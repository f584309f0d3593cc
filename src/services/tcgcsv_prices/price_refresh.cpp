/*
 * Reads a game's printings grouped by set, fetches the tcgcsv groups and their product numbers,
 * matches sets to groups, fetches each matched group's prices, and only then writes everything in
 * one transaction. Two ReadAhead passes parse each answer while the next request runs; their take
 * callbacks append to groups and priced in request order. Match and PricedPrinting hold pointers
 * into catalogue and groups, so those vectors must not change once matching starts.
 * pricing_sync_task wraps the refresh with its own connection and the price estimate refresh that
 * follows it.
 */
#include "services/tcgcsv_prices/price_refresh.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/app_error.h"
#include "db/connection.h"
#include "services/cards/stamp.h"
#include "services/sync/catalog_job.h"
#include "services/tcgcsv_prices/matching.h"
#include "services/tcgcsv_prices/read_ahead.h"
#include "state/app_state.h"

namespace cv::tcgcsv {

namespace {

// Magic printings keep a dollar or euro price of their own catalogue sync;
// TCGplayer's only fills in where there is none (it still gets its history point).
constexpr const char* kMagicPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "VALUES (?1, ?2, NULL, NULL, NULL, NULL, NULL, ?3) ON CONFLICT(scryfall_id) DO UPDATE SET "
    "usd = excluded.usd, captured_at = excluded.captured_at WHERE prices.usd IS NULL AND prices.eur IS NULL";
// For other games usd is overwritten on every conflict; the other price columns of an existing row
// are left as they were, and a new row gets only usd and captured_at.
constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "VALUES (?1, ?2, NULL, NULL, NULL, NULL, NULL, ?3) ON CONFLICT(scryfall_id) DO UPDATE SET "
    "usd = excluded.usd, captured_at = excluded.captured_at";
constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "VALUES (?1, ?2, NULL, NULL, NULL, ?3, 'tcgcsv')";

constexpr const char* kContacting = "Contacting tcgcsv (TCGplayer prices)…";

// The printings of one set name, in the order they were read.
struct LocalSet {
  std::string name;
  std::vector<std::string> ids;
  std::vector<std::string> keys;
};

struct Catalogue {
  std::vector<LocalSet> sets;
  int64_t printings = 0;
};

// index maps a set name to its slot in out.sets, so rows of one set that arrive apart still land
// in one LocalSet, and sets keep first-seen order. ids and keys stay parallel, one entry per row;
// a row whose key comes out empty is kept but can match no product, because empty keys never enter
// a NumberMap.
Catalogue read_printings(db::Connection& conn, std::string_view game) {
  Catalogue out;
  std::unordered_map<std::string, size_t> index;
  db::Statement st = conn.prepare(
      "SELECT set_name, scryfall_id, collector_number FROM card_printings "
      "WHERE game = ?1 AND set_name IS NOT NULL AND collector_number IS NOT NULL");
  st.bind(1, game);
  while (st.step()) {
    std::string set_name = st.get_text(0);
    // try_emplace copies set_name as the map key and inserts only for a new name, with the slot
    // the set is about to take; the move into LocalSet comes after, so the key is unaffected.
    auto [it, added] = index.try_emplace(set_name, out.sets.size());
    if (added) out.sets.push_back(LocalSet{std::move(set_name), {}, {}});
    LocalSet& set = out.sets[it->second];
    set.ids.push_back(st.get_text(1));
    set.keys.push_back(tcgcsv_number_key(game, st.get_text_view(2)));
    ++out.printings;
  }
  return out;
}

// A printing's price as fetched, waiting to be written.
struct PricedPrinting {
  // Points at an id held in a LocalSet of the catalogue, which outlives the write.
  const std::string* scryfall_id;
  double usd;
};

void write_prices(db::Connection& conn, std::string_view game, const std::vector<PricedPrinting>& priced) {
  // One capture time for the whole run, shared by every prices row and history row.
  const std::string captured_at = cards::rfc3339_now();
  // Immediate: the write lock is taken (or waited for) at once, not halfway.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  // Both statements are prepared once and reset after each run so they can be bound again for the
  // next printing; commit is reached only when every row was written.
  db::Statement upsert = conn.prepare(game == "mtg" ? kMagicPriceUpsert : kPriceUpsert);
  db::Statement history = conn.prepare(kHistoryInsert);
  for (const PricedPrinting& p : priced) {
    upsert.bind(1, *p.scryfall_id).bind(2, p.usd).bind(3, captured_at).run();
    upsert.reset();
    history.bind(1, *p.scryfall_id).bind(2, p.usd).bind(3, captured_at).run();
    history.reset();
  }
  tx.commit();
}

}  // namespace

std::string price_refresh_label(std::string_view game) { return "A price refresh (" + std::string(game) + ")"; }

PriceRefreshResult refresh_tcgcsv_prices(db::Connection& conn, std::string_view game,
                                         const sync::ProgressReporter& report, const TcgcsvOptions& options) {
  // An unsupported game fails before any database read or request.
  const std::optional<uint32_t> category = tcgcsv_category(game);
  if (!category)
    throw AppError::invalid_input("tcgcsv price refresh isn't supported for " + std::string(game) + ".");

  const Catalogue catalogue = read_printings(conn, game);
  if (catalogue.printings == 0)
    throw AppError::invalid_input("No " + std::string(game) + " cards synced yet — sync the " + std::string(game) +
                                  " database first.");

  const TcgcsvClient client(options);
  report(sync::phase::kIndex, 0, 0, kContacting);
  // The groups request is not caught: its failure ends the refresh, unlike the per-group requests
  // below.
  const std::vector<TcgcsvGroup> group_list = read_tcgcsv_groups(client.groups(*category));

  // Groups whose products cannot be fetched or read take no part.
  std::vector<GroupNumbers> groups;
  {
    // take runs on this thread inside add or finish, so groups needs no lock; a group that failed
    // is simply absent, and groups keeps group_list order without gaps.
    ReadAhead<NumberMap> numbers([&](const std::string& answer) { return read_tcgcsv_product_numbers(answer, game); },
                                 [&](size_t i, std::optional<NumberMap> map) {
                                   if (map) groups.push_back({group_list[i].group_id, group_list[i].name, std::move(*map)});
                                 });
    const uint64_t n = group_list.size();
    for (uint64_t i = 0; i < n; ++i) {
      report(sync::phase::kDownload, i, n,
             "Reading TCGplayer sets… (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
      // A failed products request is dropped; nothing is added for that index, so take never sees
      // it.
      try {
        numbers.add(i, client.products(*category, group_list[i].group_id));
      } catch (const AppError&) {
      }
    }
    // Results still in flight are handed over only here, so finish must run before groups is read.
    numbers.finish();
  }

  struct Match {
    const LocalSet* set;
    const GroupNumbers* group;
  };
  std::vector<Match> matches;
  // Each local set is matched on its own, so two sets may match the same group; pointers into
  // groups are taken only once groups has stopped growing.
  for (const LocalSet& set : catalogue.sets)
    if (auto g = match_set_to_group(set.name, set.keys, groups)) matches.push_back({&set, &groups[*g]});

  // Each matched set's prices; a set whose prices cannot be fetched or read stays unpriced.
  std::vector<PricedPrinting> priced;
  const uint64_t m = matches.size();
  {
    // For each printing of the set: key to product id through the group's NumberMap, then product
    // id to price. Printings with no product or no price in the answer are left out, so
    // cards_priced can be below cards_total.
    ReadAhead<PriceMap> prices([](const std::string& answer) { return read_tcgcsv_prices(answer); },
                               [&](size_t i, std::optional<PriceMap> price_map) {
                                 if (!price_map) return;
                                 const LocalSet& set = *matches[i].set;
                                 const NumberMap& numbers = matches[i].group->numbers;
                                 for (size_t p = 0; p < set.ids.size(); ++p) {
                                   auto product = numbers.find(set.keys[p]);
                                   if (product == numbers.end()) continue;
                                   auto price = price_map->find(product->second);
                                   if (price != price_map->end()) priced.push_back({&set.ids[p], price->second});
                                 }
                               });
    for (uint64_t i = 0; i < m; ++i) {
      report(sync::phase::kImport, i, m, "Pricing sets… (" + std::to_string(i + 1) + "/" + std::to_string(m) + ")");
      try {
        prices.add(i, client.prices(*category, matches[i].group->group_id));
      } catch (const AppError&) {
      }
    }
    prices.finish();
  }

  // In id order the rows land beside each other in the tables' id indexes.
  std::sort(priced.begin(), priced.end(),
            [](const PricedPrinting& a, const PricedPrinting& b) { return *a.scryfall_id < *b.scryfall_id; });
  // With nothing priced, an empty transaction is still opened and committed.
  write_prices(conn, game, priced);

  PriceRefreshResult result;
  result.sets_total = static_cast<int64_t>(catalogue.sets.size());
  // Counts every matched set, whether or not its prices request succeeded.
  result.sets_matched = static_cast<int64_t>(m);
  result.cards_total = catalogue.printings;
  result.cards_priced = static_cast<int64_t>(priced.size());
  report(sync::phase::kDone, static_cast<uint64_t>(result.cards_priced), static_cast<uint64_t>(result.cards_total),
         "Priced " + std::to_string(result.cards_priced) + " cards across " + std::to_string(result.sets_matched) +
             " sets");
  return result;
}

PriceRefreshResult pricing_sync_task(AppState& state, EventSink* events, const std::string& game,
                                     jobs::JobGuard guard, const TcgcsvOptions& options) {
  // A local, so the slot is free again as soon as this body is over.
  const jobs::JobGuard held = std::move(guard);
  const sync::ProgressReporter report(events);
  db::Connection conn = db::open_connection(state.database_path());
  PriceRefreshResult result = refresh_tcgcsv_prices(conn, game, report, options);
  // Runs only when the refresh returned; if it throws, neither the fallback phase nor the estimate
  // refresh happens.
  report(sync::phase::kFallback, 0, 1, sync::kFallbackMessage);
  sync::refresh_price_estimates(conn);
  return result;
}

}  // namespace cv::tcgcsv
