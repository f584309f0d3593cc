// The collection imports and export against a real, migrated database: the
// printing rules, the one-transaction guarantee, the commands' errors, the
// round trip through a file, and the two real collection exports.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/collection/import_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "services/collection/collection_items.h"
#include "services/collection/csv_format.h"
#include "services/collection/import.h"
#include "support/app_fixture.h"

namespace cv::collection {
namespace {

using Called = test::Reply;

// Tests of the collection import and export, run against a fixture-backed database. They seed
// `cards` and `card_printings` through ImportDb::add, then either call import_collection_rows
// directly or dispatch the named commands with JSON arguments, and read the results back from
// collection_items and wishlist_items with SQL. Printing's defaults for set, number, release date
// and game let each seed row spell out only what its case depends on. import_rules shares one
// small catalogue across its tests, while import_real_exports builds its catalogue from a sample
// JSON plus the rows of the CSV it then imports. Temp triggers from fail_insert_after make inserts
// raise part-way through an import.
struct Printing {
  std::string id;
  std::string name;
  std::string set_code = "tst";
  std::string number = "1";
  // Every seeded printing without its own date shares this one, so "newest" picks among dated rows
  // only where the tests give dates.
  std::string released = "2020-01-01";
  // Feeds the oracle id prefix in add, so same-named cards of different games stay separate cards.
  std::string game = "mtg";
};

// Registers the import commands with the base fixture, so call can dispatch them by name.
class ImportDb : public test::AppFixture {
 public:
  ImportDb() : AppFixture(&commands::register_import_commands) {}

  // A card named after its first printing; further printings of the same name share it.
  void add(const Printing& p) {
    // One lock is held across both inserts so they run back to back on the same connection.
    auto conn = lock();
    // Gives one oracle id per game and name: the four Lightning Bolt printings all map to
    // "mtg:Lightning Bolt", so the INSERT OR IGNORE below skips the repeats instead of aborting
    // add.
    const std::string oracle = p.game + ":" + p.name;
    conn->prepare("INSERT OR IGNORE INTO cards (oracle_id, name, game) VALUES (?1, ?2, ?3)")
        .bind_all(oracle, p.name, p.game)
        .run();
    conn->prepare(
            "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, collector_number, released_at, game) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind_all(p.id, oracle, p.name, p.set_code, p.number, p.released, p.game)
        .run();
  }

  // The base fixture takes its arguments as JSON text, so the value is dumped first.
  Called call(const std::string& name, const json::Value& args) { return AppFixture::call(name, args.dump()); }

  // Makes the insert after `ok_rows` rows of `table` fail, as a full disk would.
  void fail_insert_after(const std::string& table, int ok_rows) {
    // Before each insert, the trigger counts the rows already in the table and aborts the
    // statement with 'disk is full' once that count reaches ok_rows. With ok_rows 6, inserts one
    // to six succeed and the seventh raises. Its name is fail_<table>, so a test can drop it as
    // temp.fail_<table>.
    exec("CREATE TEMP TRIGGER fail_" + table + " BEFORE INSERT ON main." + table + " WHEN (SELECT COUNT(*) FROM main." +
         table + ") >= " + std::to_string(ok_rows) + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  }
};

// Reads the file as raw bytes. A file that cannot be opened yields an empty string rather than an
// error.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode keeps bytes and line endings exactly as given, and trunc replaces any earlier
// contents.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Ordering by id returns the printings in the order the rows were inserted, which lets tests
// compare sequences.
std::vector<std::string> ids_in_collection(ImportDb& db) {
  auto conn = db.state().db.lock();
  auto st = conn->prepare("SELECT scryfall_id FROM collection_items ORDER BY id");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// --- which printing a CSV row gets ------------------------------------------------------

class import_rules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four Bolt printings with distinct dates give "newest" a single answer: bolt-sta-e
    // (2021-04-24) is newest both overall and within sta.
    db.add({.id = "bolt-old", .name = "Lightning Bolt", .set_code = "lea", .number = "161", .released = "1993-08-05"});
    db.add({.id = "bolt-m10", .name = "Lightning Bolt", .set_code = "m10", .number = "146", .released = "2009-07-17"});
    db.add({.id = "bolt-sta", .name = "Lightning Bolt", .set_code = "sta", .number = "42", .released = "2021-04-23"});
    db.add({.id = "bolt-sta-e", .name = "Lightning Bolt", .set_code = "sta", .number = "105e", .released = "2021-04-24"});
    // The name holds a UTF-8 ö, so an unaccented "Jotun" matches only if the import folds accents.
    db.add({.id = "jotun", .name = "J\xC3\xB6tun Grunt", .set_code = "csp", .number = "8"});
    db.add({.id = "pika", .name = "Pikachu", .set_code = "base1", .number = "58", .game = "pokemon"});
  }

  // Calls the service directly, skipping command dispatch and its JSON reply.
  CsvImportResult import(const std::string& csv) { return import_collection_rows(db.state(), csv); }

  ImportDb db;
};

TEST_F(import_rules, EachRuleFindsItsPrinting) {
  const auto result = import(
      "Name,Scryfall ID,Set Code,Collector Number\n"
      "Wrong Name,pika,xxx,0\n"              // an id wins over everything, whatever its game
      "Lightning Bolt,unknown-id,m10,146\n"  // an unknown id falls through to set and number
      "lightning bolt,,LEA,161\n"            // name and set ignore case
      "Lightning Bolt,,sta,105E\n"           // the number must match case: newest in the set instead
      "Lightning Bolt,,m10,\n"               // set alone
      "Lightning Bolt,,zzz,1\n"              // unknown set: by name, newest overall
      "Jotun Grunt,,,\n"                     // accents folded
      "Pikachu,,,\n");                       // another game's card is not found by name
  // The header line is not a row: eight data rows, of which only Pikachu finds nothing.
  EXPECT_EQ(result.total_rows, 8);
  EXPECT_EQ(result.imported, 7);
  EXPECT_EQ(result.unmatched, std::vector<std::string>{"Pikachu"});
  // Row by row: the id wins for pika; the unknown id falls to m10/146 for bolt-m10; lea/161 gives
  // bolt-old; "105E" misses "105e", so the newest in sta is bolt-sta-e; m10 alone gives bolt-m10;
  // zzz falls to the newest overall, bolt-sta-e; and Jotun gives jotun.
  EXPECT_EQ(ids_in_collection(db), (std::vector<std::string>{"pika", "bolt-m10", "bolt-old", "bolt-sta-e", "bolt-m10",
                                                             "bolt-sta-e", "jotun"}));
}

// A double-faced card named by its front face, with its set and number, is
// that printing when set and number leave no doubt.
TEST_F(import_rules, AFrontFaceWithItsSetAndNumberFindsTheWholeCard) {
  // An empty printing string means the row must import nothing.
  const struct {
    const char* row;
    const char* printing;  // empty: unmatched
  } cases[] = {
      {"Aberrant Researcher,SOI,49", "researcher"},
      {"aberrant researcher,soi,49", "researcher"},
      {"Aberrant Researcher // Perfected Form,SOI,49", "researcher"},
      {"Perfected Form,SOI,49", ""},     // the back face is not how the card is named
      {"Aberrant,SOI,49", ""},           // a front face is a whole name
      {"Aberrant Researcher,SOI,50", ""},  // another number names no printing of it
      {"Fire,MH2,290", ""},              // two printings there: no guess
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Each case starts from its own database, so no case sees rows from an earlier one.
    ImportDb fresh;
    fresh.add({.id = "researcher", .name = "Aberrant Researcher // Perfected Form", .set_code = "soi", .number = "49"});
    // Two printings share mh2/290, so set and number alone cannot single out one of them.
    fresh.add({.id = "fire-ice", .name = "Fire // Ice", .set_code = "mh2", .number = "290"});
    fresh.add({.id = "fire-ice-b", .name = "Fire // Ice", .set_code = "mh2", .number = "290"});
    const auto result = import_collection_rows(fresh.state(), std::string("Name,Set Code,Collector Number\n") + c.row + "\n");
    // Testing the first character distinguishes an empty expectation from a printing id.
    EXPECT_EQ(result.imported, *c.printing ? 1 : 0);
    EXPECT_EQ(ids_in_collection(fresh), *c.printing ? std::vector<std::string>{c.printing} : std::vector<std::string>{});
  }
}

// Languages arrive as codes, names or locales; they are kept as the catalogue's codes.
TEST_F(import_rules, LanguageNamesBecomeTheirCodes) {
  // Each pair is an input cell and the stored code. A blank cell becomes "en", and an unrecognised
  // value is stored as written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"English", "en"}, {"German", "de"}, {" japanese ", "ja"}, {"Chinese Simplified", "zhs"},
      {"zh_CN", "zhs"},  {"zh_TW", "zht"}, {"Portuguese (Brazil)", "pt"}, {"de", "de"},
      {"", "en"},        {"Klingon", "Klingon"},
  };
  std::string csv = "Name,Set Code,Collector Number,Language\n";
  // The cell is quoted so that the surrounding spaces of " japanese " reach the parser, which
  // shows that it trims them.
  for (const auto& c : cases) csv += "Lightning Bolt,m10,146,\"" + c.first + "\"\n";
  // Every row names m10/146, so all of them import and only the language differs.
  ASSERT_EQ(import(csv).imported, static_cast<int64_t>(cases.size()));
  auto conn = db.state().db.lock();
  auto st = conn->prepare("SELECT language FROM collection_items ORDER BY id");
  // Rows come back in insertion order, one per case, in the order of the table.
  for (const auto& c : cases) {
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_text(0), c.second) << c.first;
  }
}

// Deckbox and TCGplayer write a set's name where others write its code.
TEST_F(import_rules, ASetNamedInFullIsThatSet) {
  const struct {
    const char* edition;
    const char* number;
    const char* printing;
  } cases[] = {
      {"Ice Age", "", "ritual-ice"},
      {"Ice Age", "120", "ritual-ice"},
      {"ice age", "", "ritual-ice"},
      {"Edition Speciale", "", "ritual-xsp"},  // accents folded
      {"ICE", "", "ritual-ice"},               // a code is a code
      {"Planechase", "24", "ritual-hop"},
      {"Mirage", "", "ritual-hop"},            // a set without the card: by name, newest
      {"Ice Ages", "", "ritual-hop"},          // no set's name: likewise
  };
  // Release dates order the three printings as hop (2009), then xsp (2001), then ice (1995), so
  // the by-name fallback picks ritual-hop.
  db.add({.id = "ritual-ice", .name = "Dark Ritual", .set_code = "ice", .number = "120", .released = "1995-06-03"});
  db.add({.id = "ritual-hop", .name = "Dark Ritual", .set_code = "hop", .number = "24", .released = "2009-09-04"});
  db.add({.id = "ritual-xsp", .name = "Dark Ritual", .set_code = "xsp", .number = "7", .released = "2001-01-01"});
  // The string literals are split after each escape because a hex escape runs on through following
  // hex digits such as 'd' and 'c'. Mirage is a known set with no Dark Ritual printing.
  db.exec(
      "INSERT INTO sets (code, name, released_at) VALUES ('ice', 'Ice Age', '1995-06-03'), "
      "('hop', 'Planechase', '2009-09-04'), ('xsp', '\xC3\x89" "dition Sp\xC3\xA9" "ciale', '2001-01-01'), "
      "('mir', 'Mirage', '1996-10-08')");
  // The header follows a Deckbox-style layout, with the set's name under Edition and the count
  // written as "2.0".
  std::string csv = "Count,Tradelist Count,Name,Edition,Card Number,Condition,Language,Foil\n";
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    csv += std::string("2.0,0,Dark Ritual,") + c.edition + "," + c.number + ",Near Mint,English,\n";
    expected.push_back(c.printing);
  }
  const auto result = import(csv);
  EXPECT_EQ(result.imported, static_cast<int64_t>(std::size(cases)));
  EXPECT_EQ(ids_in_collection(db), expected);
}

// A line that holds no card is neither imported nor lost without a word.
TEST_F(import_rules, ALineOfNoCardIsCountedAndNamed) {
  using namespace std::string_literals;
  // The printing gets the default date, so it is the only Forest and the one row that should
  // match.
  db.add({.id = "forest-ice", .name = "Forest", .set_code = "ice", .number = "380"});
  // The s suffix makes the literal a std::string, so the embedded NUL byte stays in the content
  // instead of ending it.
  const auto answer = db.call(
      "import_collection_csv_text",
      {{"content", "Quantity,Name,Set\n1,Forest,ice\n\x00\x01garbage\n1,\"Bad \"quote\" here\",lea\n"s}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json,
            R"({"total_rows":2,"imported":1,"unmatched":["Bad quote\" here\""],"unreadable_rows":1,"unreadable_lines":[3]})");
}

TEST_F(import_rules, RowsKeepTheirCellsAndShareOneStamp) {
  // The first row fills every cell in non-canonical spellings. The second row leaves them blank,
  // apart from a zero quantity and an "inf" price.
  const auto result = import(
      "Name,Set,Number,Qty,Condition,Foil,Language,Purchase Price,Location,Notes\n"
      "Lightning Bolt,m10,146,3,light_played,foil,de,$1.25,Box A,from Bob\n"
      "Lightning Bolt,,,0,,,,inf,,\n");
  ASSERT_EQ(result.imported, 2);
  auto conn = db.state().db.lock();
  auto st = conn->prepare(
      "SELECT quantity, condition, foil, language, purchase_price, location, notes, added_at, for_trade "
      "FROM collection_items ORDER BY id");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int(0), 3);
  // "light_played" is stored as the short code LP, and "foil" as 1.
  EXPECT_EQ(st.get_text(1), "LP");
  EXPECT_EQ(st.get_int(2), 1);
  EXPECT_EQ(st.get_text(3), "de");
  // The currency sign is stripped from "$1.25".
  EXPECT_EQ(st.get_double(4), 1.25);
  EXPECT_EQ(st.get_text(5), "Box A");
  EXPECT_EQ(st.get_text(6), "from Bob");
  const std::string stamp = st.get_text(7);
  // The added_at stamp carries a UTC offset.
  EXPECT_NE(stamp.find("+00:00"), std::string::npos) << stamp;
  EXPECT_EQ(st.get_int(8), 0);
  ASSERT_TRUE(st.step());
  // A quantity of 0 is stored as 1.
  EXPECT_EQ(st.get_int(0), 1);
  EXPECT_EQ(st.get_text(1), "NM");
  EXPECT_EQ(st.get_int(2), 0);
  EXPECT_EQ(st.get_text(3), "en");
  // An "inf" price is stored as NULL, as are the empty location and notes.
  EXPECT_TRUE(st.is_null(4));
  EXPECT_TRUE(st.is_null(5));
  EXPECT_TRUE(st.is_null(6));
  // Both rows of one import share the same added_at value.
  EXPECT_EQ(st.get_text(7), stamp);
}

TEST_F(import_rules, CountsTenRowsWithThreeUnknown) {
  std::string csv = "Name,Qty\n";
  const std::vector<std::string> names{"Lightning Bolt", "Nope A", "Lightning Bolt", "Jotun Grunt", "Nope B",
                                       "Lightning Bolt", "Lightning Bolt", "Nope A", "Lightning Bolt", "Lightning Bolt"};
  for (const auto& n : names) csv += n + ",1\n";
  const auto result = import(csv);
  EXPECT_EQ(result.total_rows, 10);
  EXPECT_EQ(result.imported, 7);
  // Unmatched names keep file order and duplicates: "Nope A" appears twice.
  EXPECT_EQ(result.unmatched, (std::vector<std::string>{"Nope A", "Nope B", "Nope A"}));
}

// --- one transaction per import -------------------------------------------------------------

TEST_F(import_rules, AFailurePartWayThroughAnyImportChangesNothing) {
  const int64_t cache_size = db.count("PRAGMA cache_size");
  // With six rows allowed, each table's seventh insert fails.
  db.fail_insert_after("collection_items", 6);
  db.fail_insert_after("wishlist_items", 6);
  // Ten matching rows, so the failure comes after six inserts have already gone through.
  const std::string csv = "Name\n" + [] {
    std::string rows;
    for (int i = 0; i < 10; ++i) rows += "Lightning Bolt\n";
    return rows;
  }();
  const auto csv_answer = db.call("import_collection_csv_text", {{"content", csv}});
  EXPECT_FALSE(csv_answer.ok);
  EXPECT_EQ(csv_answer.error(), "database error: disk is full");

  // Eight list lines, each a matching card, so the seventh insert hits the trigger.
  const std::string list = "10 Lightning Bolt\n1 Lightning Bolt\n1 Lightning Bolt\n1 Lightning Bolt\n1 Lightning Bolt\n"
                           "1 Lightning Bolt\n1 Lightning Bolt\n1 Lightning Bolt\n";
  const auto list_answer = db.call("import_collection_list", {{"text", list}});
  EXPECT_EQ(list_answer.error(), "database error: disk is full");
  const auto wish_answer = db.call("import_wishlist", {{"text", list}});
  EXPECT_EQ(wish_answer.error(), "database error: disk is full");

  // Both tables are empty, so the six inserts before each failure were rolled back too.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM wishlist_items"), 0);
  EXPECT_EQ(db.count("PRAGMA cache_size"), cache_size);
  // The connection is usable afterwards: no transaction was left open.
  db.exec("DROP TRIGGER temp.fail_wishlist_items");
  // Only the wishlist trigger is dropped, and this import touches only wishlist_items.
  EXPECT_TRUE(db.call("import_wishlist", {{"text", "Lightning Bolt"}}).ok);
}

// --- card lists ---------------------------------------------------------------------------

TEST_F(import_rules, CollectionListAddsPlainRowsWhateverTheBoard) {
  const auto answer =
      db.call("import_collection_list", {{"text", "4 Lightning Bolt (STA) 105E\nSideboard\n2 Jotun Grunt\n1 Nope\n"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The list commands answer with counts and unmatched names only; they report no total_rows and
  // no unreadable lines.
  EXPECT_EQ(answer.json, R"({"imported":2,"unmatched":["Nope"]})");
  auto conn = db.state().db.lock();
  auto st = conn->prepare("SELECT scryfall_id, quantity, condition, foil, language FROM collection_items ORDER BY id");
  std::vector<std::tuple<std::string, int64_t, std::string, int64_t, std::string>> rows;
  while (st.step()) rows.emplace_back(st.get_text(0), st.get_int(1), st.get_text(2), st.get_int(3), st.get_text(4));
  // The card-list resolution ignores the number's case, unlike the CSV rule.
  EXPECT_EQ(rows, (decltype(rows){{"bolt-sta-e", 4, "NM", 0, "en"}, {"jotun", 2, "NM", 0, "en"}}));
}

TEST_F(import_rules, ListsWithoutCardsAreRefused) {
  // The text holds only comment lines, a blank line and a board heading, so both commands find no
  // cards.
  for (const char* cmd : {"import_collection_list", "import_wishlist"}) {
    const auto answer = db.call(cmd, {{"text", "// comment\n\nSideboard\n# another\n"}});
    EXPECT_EQ(answer.error(), "invalid input: no cards found in the list") << cmd;
  }
}

TEST_F(import_rules, WishlistImportResolvesByNameAlone) {
  // The set and number after the name are not used for the wishlist: "(LEA) 161" still resolves to
  // the newest printing, bolt-sta-e.
  const auto answer = db.call("import_wishlist", {{"text", "2 Lightning Bolt (LEA) 161\nLightning Bolt\nnope card\n"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"imported":2,"unmatched":["nope card"]})");
  auto conn = db.state().db.lock();
  auto st = conn->prepare("SELECT scryfall_id, quantity, foil, priority, notes FROM wishlist_items ORDER BY id");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "bolt-sta-e");
  EXPECT_EQ(st.get_int(1), 2);
  // Without a foil marker or a priority, the wishlist row stores 0 for both and NULL notes.
  EXPECT_EQ(st.get_int(2), 0);
  EXPECT_EQ(st.get_int(3), 0);
  EXPECT_TRUE(st.is_null(4));
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "bolt-sta-e");
  // A line with no count is added with quantity 1.
  EXPECT_EQ(st.get_int(1), 1);
}

TEST_F(import_rules, HavesMatchTheWishlistOfEveryGame) {
  // The wishlist spans two games. The only price row belongs to bolt-m10, and the currency setting
  // is eur.
  db.exec(
      "INSERT INTO wishlist_items (scryfall_id, quantity, added_at) VALUES "
      "('bolt-m10', 3, 'x'), ('pika', 1, 'x'), ('jotun', 2, 'x'), ('bolt-old', 1, 'x');"
      "INSERT INTO prices (scryfall_id, usd, eur) VALUES ('bolt-m10', 1.5, 9.0);"
      "INSERT INTO app_settings (key, value) VALUES ('currency', 'eur');");
  // The names differ in case from the catalogue. The unaccented "Jotun Grunt" produces no match
  // against the accented wishlist card.
  const auto answer = db.call("match_wishlist_haves", {{"listText", "4 lightning bolt (ZZZ) 1\nPIKACHU\nJotun Grunt\n"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The two rows of one name may come in either order.
  std::vector<std::string> matches;
  for (const auto& m : answer.value()) matches.push_back(m.dump());
  // Only the first two entries are sorted, so Pikachu stays last, as the raw-order check below
  // expects.
  std::sort(matches.begin(), matches.begin() + 2);
  EXPECT_EQ(matches, (std::vector<std::string>{R"({"name":"Lightning Bolt","price":1.5,"quantity":3})",
                                               R"({"name":"Lightning Bolt","price":null,"quantity":1})",
                                               R"({"name":"Pikachu","price":null,"quantity":1})"}));
  // Keys in field order, no blanks.
  EXPECT_TRUE(answer.json.ends_with(R"(,{"name":"Pikachu","quantity":1,"price":null}])")) << answer.json;
  // An empty list gives an empty array, not an error.
  EXPECT_EQ(db.call("match_wishlist_haves", {{"listText", ""}}).json, "[]");
}

// --- files -----------------------------------------------------------------------------------

TEST_F(import_rules, FileErrors) {
  const auto missing = db.call("import_collection_csv", {{"path", (db.dir() / "missing.csv").string()}});
  // The message carries the system's text for the missing file.
  EXPECT_EQ(missing.error(), "io error: No such file or directory");

  // The single byte 0xF6 (Latin-1 ö) is not valid UTF-8, so the whole file is refused.
  write_text(db.dir() / "latin1.csv", "Name\nJ\xF6tun Grunt\n");
  const auto latin1 = db.call("import_collection_csv", {{"path", (db.dir() / "latin1.csv").string()}});
  EXPECT_EQ(latin1.error(), "io error: stream did not contain valid UTF-8");

  // Two rows of plain numbers offer neither a header name nor a text column to read names from.
  write_text(db.dir() / "numbers.csv", "1,2\n3,4\n");
  const auto numbers = db.call("import_collection_csv", {{"path", (db.dir() / "numbers.csv").string()}});
  EXPECT_EQ(numbers.error(),
            "invalid input: CSV has no recognizable card-name column (no header matched and no text column found)");
  EXPECT_EQ(db.call("import_collection_csv_text", {{"content", ""}}).error(),
            "invalid input: CSV has no recognizable card-name column and no data rows");
  EXPECT_EQ(db.call("import_collection_csv", json::Value::object()).error(),
            "invalid args `path` for command `import_collection_csv`: command import_collection_csv missing required key path");

  // Past the limit nothing is read (a sparse file: its size is all it has).
  {
    // The temporary stream writes and closes at the end of this statement, before the file is
    // resized.
    std::ofstream(db.dir() / "huge.csv") << "Name\n";
    // Growing the file to one byte past the limit leaves a sparse file, so the size check must
    // reject it before reading anything.
    std::filesystem::resize_file(db.dir() / "huge.csv", cv::collection::kMaxCsvBytes + 1);
  }
  EXPECT_EQ(db.call("import_collection_csv", {{"path", (db.dir() / "huge.csv").string()}}).error(),
            "invalid input: that CSV is too large to import (the limit is 64 MB); split it into smaller files");

  // Short rows cost memory all the same: past the row limit, nothing is added.
  std::string many = "Name\nLightning Bolt\n";
  // One real row plus kMaxCsvRows filler rows puts the file one row over the limit.
  for (int64_t i = 0; i < cv::collection::kMaxCsvRows; ++i) many += "x\n";
  write_text(db.dir() / "many.csv", many);
  EXPECT_EQ(db.call("import_collection_csv", {{"path", (db.dir() / "many.csv").string()}}).error(),
            "invalid input: that CSV has more than 1000000 rows; split it into smaller files");
  // Even the valid Lightning Bolt row was not added, because the row limit refuses the file as a
  // whole.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items"), 0);
}

TEST_F(import_rules, ExportThenImportGivesBackTheSameCollection) {
  // The notes and locations carry quotes, commas, a newline and a carriage return, to exercise CSV
  // quoting both ways. Only jotun gets a market price.
  db.exec(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, purchase_price, notes, location, "
      "added_at) VALUES "
      "('bolt-sta-e', 4, 'LP', 1, 'ja', 14.5, 'said \"mint\", really', 'Binder 1', 'x'),"
      "('bolt-old', 1, 'DMG', 0, 'en', NULL, 'line one\nline two\rthree', NULL, 'x'),"
      "('jotun', 2, 'HP', 0, 'de', 0.1, NULL, 'Box, top', 'x'),"
      "('pika', 1, 'NM', 0, 'en', NULL, NULL, NULL, 'x');"
      "INSERT INTO prices (scryfall_id, usd) VALUES ('jotun', 0.25);");
  const auto path = db.dir() / "out.csv";
  const auto answer = db.call("export_collection_csv", {{"path", path.string()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");

  // A multiset compares rows without regard to order. The listing takes no filter, and it leaves
  // out the Pokémon row.
  const auto snapshot = [&] {
    auto conn = db.state().db.lock();
    std::multiset<std::tuple<std::string, std::string, int64_t, std::string, bool, std::string, std::optional<double>,
                             std::optional<std::string>, std::optional<std::string>>>
        out;
    for (const auto& it : list_collection(*conn, std::nullopt))
      out.emplace(it.card.scryfall_id, it.card.name, it.quantity, it.condition, it.foil, it.language,
                  it.purchase_price, it.notes, it.location);
    return out;
  };
  const auto before = snapshot();
  ASSERT_EQ(before.size(), 3u);  // the Pokémon row is another game's
  // The pika row stays, so after the re-import the snapshot shows only what came back from the
  // file.
  db.exec("DELETE FROM collection_items WHERE scryfall_id <> 'pika'");

  const auto imported = db.call("import_collection_csv", {{"path", path.string()}});
  ASSERT_TRUE(imported.ok) << imported.json;
  // Three rows in the file confirm that the export wrote only the rows the listing showed.
  EXPECT_EQ(imported.json, R"({"total_rows":3,"imported":3,"unmatched":[],"unreadable_rows":0,"unreadable_lines":[]})");
  EXPECT_EQ(snapshot(), before);
  // The market price from the prices table is written as a column of its own, next to the purchase
  // price.
  EXPECT_NE(file_text(path).find(",0.25,"), std::string::npos) << file_text(path);
}

TEST_F(import_rules, ExportOfAnEmptyCollectionAndOntoTheDatabase) {
  const auto path = db.dir() / "empty.csv";
  ASSERT_TRUE(db.call("export_collection_csv", {{"path", path.string()}}).ok);
  // An empty collection still writes the header line.
  EXPECT_EQ(file_text(path), std::string(kCollectionCsvHeader) + "\n");

  const auto onto_db = db.call("export_collection_csv", {{"path", db.state().database_path().string()}});
  EXPECT_FALSE(onto_db.ok);
  // All six seeded printings are still there, so the database file was not overwritten.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM card_printings"), 6);

  const auto no_folder = db.call("export_collection_csv", {{"path", (db.dir() / "nope" / "x.csv").string()}});
  // rfind with position 0 checks only that the message starts with the prefix.
  EXPECT_EQ(no_folder.error().rfind("io error: ", 0), 0u) << no_folder.error();
}

// --- the two real collection exports ----------------------------------------------------------
// Expected figures were counted from the files with Python's csv module.

std::string shared_file(const std::string& rel) { return std::string(CORVALUNDE_SHARED_DATA) + "/" + rel; }

using CopyRow = std::tuple<int64_t, std::string, int64_t, std::string, std::optional<double>>;

class import_real_exports : public ::testing::Test {
 protected:
  // The Scryfall sample, plus one printing for every printing the file names
  // that the sample lacks, leaving out the cards named in `absent`.
  void build_catalogue(const std::string& csv_file, const std::set<std::string>& absent) {
    auto conn = db.state().db.lock();
    // All seeding goes through one transaction, committed at the end.
    db::Transaction tx(*conn);
    auto card = conn->prepare("INSERT OR IGNORE INTO cards (oracle_id, name) VALUES (?1, ?2)");
    auto printing = conn->prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, lang, "
        "released_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    std::set<std::string> ids, keys;
    std::map<std::string, std::string> oracle_of;
    // Lowercases name and set but not the number, so "105" and "105e" stay different keys.
    const auto key = [](std::string name, std::string set, const std::string& number) {
      for (auto* s : {&name, &set})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name + "|" + set + "|" + number;
    };

    const auto sample = json::Value::parse(file_text(shared_file("scryfall/default_cards_sample.json")));
    for (const auto& c : sample) {
      std::string oracle = c.value("oracle_id", "");
      // Double-faced cards can carry their oracle id on the first face instead of the card itself.
      if (oracle.empty() && c.contains("card_faces")) oracle = c["card_faces"][0].value("oracle_id", "");
      if (oracle.empty()) continue;
      const std::string name = c["name"], id = c["id"], set = c["set"], number = c["collector_number"];
      card.bind_all(oracle, name).run();
      card.reset();
      printing.bind_all(id, oracle, name, set, c.value("set_name", ""), number, c.value("lang", "en"),
                        c.value("released_at", ""));
      printing.run();
      printing.reset();
      ids.insert(id);
      keys.insert(key(name, set, number));
      // emplace keeps the first oracle id seen for a name, and generated printings of that name
      // reuse it.
      oracle_of.emplace(name, oracle);
    }

    // Parses the same file the test imports, so every row can be given a printing to match.
    const CollectionCsv csv = parse_collection_csv(file_text(shared_file(csv_file)));
    ASSERT_FALSE(csv.error);
    int generated = 0;
    for (const auto& row : csv.rows) {
      // Names in absent get no printing, so their rows end up unmatched.
      if (absent.count(row.name)) continue;
      // A row whose id is already in the sample needs no extra printing.
      if (row.scryfall_id && ids.count(*row.scryfall_id)) continue;
      std::string set = row.set_code.value_or("");
      for (char& ch : set) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::string number = row.collector_number.value_or("");
      // Only the first row for each name, set and number adds a printing; later rows reuse it.
      if (!keys.insert(key(row.name, set, number)).second) continue;
      // Rows without an id get "generated-1", "generated-2" and so on, in file order.
      const std::string id = row.scryfall_id.value_or("generated-" + std::to_string(++generated));
      // A name not in the sample gets a new card; a known name keeps the sample's oracle id.
      auto [it, fresh] = oracle_of.emplace(row.name, "generated:" + row.name);
      if (fresh) {
        card.bind_all(it->second, row.name).run();
        card.reset();
      }
      printing.bind_all(id, it->second, row.name, set, "", number, "en", "2020-01-01");
      printing.run();
      printing.reset();
      ids.insert(id);
    }
    tx.commit();
  }

  json::Value import_file(const std::string& csv_file) {
    const auto answer = db.call("import_collection_csv", {{"path", shared_file(csv_file)}});
    // EXPECT rather than ASSERT, so the test still returns the answer and its later checks report
    // too.
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.value();
  }

  // Every collection row of one printing, as (quantity, condition, foil, language, price).
  std::multiset<CopyRow> copies(const std::string& name, const std::string& set, const std::string& number) {
    auto conn = db.state().db.lock();
    auto st = conn->prepare(
        "SELECT ci.quantity, ci.condition, ci.foil, ci.language, ci.purchase_price FROM collection_items ci "
        "JOIN card_printings p ON p.scryfall_id = ci.scryfall_id "
        "WHERE p.name = ?1 AND p.set_code = ?2 AND p.collector_number = ?3");
    st.bind_all(name, set, number);
    std::multiset<CopyRow> out;
    while (st.step())
      out.emplace(st.get_int(0), st.get_text(1), st.get_int(2), st.get_text(3), st.get_opt_double(4));
    return out;
  }

  ImportDb db;
};

TEST_F(import_real_exports, ManaBox) {
  const std::string file = "csv/manabox_collection_with_binders.csv";
  build_catalogue(file, {"Ornithopter", "Wooden Sphere", "Hushbringer"});
  const auto result = import_file(file);
  // Ten rows of the three absent names go unmatched: 20726 minus 20716.
  EXPECT_EQ(result["total_rows"], 20726);
  EXPECT_EQ(result["imported"], 20716);
  EXPECT_EQ(result["unreadable_rows"], 0);
  EXPECT_EQ(result["unmatched"], json::Value::parse(R"(["Hushbringer", "Hushbringer", "Ornithopter", "Ornithopter",
      "Ornithopter", "Wooden Sphere", "Ornithopter", "Ornithopter", "Wooden Sphere", "Wooden Sphere"])"));
  EXPECT_EQ(db.count("SELECT SUM(quantity) FROM collection_items"), 39958);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items WHERE foil = 1"), 2175);

  EXPECT_EQ(copies("Serra's Embrace", "usg", "47"),
            (std::multiset<CopyRow>{{1, "LP", 0, "de", 0.25}, {1, "NM", 0, "en", 0.87}, {1, "NM", 0, "en", 0.87}}));
  EXPECT_EQ(copies("Sorin, Imperious Bloodlord", "m20", "115"),
            (std::multiset<CopyRow>{{1, "NM", 0, "de", 15.91}, {1, "NM", 1, "en", 22.3}}));
  // The number here is "105", not the "105e" printing from import_rules.
  EXPECT_EQ(copies("Lightning Bolt", "sta", "105"), (std::multiset<CopyRow>{{4, "NM", 1, "ja", 14.5}}));
  EXPECT_EQ(copies("Jhoira of the Ghitu", "fut", "157"), (std::multiset<CopyRow>{{1, "HP", 0, "de", 0.3}}));
}

TEST_F(import_real_exports, DragonShieldWithSeparatorLine) {
  const std::string file = "csv/dragonshield_mtg_all-folders_2026_sep-line.csv";
  build_catalogue(file, {"Sol Ring", "Treasure Token", "Tundra Wall"});
  const auto result = import_file(file);
  EXPECT_EQ(result["total_rows"], 29926);
  // The 36 missing rows are exactly the absent names: 9 plus 26 plus 1.
  EXPECT_EQ(result["imported"], 29890);
  EXPECT_EQ(result["unreadable_rows"], 0);
  std::map<std::string, int> unmatched;
  for (const auto& n : result["unmatched"]) ++unmatched[n.get<std::string>()];
  EXPECT_EQ(unmatched, (std::map<std::string, int>{{"Sol Ring", 9}, {"Treasure Token", 26}, {"Tundra Wall", 1}}));
  ASSERT_GE(result["unmatched"].size(), 3u);
  // Unmatched names keep file order: the Tundra Wall row comes second.
  EXPECT_EQ(result["unmatched"][1], "Tundra Wall");
  EXPECT_EQ(db.count("SELECT SUM(quantity) FROM collection_items"), 56961);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items WHERE foil = 1"), 7123);

  // Its languages are names; they are stored as the catalogue's codes.
  EXPECT_EQ(copies("Herald's Horn", "fic", "228"), (std::multiset<CopyRow>{{1, "NM", 1, "en", 1.99}}));
  // The purchase price carries over whole from the file's cell.
  EXPECT_EQ(copies("Underground Sea", "fwb", "290"), (std::multiset<CopyRow>{{1, "LP", 0, "de", 637.0}}));
  EXPECT_EQ(copies("Walking Sarcophagus", "dft", "246"),
            (std::multiset<CopyRow>{{3, "MP", 0, "en", 0.02}, {3, "NM", 1, "en", 0.02}}));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM collection_items WHERE language NOT IN ('en', 'de')"), 0);
}

}  // namespace
}  // namespace cv::collection
