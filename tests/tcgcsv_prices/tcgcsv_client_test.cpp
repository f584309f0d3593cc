/*
 * Covers the tcgcsv client pieces one at a time: the category number for each game key, the rule
 * that picks one price from a product's sub-type rows, the readers for groups, prices and products
 * answers, and the HTTP client's header and failure messages. The readers get both inline JSON and
 * the shared real sample answers. The client is pointed at a FakeHttpServer with a 1000-byte body
 * cap. Every unusable answer must raise AppError with a fixed prefix.
 */
#include "services/tcgcsv_prices/tcgcsv_client.h"

#include <gtest/gtest.h>

#include "base/app_error.h"
#include "tcgcsv_prices/tcgcsv_fixture.h"

namespace cv::tcgcsv {
namespace {

using json::Value;
using Opt = std::optional<double>;

TEST(TcgcsvCategory, OnlyTheFourGameKeysExactly) {
  EXPECT_EQ(tcgcsv_category("mtg"), 1u);
  EXPECT_EQ(tcgcsv_category("yugioh"), 2u);
  EXPECT_EQ(tcgcsv_category("pokemon"), 3u);
  EXPECT_EQ(tcgcsv_category("lorcana"), 71u);
  // Matching is exact: a different case, surrounding spaces or an empty key gives no category.
  for (const char* other : {"MTG", " mtg", "chess", ""}) EXPECT_EQ(tcgcsv_category(other), std::nullopt) << other;
}

// Each row is a sub-type name, a market price and a mid price. A positive market price in any row
// wins over every mid price. In the first case, Normal has market 0 and mid 0.20 while Foil has
// market 1.50, so the pick is 1.50. Among candidates of one kind, rows rank by sub-type and ties
// go to the earlier row. Mid prices count only when no market price is above 0, so Normal's mid of
// 0.9 beats Holofoil's 3.0.
TEST(TcgcsvPricePick, OnePricePerProduct) {
  struct Case {
    const char* what;
    std::vector<PriceRow> rows;
    Opt want;
  };
  const Case cases[] = {
      {"a positive market price of any sub-type beats every mid price",
       {{"Normal", 0.0, 0.20}, {"Foil", 1.50, std::nullopt}}, 1.50},
      {"normal before holofoil", {{"Holofoil", 3.00, {}}, {"Normal", 0.80, {}}}, 0.80},
      {"unlimited before first edition", {{"1st Edition Holofoil", 5.00, {}}, {"Unlimited Holofoil", 2.00, {}}}, 2.00},
      {"holofoil before reverse holofoil", {{"Reverse Holofoil", 1.0, {}}, {"Holofoil", 4.0, {}}}, 4.0},
      {"any other sub-type before first edition", {{"1st Edition", 9.0, {}}, {"Foil", 7.0, {}}}, 7.0},
      {"a sub-type naming both editions ranks as unlimited", {{"Foil", 1.0, {}}, {"1st Edition Unlimited", 6.0, {}}}, 6.0},
      {"the earlier row among equal ranks", {{"Normal", 1.00, {}}, {"Normal", 2.00, {}}}, 1.00},
      {"sub-type names compare in any case", {{"Holofoil", 3.0, {}}, {"NORMAL", 0.5, {}}}, 0.5},
      {"mid prices when no market price is above 0", {{"Holofoil", {}, 3.0}, {"Normal", -1.0, 0.9}}, 0.9},
      {"nothing above 0", {{"Normal", 0.0, 0.0}, {"Foil", {}, {}}}, std::nullopt},
      {"no rows", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_tcgcsv_price(c.rows), c.want) << c.what;
}

// Rows are grouped by productId and then passed through the price pick. Product 1 has Holofoil at
// 3.0 and Normal at 0.8, which gives 0.8. Product 3 has nothing above 0 and is left out. Ids that
// are negative, text, fractional or at least 2^32 are dropped. For 4294967295, the market price
// given as text is not used, so its mid price of 2.25 is taken.
TEST(TcgcsvReaders, PricesGroupRowsPerProductAndSkipUnusableElements) {
  const std::string doc = R"({"results":[
    {"productId":1,"marketPrice":3.0,"subTypeName":"Holofoil"},
    {"productId":2,"marketPrice":null,"midPrice":4,"subTypeName":"Normal"},
    {"productId":1,"marketPrice":0.8,"subTypeName":"Normal"},
    {"productId":3,"marketPrice":0,"midPrice":0},
    {"productId":-4,"marketPrice":1},
    {"productId":"5","marketPrice":1},
    {"productId":6.5,"marketPrice":1},
    {"productId":4294967296,"marketPrice":1},
    {"productId":4294967295,"marketPrice":"2.5","midPrice":2.25}
  ]})";
  const PriceMap prices = read_tcgcsv_prices(doc);
  EXPECT_EQ(prices, (PriceMap{{1, 0.8}, {2, 4.0}, {4294967295u, 2.25}}));
  // A results member that is not an array, or a top level that is not an object, gives an empty
  // map rather than an error.
  EXPECT_TRUE(read_tcgcsv_prices(R"({"results":{}})").empty());
  EXPECT_TRUE(read_tcgcsv_prices("[]").empty());
}

// Only 3 of the 9 elements survive. An id must be a non-negative integer that fits in 32 bits:
// 4294967320 is refused rather than cut down to 24. An element is also dropped when its name is
// missing or not text. The survivors keep the order of the answer.
TEST(TcgcsvReaders, GroupsKeepAnswerOrderAndRefuseIdsBeyond32Bits) {
  const std::string doc = R"({"results":[
    {"groupId":23821,"name":"SV: Prismatic Evolutions"},
    {"groupId":"24","name":"a string id"},
    {"groupId":24.5,"name":"a fractional id"},
    {"groupId":-1,"name":"a negative id"},
    {"groupId":4294967320,"name":"wraps to 24 when cut to 32 bits"},
    {"groupId":25},
    {"groupId":26,"name":7},
    {"groupId":4294967295,"name":"the largest id"},
    {"groupId":1842,"name":"XY - Evolutions"}
  ]})";
  const auto groups = read_tcgcsv_groups(doc);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].group_id, 23821u);
  EXPECT_EQ(groups[1].group_id, 4294967295u);
  EXPECT_EQ(groups[2].name, "XY - Evolutions");
  EXPECT_TRUE(read_tcgcsv_groups(R"({"success":true})").empty());
}

// Reads the real sample answers from the shared data directory. Both sample products have no card
// number, so both count as sealed.
TEST(TcgcsvReaders, TheRealSampleAnswers) {
  const auto data = std::filesystem::path(CORVALUNDE_SHARED_DATA) / "tcgcsv";
  const auto groups = read_tcgcsv_groups(test::slurp(data / "pokemon_cat3_groups.json"));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2].group_id, 3170u);
  EXPECT_EQ(groups[2].name, "SWSH12: Silver Tempest");
  const PriceMap prices = read_tcgcsv_prices(test::slurp(data / "pokemon_cat3_prices.json"));
  EXPECT_EQ(prices, (PriceMap{{593355, 172.68}, {593294, 10.18}, {593324, 377.41}}));
  std::vector<std::string> names;
  for_each_tcgcsv_product(test::slurp(data / "pokemon_cat3_products.json"), [&](const TcgcsvProduct& p) {
    EXPECT_FALSE(p.has_number);
    names.push_back(p.name.value_or("?") + " " + std::to_string(p.product_id.value_or(0)));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"Prismatic Evolutions Elite Trainer Box 593355",
                                             "Prismatic Evolutions Booster Pack 593294"}));
}

// Products are read as a stream: only the members of each element count,
// whatever else the element nests, and a repeated member counts as in a
// parsed document (the last one).
TEST(TcgcsvReaders, ProductsTakeOnlyTheElementsOwnMembers) {
  // Expected outcomes, element by element. The nested presaleInfo and the inner results do not
  // leak into the product. The repeated name resolves to "second". Of the two Number entries, the
  // first one, "025/198", is taken. A non-text Number value still marks a number but leaves it
  // empty. Object or array ids and names come out unset. A repeated extendedData resolves to the
  // last, empty one. The bare 7 is skipped. An entry whose name is an array is not a Number.
  // results2 is ignored.
  const std::string answer = R"({"totalItems":6,"results":[
    {"productId":1,"name":"Booster Box","presaleInfo":{"name":"not the product","productId":9},
     "extendedData":[],"results":[{"productId":99}]},
    {"name":"first","productId":2,"name":"second","extendedData":[
      {"value":"025/198","displayName":"Card Number","name":"Number"},{"name":"Number","value":"26"}]},
    {"productId":3,"extendedData":[{"name":"Number","value":{"n":"27"}}]},
    {"productId":{"id":4},"name":["x"],"extendedData":{"name":"Number","value":"28"}},
    {"productId":5,"extendedData":[{"name":"Number","value":"29"}],"extendedData":[]},
    7,
    {"productId":6.0,"extendedData":[{"name":["Number"],"value":"30"},{"name":"Rarity","value":"R"}]}
  ],"results2":[{"productId":8}]})";
  std::vector<std::string> seen;
  for_each_tcgcsv_product(answer, [&](const TcgcsvProduct& p) {
    seen.push_back(std::to_string(p.product_id.value_or(0)) + "|" + p.name.value_or("-") + "|" +
                   (p.has_number ? "number " + p.number.value_or("(not text)") : "sealed"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1|Booster Box|sealed", "2|second|number 025/198",
                                            "3|-|number (not text)", "0|-|sealed", "5|-|sealed", "0|-|sealed"}));
}

TEST(TcgcsvReaders, AnswersThatAreNotJson) {
  // Each of the three readers is tried on HTML, on empty text and on a truncated array. Every
  // combination must raise AppError, and none may return normally.
  for (const char* text : {"<html>busy</html>", "", R"({"results":[{"productId":1},)"}) {
    for (auto read : std::initializer_list<void (*)(const char*)>{
             [](const char* t) { read_tcgcsv_groups(t); }, [](const char* t) { read_tcgcsv_prices(t); },
             [](const char* t) { for_each_tcgcsv_product(t, [](const TcgcsvProduct&) {}); }}) {
      try {
        read(text);
        ADD_FAILURE() << "read: " << text;
      } catch (const AppError& e) {
        EXPECT_EQ(e.display().rfind("invalid input: unexpected tcgcsv response: ", 0), 0u) << e.display();
      }
    }
  }
}

TEST(TcgcsvClientTest, RequestsAndTheirFailures) {
  test::FakeHttpServer server;
  server.route("/tcgplayer/3/groups", test::FakeResponse::json(R"({"results":[]})"));
  // The prices body is over 2000 bytes, well past the 1000-byte cap set below.
  server.route("/tcgplayer/3/7/prices", test::FakeResponse::json(R"({"results":[)" + std::string(2000, ' ') + "]}"));
  TcgcsvOptions options;
  options.base = server.base_url();
  options.max_body_bytes = 1000;
  const TcgcsvClient client(options);

  EXPECT_EQ(client.groups(3), R"({"results":[]})");
  EXPECT_EQ(server.requests().back().header("User-Agent"), "Corvalunde/0.5 (+local)");

  auto failure = [](auto&& request) -> std::string {
    try {
      request();
    } catch (const AppError& e) {
      return e.display();
    }
    return "no failure";
  };
  // An unrouted path falls through to the server's 404, and its status is named in the
  // invalid-input message.
  EXPECT_EQ(failure([&] { client.products(71, 5); }).rfind("invalid input: tcgcsv request failed: HTTP status 404", 0),
            0u);
  // An answer over the cap is refused, not read whole.
  EXPECT_EQ(failure([&] { client.prices(3, 7); }).rfind("network error: response body exceeds 1000 bytes", 0), 0u);

  // Once the server is stopped, a request fails as a network error instead of an invalid-input
  // one.
  server.stop();
  EXPECT_EQ(failure([&] { client.groups(3); }).rfind("network error: ", 0), 0u);
}

}  // namespace
}  // namespace cv::tcgcsv
