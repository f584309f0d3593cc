/*
 * Checks that the bulk import builds the same catalogue from every file transport and commits in
 * batches. It also checks that progress is reported at fixed steps and that each committed state
 * keeps default_printing in line with card_printings. Failures must leave only whole committed
 * batches behind. Each test runs against its own SyncHarness database; string dumps and SQL counts
 * are the comparisons. CommitLog hooks a separate connection so that a test can see each
 * transaction's size and timing.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <set>

#include "base/app_error.h"
#include "db/own_indexes.h"
#include "services/sync/default_printings.h"
#include "scryfall/import_support.h"
#include "support/schema_dump.h"

namespace {

using namespace cv::test;
using cv::AppError;
using Row = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Takes the database lock only for the dump, so the result is one text that compares two
// harnesses' whole catalogues at once.
std::string dump(SyncHarness& h) { return catalogue_dump(*h.state().db.lock()); }

// Parses a JSON array file and keeps the ids of objects whose lang is "en" or absent. When layouts
// is given, it also collects the layout of each kept card. The result is the expected set of
// printings an import should store.
std::set<std::string> english_ids(const std::filesystem::path& json_array, std::set<std::string>* layouts = nullptr) {
  std::set<std::string> ids;
  for (const auto& card : cv::json::Value::parse(slurp(json_array))) {
    if (card.value("lang", "en") != "en") continue;
    ids.insert(card["id"].get<std::string>());
    if (layouts) layouts->insert(card["layout"].get<std::string>());
  }
  return ids;
}

// Reads back every stored scryfall_id so that it can be compared as a set with english_ids.
std::set<std::string> printing_ids(SyncHarness& h) {
  std::set<std::string> ids;
  for (const auto& r : rows(*h.state().db.lock(), "SELECT scryfall_id FROM card_printings")) ids.insert(r[0]);
  return ids;
}

// The same sample is read as a JSON array, as gzipped JSON lines, and as the gunzipped lines body;
// all three catalogues must dump identically.
TEST(BulkImport, RealSamplesGiveTheSameCatalogueWhateverTheirTransport) {
  SyncHarness array, lines, plain_lines;
  const auto counts = import_file(array, shared_data("scryfall/default_cards_sample.json"));
  import_file(lines, shared_data("scryfall/default_cards_sample.jsonl.gz"));
  import_body(plain_lines, gunzip_file(shared_data("scryfall/default_cards_sample.jsonl.gz")));

  const auto expected = english_ids(shared_data("scryfall/default_cards_sample.json"));
  EXPECT_EQ(expected.size(), 267u);
  EXPECT_EQ(printing_ids(array), expected);
  EXPECT_EQ(counts.printings_upserted, 267);
  EXPECT_EQ(counts.cards_upserted, 267);
  // One default row per card row.
  EXPECT_EQ(array.count("SELECT COUNT(*) FROM default_printing"), array.count("SELECT COUNT(*) FROM cards"));

  const std::string reference = dump(array);
  EXPECT_EQ(dump(lines), reference);
  EXPECT_EQ(dump(plain_lines), reference);
}

TEST(BulkImport, EveryLayoutImports) {
  SyncHarness h;
  std::set<std::string> layouts;
  const auto expected = english_ids(shared_data("scryfall/cards_all_layouts.json"), &layouts);
  // The sample covers 21 distinct layouts, so a layout the importer dropped would show as a
  // missing element below.
  EXPECT_EQ(layouts.size(), 21u);
  import_file(h, shared_data("scryfall/cards_all_layouts.json"));
  EXPECT_EQ(printing_ids(h), expected);
  std::set<std::string> stored;
  for (const auto& r : rows(*h.state().db.lock(), "SELECT DISTINCT layout FROM cards")) stored.insert(r[0]);
  EXPECT_EQ(stored, layouts);
  // Reversible cards have no oracle id of their own: they join their face's card.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE oracle_id LIKE 'card:%'"), 0);
}

// What the job connection commits: printings written per transaction, and when.
struct CommitLog {
  // One entry per commit that wrote at least one card_printings row, holding how many rows it
  // wrote; at holds the matching commit times.
  std::vector<int> printings;
  std::vector<Clock::time_point> at;
  // Row changes seen since the last commit.
  int pending = 0;

  // Registers both hooks with this object as their user data, so the log must stay alive while the
  // connection can still commit.
  void attach(cv::db::Connection& conn) {
    sqlite3_update_hook(
        conn.handle(),
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
          // SQLite calls the update hook for each changed row of any table; only card_printings
          // rows are counted.
          if (std::string_view(table) == "card_printings") ++static_cast<CommitLog*>(self)->pending;
        },
        this);
    sqlite3_commit_hook(
        conn.handle(),
        [](void* self) {
          auto* log = static_cast<CommitLog*>(self);
          // Commits that wrote no printing, such as the closing default-printing rebuild, are not
          // recorded. That keeps printings equal to the batch sizes.
          if (log->pending > 0) {
            log->printings.push_back(log->pending);
            log->at.push_back(Clock::now());
          }
          // Reset on every commit, recorded or not; returning 0 lets the commit go ahead, where
          // nonzero would turn it into a rollback.
          log->pending = 0;
          return 0;
        },
        this);
  }
};

// Each progress event must be the import phase with total 0 and the fixed message; the processed
// values are returned in order for comparison.
std::vector<uint64_t> import_counts(const RecordingSink& sink) {
  std::vector<uint64_t> out;
  for (const auto& p : sink.progress()) {
    EXPECT_EQ(p["phase"], "import");
    EXPECT_EQ(p["total"], 0);
    EXPECT_EQ(p["message"], "Importing cards…");
    out.push_back(p["processed"].get<uint64_t>());
  }
  return out;
}

// Every committed card can be found: each has exactly the default printing
// the whole rebuild would give it.
void expect_defaults_follow_printings(SyncHarness& h) {
  // The counts are equal, and the check below finds no expected pick missing. Together they make
  // default_printing exactly the rebuild's set of rows.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing"),
            h.count("SELECT COUNT(DISTINCT oracle_id) FROM card_printings"));
  // For each oracle_id, ranks printings by released_at then scryfall_id, both descending; SQLite
  // sorts NULL lowest, so undated printings rank last. EXCEPT leaves the rank-1 picks absent from
  // default_printing, which must be none.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM ("
                    "  SELECT oracle_id, scryfall_id FROM ("
                    "    SELECT oracle_id, scryfall_id, ROW_NUMBER() OVER (PARTITION BY oracle_id"
                    "      ORDER BY released_at DESC, scryfall_id DESC) AS rn FROM card_printings) WHERE rn = 1"
                    "  EXCEPT SELECT oracle_id, scryfall_id FROM default_printing)"),
            0);
}

// Seeds one complete card so that the catalogue is not empty; cases that call this expect the
// re-import batching.
void add_card_before(SyncHarness& h) {
  h.state().db.lock()->exec(
      "INSERT INTO cards (oracle_id, name) VALUES ('before', 'Before');"
      "INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('before-1', 'before', 'Before');"
      "INSERT INTO default_printing (oracle_id, scryfall_id) VALUES ('before', 'before-1');");
}

// The options are the batch size 2000, a 50 ms pause, and 3000 for a first import. A re-import of
// 4500 commits 2000, 2000 and 500. A first import commits 3000 then 1500. Progress comes every
// 500, with the final count repeated once at the end.
TEST(BulkImport, BatchesOfTwoThousandWithPausesAndProgressEvery500) {
  struct Case {
    const char* what;
    bool catalogue_empty;
    std::string body;
    std::vector<int> commits;
    std::vector<uint64_t> events;
  };
  // A non-English object: it occupies the first batch's first slot, so that batch writes 1999
  // printings and the last one spills into a batch of 1.
  const std::string ja = card_json(99999, R"("lang":"ja")");
  const Case cases[] = {
      {"re-import", false, generated_lines(4500), {2000, 2000, 500},
       {500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 4500}},
      {"re-import, one full batch", false, generated_lines(2000), {2000}, {500, 1000, 1500, 2000, 2000}},
      // A skipped object fills its batch's place but counts nowhere.
      {"re-import, a Japanese card first", false, ja + "\n" + generated_lines(2000), {1999, 1},
       {500, 1000, 1500, 2000, 2000}},
      // Nothing to lose in an empty catalogue: larger commits, same events.
      {"first import", true, generated_lines(4500), {3000, 1500},
       {500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 4500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    if (!c.catalogue_empty) add_card_before(h);
    const auto file = h.data_dir() / "bulk.jsonl";
    spit(file, c.body);
    // A connection of the test's own, so that the hooks see only the import's transactions.
    cv::db::Connection conn = cv::db::open_connection(h.state().database_path());
    CommitLog log;
    log.attach(conn);
    cv::scryfall::import_bulk_file(conn, file, cv::sync::ProgressReporter(h.ctx().events),
                                   {2000, std::chrono::milliseconds(50), 3000});
    // The last commit is the default-printing rebuild, which writes no printing.
    EXPECT_EQ(log.printings, c.commits);
    EXPECT_EQ(import_counts(h.events()), c.events);
    // Consecutive recorded commits are at least the 50 ms pause apart.
    for (size_t i = 1; i < log.at.size(); ++i) EXPECT_GE(log.at[i] - log.at[i - 1], std::chrono::milliseconds(50));
    expect_defaults_follow_printings(h);
  }
}

TEST(BulkImport, APrintingThatMovesToAnotherCardLeavesBothCardsRightDefaultsAtEveryCommit) {
  // gen-10 comes back under card oracle-20, as its newest printing; oracle-10
  // keeps no printing. A broken object further on stops the import before
  // its closing choice of every default, where the file has one.
  const std::string moved = card_json(10, R"("oracle_id":"oracle-20","released_at":"2030-01-01")") + "\n";
  // 3501 objects with the move last; in one transaction the move is seen along with the rest of
  // the file.
  const std::string whole = generated_lines(3500) + moved;
  // With a batch of 3000, the second transaction holds 500 + the move + 2499 = 3000 objects and
  // commits. The broken object is the 6001st, in the third transaction. With a re-import batch of
  // 2000, the move is object 3501, in the second batch, and the broken object opens the fourth.
  const std::string broken = generated_lines(3500) + moved + generated_lines(2499, 3501) + R"({"id":"bad","name":tru})";
  const struct {
    const char* what;
    bool catalogue_empty;
    size_t first_import_batch;
    const std::string& body;
  } cases[] = {{"first import, one transaction", true, std::numeric_limits<size_t>::max(), whole},
               {"first import, the move in its second transaction", true, 3000, broken},
               {"re-import", false, 3000, broken}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    if (!c.catalogue_empty) add_card_before(h);
    try {
      import_body(h, c.body, {2000, std::chrono::milliseconds(0), c.first_import_batch});
      // Only the whole body may succeed. Comparing the addresses of the referenced strings tells
      // which case this is.
      EXPECT_EQ(&c.body, &whole);
    } catch (const AppError& e) {
      EXPECT_EQ(&c.body, &broken) << e.display();
    }
    // oracle-10 has no printing left, so it must have no default either.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing WHERE oracle_id = 'oracle-10'"), 0);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM default_printing WHERE oracle_id = 'oracle-20' AND scryfall_id = 'gen-10'"), 1);
    expect_defaults_follow_printings(h);
  }
}

TEST(BulkImport, AFirstImportChoosesEveryDefaultPrintingAsTheRebuildDoes) {
  // Printings of five cards, some far apart in the file (other batches between).
  auto printing = [](const std::string& id, const std::string& card, const std::string& released) {
    // One JSON line per printing; released is spliced in raw, so callers pass a quoted date or
    // null.
    return R"({"object":"card","id":")" + id + R"(","oracle_id":")" + card + R"(","name":"Card )" + card +
           R"(","lang":"en","set":"tst","set_name":"Test","released_at":)" + released + "}\n";
  };
  // Copies of oracle-A, oracle-B and oracle-C lie on both sides of 2500 generated lines.
  // oracle-E's second printing comes after 2500 more, so one card's printings are spread across
  // the file.
  const std::string body = printing("a-1", "oracle-A", R"("2020-01-01")") + printing("gen-B", "oracle-B", R"("2022-02-02")") +
                           printing("c-1", "oracle-C", "null") + printing("e-9", "oracle-E", R"("2019-05-05")") +
                           generated_lines(2500) + printing("a-3", "oracle-A", R"("2021-06-01")") +
                           printing("a-2", "oracle-A", R"("2021-06-01")") + printing("gen-a", "oracle-B", R"("2022-02-02")") +
                           printing("c-2", "oracle-C", R"("2001-01-01")") + printing("d-1", "oracle-D", "null") +
                           printing("d-2", "oracle-D", "null") + generated_lines(2500, 2500) +
                           printing("e-1", "oracle-E", R"("2020-01-01")");
  const std::vector<Row> picks = {
      {"oracle-A", "a-3"},    // the newest; of two on one day, the greater id
      {"oracle-B", "gen-a"},  // ids compare bytewise: "a" after "B"
      {"oracle-C", "c-2"},    // a printing without a date comes last
      {"oracle-D", "d-2"},    // none dated: the greater id
      {"oracle-E", "e-1"},    // newer, though written after a greater id
  };
  const struct {
    const char* what;
    const char* before;
  } cases[] = {{"empty catalogue", ""},
               {"another game's card there", "INSERT INTO cards (oracle_id, name, game) VALUES ('ygo-1', 'Y', 'ygo');"
                                             "INSERT INTO card_printings (scryfall_id, oracle_id, name, game) "
                                             "VALUES ('ygo-1-1', 'ygo-1', 'Y', 'ygo');"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    h.state().db.lock()->exec(c.before);
    // An unlimited first-import batch puts the whole file in one transaction, so the defaults are
    // chosen by the import's own closing choice.
    import_body(h, body, {2000, std::chrono::milliseconds(0), std::numeric_limits<size_t>::max()});
    auto db = h.state().db.lock();
    EXPECT_EQ(rows(*db, "SELECT oracle_id, scryfall_id FROM default_printing WHERE oracle_id GLOB 'oracle-[A-E]' "
                        "ORDER BY oracle_id"),
              picks);
    // Every row, in the rebuild's order.
    const std::string all = "SELECT rowid, oracle_id, scryfall_id FROM default_printing ORDER BY rowid";
    const auto imported = rows(*db, all);
    // Rebuilding over the imported rows and comparing rowids too shows that the import inserted
    // every default in the rebuild's order, not just the same pairs.
    cv::sync::rebuild_default_printing(*db);
    EXPECT_EQ(imported, rows(*db, all));
    // 5000 generated cards plus the five lettered ones, plus the other game's card when it is
    // seeded.
    EXPECT_EQ(imported.size(), 5005u + (*c.before ? 1 : 0));
  }
}

TEST(BulkImport, APrintingNamedAgainTakesTheFilesLastNameInTheNameIndexToo) {
  // gen-1 is named again in a batch that also adds printings, within one
  // import and from one import to the next.
  const std::string again = card_json(1, R"("name":"Second Name")") + "\n";
  const struct {
    const char* what;
    std::string before, body;
  } cases[] = {{"twice in the first import's batch", "", generated_lines(3) + again},
               {"renamed beside new printings", generated_lines(3), again + generated_lines(2, 5)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    if (!c.before.empty()) import_body(h, c.before);
    import_body(h, c.body);
    EXPECT_EQ(rows(*h.state().db.lock(), "SELECT name FROM card_printings WHERE scryfall_id = 'gen-1'"),
              std::vector<Row>{{"Second Name"}});
    // The LEFT JOIN gives a NULL folded value for a printing with no index row, and IS NOT counts
    // NULL as a mismatch. Zero means every printing's index row holds its current name folded.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings p LEFT JOIN printing_name_fts f ON f.rowid = p.rowid "
                      "WHERE f.folded IS NOT fold(p.name)"),
              0);
  }
}

// One printing given several times in one batch ends with the values of its
// last copy, into an empty catalogue and over a stored name alike, sync after
// sync, and is found by that name; every copy is a price point.
TEST(BulkImport, APrintingGivenSeveralTimesInABatchTakesItsLastCopysName) {
  const struct {
    const char* stored;  // the printing's name before, from a sync of one copy; "" for none
    std::vector<const char*> copies;
    const char* name;
  } cases[] = {
      {"", {"Alpha", "Beta", "Alpha"}, "Alpha"}, {"", {"Alpha", "Beta"}, "Beta"},
      {"Alpha", {"Alpha", "Beta"}, "Beta"},      {"Beta", {"Alpha", "Beta"}, "Beta"},
      {"Beta", {"Beta", "Alpha"}, "Alpha"},      {"Gamma", {"Alpha", "Beta", "Alpha"}, "Alpha"},
  };
  for (const auto& c : cases) {
    // Two generated printings ahead of the copies of gen-1, so the batch also adds other
    // printings.
    std::string body = generated_lines(2, 10);
    std::string copies;
    for (const char* name : c.copies) {
      copies += std::string(name) + " ";
      body += card_json(1, std::string(R"("name":")") + name + R"(")") + "\n";
    }
    SCOPED_TRACE(std::string(c.stored) + " ← " + copies);
    SyncHarness h;
    // A prior sync of a single copy stores the starting name.
    if (*c.stored) import_body(h, card_json(1, std::string(R"("name":")") + c.stored + R"(")") + "\n");
    // The same body is synced twice; a second pass over unchanged data must end in the same name
    // and index row.
    for (int sync = 1; sync <= 2; ++sync) {
      SCOPED_TRACE(sync);
      import_body(h, body);
      EXPECT_EQ(rows(*h.state().db.lock(), "SELECT name FROM card_printings WHERE scryfall_id = 'gen-1'"),
                std::vector<Row>{{c.name}});
      EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings p JOIN printing_name_fts f ON f.rowid = p.rowid "
                        "WHERE p.scryfall_id = 'gen-1' AND f.folded = fold('" + std::string(c.name) + "')"),
                1);
    }
    // Each copy adds a price row in each of the two syncs, plus one from the seeding sync: for
    // example, three copies over a stored name give 2 × 3 + 1 = 7.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM price_history WHERE scryfall_id = 'gen-1'"),
              2 * static_cast<int64_t>(c.copies.size()) + (*c.stored ? 1 : 0));
  }
}

TEST(BulkImport, AMalformedObjectInTheThirdBatchKeepsTheFirstTwoWithTheirDefaultPrintings) {
  // Inside the third batch, and as its very first object.
  for (int before : {4100, 4000}) {
    SCOPED_TRACE(before);
    SyncHarness h;
    add_card_before(h);
    std::string body = generated_lines(before) + R"({"id":"bad","name":tru})" "\n" + generated_lines(10, 5000);
    try {
      import_body(h, body);
      FAIL() << "the import succeeded";
    } catch (const AppError& e) {
      // The JSON parser's message is carried through whole, including the position within the
      // single bad line.
      EXPECT_EQ(e.kind(), AppError::Kind::Serialization);
      EXPECT_EQ(e.display(),
                "serialization error: [json.exception.parse_error.101] parse error at line 1, column 23: syntax error "
                "while parsing value - invalid literal; last read: '\"name\":tru}'");
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings WHERE scryfall_id LIKE 'gen-%'"), 4000);
    expect_defaults_follow_printings(h);
  }
}

TEST(BulkImport, AWriteThatFailsWhileTheFileIsStillBeingReadEndsTheImport) {
  // The second batch's cards cannot be written; 2,400 more objects are
  // still being read meanwhile.
  const struct {
    const char* what;
    bool catalogue_empty;
    int64_t printings_after;  // the first batch stays only where it was committed
  } cases[] = {{"first import, one transaction", true, 0}, {"re-import", false, 2001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    if (!c.catalogue_empty) add_card_before(h);
    // The trigger fails the insert of card oracle-2100, which lies in the second 2000-object
    // batch.
    h.state().db.lock()->exec(
        "CREATE TRIGGER fail_card BEFORE INSERT ON cards WHEN new.oracle_id = 'oracle-2100' "
        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
    try {
      import_body(h, generated_lines(4500));
      ADD_FAILURE() << "no failure";
    } catch (const AppError& e) {
      EXPECT_NE(e.display().find("the disk is full"), std::string::npos) << e.display();
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings"), c.printings_after);
    expect_defaults_follow_printings(h);
  }
}

TEST(BulkImport, ACutFileFailsAndItsLastBatchIsRolledBack) {
  const std::string whole = generated_lines(2100);
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"plain, cut inside an object", whole.substr(0, whole.size() - 40),
       "io error: the bulk file ends inside a card object — the download was cut short. Run the sync again."},
      {"gzip, cut before its trailer", gzip(whole).substr(0, gzip(whole).size() - 6),
       "io error: the bulk file's gzip data ends before its trailer — the download was cut short. Run the sync again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    try {
      // A first-import batch of 2000 commits the first 2000 of the 2100 objects; the cut lies in
      // the remaining 100, which are rolled back.
      import_body(h, c.body, {2000, std::chrono::milliseconds(0), 2000});
      ADD_FAILURE() << "the import succeeded";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), c.error);
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM card_printings"), 2000);  // the first batch only
    expect_defaults_follow_printings(h);
    // A first import's rolled back transaction takes the indexes it set aside back with it.
    EXPECT_EQ(schema_dump(*h.state().db.lock(), cv::db::own_index_names()), golden_schema());
    // The name index holds one row per committed printing.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM printing_name_fts"), 2000);
  }
}

TEST(BulkImport, AFileWithoutEnglishCardsIsNoSuccess) {
  // An empty body, an empty array, an HTML page, an error object and a file of German and French
  // cards only: none holds an English card.
  const std::string cases[] = {
      "",
      "[]\n",
      "<html><body>Service unavailable</body></html>",
      R"({"object":"error","code":"not_found","status":404,"details":"No such file"})",
      card_json(1, R"("lang":"de")") + "\n" + card_json(2, R"("lang":"fr")"),
  };
  for (const auto& body : cases) {
    SyncHarness h;
    try {
      import_body(h, body);
      ADD_FAILURE() << "imported: " << body;
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(),
                "Scryfall's bulk file held no English card, so nothing was imported. The catalogue is unchanged; try "
                "the sync again later.");
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM cards"), 0);
    // No progress is reported for such a file.
    EXPECT_TRUE(h.events().progress().empty());
  }
}

TEST(BulkImport, AnUnreadableFileIsAnIoError) {
  SyncHarness h;
  cv::db::Connection conn = cv::db::open_connection(h.state().database_path());
  try {
    // A missing path is an Io error carrying the system's message.
    cv::scryfall::import_bulk_file(conn, h.data_dir() / "missing.jsonl.gz", cv::sync::ProgressReporter(h.ctx().events));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_NE(e.display().find("No such file or directory"), std::string::npos) << e.display();
  }
  std::string corrupt = gzip(generated_lines(10));
  // A gzip header is 10 bytes, so bytes 20 and 21 lie in the compressed data; flipping them makes
  // the data corrupt rather than cut short.
  corrupt[20] ^= 0x55;
  corrupt[21] ^= 0x55;
  try {
    import_body(h, corrupt);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_NE(e.display().find("gzip data is corrupt"), std::string::npos) << e.display();
  }
}

}  // namespace
