/*
 * Exercises cards::card_rulings against a fake HTTP server and a fixture catalogue where one
 * oracle card, o-derevi, has three printings. Each test routes a canned answer to a printing's
 * rulings path and calls card_rulings through the rulings helper. It then checks the returned
 * list, the rows left in card_rulings for that oracle id, and the server's request log. Together
 * the tests require that rulings are fetched and stored per card rather than per printing, and
 * that transient failures store nothing while not-found or empty answers store one marker row.
 * They also require that the database lock is not held across a fetch and that concurrent callers
 * for one card share a single request.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cards/catalogue_fixture.h"
#include "services/cards/card_rulings.h"
#include "support/denied_reads.h"
#include "support/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using cv::cards::CardRuling;
using cv::cards::RulingsSource;
using cv::json::Value;
using cv::test::FakeHttpServer;
using cv::test::FakeResponse;

// Sample response bodies are read from the scryfall folder under the shared data directory that
// the build passes in as CORVALUNDE_SHARED_DATA.
const std::filesystem::path kSamples = std::filesystem::path(CORVALUNDE_SHARED_DATA) / "scryfall";

class cards_rulings : public ::testing::Test {
 protected:
  cv::test::CatalogueDb db;
  FakeHttpServer server;
  // server is declared before source, so base_url() is valid when source is built; tests that need
  // another time limit build their own RulingsSource and pass it to rulings.
  RulingsSource source{server.base_url(), 2s};

  void SetUp() override {
    // Derevi: one card, three printings.
    db.card({.oracle_id = "o-derevi", .name = "Derevi, Empyrial Tactician"});
    for (const char* id : {"derevi-c13", "derevi-cm2", "derevi-promo"})
      db.printing({.scryfall_id = id, .oracle_id = "o-derevi", .name = "Derevi, Empyrial Tactician"});
  }

  // Resolves the printing in the fixture's database and fetches through src when given, otherwise
  // through the fixture's two-second source.
  std::vector<CardRuling> rulings(const std::string& printing, const RulingsSource* src = nullptr) {
    return cv::cards::card_rulings(db.state().db, printing, src ? *src : source);
  }
  // Rows are keyed by oracle id, so this count covers every printing of the card at once.
  int64_t stored() { return db.count("SELECT COUNT(*) FROM card_rulings WHERE oracle_id = 'o-derevi'"); }
  int64_t markers() {
    // The tests expect exactly one such row, with an empty comment and no date, after a definitive
    // answer that carried no rulings.
    return db.count("SELECT COUNT(*) FROM card_rulings WHERE oracle_id = 'o-derevi' AND comment = '' AND published_at IS NULL");
  }
};

// Only derevi-cm2 has a route, so the later calls for derevi-c13 and derevi-promo can succeed only
// from stored rows, and total() staying at 1 proves that none of them made a request.
TEST_F(cards_rulings, OneRequestPerCardHoweverManyPrintings) {
  server.route("/cards/derevi-cm2/rulings", FakeResponse::file(kSamples / "rulings_derevi.json", "application/json"));

  auto first = rulings("derevi-cm2");
  ASSERT_EQ(first.size(), 3u);
  // The sample's rulings come back in date order, the first dated 2015-01-19 and the third
  // 2020-11-10.
  EXPECT_EQ(first[0].published_at, "2015-01-19");
  EXPECT_EQ(first[2].published_at, "2020-11-10");
  EXPECT_EQ(stored(), 3);
  for (const char* other : {"derevi-c13", "derevi-promo", "derevi-cm2"}) {
    auto again = rulings(other);
    ASSERT_EQ(again.size(), 3u) << other;
    EXPECT_EQ(again[1].comment, first[1].comment);
  }
  EXPECT_EQ(server.total(), 1);

  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("User-Agent"), "Corvalunde/0.4 (+local)");
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(cards_rulings, TheIdIsOnePercentEncodedPathSegment) {
  db.printing({.scryfall_id = "odd id/../x?y", .oracle_id = "o-derevi", .name = "Derevi, Empyrial Tactician"});
  rulings("odd id/../x?y");
  ASSERT_EQ(server.total(), 1);
  // Every reserved character is escaped, the slash included, so the id stays a single path
  // segment: the space becomes %20, each / becomes %2F and ? becomes %3F, while the dots are left
  // as they are.
  EXPECT_EQ(server.requests()[0].target, "/cards/odd%20id%2F..%2Fx%3Fy/rulings");
}

TEST_F(cards_rulings, TransientFailuresStoreNothingAndAreRetriedOnTheNextCall) {
  // The 8 s delay outlasts the 4 s limit of quick, so this case ends in a time-out.
  FakeResponse slow = FakeResponse::json(R"({"data":[]})");
  slow.delay = 8s;
  FakeResponse dropped;
  dropped.drop = true;
  struct Case {
    const char* what;
    FakeResponse response;
  } cases[] = {
      {"500", FakeResponse::json(R"({"object":"error"})", 500)},
      {"503", FakeResponse::text("busy", 503)},
      {"429", FakeResponse::json(R"({"object":"error"})", 429)},
      {"403", FakeResponse::text("forbidden", 403)},
      {"time-out", slow},
      {"not JSON", FakeResponse::text("<html>maintenance</html>")},
      {"dropped connection", dropped},
  };
  // Long enough that a loaded machine answers the other cases in time (1 s
  // once let a 503 time out before the server saw it), short of the slow one.
  RulingsSource quick{server.base_url(), 4s};
  int expected_requests = 0;
  // Each case re-routes the same printing; the count must rise by exactly one per call and no row
  // may appear, not even a marker, so nothing stops the next call from asking again.
  for (const auto& c : cases) {
    server.route("/cards/derevi-c13/rulings", c.response);
    EXPECT_TRUE(rulings("derevi-c13", &quick).empty()) << c.what;
    EXPECT_EQ(server.total(), ++expected_requests) << c.what;
    EXPECT_EQ(stored(), 0) << c.what << " must leave the card unfetched";
  }
  // After the seven failures, expected_requests is 7, so a good answer must bring the total to 8
  // and store all three rulings.
  server.route("/cards/derevi-c13/rulings", FakeResponse::file(kSamples / "rulings_derevi.json", "application/json"));
  EXPECT_EQ(rulings("derevi-c13").size(), 3u);
  EXPECT_EQ(server.total(), expected_requests + 1);
  EXPECT_EQ(stored(), 3);
}

// These answers are definitive: each stores one marker row, and the second call, made through
// another printing of the same card, is answered from that row with no further request.
TEST_F(cards_rulings, ANotFoundOrAnAnswerWithoutRulingsStoresTheMarker) {
  struct Case {
    const char* what;
    FakeResponse response;
  } cases[] = {
      {"404", FakeResponse::file(kSamples / "error_not_found.json", "application/json", 404)},
      {"empty data", FakeResponse::json(R"({"object":"list","data":[]})")},
      {"no data member", FakeResponse::json(R"({"object":"list"})")},
      {"data not a list", FakeResponse::json(R"({"data":{"comment":"x"}})")},
  };
  for (const auto& c : cases) {
    // The table and the request log are reset per case, so each case starts with an unfetched card
    // and a zero count.
    db.exec("DELETE FROM card_rulings");
    server.clear_log();
    server.route("/cards/derevi-promo/rulings", c.response);
    EXPECT_TRUE(rulings("derevi-promo").empty()) << c.what;
    EXPECT_TRUE(rulings("derevi-c13").empty()) << c.what;
    EXPECT_EQ(server.total(), 1) << c.what;
    EXPECT_EQ(stored(), 1) << c.what;
    EXPECT_EQ(markers(), 1) << c.what;
  }
}

// Of eight elements, the number comment, the null comment and the bare string are dropped. The
// numeric date only leaves that ruling undated, and the extra source member is ignored.
TEST_F(cards_rulings, ElementsAreReadOneByOne) {
  server.route("/cards/derevi-c13/rulings", FakeResponse::json(R"({"data":[
      {"published_at":"2020-01-01","comment":"Later."},
      {"comment":"Undated."},
      {"published_at":"2010-05-05","comment":7},
      {"published_at":"2011-01-01","comment":null},
      "text",
      {"published_at":"2012-01-01","comment":""},
      {"published_at":5,"comment":"Numeric date."},
      {"published_at":"2015-01-01","comment":"Earlier.","source":"wotc"}
  ]})"));
  auto list = rulings("derevi-c13");
  // Undated rulings come first and dated ones follow oldest first, so the undated one and the
  // numeric-date one lead, then 2015's Earlier. and 2020's Later.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_FALSE(list[0].published_at.has_value());
  EXPECT_FALSE(list[1].published_at.has_value());
  EXPECT_EQ(list[2].comment, "Earlier.");
  EXPECT_EQ(list[3].comment, "Later.");
  EXPECT_EQ(stored(), 5) << "the empty comment is stored but never listed";
}

// An id with no printing row is rejected before any network access, and the not-found message
// names the id.
TEST_F(cards_rulings, AnUnknownPrintingIsNotFoundWithoutARequest) {
  try {
    rulings("nope");
    FAIL();
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.display(), "not found: nope");
  }
  EXPECT_EQ(server.total(), 0);
}

TEST_F(cards_rulings, AnUnreadableCatalogueIsADatabaseErrorNotAnUnknownPrinting) {
  cv::db::Connection& conn = *db.state().db.lock();  // the connection outlives the lock
  // Reads of card_printings fail while denied lives, so the lookup fails, and that failure must
  // surface as a Database error rather than as a missing printing.
  cv::test::DeniedReads denied(conn, "card_printings");
  try {
    cv::cards::card_rulings(db.state().db, "derevi-c13", source);
    FAIL();
  } catch (const cv::AppError& e) {
    EXPECT_EQ(e.kind(), cv::AppError::Kind::Database) << e.display();
  }
  EXPECT_EQ(server.total(), 0);
}

TEST_F(cards_rulings, ASlowFetchDoesNotBlockOtherCommands) {
  // The answer waits until the test has used the database, however slow the machine.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/cards/derevi-c13/rulings", [released](const cv::test::FakeRequest&) {
    released.wait_for(30s);  // bounded, so a failing test cannot hang the server
    return FakeResponse::file(kSamples / "rulings_derevi.json", "application/json");
  });
  // 60 s exceeds the handler's 30 s wait, so the fetch cannot time out while the handler is held
  // back.
  RulingsSource patient{server.base_url(), 60s};

  std::atomic<bool> done{false};
  std::vector<CardRuling> fetched;
  std::thread fetcher([&] {
    fetched = rulings("derevi-c13", &patient);
    done = true;
  });
  while (server.count("/cards/derevi-c13/rulings") == 0) std::this_thread::sleep_for(2ms);

  // From another thread: a lock held across the fetch then fails the test instead of hanging it.
  auto read = std::async(std::launch::async, [&] {
    // SetUp added three printings, so this count is 3 once the lock is granted.
    auto conn = db.state().db.lock();
    return conn->query_int("SELECT COUNT(*) FROM card_printings");
  });
  EXPECT_EQ(read.wait_for(10s), std::future_status::ready) << "the database stayed locked during the fetch";
  // done is still false here because the handler has not yet been released.
  EXPECT_FALSE(done.load()) << "the fetch should still be in flight";

  // Releasing only after both checks keeps the fetch pending for the whole of them.
  release.set_value();
  EXPECT_EQ(read.get(), 3);
  fetcher.join();
  EXPECT_EQ(fetched.size(), 3u);
  EXPECT_EQ(stored(), 3);
}

// A fallback answers every path after 300 ms, so the three threads, one per printing of the same
// card, overlap; one request in total shows they shared it.
TEST_F(cards_rulings, ConcurrentCallsForOneCardShareOneRequest) {
  FakeResponse slow = FakeResponse::file(kSamples / "rulings_derevi.json", "application/json");
  slow.delay = 300ms;
  server.fallback([slow](const cv::test::FakeRequest&) { return slow; });
  std::vector<std::vector<CardRuling>> results(3);
  std::vector<std::thread> threads;
  const char* ids[] = {"derevi-c13", "derevi-cm2", "derevi-promo"};
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { results[i] = rulings(ids[i]); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(server.total(), 1);
  for (const auto& r : results) EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(stored(), 3);
}

TEST_F(cards_rulings, TheCommandUsesTheConfiguredServiceAddress) {
  server.route("/cards/derevi-c13/rulings", FakeResponse::file(kSamples / "rulings_single_card.json", "application/json"));
  // The address is given with a trailing slash and must still lead to the routed
  // /cards/.../rulings path; afterwards the variable is put back on the closed loopback port so no
  // later test can reach this server.
  setenv("CORVALUNDE_SCRYFALL_API", (server.base_url() + "/").c_str(), 1);
  auto r = db.call("card_rulings", R"({"scryfallId":"derevi-c13"})");
  setenv("CORVALUNDE_SCRYFALL_API", "http://127.0.0.1:9", 1);
  ASSERT_TRUE(r.ok) << r.json;
  auto list = Value::parse(r.json);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["published_at"], "2016-06-08");
  // The raw reply must begin with the array and give published_at before comment; comparing parsed
  // values alone would not check key order.
  EXPECT_EQ(r.json.find(R"([{"published_at":"2016-06-08","comment":"Because the first ability)"), 0u);
  EXPECT_EQ(db.call("card_rulings", R"({"scryfallId":"missing"})").error(), "not found: missing");
}

}  // namespace
