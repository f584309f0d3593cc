#pragma once

// What the Yu-Gi-Oh! import tests share: a loopback YGOPRODeck serving card
// lists, the real sample, and dumps of the catalogue and of every table that
// points at printings.

#include <string>
#include <vector>

#include "json/record.h"
#include "sync/sync_fixture.h"

namespace cv::test {

inline std::filesystem::path ygo_sample() { return shared_data("ygoprodeck/cardinfo_v7_2020_sample.json"); }
inline std::filesystem::path ygo_fixture(const std::string& name) {
  return std::filesystem::path(CORVALUNDE_FIXTURES) / "ygoprodeck" / name;
}

inline constexpr const char* kCardInfo = "/api/v7/cardinfo.php";

// CORVALUNDE_YGOPRODECK_API points here while it lives.
class FakeYgoprodeck {
 public:
  FakeYgoprodeck() : env_("CORVALUNDE_YGOPRODECK_API", server_.base_url()) {}
  FakeHttpServer& server() { return server_; }
  void serve(std::string body, int status = 200) { server_.route(kCardInfo, FakeResponse::json(std::move(body), status)); }
  void serve_document(const json::Value& document) { serve(document.dump()); }
  void serve_file(const std::filesystem::path& file) {
    server_.route(kCardInfo, FakeResponse::file(file, "application/json"));
  }

 private:
  FakeHttpServer server_;
  ScopedEnv env_;
};

inline Answer sync_yugioh(SyncHarness& h) { return h.call("sync_game", R"({"game":"yugioh"})"); }

// The catalogue without stamps and history ids, plus the rows of the
// user's tables that name printings.
inline std::string ygo_dump(db::Connection& conn, bool with_history = true) {
  std::string out = catalogue_dump(conn);
  if (!with_history) {
    // catalogue_dump's fifth block is the price history.
    size_t start = 0;
    for (int i = 0; i < 4; ++i) start = out.find("----\n", start) + 5;
    out.erase(start, out.find("----\n", start) + 5 - start);
  }
  const char* queries[] = {
      "SELECT id, scryfall_id, quantity, condition, foil, updated_at FROM collection_items ORDER BY id",
      "SELECT id, deck_id, scryfall_id, category, quantity, updated_at FROM deck_cards ORDER BY id",
      "SELECT id, scryfall_id, quantity, updated_at FROM wishlist_items ORDER BY id",
      "SELECT id, scryfall_id, price, quantity FROM marketplace_listings ORDER BY id",
      "SELECT key, value FROM app_settings WHERE key LIKE 'last_sync%' ORDER BY key"};
  for (const char* q : queries) {
    for (const auto& r : rows(conn, q)) {
      for (const auto& v : r) out += v + "\x1f";
      out += "\n";
    }
    out += "----\n";
  }
  return out;
}

inline std::string ygo_dump(SyncHarness& h, bool with_history = true) {
  return ygo_dump(*h.state().db.lock(), with_history);
}

}  // namespace cv::test
