// The name index of a first import built elsewhere and copied in: taken
// only where it is exactly the index the import's own fill would give, and
// then indistinguishable from it, down to the rows of the index's tables.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/migrations/runner.h"
#include "db/sqlite.h"
#include "services/sync/import_transaction.h"
#include "services/sync/name_index_build.h"
#include "support/temp_dir.h"

namespace {

using namespace cv::test;
using cv::db::Connection;
using cv::sync::ImportTransaction;
using cv::sync::NameIndexBuild;

constexpr const char* kIndexTables[] = {"printing_name_fts_config", "printing_name_fts_content",
                                        "printing_name_fts_data", "printing_name_fts_docsize",
                                        "printing_name_fts_idx"};

Connection open_catalogue(const std::filesystem::path& file) {
  Connection conn = cv::db::open_connection(file);
  cv::db::run_migrations(conn);
  return conn;
}

// Names, folded ones among them; enough for more than one page of the index.
std::vector<std::string> names(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back((i % 7 == 0 ? "Æther Adept " : i % 5 == 0 ? "Lim-Dûl's Vault " : "Card ") + std::to_string(i * 7919 % 100003));
  return out;
}

void write_printings(Connection& conn, const std::vector<std::string>& list, const std::string& prefix = "p-") {
  conn.exec("INSERT OR IGNORE INTO cards (oracle_id, name) VALUES ('o-1', 'Card')");
  cv::db::Statement st = conn.prepare("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES (?1, 'o-1', ?2)");
  for (size_t i = 0; i < list.size(); ++i) {
    st.reset();
    st.bind_all(prefix + std::to_string(i), list[i]);
    st.run();
  }
}

// A first import of `list` into `conn`, its name index built on a thread of
// its own from `given` (or skipped), as the Magic import does.
bool first_import(Connection& conn, const std::vector<std::string>& list, const std::vector<std::string>& given,
                  bool build = true) {
  NameIndexBuild built(conn);
  for (const std::string& name : given) built.add(name);
  std::thread builder([&] { build ? built.build() : built.skip(); });
  ImportTransaction tx(conn, ImportTransaction::Indexes::SetAside);
  write_printings(conn, list);
  tx.restore(&built);
  tx.commit();
  builder.join();
  return built.taken();
}

std::string table_rows(Connection& conn, const std::string& table) {
  std::string out;
  cv::db::Statement st = conn.prepare("SELECT * FROM " + table);
  while (st.step()) {
    for (int i = 0; i < st.column_count(); ++i) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st.handle(), i));
      out += std::to_string(st.column_type(i)) + ":" + std::string(bytes ? bytes : "", sqlite3_column_bytes(st.handle(), i)) + "|";
    }
    out += "\n";
  }
  return out;
}

// The name index holds each printing's folded name under its row id, and nothing else.
void expect_names_match(Connection& conn) {
  EXPECT_NO_THROW(conn.exec("INSERT INTO printing_name_fts(printing_name_fts) VALUES('integrity-check')"));
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts"), conn.query_int("SELECT COUNT(*) FROM card_printings"));
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM card_printings p LEFT JOIN printing_name_fts f ON f.rowid = p.rowid "
                           "WHERE f.folded IS NOT fold(p.name)"),
            0);
}

TEST(NameIndexBuild, ItsCopyIsTheIndexTheImportWouldHaveFilled) {
  TempDir dir;
  Connection copied = open_catalogue(dir.path() / "copied.db");
  Connection filled = open_catalogue(dir.path() / "filled.db");
  const std::vector<std::string> list = names(30000);

  EXPECT_TRUE(first_import(copied, list, list));
  {
    ImportTransaction tx(filled, ImportTransaction::Indexes::SetAside);
    write_printings(filled, list);
    tx.commit();
  }
  for (const char* table : kIndexTables) EXPECT_EQ(table_rows(copied, table), table_rows(filled, table)) << table;
  expect_names_match(copied);
  EXPECT_EQ(copied.query_text("PRAGMA integrity_check"), "ok");
}

TEST(NameIndexBuild, DeclinesWhereTheCopyWouldDifferAndTheImportFillsTheIndexItself) {
  const std::vector<std::string> list = names(50);
  std::vector<std::string> one_more = list;
  one_more.push_back("Extra");
  const struct {
    const char* what;
    std::function<void(Connection&)> before;
    std::vector<std::string> given;
    bool build;
  } cases[] = {
      {"another game's printing there before",
       [](Connection& c) { write_printings(c, {"Pikachu"}, "other-"); }, list, true},
      {"a name more than the printings written", [](Connection&) {}, one_more, true},
      {"a name index that recorded a deletion",
       [](Connection& c) {
         write_printings(c, {"Gone"}, "gone-");
         c.exec("DELETE FROM card_printings");
       },
       list, true},
      {"the build skipped", [](Connection&) {}, list, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Connection conn = open_catalogue(dir.path() / "corvalunde.db");
    c.before(conn);
    EXPECT_FALSE(first_import(conn, list, c.given, c.build));
    expect_names_match(conn);
  }
}

TEST(NameIndexBuild, TheImportingConnectionGoesOnWritingTheCopiedIndexSoundly) {
  TempDir dir;
  Connection conn = open_catalogue(dir.path() / "corvalunde.db");
  // The connection has read the (empty) index before: it must not keep that
  // layout in memory and write over the copy with it.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts WHERE folded MATCH 'card'"), 0);
  const std::vector<std::string> list = names(3000);
  ASSERT_TRUE(first_import(conn, list, list));
  conn.exec("INSERT INTO card_printings (scryfall_id, oracle_id, name) VALUES ('p-later', 'o-1', 'Later Card')");
  expect_names_match(conn);
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts WHERE folded MATCH 'later'"), 1);
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM printing_name_fts WHERE folded MATCH 'adept'"), 429);
}

}  // namespace
