/*
 * Tests the card hash cache: the strict base64 codec for hash payloads, and the card_hashes_put
 * and card_hashes_get commands. The commands run through the fixture dispatcher against the real
 * card_hash_cache table. A put takes a recipe and entries, each given either as an object or as a
 * two-element array, and replaces rows per scryfall_id within a recipe; a get returns only the ids
 * that have rows. The tests also require that any malformed payload or failed insert leaves the
 * table unchanged, that reads of many ids are split into chunks, and that a non-blob stored value
 * fails the read.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cards/catalogue_fixture.h"
#include "services/scan/hash_cache.h"

namespace {

using cv::json::Value;
using namespace cv::scan;

// Each good pair must round-trip both ways, so encoding has to produce exactly the one canonical
// text that decoding accepts.
TEST(cards_hash_base64, AcceptsOnlyCanonicalPaddedStandardBase64) {
  struct Good {
    std::string text, bytes;
  } good[] = {
      {"", ""}, {"AA==", std::string(1, '\0')}, {"AAA=", std::string(2, '\0')}, {"3q2+7w==", "\xde\xad\xbe\xef"},
      {"/+8=", "\xff\xef"}, {"aGFzaA==", "hash"},
  };
  for (const auto& g : good) {
    EXPECT_EQ(decode_hash_payload(g.text), g.bytes) << g.text;
    EXPECT_EQ(encode_hash_payload(g.bytes), g.text) << g.text;
  }

  const char* bad[] = {
      "AAA*",     // outside the alphabet
      "-_8=",     // URL-safe alphabet
      "AAA",      // padding missing
      "AA",       // padding missing
      "AA=",      // padding short
      "AAAA=",    // padding where none belongs
      "A===",     // too much padding
      "====",     // padding only
      "AB==",     // non-zero trailing bits
      "AAB=",     // non-zero trailing bits
      " AAAA",    // blanks are not skipped
      "AAAA\n",   // nor line breaks
      "AA==AA==", // data after padding
  };
  for (const char* b : bad) {
    try {
      decode_hash_payload(b);
      ADD_FAILURE() << "accepted " << b;
    } catch (const cv::AppError& e) {
      EXPECT_EQ(e.kind(), cv::AppError::Kind::InvalidInput) << b;
      // rfind from position 0 acts as a starts-with test, and the next check demands some detail
      // after the fixed prefix.
      EXPECT_EQ(e.display().rfind("invalid input: malformed hash payload: ", 0), 0u) << e.display();
      EXPECT_GT(e.display().size(), std::string("invalid input: malformed hash payload: ").size()) << b;
    }
  }
}

class cards_hash_store : public ::testing::Test {
 protected:
  cv::test::CatalogueDb db;
  cv::test::Called put(const std::string& recipe, const Value& entries) {
    return db.call("card_hashes_put", Value{{"recipe", recipe}, {"entries", entries}}.dump());
  }
  Value get(const std::string& recipe, const Value& ids) {
    auto r = db.call("card_hashes_get", Value{{"recipe", recipe}, {"ids", ids}}.dump());
    EXPECT_TRUE(r.ok) << r.json;
    return Value::parse(r.json);
  }
  int64_t rows() { return db.count("SELECT COUNT(*) FROM card_hash_cache"); }
};

TEST_F(cards_hash_store, StoresPerRecipeAndReplacesWithinOne) {
  // The second entry is a bare [id, hashes] pair, and the third repeats id a, so three pairs leave
  // two rows under dct-v1.
  auto r = put("dct-v1", Value::array({{{"scryfall_id", "a"}, {"hashes", "AAECAw=="}},
                                       Value::array({"b", "BAUG"}),
                                       {{"scryfall_id", "a"}, {"hashes", "/w=="}}}));
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "3") << "pairs given, not rows changed";
  ASSERT_TRUE(put("dct-v2", Value::array({{{"scryfall_id", "a"}, {"hashes", "AQ=="}}})).ok);
  // Two rows under dct-v1 plus one under dct-v2 make three, so each recipe keeps its own row for
  // id a.
  EXPECT_EQ(rows(), 3);

  // zzz has no row and is left out of the answer rather than returned empty.
  auto v1 = get("dct-v1", {"a", "b", "zzz"});
  ASSERT_EQ(v1.size(), 2u);
  std::map<std::string, std::string> m;
  for (const auto& e : v1) m[e["scryfall_id"]] = e["hashes"];
  EXPECT_EQ(m["a"], "/w==") << "the later copy wins";
  EXPECT_EQ(m["b"], "BAUG");
  EXPECT_EQ(get("dct-v2", {"a"}).dump(), R"([{"hashes":"AQ==","scryfall_id":"a"}])");
  // The dump of the parsed value puts hashes first, whereas the raw reply must list scryfall_id
  // first.
  EXPECT_EQ(db.call("card_hashes_get", R"({"recipe":"dct-v2","ids":["a"]})").json,
            R"([{"scryfall_id":"a","hashes":"AQ=="}])");

  auto stamp = db.state().db.lock()->query_text("SELECT created_at FROM card_hash_cache WHERE recipe = 'dct-v2'");
  ASSERT_TRUE(stamp);
  // created_at must be a UTC time ending in +00:00, with either no fraction of a second or one of
  // 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(*stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << *stamp;
  // An empty put answers 0, and an empty id list reads back as an empty array.
  EXPECT_EQ(put("dct-v1", Value::array()).json, "0");
  EXPECT_EQ(get("dct-v1", Value::array()).dump(), "[]");
}

TEST_F(cards_hash_store, OneMalformedEntryStoresNothing) {
  // Only the middle payload, AB==, is malformed, yet neither valid neighbour is written.
  auto r = put("r", Value::array({{{"scryfall_id", "a"}, {"hashes", "AAAA"}}, {{"scryfall_id", "b"}, {"hashes", "AB=="}},
                                   {{"scryfall_id", "c"}, {"hashes", "AAAA"}}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("invalid input: malformed hash payload: ", 0), 0u) << r.json;
  EXPECT_EQ(rows(), 0);
}

TEST_F(cards_hash_store, APutIsAllOrNothing) {
  ASSERT_TRUE(put("r", Value::array({{{"scryfall_id", "keep"}, {"hashes", "AQ=="}}})).ok);
  // The trigger aborts only the third insert, after the update of keep and the insert of new have
  // run, so the later checks show both were rolled back.
  db.exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON card_hash_cache WHEN NEW.scryfall_id = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = put("r", Value::array({{{"scryfall_id", "keep"}, {"hashes", "Ag=="}},
                                   {{"scryfall_id", "new"}, {"hashes", "Aw=="}},
                                   {{"scryfall_id", "boom"}, {"hashes", "BA=="}}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "database error: refused");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(get("r", {"keep", "new"}).dump(), R"([{"hashes":"AQ==","scryfall_id":"keep"}])");
  // The failed put must also have closed its transaction on the shared connection.
  EXPECT_FALSE(db.state().db.lock()->in_transaction());
}

TEST_F(cards_hash_store, ManyIdsAreReadInChunks) {
  Value entries = Value::array(), ids = Value::array();
  for (int i = 0; i < 401; ++i) {
    entries.push_back({{"scryfall_id", "id" + std::to_string(i)}, {"hashes", "AAAA"}});
    ids.push_back("id" + std::to_string(i));
  }
  ASSERT_EQ(put("r", entries).json, "401");
  EXPECT_EQ(get("r", ids).size(), 401u);
  auto conn = db.state().db.lock();
  std::vector<std::string> across = {"id0", "id400"};
  for (int i = 0; i < 399; ++i) across.push_back("missing" + std::to_string(i));
  across.push_back("id0");  // the 402nd id falls into the second chunk, so it comes back again
  // Two existing ids, 399 missing ones and a repeat of id0 make 402, and the expected 3 entries
  // count id0 twice.
  EXPECT_EQ(hash_cache_get(*conn, "r", across).size(), 3u);
}

TEST_F(cards_hash_store, AStoredValueThatIsNoBlobFailsTheRead) {
  // A text value where a blob is expected must come back as a database error instead of being
  // returned as a payload.
  db.exec("INSERT INTO card_hash_cache (scryfall_id, recipe, hashes, created_at) VALUES ('t', 'r', 'text', 'x')");
  auto r = db.call("card_hashes_get", R"({"recipe":"r","ids":["t"]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("database error: ", 0), 0u);
}

}  // namespace
