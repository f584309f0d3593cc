/*
 * Drives the sync_game and sync_scryfall commands end to end against FakeScryfall, a loopback
 * server that stands in for Scryfall. The tests check each command's answer, its progress events
 * in order, the last_sync_at stamp, the catalogue tables, and the temporary bulk file. Jobs share
 * one slot, read through cv::jobs::running_job(). Tests that overlap calls start a job with
 * start(), which returns a future, wait for a progress phase, issue other calls while it runs, and
 * then wait for the future.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "services/jobs/job_guard.h"
#include "services/sync/catalog_job.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using namespace std::chrono_literals;
using cv::json::Value;

// Exact refusal text while an mtg sync holds the slot; both sync commands must give it.
const char* const kBusy = "A card sync (mtg) is already running. Wait for it to finish, then try again.";

std::string sample_gz() { return slurp(shared_data("scryfall/default_cards_sample.jsonl.gz")); }

// The phases in order, runs of one phase counted once.
std::vector<std::string> phase_runs(const RecordingSink& sink) {
  // Collapses consecutive repeats, so index, download, download, import becomes index, download,
  // import. A phase that returns after another one appears again.
  std::vector<std::string> out;
  for (const auto& p : sink.phases())
    if (out.empty() || out.back() != p) out.push_back(p);
  return out;
}

// Reads the mtg stamp; nullopt when the key has no row.
std::optional<std::string> last_sync(SyncHarness& h) {
  return h.text("SELECT value FROM app_settings WHERE key = 'last_sync_at'");
}

TEST(MagicSync, ImportsTheDatasetAndReportsEachStep) {
  SyncHarness h;
  FakeScryfall scryfall;
  const std::string body = sample_gz();
  // The index declares a size one byte larger than the body. The first download event then carries
  // size + 1 as its total, while the last one reports the actual body size for both values.
  scryfall.index(scryfall.server().url("/file/bulk.jsonl.gz"), R"("compressed_size":)" + std::to_string(body.size() + 1));
  scryfall.bulk(body);

  // What the sample should give, counted from its objects.
  int64_t english = 0, sets = 0, priced = 0;
  // Expected counts from the uncompressed twin of the sample. A card with no lang counts as
  // English. Sets are counted per card that names one. A card counts as priced once if any of its
  // four price members is a string.
  for (const auto& c : Value::parse(slurp(shared_data("scryfall/default_cards_sample.json")))) {
    if (c.value("lang", "en") != "en") continue;
    ++english;
    if (c.contains("set") && c.contains("set_name")) ++sets;
    const auto& p = c["prices"];
    for (const char* k : {"usd", "usd_foil", "eur", "tix"})
      if (p[k].is_string()) {
        ++priced;
        break;
      }
  }

  auto answer = h.call("sync_game", R"({"game":"mtg"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"cards_upserted":)" + std::to_string(english) + R"(,"printings_upserted":)" +
                             std::to_string(english) + R"(,"sets_upserted":)" + std::to_string(sets) +
                             R"(,"prices_recorded":)" + std::to_string(priced) + "}");

  // Each phase must appear in exactly this order, with no phase coming back after a later one.
  EXPECT_EQ(phase_runs(h.events()),
            (std::vector<std::string>{"index", "download", "import", "fallback", "done"}));
  const auto progress = h.events().progress();
  EXPECT_EQ(progress.front(), Value::parse(R"({"phase":"index","processed":0,"total":0,)"
                                           R"("message":"Resolving Scryfall bulk dataset…"})"));
  EXPECT_EQ(progress[1], Value::parse(R"({"phase":"download","processed":0,"total":)" + std::to_string(body.size() + 1) +
                                      R"(,"message":"Downloading card data…"})"));
  // The last five events are the final download, the import start, the import count, the fallback
  // and done, so size() - 5 is the final download event.
  const auto& last_download = progress[progress.size() - 5];
  EXPECT_EQ(last_download["phase"], "download");
  EXPECT_EQ(last_download["processed"], body.size());
  EXPECT_EQ(last_download["total"], body.size());
  EXPECT_EQ(progress[progress.size() - 4], Value::parse(R"({"phase":"import","processed":0,"total":0,)"
                                                        R"("message":"Importing cards into local database…"})"));
  EXPECT_EQ(progress[progress.size() - 3],
            Value::parse(R"({"phase":"import","processed":)" + std::to_string(english) +
                         R"(,"total":0,"message":"Importing cards…"})"));
  EXPECT_EQ(progress[progress.size() - 2],
            Value::parse(R"({"phase":"fallback","processed":0,"total":1,"message":"Updating price estimates…"})"));
  // done reports the English card count as both processed and total.
  EXPECT_EQ(progress.back(), Value::parse(R"({"phase":"done","processed":)" + std::to_string(english) + R"(,"total":)" +
                                          std::to_string(english) + R"(,"message":"Sync complete."})"));

  auto stamp = last_sync(h);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->substr(stamp->size() - 6), "+00:00");
  // After success the fallback prices are filled, the bulk file is deleted, the slot is free, the
  // index was fetched once, and the User-Agent header was sent.
  EXPECT_GT(h.count("SELECT COUNT(*) FROM oracle_price_fallback"), 0);
  EXPECT_FALSE(std::filesystem::exists(h.bulk_file()));
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
  EXPECT_EQ(scryfall.server().count("/bulk-data"), 1);
  EXPECT_EQ(scryfall.server().requests().back().header("User-Agent"), "Corvalunde/0.1 (desktop app)");
}

TEST(MagicSync, TheDatasetArgument) {
  SyncHarness h;
  FakeScryfall scryfall;
  scryfall.bulk(gzip(generated_lines(3)));

  // A null dataset means the default list, fetched from the bulk path once.
  auto answer = h.call("sync_scryfall", R"({"dataset":null})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(Value::parse(answer.json)["printings_upserted"], 3);
  EXPECT_EQ(scryfall.server().count("/file/bulk.jsonl.gz"), 1);

  h.events().clear();
  // An empty name fails after the index step with no download; the error text is also the last
  // progress event's message.
  answer = h.call("sync_scryfall", R"({"dataset":""})");
  EXPECT_EQ(error_text(answer), "not found: bulk dataset ''");
  EXPECT_EQ(h.events().progress().back(),
            Value::parse(R"({"phase":"error","processed":0,"total":0,"message":"not found: bulk dataset ''"})"));
  EXPECT_EQ(h.events().phases(), (std::vector<std::string>{"index", "error"}));

  // Any other named dataset is looked up in the index; the oracle file gets one request and the
  // call fails.
  answer = h.call("sync_scryfall", R"({"dataset":"oracle_cards"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(scryfall.server().count("/file/oracle.json"), 1);

  // A non-string dataset fails argument checking, and a missing game key gets its own exact
  // message.
  answer = h.call("sync_scryfall", R"({"dataset":5})");
  EXPECT_EQ(error_text(answer).rfind("invalid args `dataset` for command `sync_scryfall`: ", 0), 0u) << answer.json;
  answer = h.call("sync_game", "{}");
  EXPECT_EQ(error_text(answer), "invalid args `game` for command `sync_game`: command sync_game missing required key game") << answer.json;
}

TEST(MagicSync, AFailedDownloadReportsAnErrorAndChangesNothing) {
  SyncHarness h;
  FakeScryfall scryfall;
  scryfall.bulk(R"({"object":"error","status":404})", 404);
  auto answer = h.call("sync_game", R"({"game":"mtg"})");
  // The network error names both the status and the URL that returned it.
  const std::string expected =
      "network error: HTTP status 404 Not Found for url (" + scryfall.server().url("/file/bulk.jsonl.gz") + ")";
  EXPECT_EQ(error_text(answer), expected);
  EXPECT_EQ(phase_runs(h.events()), (std::vector<std::string>{"index", "download", "error"}));
  EXPECT_EQ(h.events().progress().back()["message"], expected);
  // A failed job writes no stamp and still frees the slot.
  EXPECT_EQ(last_sync(h), std::nullopt);
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);
}

// A cut transfer and an answer without cards both end in an error, never in
// "Sync complete.", and leave the catalogue and the last sync as they were,
// and no download behind.
TEST(MagicSync, NoSuccessWithoutAWholeFileOfCards) {
  SyncHarness h;
  FakeScryfall scryfall;
  scryfall.bulk(sample_gz());
  // A first sync that succeeds gives the catalogue and stamp that every failing case below must
  // leave untouched.
  ASSERT_TRUE(h.call("sync_game", R"({"game":"mtg"})").ok);
  const std::string before = catalogue_dump(*h.state().db.lock());
  const auto synced = last_sync(h);

  const std::string fresh = gzip(generated_lines(2500));
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error_start;
  };
  // A cut transfer is caught because fewer bytes arrive than Content-Length announced. Half a gzip
  // with no length header is caught only when decompression finds no trailer. An HTML page and an
  // empty list both decode to no English card.
  const Case cases[] = {
      {"cut transfer", fresh.substr(0, fresh.size() / 2), {{"Content-Length", std::to_string(fresh.size())}},
       "network error: the card data download stopped after " + std::to_string(fresh.size() / 2) + " of " +
           std::to_string(fresh.size()) + " bytes ("},
      {"gzip without its end, sent as whole", fresh.substr(0, fresh.size() / 2), {},
       "io error: the bulk file's gzip data ends before its trailer"},
      {"an error page with status 200", "<html><body>Maintenance</body></html>", {},
       "Scryfall's bulk file held no English card, so nothing was imported."},
      {"an empty list", "[]", {}, "Scryfall's bulk file held no English card, so nothing was imported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.events().clear();
    scryfall.bulk(c.body, 200, c.headers);
    auto answer = h.call("sync_game", R"({"game":"mtg"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(error_text(answer).rfind(c.error_start, 0), 0u) << error_text(answer);
    EXPECT_EQ(h.events().phases().back(), "error");
    // No event may say done, even though some of these bodies download completely.
    for (const auto& p : h.events().progress()) EXPECT_NE(p["phase"], "done");
    EXPECT_EQ(catalogue_dump(*h.state().db.lock()), before);
    EXPECT_EQ(last_sync(h), synced);
    // Nor does the download stay to fill the disk.
    EXPECT_TRUE(std::filesystem::is_empty(h.data_dir() / "bulk"));
  }
}

TEST(MagicSync, OneJobAtATime) {
  SyncHarness h;
  FakeScryfall scryfall;
  // The 1500 ms delay keeps the first job in its download phase while the refusals below are
  // tried.
  scryfall.bulk(gzip(generated_lines(10)), 200, {}, 1500ms);

  auto first = h.start("sync_game", R"({"game":"mtg"})");
  // Waiting for download ensures the first job already holds the slot.
  ASSERT_TRUE(h.events().wait_for_phase("download", 5s));
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"sync_scryfall", "{}"}, {"sync_game", R"({"game":"mtg"})"}}) {
    auto refused = h.call(name, args);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(error_text(refused), kBusy);
  }
  // Keys outside the table, and games without an importer in this build, are
  // refused before the slot is looked at; the others wait for the slot too.
  for (const char* game : {"chess", "MTG", " mtg", "pokemon", "yugioh", "lorcana"}) {
    auto refused = h.call("sync_game", std::string(R"({"game":")") + game + "\"}");
    EXPECT_EQ(error_text(refused), cv::sync::find_catalog_importer(game)
                                       ? std::string(kBusy)
                                       : std::string("invalid input: unknown game '") + game + "'");
  }
  for (const auto& p : h.events().progress()) EXPECT_NE(p["phase"], "error");  // refusals send no event

  // Only after the first job ends is the slot checked free and reused by a failing job and then a
  // passing one.
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok);
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);

  scryfall.bulk("not json at all {\"id\":", 200);
  EXPECT_FALSE(h.call("sync_scryfall").ok);
  EXPECT_EQ(cv::jobs::running_job(), std::nullopt);  // free again after a failed job
  scryfall.bulk(gzip(generated_lines(10)));
  EXPECT_TRUE(h.call("sync_scryfall").ok);
}

TEST(MagicSync, TheInterfaceKeepsAnsweringDuringAnImport) {
  SyncHarness h;
  FakeScryfall scryfall;
  // 20000 lines make the import last long enough to poll during it.
  scryfall.bulk(gzip(generated_lines(20000)));
  auto job = h.start("sync_game", R"({"game":"mtg"})");
  ASSERT_TRUE(h.events().wait_for_phase("import", 30s));
  bool answered_mid_import = false;
  // At most 50 rounds while the job runs. Both calls must succeed within one second together, and
  // a round counts as mid-import only if the job was still running after both answered.
  for (int i = 0; i < 50 && cv::jobs::running_job(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto status = h.call("db_status", "{}", 5s);
    auto due = h.call("auto_sync_due", "{}", 5s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(status.ok && due.ok);
    EXPECT_LT(took, 1s);
    if (cv::jobs::running_job()) answered_mid_import = true;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(answered_mid_import);
  ASSERT_EQ(job.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(job.get().ok);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 20000);
}

TEST(MagicSync, NeverTakesTheInterfacesDatabaseLock) {
  SyncHarness h;
  FakeScryfall scryfall;
  scryfall.bulk(sample_gz());
  std::future<cv::Answer> job;
  {
    // The test holds the database lock for the whole job. If the job needed that lock, wait_for
    // would time out and the ASSERT would fail, and leaving the scope then releases the lock.
    auto held = h.state().db.lock();  // the interface is busy for the whole job
    job = h.start("sync_game", R"({"game":"mtg"})");
    ASSERT_EQ(job.wait_for(30s), std::future_status::ready) << "the job waited for the interface's lock";
  }
  EXPECT_TRUE(job.get().ok);
  EXPECT_EQ(h.events().phases().back(), "done");
  EXPECT_GT(h.count("SELECT COUNT(*) FROM oracle_price_fallback"), 0);
}

TEST(MagicSync, FromTheCommandLine) {
  TempDir data;
  FakeScryfall scryfall;
  scryfall.bulk(sample_gz());
  // Runs the real binary with its data directory and Scryfall base URL set through the
  // environment.
  auto r = run_corvalunde({"invoke", "sync_game", R"({"game":"mtg"})"},
                          {{"CORVALUNDE_DATA_DIR", data.path().string()},
                           {"CORVALUNDE_SCRYFALL_API", scryfall.server().base_url()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // 267 is the printing count of the shared sample file.
  EXPECT_EQ(Value::parse(r.out)["printings_upserted"], 267);
  // Not a terminal: one JSON line per event on standard error.
  std::set<std::string> phases;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    auto v = Value::parse(line, nullptr, false);
    if (v.is_object() && v.value("event", "") == "sync://progress") phases.insert(v["payload"]["phase"].get<std::string>());
  }
  // A set, so only which phases appeared is checked, not their order or repeats.
  EXPECT_EQ(phases, (std::set<std::string>{"index", "download", "import", "fallback", "done"}));
}

}  // namespace
