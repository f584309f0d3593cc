// A first import leaves the indexes of our own out of its transaction; the
// job builds them after its commit, beside its other work. Until they exist
// every search answers as it will after, and when the job ends they all do,
// each with the SQL a fresh start would give it.

#include <gtest/gtest.h>

#include <map>

#include "db/own_indexes.h"
#include "json/record.h"
#include "services/scryfall/bulk_import.h"
#include "services/search/card_search.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using cv::search::CardSearchQuery;

std::string sample_gz() { return slurp(shared_data("scryfall/default_cards_sample.jsonl.gz")); }

// Name → SQL of our own indexes, as sqlite_master holds them.
std::map<std::string, std::string> own_index_sql(cv::db::Connection& conn) {
  std::map<std::string, std::string> out;
  cv::db::Statement st = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index'");
  while (st.step())
    if (cv::db::is_own_index(st.get_text(0))) out[st.get_text(0)] = st.get_text(1);
  return out;
}

TEST(OwnIndexesAfterAFirstImport, TheJobEndsWithEachOfThemAsAFreshStartWouldCreateIt) {
  TempDir fresh;
  cv::db::Connection reference = open_migrated(fresh.path() / "corvalunde.db");
  cv::db::ensure_own_indexes(reference);
  const auto expected = own_index_sql(reference);

  SyncHarness h;
  FakeScryfall scryfall;
  scryfall.bulk(sample_gz());
  ASSERT_TRUE(h.call("sync_game", R"({"game":"mtg"})").ok);

  cv::db::Connection conn = cv::db::open_connection(h.data_dir() / "corvalunde.db");
  const auto found = own_index_sql(conn);
  for (std::string_view name : cv::db::own_index_names()) {
    SCOPED_TRACE(std::string(name));
    ASSERT_TRUE(expected.count(std::string(name)));
    ASSERT_TRUE(found.count(std::string(name)));
    EXPECT_EQ(found.at(std::string(name)), expected.at(std::string(name)));
  }
  EXPECT_EQ(conn.query_text("PRAGMA integrity_check"), "ok");
  // The indexes of the tables the job analyses have their statistics, those
  // of the cards table none (see analyze_catalogue).
  for (const char* index : {"cv_printings_by_card", "cv_printing_cards", "cv_default_printings"})
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = '" + std::string(index) + "'"), 1)
        << index;
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_stat1 WHERE tbl = 'cards'"), 0);
}

TEST(OwnIndexesAfterAFirstImport, SearchAnswersTheSameBeforeAndAfterTheyAreBuilt) {
  SyncHarness h;
  const auto file = h.data_dir() / "sample.jsonl.gz";
  spit(file, sample_gz());
  cv::db::Connection conn = cv::db::open_connection(h.data_dir() / "corvalunde.db");
  // The import alone, without the job around it: the state its commit leaves.
  cv::scryfall::import_bulk_file(conn, file, cv::sync::ProgressReporter(nullptr));
  for (std::string_view name : {cv::db::kCardFiltersIndex, cv::db::kPrintingsByCardIndex,
                                cv::db::kPrintingCardsIndex, cv::db::kDefaultPrintingsIndex})
    ASSERT_FALSE(cv::db::has_index(conn, name)) << name;

  auto query = [](auto fill) {
    CardSearchQuery q;
    fill(q);
    return q;
  };
  const std::vector<CardSearchQuery> queries = {
      query([](CardSearchQuery&) {}),
      query([](CardSearchQuery& q) { q.text = "a"; }),
      query([](CardSearchQuery& q) { q.colors = std::vector<std::string>{"R", "G"}; q.sort = "cmc"; }),
      query([](CardSearchQuery& q) { q.cmc_min = 3; q.cmc_max = 5; q.sort = "price"; }),
      query([](CardSearchQuery& q) { q.rarity = "rare"; q.sort = "released"; }),
      query([](CardSearchQuery& q) { q.format = "modern"; q.limit = 200; }),
      query([](CardSearchQuery& q) { q.set_code = ""; q.offset = 20; }),
  };
  auto answers = [&] {
    std::vector<std::string> out;
    for (const CardSearchQuery& q : queries) out.push_back(cv::json::to_json(cv::search::search_cards(conn, q)));
    return out;
  };
  const auto during = answers();

  cv::db::build_missing_own_indexes(conn);
  for (std::string_view name : cv::db::own_index_names()) EXPECT_TRUE(cv::db::has_index(conn, name)) << name;
  const auto after = answers();
  ASSERT_EQ(during.size(), after.size());
  for (size_t i = 0; i < during.size(); ++i) {
    EXPECT_EQ(during[i], after[i]) << "query " << i;
    EXPECT_NE(during[i].find("\"total\":"), std::string::npos);
  }
  EXPECT_NE(during[0], during[1]);  // the queries do differ
}

}  // namespace

// A job killed between the import's commit and the builds leaves a file
// without them: the next start creates them.
TEST(OwnIndexesAfterAFirstImport, AFileLeftWithoutThemHasThemAfterTheNextStart) {
  TempDir data;
  {
    cv::db::Connection conn = open_migrated(data / "corvalunde.db");
    spit(data / "sample.jsonl.gz", sample_gz());
    cv::scryfall::import_bulk_file(conn, data / "sample.jsonl.gz", cv::sync::ProgressReporter(nullptr));
    ASSERT_FALSE(cv::db::has_index(conn, cv::db::kPrintingCardsIndex));
  }
  const auto started = run_corvalunde({"invoke", "db_status"}, {{"CORVALUNDE_DATA_DIR", data.path().string()}});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  cv::db::Connection conn = cv::db::open_connection(data / "corvalunde.db");
  for (std::string_view name : cv::db::own_index_names()) EXPECT_TRUE(cv::db::has_index(conn, name)) << name;
}

// A build that fails (here: another connection holds the write lock) is
// logged and skipped, never thrown into the job; a later call builds it.
TEST(OwnIndexesAfterAFirstImport, AFailedBuildLeavesTheIndexForALaterOne) {
  TempDir data;
  cv::db::Connection conn = open_migrated(data / "corvalunde.db");
  for (std::string_view name : cv::db::own_index_names()) conn.exec("DROP INDEX IF EXISTS " + std::string(name));
  conn.exec("PRAGMA busy_timeout = 0");
  {
    cv::db::Connection other = cv::db::open_connection(data / "corvalunde.db");
    cv::db::Transaction holding(other, cv::db::Transaction::Mode::Immediate);
    cv::db::build_missing_own_indexes(conn);
    for (std::string_view name : cv::db::own_index_names()) EXPECT_FALSE(cv::db::has_index(conn, name)) << name;
  }
  cv::db::build_missing_own_indexes(conn);
  for (std::string_view name : cv::db::own_index_names()) EXPECT_TRUE(cv::db::has_index(conn, name)) << name;
}
