/*
 * Tests how Args reads command arguments from a JSON payload and how cv::json::to_json writes
 * records. Two record types, declared through cv::json::Record specialisations, mirror real
 * argument shapes: one with required, optional and plain members, one with defaulted members. A
 * table of cases runs each reader on key deckId of a get_deck command and compares the refusal
 * text, which always begins with a fixed prefix naming key and command. Further tests cover bytes
 * payloads, the array form of records and member order on output.
 */
#include <gtest/gtest.h>

#include "app/args.h"

namespace {

// Shaped like the argument records the commands take: required, optional and defaulted members.
struct TestItem {
  // Required: when scryfall_id is absent, the whole record is refused with a missing-field text.
  std::string scryfall_id;
  int64_t quantity = 0;
  // Optional members accept absence or null and stay std::nullopt.
  std::optional<std::string> condition;
  std::optional<bool> foil;
  std::optional<std::string> language;
  std::optional<double> purchase_price;
  std::optional<std::string> notes;
  std::optional<std::string> location;
};

struct TestCard {
  std::string id;
  // tapped and counters are registered as defaulted, so they may be absent from an object or cut
  // off a short array and keep these initial values.
  bool tapped = false;
  int64_t counters = 0;
};

}  // namespace

template <>
struct cv::json::Record<TestItem> {
  // This name appears in refusals, as in "expected struct NewCollectionItem with 8 elements".
  static constexpr const char* name = "NewCollectionItem";
  // Tuple order fixes both the positional order of the array form and the member order that
  // to_json writes.
  static constexpr auto fields = std::make_tuple(
      field("scryfall_id", &TestItem::scryfall_id), field("quantity", &TestItem::quantity),
      field("condition", &TestItem::condition), field("foil", &TestItem::foil),
      field("language", &TestItem::language), field("purchase_price", &TestItem::purchase_price),
      field("notes", &TestItem::notes), field("location", &TestItem::location));
};

template <>
struct cv::json::Record<TestCard> {
  static constexpr const char* name = "PublicCard";
  // Defaulted members may be left out, yet an explicit null for one is still refused.
  static constexpr auto fields = std::make_tuple(field("id", &TestCard::id), defaulted("tapped", &TestCard::tapped),
                                                 defaulted("counters", &TestCard::counters));
};

namespace {

using cv::Args;
using cv::ArgsError;
using cv::Payload;
using Json = cv::json::Value;

// The false flag marks a JSON payload; a true flag marks a bytes payload, which every reader
// refuses.
Payload payload(const std::string& text) { return Payload{Json::parse(text), false}; }

// Runs one reader and returns its refusal text, or "" when it accepted the value.
template <class F>
std::string refusal(F&& read) {
  // Only ArgsError is caught, so any other exception fails the test instead of counting as a
  // refusal.
  try {
    read();
    return "";
  } catch (const ArgsError& e) {
    return e.what();
  }
}

struct ReaderCase {
  const char* name;
  const char* type;  // which reader
  const char* payload;
  const char* expected;  // refusal text, or "" when accepted
};

std::string run_reader(const ReaderCase& c) {
  Payload p = payload(c.payload);
  // Every case reads under command get_deck, so all refusals share the prefix P.
  Args args("get_deck", p);
  std::string type = c.type;
  // The reader's result is discarded; only whether it throws, and with what text, matters.
  return refusal([&] {
    if (type == "i64") args.get<int64_t>("deckId");
    else if (type == "text") args.get<std::string>("deckId");
    else if (type == "bool") args.get<bool>("deckId");
    else if (type == "opt_text") args.opt<std::string>("deckId");
    else if (type == "opt_u32") args.opt<uint32_t>("deckId");
    else if (type == "opt_u8") args.opt<uint8_t>("deckId");
    else if (type == "opt_f64") args.opt<double>("deckId");
    else if (type == "i64_list") args.get<std::vector<int64_t>>("deckId");
    else if (type == "item") args.get<TestItem>("deckId");
    else if (type == "card") args.get<TestCard>("deckId");
    else if (type == "cards") args.get<std::vector<TestCard>>("deckId");
    else FAIL() << "unknown reader " << type;
  });
}

// Prepended to each expected refusal; the rest of the text is the reader's own reason.
const char* const P = "invalid args `deckId` for command `get_deck`: ";

TEST(ArgumentReaders, AcceptAndRefuseByTheTypeRules) {
  // Among the rules shown: a whole float like 5.0 is not an integer, and 2^63 parses as an integer
  // outside i64 while 2^64 already parses as a float. A missing key, a non-object payload and a
  // key differing in case all give the same missing-key text. An array record needs one element
  // per field unless the rest are defaulted, and its elements are checked before its length.
  // Object members are checked in key order, so quantity is reported and scryfall_id is not.
  const ReaderCase cases[] = {
      {"integer", "i64", R"({"deckId":5})", ""},
      {"negative integer", "i64", R"({"deckId":-9223372036854775808})", ""},
      {"whole float", "i64", R"({"deckId":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {"digits in a string", "i64", R"({"deckId":"5"})", "invalid type: string \"5\", expected i64"},
      {"above i64", "i64", R"({"deckId":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"beyond u64 reads as float", "i64", R"({"deckId":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {"missing key", "i64", R"({})", "command get_deck missing required key deckId"},
      {"payload not an object", "i64", R"([5])", "command get_deck missing required key deckId"},
      {"key differs in case", "i64", R"({"DeckId":5})", "command get_deck missing required key deckId"},
      {"required text null", "text", R"({"deckId":null})", "invalid type: null, expected a string"},
      {"text escapes", "text", R"({"deckId":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"boolean as number", "bool", R"({"deckId":1})", "invalid type: integer `1`, expected a boolean"},
      {"boolean as text", "bool", R"({"deckId":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"optional absent", "opt_text", R"({})", ""},
      {"optional null", "opt_text", R"({"deckId":null})", ""},
      {"optional wrong type", "opt_text", R"({"deckId":[]})", "invalid type: sequence, expected a string"},
      {"u32 negative", "opt_u32", R"({"deckId":-1})", "invalid value: integer `-1`, expected u32"},
      {"u32 top", "opt_u32", R"({"deckId":4294967295})", ""},
      {"u32 above", "opt_u32", R"({"deckId":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"u32 float", "opt_u32", R"({"deckId":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {"u8 top", "opt_u8", R"({"deckId":255})", ""},
      {"u8 above", "opt_u8", R"({"deckId":256})", "invalid value: integer `256`, expected u8"},
      {"f64 from integer", "opt_f64", R"({"deckId":3})", ""},
      {"f64 from map", "opt_f64", R"({"deckId":{}})", "invalid type: map, expected f64"},
      {"list of integers", "i64_list", R"({"deckId":[1,2,3]})", ""},
      {"list with a string", "i64_list", R"({"deckId":[1,"2"]})", "invalid type: string \"2\", expected i64"},
      {"list not an array", "i64_list", R"({"deckId":1})", "invalid type: integer `1`, expected a sequence"},
      {"record only quantity", "item", R"({"deckId":{"quantity":2}})", "missing field `scryfall_id`"},
      {"record members read in key order", "item", R"({"deckId":{"scryfall_id":5,"quantity":true}})",
       "invalid type: boolean `true`, expected i64"},
      {"record key case matters", "item", R"({"deckId":{"Scryfall_id":"a","quantity":1}})",
       "missing field `scryfall_id`"},
      {"record unknown member ignored", "item", R"({"deckId":{"scryfall_id":"a","quantity":1,"x":[{}]}})", ""},
      {"record member integer given 2.0", "item", R"({"deckId":{"scryfall_id":"a","quantity":2.0}})",
       "invalid type: floating point `2.0`, expected i64"},
      {"record empty array", "item", R"({"deckId":[]})",
       "invalid length 0, expected struct NewCollectionItem with 8 elements"},
      {"record short array", "item", R"({"deckId":["a",1,null,null,null,null,null]})",
       "invalid length 7, expected struct NewCollectionItem with 8 elements"},
      {"record long array", "item", R"({"deckId":["a",1,null,null,null,null,null,null,null]})",
       "invalid length 9, expected fewer elements in array"},
      {"record bad element before short", "item", R"({"deckId":["a","1"]})",
       "invalid type: string \"1\", expected i64"},
      {"record as number", "item", R"({"deckId":5})", "invalid type: integer `5`, expected struct NewCollectionItem"},
      {"record as string", "item", R"({"deckId":"x"})",
       "invalid type: string \"x\", expected struct NewCollectionItem"},
      {"defaulted members absent", "card", R"({"deckId":{"id":"a"}})", ""},
      {"defaulted member null", "card", R"({"deckId":{"id":"a","tapped":null}})",
       "invalid type: null, expected a boolean"},
      {"defaulted members short array", "card", R"({"deckId":["a"]})", ""},
      {"list of records bad element", "cards", R"({"deckId":[{"id":"a"},{"tapped":true}]})",
       "missing field `id`"},
  };
  for (const auto& c : cases) {
    // An empty expected text means the reader must accept. Otherwise the whole refusal must match,
    // prefix included.
    std::string expected = *c.expected ? std::string(P) + c.expected : "";
    EXPECT_EQ(run_reader(c), expected) << c.name;
  }
}

TEST(ArgumentReaders, BytesPayloadIsRefusedEvenForOptionalArguments) {
  // An empty Json with the bytes flag set.
  Payload p{Json(), true};
  Args args("save_binary", p);
  const std::string reason =
      "invalid args `path` for command `save_binary`: command save_binary expected a value for key path but the "
      "IPC call used a bytes payload";
  EXPECT_EQ(refusal([&] { args.get<std::string>("path"); }), reason);
  // opt allows a key to be absent, but a bytes payload has no keys at all, so opt refuses it with
  // the same text as get.
  EXPECT_EQ(refusal([&] { args.opt<std::string>("path"); }), reason);
}

TEST(ArgumentReaders, RecordValuesAreReadWhole) {
  // item uses the positional array form in field order, while card uses the object form and leaves
  // tapped out.
  Payload p = payload(R"({"item":["abc",3,"LP",true,null,1.25,null,"box"],"card":{"id":"x","counters":4}})");
  Args args("add_collection_item", p);
  TestItem item = args.get<TestItem>("item");
  EXPECT_EQ(item.scryfall_id, "abc");
  EXPECT_EQ(item.quantity, 3);
  EXPECT_EQ(item.condition, "LP");
  EXPECT_EQ(item.foil, true);
  EXPECT_EQ(item.language, std::nullopt);
  EXPECT_EQ(item.purchase_price, 1.25);
  EXPECT_EQ(item.location, "box");
  TestCard card = args.get<TestCard>("card");
  // tapped was absent, so it keeps its default of false.
  EXPECT_FALSE(card.tapped);
  EXPECT_EQ(card.counters, 4);
}

TEST(RecordWriter, WritesMembersInDeclarationOrderWithNulls) {
  TestItem item;
  item.scryfall_id = "a\"b";
  item.quantity = 2;
  // Infinity has no JSON form and is written as null, like the unset optionals.
  item.purchase_price = std::numeric_limits<double>::infinity();
  item.notes = "line\nbreak";
  // Every member is written in the order of the fields tuple, with the quote and the newline
  // escaped.
  EXPECT_EQ(cv::json::to_json(item),
            R"({"scryfall_id":"a\"b","quantity":2,"condition":null,"foil":null,"language":null,)"
            R"("purchase_price":null,"notes":"line\nbreak","location":null})");
  item.purchase_price = 0.1;
  // 0.1 must come out in its shortest form, without extra digits.
  EXPECT_NE(cv::json::to_json(item).find(R"("purchase_price":0.1,)"), std::string::npos);
}

}  // namespace
