#pragma once

// What the catalogue-import tests share: a live AppState over a migrated
// database, an event recorder, a dispatcher that answers the sync commands
// with real threads, a loopback stand-in for Scryfall, and bulk-file makers.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "commands/sync/sync_commands.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "json/record.h"
#include "support/app_fixture.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace cv::test {

inline std::filesystem::path shared_data(const std::string& name) {
  return std::filesystem::path(CORVALUNDE_SHARED_DATA) / name;
}
inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(CORVALUNDE_FIXTURES) / "scryfall" / name;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An optional value as text for a failure message: "-" when there is none,
// numbers to their last digit.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  std::ostringstream s;
  s.precision(17);
  s << *v;
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One gzip member holding `data`.
inline std::string gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

inline std::string gunzip_file(const std::filesystem::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// A small but complete English card object; `extra` is spliced in as members.
inline std::string card_json(int i, const std::string& extra = "") {
  const std::string n = std::to_string(i);
  return R"({"object":"card","id":"gen-)" + n + R"(","oracle_id":"oracle-)" + n + R"(","name":"Generated Card )" + n +
         R"(","lang":"en","released_at":"2024-01-01","layout":"normal","cmc":2,"type_line":"Creature — Test",)"
         R"("colors":["G"],"legalities":{"vintage":"legal","modern":"not_legal"},"set":"gen","set_name":"Generated",)"
         R"("collector_number":")" + n + R"(","rarity":"common","finishes":["nonfoil"],)"
         R"("prices":{"usd":"0.25","usd_foil":null,"eur":"0.20","tix":null})" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// `count` generated objects as JSON Lines.
inline std::string generated_lines(int count, int first = 0) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += card_json(i) + "\n";
  return out;
}

inline db::Connection open_migrated(const std::filesystem::path& path) {
  db::Connection conn = db::open_connection(path);
  db::run_migrations(conn);
  return conn;
}

// The shared application fixture with the sync commands (or the commands
// `register_commands` adds) behind its dispatcher, and a way to start a
// command and wait for it later.
class SyncHarness : public AppFixture {
 public:
  explicit SyncHarness(void (*register_commands)(Dispatcher&) = commands::register_sync_commands)
      : AppFixture(register_commands) {}

  std::filesystem::path bulk_file() const { return data_dir() / "bulk" / "scryfall_bulk.jsonl.gz"; }

  // Starts a command; the future holds its answer.
  std::future<Answer> start(const std::string& name, const std::string& args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Payload payload;
    payload.value = json::Value::parse(args);
    bool handled = dispatcher().dispatch(ctx(), name, std::move(payload),
                                         [promise](Answer a) { promise->set_value(std::move(a)); });
    if (!handled) promise->set_value(Answer{false, "\"not handled\""});
    return future;
  }

  // Runs a command to its answer (failing the test after `timeout`).
  Answer call(const std::string& name, const std::string& args = "{}",
              std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto f = start(name, args);
    if (f.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer within " << timeout.count() << " s";
      return {false, "\"timeout\""};
    }
    return f.get();
  }
};

// The error text of a failed answer.
inline std::string error_text(const Answer& a) {
  auto v = json::Value::parse(a.json);
  return v.is_string() ? v.get<std::string>() : a.json;
}

// A loopback Scryfall: `/bulk-data` names `/file/bulk.jsonl.gz` as the
// default_cards file, and CORVALUNDE_SCRYFALL_API points here meanwhile.
class FakeScryfall {
 public:
  FakeScryfall() : env_("CORVALUNDE_SCRYFALL_API", server_.base_url()) { index(server_.url("/file/bulk.jsonl.gz")); }

  FakeHttpServer& server() { return server_; }

  void index(const std::string& download_uri, const std::string& size_member = "") {
    std::string body = R"({"object":"list","has_more":false,"data":[{"object":"bulk_data","type":"oracle_cards",)"
                       R"("download_uri":")" + server_.url("/file/oracle.json") + R"("},{"object":"bulk_data",)"
                       R"("type":"default_cards","jsonl_download_uri":")" + download_uri + "\"" +
                       (size_member.empty() ? "" : "," + size_member) + "}]}";
    server_.route("/bulk-data", FakeResponse::json(body));
  }

  void bulk(std::string body, int status = 200, std::vector<std::pair<std::string, std::string>> headers = {},
            std::chrono::milliseconds delay = {}) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.delay = delay;
    server_.route("/file/bulk.jsonl.gz", std::move(r));
  }

 private:
  FakeHttpServer server_;
  ScopedEnv env_;
};

}  // namespace cv::test

namespace cv::test {

// Rows of a query with their types visible: "∅" for NULL, "i:" integers,
// "r:" reals (shortest text), texts as they are.
inline std::vector<std::vector<std::string>> rows(db::Connection& conn, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  db::Statement st = conn.prepare(sql);
  while (st.step()) {
    std::vector<std::string> row;
    for (int c = 0; c < st.column_count(); ++c) {
      switch (st.column_type(c)) {
        case SQLITE_NULL: row.push_back("∅"); break;
        case SQLITE_INTEGER: row.push_back("i:" + std::to_string(st.get_int(c))); break;
        case SQLITE_FLOAT: row.push_back("r:" + json::shortest_double(st.get_double(c))); break;
        default: row.push_back(st.get_text(c));
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

inline std::vector<std::string> row(db::Connection& conn, const std::string& sql) {
  auto all = rows(conn, sql);
  return all.empty() ? std::vector<std::string>{} : all.front();
}

// A game's catalogue rows by table and key (card, printing, set, default
// printing, name entry), and the stamps of its cards and printings.
struct CatalogueRows {
  std::map<std::string, std::string> rows;
  std::map<std::string, std::string> stamps;
};

inline CatalogueRows catalogue_rows(db::Connection& conn, const std::string& game) {
  const std::string in_game = " = '" + game + "'";
  // Each query gives the key, the stamp (or NULL) and then the row.
  const std::pair<std::string, std::string> queries[] = {
      {"card ",
       "SELECT oracle_id, updated_at, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
       "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM cards "
       "WHERE game" + in_game},
      {"printing ",
       "SELECT scryfall_id, updated_at, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
       "image_small, image_normal, image_art_crop, released_at, finishes, promo, game FROM card_printings "
       "WHERE game" + in_game},
      {"set ", "SELECT code, NULL, * FROM sets WHERE game" + in_game},
      {"default ", "SELECT d.oracle_id, NULL, d.scryfall_id FROM default_printing d JOIN cards c USING (oracle_id) "
                   "WHERE c.game" + in_game},
      {"name ", "SELECT p.scryfall_id, NULL, f.folded FROM printing_name_fts f JOIN card_printings p "
                "ON p.rowid = f.rowid WHERE p.game" + in_game}};
  CatalogueRows out;
  for (const auto& [kind, sql] : queries) {
    for (auto& r : rows(conn, sql)) {
      const std::string key = kind + r[0];
      if (r[1] != "∅") out.stamps[key] = r[1];
      std::string text;
      for (size_t c = 2; c < r.size(); ++c) text += r[c] + "\x1f";
      out.rows[key] = std::move(text);
    }
  }
  return out;
}

// A sync of a changed list over the catalogue of the earlier one must leave
// every card, printing and set the changed list names exactly as a sync of
// the changed list into a new database does, each card and printing with the
// new sync's stamp. `serve(changed)` has the game's fake serve one list or
// the other; `sync(h)` syncs the game.
inline void expect_sync_over_earlier_list(const std::string& game, const std::function<void(bool changed)>& serve,
                                          const std::function<void(SyncHarness&)>& sync) {
  SyncHarness fresh;
  serve(true);
  sync(fresh);
  const CatalogueRows want = catalogue_rows(*fresh.state().db.lock(), game);

  SyncHarness h;
  serve(false);
  sync(h);
  const CatalogueRows earlier = catalogue_rows(*h.state().db.lock(), game);
  serve(true);
  sync(h);
  const CatalogueRows got = catalogue_rows(*h.state().db.lock(), game);

  ASSERT_FALSE(want.rows.empty());
  std::set<std::string> old_stamps;
  for (const auto& [key, stamp] : earlier.stamps) old_stamps.insert(stamp);
  std::vector<std::string> differ, not_restamped;
  for (const auto& [key, text] : want.rows) {
    auto it = got.rows.find(key);
    if (it == got.rows.end() || it->second != text) differ.push_back(key);
  }
  for (const auto& [key, stamp] : want.stamps) {
    (void)stamp;
    auto it = got.stamps.find(key);
    if (it == got.stamps.end() || old_stamps.count(it->second)) not_restamped.push_back(key);
  }
  const auto first = [](const std::vector<std::string>& keys) {
    std::string out;
    for (size_t i = 0; i < std::min<size_t>(keys.size(), 5); ++i) out += keys[i] + "; ";
    return out;
  };
  EXPECT_TRUE(differ.empty()) << differ.size() << " rows differ from a new database's, first: " << first(differ);
  EXPECT_TRUE(not_restamped.empty()) << not_restamped.size() << " rows kept the earlier sync's stamp, first: "
                                     << first(not_restamped);
}

// Every catalogue table in a fixed order, import stamps and history ids left
// out, for comparing two imports of the same cards.
inline std::string catalogue_dump(db::Connection& conn) {
  const char* queries[] = {
      "SELECT oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, legalities, "
      "layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, game, attributes FROM cards ORDER BY oracle_id",
      "SELECT scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, image_small, "
      "image_normal, image_art_crop, released_at, finishes, promo, game FROM card_printings ORDER BY scryfall_id",
      "SELECT code, name, set_type, released_at, card_count, icon_svg_uri, game FROM sets ORDER BY code",
      "SELECT scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix FROM prices ORDER BY scryfall_id",
      "SELECT scryfall_id, usd, usd_foil, eur, tix, source FROM price_history ORDER BY scryfall_id, id",
      "SELECT oracle_id, scryfall_id FROM default_printing ORDER BY oracle_id",
      "SELECT folded FROM printing_name_fts ORDER BY folded"};
  std::string out;
  for (const char* q : queries) {
    for (const auto& r : rows(conn, q)) {
      for (const auto& v : r) out += v + "\x1f";
      out += "\n";
    }
    out += "----\n";
  }
  return out;
}

}  // namespace cv::test
