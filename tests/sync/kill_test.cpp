// A catalogue sync killed at any point (SIGKILL, as a crash or a shutdown
// would) leaves a database that the next start opens whole: the file passes
// its integrity check, the name index holds exactly one entry per printing,
// every card that has printings has its default printing (search reaches
// cards only through it), the schema is format 22's and no half-downloaded
// file stays behind.

#include <gtest/gtest.h>

#include <random>

#include "db/connection.h"
#include "services/search/card_search.h"
#include "db/own_indexes.h"
#include "support/running_process.h"
#include "support/schema_dump.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;

// The list of sync `k`: 1,500 cards it brings first, and 1,500 of the
// first sync's cards, a seventh of them under new names.
std::string list(int k) {
  std::string out = generated_lines(1500, 10000 * k);
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    out += card_json(i, k > 0 && i % 7 == k ? R"("name":"Renamed Card )" + n + "-" + std::to_string(k) + "\"" : "") +
           "\n";
  }
  return gzip(out);
}

class KilledSync : public ::testing::Test {
 protected:
  TempDir data;
  FakeScryfall scryfall;

  std::vector<std::pair<std::string, std::string>> env() {
    return {{"CORVALUNDE_DATA_DIR", data.path().string()}, {"CORVALUNDE_SCRYFALL_API", scryfall.server().base_url()}};
  }

  // Runs a sync and kills it after `lines` lines of its events (never, when
  // 0); answers how many lines it wrote.
  int sync(int lines) {
    PipedCorvalunde child({"invoke", "sync_game", R"({"game":"mtg"})"}, env());
    int seen = 0;
    while (child.next_line()) {
      if (++seen == lines) {
        child.kill_now();
        break;
      }
    }
    child.wait();
    return seen;
  }

  // What the next start finds.
  void expect_whole_after_restart(const std::string& when) {
    SCOPED_TRACE(when);
    const auto started = run_corvalunde({"invoke", "db_status"}, env());
    ASSERT_EQ(started.exit_code, 0) << started.err;

    cv::db::Connection conn = cv::db::open_connection(data / "corvalunde.db");
    EXPECT_EQ(conn.query_text("PRAGMA integrity_check"), "ok");
    // Format 22 exactly, beside our own index.
    EXPECT_EQ(schema_dump(conn, {cv::db::kCardFiltersIndex}), golden_schema());
    EXPECT_TRUE(cv::db::has_index(conn, cv::db::kCardFiltersIndex));
    // Statistics of the cards table would turn a browse into a Bloom filter of every card.
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM sqlite_stat1 WHERE tbl = 'cards'"), 0);
    EXPECT_NO_THROW(conn.exec("INSERT INTO printing_name_fts(printing_name_fts) VALUES('integrity-check')"));
    // The name table matches the printings row for row.
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts"),
              conn.query_int("SELECT COUNT(*) FROM card_printings"));
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM card_printings p LEFT JOIN printing_name_fts f ON f.rowid = p.rowid "
                             "WHERE f.folded IS NOT fold(p.name)"),
              0);
    // Every card with printings has the default printing the whole rebuild would give it.
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM ("
                             "  SELECT oracle_id, scryfall_id FROM ("
                             "    SELECT oracle_id, scryfall_id, ROW_NUMBER() OVER (PARTITION BY oracle_id"
                             "      ORDER BY released_at DESC, scryfall_id DESC) AS rn FROM card_printings) WHERE rn = 1"
                             "  EXCEPT SELECT oracle_id, scryfall_id FROM default_printing)"),
              0);
    // Search finds the card written last.
    if (auto last = conn.query_text("SELECT name FROM card_printings ORDER BY rowid DESC LIMIT 1")) {
      cv::search::CardSearchQuery q;
      q.text = "!\"" + *last + "\"";
      EXPECT_EQ(cv::search::search_cards(conn, q).total, 1) << *last;
    }
    // No download cut short stays behind.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data / "bulk", ec))
      EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
};

TEST_F(KilledSync, AtAnyPointLeavesACatalogueThatSearchReadsWhole) {
  const unsigned seed = std::random_device{}();
  std::mt19937 pick(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  // The length of a whole run, measured in a folder of its own.
  scryfall.bulk(list(0));
  int lines = 0;
  {
    TempDir probe;
    PipedCorvalunde child({"invoke", "sync_game", R"({"game":"mtg"})"},
                            {{"CORVALUNDE_DATA_DIR", probe.path().string()},
                             {"CORVALUNDE_SCRYFALL_API", scryfall.server().base_url()}});
    while (child.next_line()) ++lines;
    child.wait();
  }
  ASSERT_GT(lines, 4);
  auto somewhere = [&] { return std::uniform_int_distribution<int>(1, lines - 1)(pick); };

  // A first import killed on its way, then run through.
  int at = somewhere();
  sync(at);
  expect_whole_after_restart("first import killed after " + std::to_string(at) + " of " + std::to_string(lines));
  sync(0);
  expect_whole_after_restart("after the first import");

  // Syncs that bring new cards and rename others, each killed at a random
  // point: during the download (the first), between and inside batches,
  // while the estimates are rebuilt.
  for (int k = 1; k <= 8; ++k) {
    scryfall.bulk(list(k));
    at = k == 1 ? 3 : somewhere();
    sync(at);
    expect_whole_after_restart("sync " + std::to_string(k) + " killed after " + std::to_string(at) + " of about " +
                               std::to_string(lines) + " lines");
  }
  sync(0);
  expect_whole_after_restart("after a whole sync");
}

}  // namespace
