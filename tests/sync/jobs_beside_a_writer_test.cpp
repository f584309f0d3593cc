// The catalogue and price jobs beside the interface's writes: each job runs on
// a connection of its own next to another writer that holds the lock
// whenever the job begins a statement outside a write transaction. The job
// waits its turn at every step and, into an empty catalogue and then into
// its own, ends as the same job does alone.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/connection.h"
#include "pokemon/pokemon_support.h"
#include "services/lorcast/lorcast_import.h"
#include "services/scryfall/bulk_import.h"
#include "services/sync/catalog_job.h"
#include "services/tcgcsv_prices/price_refresh.h"
#include "services/tcgcsv_prices/sealed_catalogue.h"
#include "services/ygoprodeck/ygoprodeck_import.h"
#include "support/held_write_lock.h"
#include "sync/sync_fixture.h"
#include "tcgcsv_prices/tcgcsv_fixture.h"
#include "ygoprodeck/ygo_support.h"

namespace cv::test {
namespace {

// What every job writes, stamps and row ids left out.
std::string written(SyncHarness& h) {
  auto conn = h.state().db.lock();
  std::string out = catalogue_dump(*conn);
  for (const char* q : {"SELECT * FROM oracle_price_fallback ORDER BY oracle_id",
                        "SELECT product_id, game, group_id, name, group_name, market_price FROM sealed_products "
                        "ORDER BY product_id"})
    for (const auto& r : rows(*conn, q)) {
      for (const auto& v : r) out += v + "\x1f";
      out += "\n";
    }
  return out;
}

// A card job's body on the job's connection, as the sync commands run it.
void card_job(db::Connection& conn, const std::string& game,
              const std::function<sync::CatalogSyncResult(const sync::ProgressReporter&)>& import) {
  import(sync::ProgressReporter(nullptr));
  sync::write_last_sync(conn, game);
  sync::refresh_price_estimates(conn);
}

TEST(JobsBesideAWriter, EachJobWaitsItsTurnAndWritesWhatItWritesAlone) {
  // Magic in transactions of 1,000 objects, so that the second sync has many.
  const std::string magic = generated_lines(2500);
  FakeYgoprodeck ygo;
  ygo.serve_file(ygo_sample());
  FakePokemonData pokemon;
  pokemon.real_sample();
  FakeHttpServer lorcana;
  lorcana.route(std::string(lorcast::kBulkPath),
                FakeResponse::file(shared_data("lorcast/bulk_cards_sample_sets_5_6_7_10.json"), "application/json"));
  const ScopedEnv lorcana_api(lorcast::kApiVariable, lorcana.base_url());
  FakeTcgcsv tcgcsv;

  struct Job {
    const char* what;
    std::function<void(SyncHarness&)> prepare;
    std::function<void(SyncHarness&, db::Connection&)> run;
  };
  const auto none = [](SyncHarness&) {};
  const auto pokemon_catalogue = [](SyncHarness& h) { load_pokemon_sample(*h.state().db.lock()); };
  const Job jobs[] = {
      {"mtg", none,
       [&](SyncHarness& h, db::Connection& conn) {
         const auto file = h.data_dir() / "bulk.jsonl";
         spit(file, magic);
         card_job(conn, "mtg", [&](const sync::ProgressReporter& report) {
           return scryfall::import_bulk_file(conn, file, report, {1000, std::chrono::milliseconds(0)});
         });
       }},
      {"yugioh", none,
       [](SyncHarness&, db::Connection& conn) {
         card_job(conn, "yugioh", [&](const auto& report) { return ygoprodeck::import_ygoprodeck(conn, report); });
       }},
      {"pokemon", none,
       [](SyncHarness&, db::Connection& conn) {
         card_job(conn, "pokemon", [&](const auto& report) { return pokemon::import_pokemon(conn, report); });
       }},
      {"lorcana", none,
       [](SyncHarness&, db::Connection& conn) {
         card_job(conn, "lorcana", [&](const auto& report) { return lorcast::import_lorcast(conn, report); });
       }},
      {"prices", pokemon_catalogue,
       [](SyncHarness&, db::Connection& conn) {
         tcgcsv::refresh_tcgcsv_prices(conn, "pokemon", sync::ProgressReporter(nullptr),
                                       tcgcsv::TcgcsvOptions::from_environment());
         sync::refresh_price_estimates(conn);
       }},
      {"sealed products", none,
       [](SyncHarness&, db::Connection& conn) {
         tcgcsv::sync_tcgcsv_sealed_products(conn, "pokemon", sync::ProgressReporter(nullptr),
                                             tcgcsv::TcgcsvOptions::from_environment());
       }},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.what);
    SyncHarness alone, beside;
    job.prepare(alone);
    job.prepare(beside);
    for (const char* pass : {"into an empty catalogue", "again"}) {
      SCOPED_TRACE(pass);
      {
        db::Connection conn = db::open_connection(alone.state().database_path());
        job.run(alone, conn);
      }
      db::Connection conn = db::open_connection(beside.state().database_path());
      HeldWriteLock other(beside.state().database_path());
      other.watch(conn);
      try {
        job.run(beside, conn);
      } catch (const AppError& e) {
        ADD_FAILURE() << e.display();
      }
      EXPECT_GT(other.met(), 0);
    }
    EXPECT_TRUE(written(beside) == written(alone)) << "the catalogue differs from the job's alone";
  }
}

}  // namespace
}  // namespace cv::test
