/*
 * Serves a card's rulings from the local `card_rulings` table and asks the card-data service only
 * while the card has no rows there. `card_rulings` maps the printing to its oracle id and reads
 * under the database lock. It then takes a per-oracle-id gate and checks again, so one caller
 * fetches while the others wait. The fetch runs without the database lock, and its result is
 * stored under the lock only when the answer is conclusive and no rows have appeared meanwhile.
 * `store_rulings` writes either the rulings or one marker row with an empty comment, which
 * `read_rulings` filters out, so a card without rulings reads as empty with no further request.
 */
#include "services/cards/card_rulings.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"

namespace cv::cards {

namespace {

// Serialises the fetches of one card across threads, so that a second call
// waits for the first one's rows instead of asking the service again.
class CardFetchGate {
 public:
  // Scoped claim on one key: the constructor blocks until no other Hold has the key, and the
  // destructor frees it on every return or exception. Copying is deleted so that a key is never
  // left twice.
  class Hold {
   public:
    Hold(CardFetchGate& gate, std::string key) : gate_(gate), key_(std::move(key)) { gate_.enter(key_); }
    ~Hold() { gate_.leave(key_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CardFetchGate& gate_;
    std::string key_;
  };

 private:
  void enter(const std::string& key) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again on each wakeup, so spurious wakeups and releases of other
    // keys only send the thread back to waiting.
    released_.wait(lock, [&] { return busy_.count(key) == 0; });
    busy_.emplace(key, true);
  }
  void leave(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    // `notify_all` because waiters for different keys share one condition variable; each waiter
    // re-checks its own key.
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  // Only the presence of a key matters; the bool is never read.
  std::map<std::string, bool> busy_;
};

CardFetchGate& fetch_gate() {
  // Function-local static: built once on first use and shared by every call in the process.
  static CardFetchGate gate;
  return gate;
}

// `COUNT(*)` always yields one row. The empty marker row counts, so a card the service had nothing
// for counts as fetched.
int64_t count_rulings(db::Connection& conn, const std::string& oracle_id) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM card_rulings WHERE oracle_id = ?1");
  stmt.bind(1, oracle_id);
  stmt.step();
  return read_integer(stmt, 0);
}

std::vector<CardRuling> read_rulings(db::Connection& conn, const std::string& oracle_id) {
  // `comment != ''` drops the marker row, so a card that has only the marker row reads as an empty
  // list.
  auto stmt = conn.prepare(
      "SELECT published_at, comment FROM card_rulings WHERE oracle_id = ?1 AND comment != '' ORDER BY published_at");
  stmt.bind(1, oracle_id);
  std::vector<CardRuling> out;
  while (stmt.step()) {
    CardRuling r;
    r.published_at = read_optional_text(stmt, 0);
    r.comment = read_required_text(stmt, 1);
    out.push_back(std::move(r));
  }
  return out;
}

// All rows of one fetch or none: a reader never sees half a card's rulings.
void store_rulings(db::Connection& conn, const std::string& oracle_id, const std::vector<CardRuling>& rulings) {
  // One stamp for every row of one fetch.
  const std::string fetched_at = rfc3339_now();
  try {
    // Immediate mode takes the write lock when the transaction starts, before the first insert.
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    if (rulings.empty()) {
      auto stmt = conn.prepare(
          "INSERT INTO card_rulings (oracle_id, published_at, comment, fetched_at) VALUES (?1, NULL, '', ?2)");
      stmt.bind_all(oracle_id, fetched_at);
      stmt.run();
    } else {
      auto stmt = conn.prepare(
          "INSERT INTO card_rulings (oracle_id, published_at, comment, fetched_at) VALUES (?1, ?2, ?3, ?4)");
      for (const auto& r : rulings) {
        // Reset before rebinding so the one prepared statement is reused for each ruling.
        stmt.reset();
        stmt.bind_all(oracle_id, r.published_at, r.comment, fetched_at);
        stmt.run();
      }
    }
    tx.commit();
  } catch (const AppError&) {
    // Not stored: the card stays unfetched and the next call asks again.
  }
}

// A printing that is not there is "not found"; a database that cannot be
// read (busy, broken) says so instead.
std::string lookup_oracle_id(db::Connection& conn, std::string_view scryfall_id) {
  auto stmt = conn.prepare("SELECT oracle_id FROM card_printings WHERE scryfall_id = ?1");
  stmt.bind(1, scryfall_id);
  if (stmt.step()) return read_required_text(stmt, 0);
  throw AppError::not_found(std::string(scryfall_id));
}

}  // namespace

RulingsSource default_rulings_source() {
  // 15 seconds covers the whole request.
  return RulingsSource{net::service_base("CORVALUNDE_SCRYFALL_API", "https://api.scryfall.com"),
                       std::chrono::seconds(15)};
}

std::vector<CardRuling> parse_rulings(std::string_view body, bool& is_json) {
  std::vector<CardRuling> out;
  // With exceptions off, invalid JSON yields a discarded value instead of throwing; that value
  // sets `is_json` to false.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  is_json = !doc.is_discarded();
  // Valid JSON that is not an object, such as `[]`, returns no rulings with `is_json` true, so the
  // caller stores the card as having none.
  if (!is_json || !doc.is_object()) return out;
  auto data = doc.find("data");
  if (data == doc.end() || !data->is_array()) return out;
  for (const auto& el : *data) {
    // Elements without a string `comment` are skipped; `published_at` is optional and stays empty
    // when it is absent or not a string.
    if (!el.is_object()) continue;
    auto comment = el.find("comment");
    if (comment == el.end() || !comment->is_string()) continue;
    CardRuling r;
    r.comment = comment->get<std::string>();
    auto published = el.find("published_at");
    if (published != el.end() && published->is_string()) r.published_at = published->get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

FetchedRulings fetch_rulings(const RulingsSource& source, std::string_view scryfall_id) noexcept {
  FetchedRulings out;
  try {
    net::HttpOptions options;
    options.user_agent = std::string(kRulingsUserAgent);
    options.total_timeout = source.timeout;
    // The connect timeout never exceeds the total: with a 5 s source timeout and a longer default,
    // the connect timeout becomes 5 s.
    options.connect_timeout = std::min(source.timeout, options.connect_timeout);
    // Replies are capped at 8 << 20 = 8,388,608 bytes.
    options.max_body_bytes = 8u << 20;
    net::HttpClient client(options);
    auto response = client.get(source.base_url + "/cards/" + net::encode_path_segment(scryfall_id) + "/rulings",
                               {{"Accept", "application/json"}});
    if (response.status == 404) {
      // The service has nothing for this id, and will not later either.
      out.conclusive = true;
      return out;
    }
    if (!response.success()) return out;  // busy, rate-limited or broken: ask again next time
    bool is_json = false;
    out.rulings = parse_rulings(response.body, is_json);
    // A body that is not JSON leaves the answer inconclusive, and no rulings are kept.
    out.conclusive = is_json;
    if (!is_json) out.rulings.clear();
  } catch (...) {
    // Any exception becomes an inconclusive empty result, which keeps the promise of `noexcept`.
    out = {};
  }
  return out;
}

std::vector<CardRuling> card_rulings(Guarded<db::Connection>& db, std::string_view scryfall_id,
                                     const RulingsSource& source) {
  std::string oracle_id;
  {
    auto conn = db.lock();
    oracle_id = lookup_oracle_id(*conn, scryfall_id);
    // Fast path: rows already stored are returned without touching the gate.
    if (count_rulings(*conn, oracle_id) != 0) return read_rulings(*conn, oracle_id);
  }

  // The gate is held until return. `conn` on the last lines is declared after `hold` and is
  // destroyed first, so the store is committed before a waiter re-checks.
  CardFetchGate::Hold hold(fetch_gate(), oracle_id);
  {
    // Another call may have stored this card's rulings while we waited.
    auto conn = db.lock();
    if (count_rulings(*conn, oracle_id) != 0) return read_rulings(*conn, oracle_id);
  }

  FetchedRulings fetched = fetch_rulings(source, scryfall_id);

  auto conn = db.lock();
  // Stores only when no rows exist yet, so one card never gets two sets of rows.
  if (fetched.conclusive && count_rulings(*conn, oracle_id) == 0) store_rulings(*conn, oracle_id, fetched.rulings);
  // After an inconclusive fetch this reads whatever is stored, normally nothing, and the card
  // stays unfetched for the next call.
  return read_rulings(*conn, oracle_id);
}

}  // namespace cv::cards
