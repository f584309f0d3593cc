#pragma once

// A migrated database behind an AppState, a small catalogue with prices that
// the tests write themselves, and a dispatcher that answers every command of
// the build, so tests drive the collection, wishlist and sealed commands as
// the interface does (and switch settings with `set_setting`).

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "state/app_state.h"
#include "app/dispatcher.h"
#include "db/connection.h"
#include "db/migrations/runner.h"
#include "support/app_fixture.h"

namespace cv::test {

struct Prices {
  std::optional<double> usd = std::nullopt;
  std::optional<double> usd_foil = std::nullopt;
  std::optional<double> eur = std::nullopt;
  std::optional<double> eur_foil = std::nullopt;
  std::optional<double> tix = std::nullopt;
};

class CollectionDb : public AppFixture {
 public:

  void card(const std::string& oracle_id, const std::string& name, const std::string& game = "mtg") {
    auto conn = lock();
    auto st = conn->prepare("INSERT INTO cards (oracle_id, name, game) VALUES (?1, ?2, ?3)");
    st.bind_all(oracle_id, name, game);
    st.run();
  }

  void printing(const std::string& scryfall_id, const std::string& oracle_id, const std::string& name,
                const std::string& game = "mtg", const std::string& set_code = "tst") {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, "
        "released_at, rarity, game) VALUES (?1, ?2, ?3, ?4, ?5, '1', '2020-01-01', 'common', ?6)");
    st.bind_all(scryfall_id, oracle_id, name, set_code, "Set " + set_code, game);
    st.run();
  }

  void price(const std::string& scryfall_id, const Prices& p) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO prices (scryfall_id, usd, usd_foil, eur, eur_foil, tix, captured_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2024-01-01T00:00:00Z')");
    st.bind_all(scryfall_id, p.usd, p.usd_foil, p.eur, p.eur_foil, p.tix);
    st.run();
  }

  // A card with one printing `scryfall_id` and its prices (none when all absent).
  void priced(const std::string& scryfall_id, const std::string& name, const Prices& p,
              const std::string& game = "mtg") {
    const std::string oracle = game == "mtg" ? "o-" + scryfall_id : game + ":" + scryfall_id;
    card(oracle, name, game);
    printing(scryfall_id, oracle, name, game);
    if (p.usd || p.usd_foil || p.eur || p.eur_foil || p.tix) price(scryfall_id, p);
  }

  // The standard catalogue:
  //   bolt-m10  Lightning Bolt  usd 2, foil 5, eur 1.5, eur foil 4, tix 0.25
  //   bolt-2x2  Lightning Bolt  usd 1, eur 0.8, tix 0.02 (second printing of o-bolt)
  //   sol-c21   Sol Ring        usd 3, eur 2.5, tix 1
  //   opt-xln   Opt             no prices
  //   cs-mh2    Counterspell    foil 6 only
  //   pika-1    Pikachu         (pokemon) usd 4
  void seed() {
    card("o-bolt", "Lightning Bolt");
    printing("bolt-m10", "o-bolt", "Lightning Bolt", "mtg", "m10");
    printing("bolt-2x2", "o-bolt", "Lightning Bolt", "mtg", "2x2");
    price("bolt-m10", {.usd = 2.0, .usd_foil = 5.0, .eur = 1.5, .eur_foil = 4.0, .tix = 0.25});
    price("bolt-2x2", {.usd = 1.0, .eur = 0.8, .tix = 0.02});
    card("o-sol", "Sol Ring");
    printing("sol-c21", "o-sol", "Sol Ring", "mtg", "c21");
    price("sol-c21", {.usd = 3.0, .eur = 2.5, .tix = 1.0});
    card("o-opt", "Opt");
    printing("opt-xln", "o-opt", "Opt", "mtg", "xln");
    card("o-cs", "Counterspell");
    printing("cs-mh2", "o-cs", "Counterspell", "mtg", "mh2");
    price("cs-mh2", {.usd_foil = 6.0});
    card("pokemon:pika-1", "Pikachu", "pokemon");
    printing("pika-1", "pokemon:pika-1", "Pikachu", "pokemon", "base1");
    price("pika-1", {.usd = 4.0});
  }

  // A collection row written directly; returns its id.
  int64_t owned(const std::string& scryfall_id, int64_t quantity, const std::string& condition = "NM",
                bool foil = false, std::optional<double> paid = std::nullopt) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, purchase_price, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, '2024-01-01T00:00:00+00:00')");
    st.bind_all(scryfall_id, quantity, condition, foil, paid);
    st.run();
    return conn->last_insert_rowid();
  }

  // A wishlist row written directly; returns its id.
  int64_t wished(const std::string& scryfall_id, int64_t quantity = 1, bool foil = false, int64_t priority = 0,
                 std::optional<double> target = std::nullopt) {
    auto conn = lock();
    auto st = conn->prepare(
        "INSERT INTO wishlist_items (scryfall_id, quantity, foil, priority, target_price, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, '2024-01-01T00:00:00+00:00')");
    st.bind_all(scryfall_id, quantity, foil, priority, target);
    st.run();
    return conn->last_insert_rowid();
  }

  // Makes every `event` (INSERT, UPDATE or DELETE) on `table` fail where
  // `when` holds, as a disk or constraint failure would part way through.
  void fault(const std::string& event, const std::string& table, const std::string& when) {
    exec("CREATE TEMP TRIGGER test_fault_" + std::to_string(faults_++) + " BEFORE " + event + " ON " + table +
         " WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  }

  // Every row of the user tables a change may touch, as one text, to show
  // that a failed command left them exactly as they were.
  std::string snapshot() { return snapshot({"collection_items", "wishlist_items", "sync_tombstones"}); }
  std::string snapshot(std::initializer_list<const char*> tables) { return dump_tables(*lock(), tables); }
  static std::string dump_tables(db::Connection& conn, std::initializer_list<const char*> tables) {
    std::string out;
    for (const char* table : tables) {
      auto st = conn.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
      out += table;
      out += ":\n";
      while (st.step()) {
        for (int c = 0; c < st.column_count(); ++c) {
          out += st.is_null(c) ? "NULL" : st.get_text(c);
          out += '|';
        }
        out += '\n';
      }
    }
    return out;
  }

 private:
  int faults_ = 0;
};

}  // namespace cv::test
