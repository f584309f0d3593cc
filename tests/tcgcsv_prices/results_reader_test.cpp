/*
 * Checks that three readers of a tcgcsv results answer, read_results_plain, read_results and
 * read_results_quick, hand over the same elements, or fail with the same error, for the same
 * input. Each element is flattened into one text line and a run becomes those lines or an error
 * line, so whole outputs compare as strings. The quick reader may decline an input by returning
 * false, and then only the other two are compared. Hand-written edge inputs test agreement; the
 * fixture files and three real answers also require the quick reader to accept.
 */
#include "services/tcgcsv_prices/results_reader.h"

#include <gtest/gtest.h>

#include "base/app_error.h"
#include "tcgcsv_prices/tcgcsv_fixture.h"

namespace cv::tcgcsv {
namespace {

// Every member an element carries, as one line.
std::string line(const ResultElement& e) {
  // Strings print quoted, numbers through shortest_double after a cast to double, and an absent
  // member as a dash, so a missing value never looks like an empty one.
  auto opt = [](const auto& o) {
    if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, std::string>) {
      return o ? "\"" + *o + "\"" : std::string("-");
    } else {
      return o ? json::shortest_double(static_cast<double>(*o)) : std::string("-");
    }
  };
  // The # shows has_number on its own, so a product flagged as numbered with no number prints #-.
  return opt(e.product.product_id) + " " + opt(e.product.name) + " " + (e.product.has_number ? "#" : "") +
         opt(e.product.number) + " [" + e.price.sub_type + "] " + opt(e.price.market) + " " + opt(e.price.mid);
}

// The elements a reader gives, or its error.
template <class Read>
std::string lines(Read&& read) {
  std::string out;
  // Only AppError is caught; lines gathered before the error are dropped, and any other exception
  // fails the test.
  try {
    read([&](const ResultElement& e) { out += line(e) + "\n"; });
  } catch (const AppError& e) {
    return "error: " + e.display();
  }
  return out;
}

// One reader's output per member; quick_gave_up records that the quick reader returned false.
struct Outcome {
  std::string plain, combined, quick;
  bool quick_gave_up = false;
};

Outcome read_all_ways(std::string_view answer) {
  Outcome o;
  o.plain = lines([&](const ElementFn& f) { read_results_plain(answer, f); });
  o.combined = lines([&](const ElementFn& f) { read_results(answer, f); });
  // Lines the quick reader gave before declining stay in quick but are not compared.
  o.quick = lines([&](const ElementFn& f) { o.quick_gave_up = !read_results_quick(answer, f); });
  return o;
}

// The quick scan must read exactly what the JSON library's reader reads, and
// hand everything it does not handle over to it.
TEST(ResultsReader, QuickAndPlainAgree) {
  // The inputs cover repeated members, nested objects holding the same member names, ids at the
  // 32-bit edges and in other number forms, escapes and broken surrogates, raw and invalid UTF-8,
  // a byte order mark, control characters, trailing commas and text, leading zeros, deep nesting,
  // roots of the wrong shape, and empty or cut-off text.
  const char* const answers[] = {
      R"({"results":[{"productId":1,"name":"Box","presaleInfo":{"name":"x","productId":9},"extendedData":[]}]})",
      R"({"results":[{"name":"a","productId":2,"name":"b","extendedData":[{"value":"7","name":"Number"},{"name":"Number","value":"8"}]}]})",
      R"({"results":[{"productId":3,"extendedData":[{"name":"Number","value":{"n":1}}]},{"productId":{"id":4}},7,null]})",
      R"({"results":[{"productId":5,"extendedData":[{"name":"Number","value":"9"}],"extendedData":[]}]})",
      R"({"results":[{"productId":-0},{"productId":-5},{"productId":4294967295},{"productId":4294967296},{"productId":5.0},{"productId":5e0},{"productId":99999999999999999999999}]})",
      R"({"results":[{"productId":1,"marketPrice":1.5,"midPrice":2,"subTypeName":"Normal"},{"productId":1,"marketPrice":-0.0,"midPrice":1E-2,"subTypeName":"Foil"},{"productId":2,"marketPrice":true,"midPrice":"3"}]})",
      R"({"results":[{"productId":1,"marketPrice":1e400}]})",
      R"({"results":[{"productId":1,"marketPrice":1e-400}]})",
      R"({"results":[{"productId":1,"name":"Ach! \"Hans\", Run!","cleanName":"esc\\aped \u00e9 \ud83d\ude00"}]})",
      R"({"results":[{"productId":1,"url":"\ud800"}]})",
      R"({"results":[{"productId":1,"name":"Pok\u00e9mon"}]})",
      R"({"results":[{"productId":1,"name":"Pokémon — Évolutions"}]})",
      "\xEF\xBB\xBF{\"results\":[{\"productId\":1}]}",
      "{\"results\":[{\"productId\":1,\"name\":\"bad \xC3\"}]}",
      "{\"results\":[{\"productId\":1,\"name\":\"tab\there\"}]}",
      R"({"results":[{"productId":1,}]})",
      R"({"results":[{"productId":01}]})",
      R"({"results":[{"productId":1}]} trailing)",
      R"({"results":[{"productId":1}]} /* comment */)",
      " \n\t{ \"results\" : [ { \"productId\" : 12 } ] , \"x\" : [ [ [ ] ] ] } \r\n",
      R"({"results":[{"productId":1}],"results":[{"productId":2}]})",
      R"([{"productId":1}])",
      R"({"results":{"productId":1}})",
      R"({"results":[{"a":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"productId":3}]})",
      R"({"results":[{"productId":1,"extendedData":[{"name":"Number","value":"12\/99"}]}]})",
      "",
      "nul",
      R"({"results":[{"productId":1)",
  };
  for (const char* answer : answers) {
    const Outcome o = read_all_ways(answer);
    // read_results must always match the plain reader; the quick one only on inputs it accepts.
    EXPECT_EQ(o.combined, o.plain) << answer;
    if (!o.quick_gave_up) {
      EXPECT_EQ(o.quick, o.plain) << answer;
    }
  }
}

// On what the service really sends, the quick scan does the work.
TEST(ResultsReader, TheQuickScanReadsRealAnswers) {
  std::vector<std::filesystem::path> files;
  // Every fixture file except .py scripts, plus three real answers; more than ten files are
  // required so an empty folder cannot pass.
  for (const auto& f : std::filesystem::recursive_directory_iterator(std::filesystem::path(CORVALUNDE_FIXTURES) / "tcgcsv"))
    if (f.is_regular_file() && f.path().extension() != ".py") files.push_back(f.path());
  for (const char* real : {"pokemon_cat3_groups.json", "pokemon_cat3_products.json", "pokemon_cat3_prices.json"})
    files.push_back(std::filesystem::path(CORVALUNDE_SHARED_DATA) / "tcgcsv" / real);
  ASSERT_GT(files.size(), 10u);
  for (const auto& file : files) {
    const Outcome o = read_all_ways(test::slurp(file));
    // On these files the quick reader must accept every input and match the plain one.
    EXPECT_FALSE(o.quick_gave_up) << file;
    EXPECT_EQ(o.quick, o.plain) << file;
  }
}

}  // namespace
}  // namespace cv::tcgcsv
