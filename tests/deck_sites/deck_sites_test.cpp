/*
 * Tests the import of decks from the Archidekt and Moxfield sites. A link is parsed into a site
 * and a deck id, and the site's API is requested with the base URL taken from an environment
 * variable, which the tests point at a loopback fake server. archidekt_deck and moxfield_deck turn
 * the JSON answer into a FetchedDeck: a name, a format, and a text list of "count name" lines
 * grouped under section headings. Bad links, HTTP statuses, transport failures and empty answers
 * become AppError texts of the invalid-input kind. The last test checks the same flow through the
 * async fetch_deck_from_url command of the dispatcher.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/dispatcher.h"
#include "services/deck_sites/deck_sites.h"
#include "state/app_context.h"
#include "support/command_call.h"
#include "support/fake_http_server.h"

namespace cv::deck_sites {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;

// Reads in binary mode so the JSON fixture's bytes reach the parser unchanged.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses the saved real Archidekt answer from the shared test data, so a test can edit it before
// converting it.
json::Value real_archidekt() {
  return json::Value::parse(read_file(std::filesystem::path(CORVALUNDE_SHARED_DATA) / "archidekt" /
                                      "deck_9119625_api_decks.json"));
}

// Returns the display text of an AppError, or "" when f returns normally; any other exception
// passes through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.display();
  }
  return "";
}

// Both sites answered by one loopback server.
class DeckSites : public ::testing::Test {
 protected:
  DeckSites() {
    // Each site gets its own path prefix on the one server, so the request path shows which site
    // was called. The last argument of 1 overwrites a value that is already set.
    setenv(kMoxfieldEnv, (server.base_url() + "/mox").c_str(), 1);
    setenv(kArchidektEnv, (server.base_url() + "/arch").c_str(), 1);
  }
  // The variables are unset so later tests in the process do not inherit this server's address.
  ~DeckSites() override {
    unsetenv(kMoxfieldEnv);
    unsetenv(kArchidektEnv);
  }
  FakeHttpServer server;
};

TEST_F(DeckSites, LinksNameTheSiteAndTheDeck) {
  // The fallback answers every path with a minimal body; only the request matters here, so
  // error_of discards any conversion error.
  server.fallback([](const test::FakeRequest&) { return FakeResponse::json(R"({"name":"x"})"); });
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  HTTPS://WWW.ARCHIDEKT.COM/decks/9119625/black_white_bat?x=1 \n", "/arch/api/decks/9119625/"},
      {"archidekt.com/decks/12#top", "/arch/api/decks/12/"},
      {"https://moxfield.com/decks/Ab-C_9/primer", "/mox/v3/decks/all/Ab-C_9"},
      {"http://www.Moxfield.com/Decks/xYz?utm=1", "/mox/v3/decks/all/xYz"},
  };
  for (const auto& [url, path] : cases) {
    server.clear_log();
    error_of([&] { fetch_deck_by_url(url); });
    ASSERT_EQ(server.requests().size(), 1u) << url;
    EXPECT_EQ(server.requests()[0].path, path) << url;
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Corvalunde/0.6 (+local)");
  }
  server.clear_log();
  // A non-numeric Archidekt id, an unknown host, an empty id and the singular "deck" segment are
  // all rejected.
  for (const char* url : {"https://archidekt.com/decks/abc", "https://example.com/decks/1", "moxfield.com/decks/",
                          "https://moxfield.com/deck/abc"})
    EXPECT_EQ(error_of([&] { fetch_deck_by_url(url); }),
              "invalid input: That link isn't a supported deck URL (Archidekt and Moxfield are supported).")
        << url;
  // Rejected links never reach the network.
  EXPECT_EQ(server.total(), 0);
}

TEST_F(DeckSites, TheRealArchidektAnswerGivesItsDeck) {
  server.route("/arch/api/decks/9119625/", FakeResponse::file(std::filesystem::path(CORVALUNDE_SHARED_DATA) /
                                                                 "archidekt" / "deck_9119625_api_decks.json",
                                                             "application/json"));
  const FetchedDeck deck = fetch_deck_by_url("https://archidekt.com/decks/9119625/black_white_bat");
  EXPECT_EQ(deck.name, "Black white bat");
  EXPECT_EQ(deck.format, "commander");
  // rfind with start position 0 is a starts-with check: the Commander section comes before Deck,
  // with a blank line between them.
  EXPECT_EQ(deck.list.rfind("Commander\n1 Zoraline, Cosmos Caller\n\nDeck\n"
                            "1 Aclazotz, Deepest Betrayal // Temple of the Dead\n",
                            0),
            0u)
      << deck.list;
  EXPECT_EQ(deck.list.find("Sideboard"), std::string::npos);
  EXPECT_EQ(deck.list.find("Maybeboard"), std::string::npos);
  std::istringstream lines(deck.list);
  std::string l;
  int64_t copies = 0;
  int card_lines = 0;
  // Every card line starts with its count, which stoll reads; headings and blank lines are
  // skipped.
  while (std::getline(lines, l)) {
    if (l.empty() || l == "Commander" || l == "Deck") continue;
    copies += std::stoll(l);
    ++card_lines;
  }
  // The 73 distinct card lines must add up to exactly 100 copies.
  EXPECT_EQ(card_lines, 73);
  EXPECT_EQ(copies, 100);
  EXPECT_EQ(deck.list.back(), '\n');
}

TEST(ArchidektDeck, CardsOfExcludedCategoriesAreMaybes) {
  json::Value answer = real_archidekt();
  for (auto& c : answer["categories"])
    if (c["name"] == "Land") c["includedInDeck"] = false;
  const std::string list = archidekt_deck(answer).list;
  const size_t maybe = list.find("\nMaybeboard\n");
  ASSERT_NE(maybe, std::string::npos) << list;
  // 12 is the length of "\nMaybeboard\n", so maybes holds only the lines after that heading.
  const std::string maybes = list.substr(maybe + 12);
  // The ten lines there are the cards of the excluded category.
  EXPECT_EQ(std::count(maybes.begin(), maybes.end(), '\n'), 10);
  EXPECT_NE(list.substr(0, maybe).find("1 Aclazotz, Deepest Betrayal // Temple of the Dead\n"), std::string::npos);
}

struct ArchidektCase {
  std::string name;
  std::string answer;
  std::string format;
  std::string list;
};

TEST(ArchidektDeck, ReadsFormatsQuantitiesNamesAndCategories) {
  auto card = [](const std::string& quantity, const std::string& card, const std::string& categories) {
    return R"({"quantity":)" + quantity + R"(,"card":)" + card + R"(,"categories":)" + categories + "}";
  };
  const std::string bolt = R"j({"oracleCard":{"name":"Lightning Bolt"},"name":"Bolt (Showcase)"})j";
  const std::string plain = R"({"name":"Plain Name"})";
  // Categories match in any case, and Commander wins over Sideboard. The oracle name is preferred
  // over the printed name. Sections come out in the order Companion, Deck, Sideboard, Maybeboard,
  // and categories that are unknown or not strings put a card in Deck. Zero, negative, fractional
  // or string quantities, an empty name and a missing card drop the entry; a non-string oracle
  // name falls back to the printed name, and null categories go to Deck.
  const std::vector<ArchidektCase> cases{
      {"commander_in_any_case", R"({"deckFormat":3,"cards":[)" + card("1", bolt, R"(["COMMANDER","Sideboard"])") + "]}",
       "commander", "Commander\n1 Lightning Bolt\n"},
      {"sections_in_order",
       R"({"deckFormat":0,"cards":[)" + card("2", plain, R"(["Maybeboard"])") + "," +
           card("1", bolt, R"(["Sideboard"])") + "," + card("3", plain, R"(["Ramp",7])") + "," +
           card("1", plain, R"(["Companion"])") + "]}",
       "casual", "Companion\n1 Plain Name\n\nDeck\n3 Plain Name\n\nSideboard\n1 Lightning Bolt\n\nMaybeboard\n2 Plain Name\n"},
      {"dropped_entries",
       R"({"deckFormat":23,"cards":[)" + card("0", plain, "[]") + "," + card("-1", plain, "[]") + "," +
           card("2.5", plain, "[]") + "," + card("\"2\"", plain, "[]") + "," + card("1", R"({"name":""})", "[]") +
           "," + R"({"quantity":1})" + "," + card("4", R"({"oracleCard":{"name":5},"name":"Fallback"})", "null") + "]}",
       "casual", "Deck\n4 Fallback\n"},
      {"fraction_format", R"({"deckFormat":2.5,"name":"","cards":[)" + card("1", plain, "[]") + "]}", "casual",
       "Deck\n1 Plain Name\n"},
      {"format_22", R"({"deckFormat":22,"cards":[)" + card("1", plain, "[]") + "]}", "premodern", "Deck\n1 Plain Name\n"},
  };
  for (const auto& c : cases) {
    const FetchedDeck deck = archidekt_deck(json::Value::parse(c.answer));
    EXPECT_EQ(deck.format, c.format) << c.name;
    EXPECT_EQ(deck.list, c.list) << c.name;
    // A missing or empty deck name becomes "Imported deck".
    EXPECT_EQ(deck.name, "Imported deck") << c.name;
  }
  // A deck with no usable cards is refused rather than returned empty.
  EXPECT_EQ(error_of([] { archidekt_deck(json::Value::parse(R"({"cards":[]})")); }),
            "invalid input: That Archidekt deck appears to be empty or private.");
}

TEST(MoxfieldDeck, ReadsBoardsInOrderAndMapsFormats) {
  const json::Value answer = json::Value::parse(R"({
    "name": "Kiki Combo", "format": "duelCommander",
    "boards": {
      "mainboard": {"cards": {
        "b": {"quantity": 4, "card": {"name": "Lightning Bolt"}},
        "a": {"quantity": 1, "card": {"name": "Abrade"}},
        "c": {"quantity": 0, "card": {"name": "Zero"}},
        "d": {"quantity": -2, "card": {"name": "Negative"}},
        "e": {"quantity": 1.5, "card": {"name": "Fraction"}},
        "f": {"quantity": 1, "card": {"name": ""}}}},
      "commanders": {"cards": {"x": {"quantity": 1, "card": {"name": "Kiki-Jiki, Mirror Breaker"}}}},
      "sideboard": {"cards": []},
      "maybeboard": {"cards": {"m": {"quantity": 2, "card": {"name": "Maybe"}}}}
    }})");
  const FetchedDeck deck = moxfield_deck(answer);
  EXPECT_EQ(deck.name, "Kiki Combo");
  EXPECT_EQ(deck.format, "commander");
  // Commanders come first, then the mainboard without its zero, negative, fractional and unnamed
  // entries. The empty sideboard, given as an array, adds no section.
  EXPECT_EQ(deck.list, "Commander\n1 Kiki-Jiki, Mirror Breaker\n\nDeck\n1 Abrade\n4 Lightning Bolt\n\nMaybeboard\n2 Maybe\n");

  const std::vector<std::pair<std::string, std::string>> formats{
      {R"("format":"Pauper",)", "pauper"}, {R"("format":"paupercommander",)", "commander"},
      {R"("format":"gladiator",)", "casual"}, {"", "casual"}, {R"("format":3,)", "casual"}};
  for (const auto& [member, expected] : formats) {
    const auto d = moxfield_deck(json::Value::parse(
        "{" + member + R"("boards":{"mainboard":{"cards":{"a":{"quantity":1,"card":{"name":"A"}}}}}})"));
    EXPECT_EQ(d.format, expected) << member;
    EXPECT_EQ(d.list, "Deck\n1 A\n");
    EXPECT_EQ(d.name, "Imported deck");
  }
  EXPECT_EQ(error_of([] { moxfield_deck(json::Value::parse(R"({"boards":{"mainboard":{"cards":{}}}})")); }),
            "invalid input: That Moxfield deck appears to be empty or private.");
}

struct StatusCase {
  int status;
  std::string content_type;
  std::string moxfield;
};

TEST_F(DeckSites, EveryStatusHasItsSentence) {
  // A 401, or a 403 with a non-HTML type, reads as a private deck; a 403 whose Content-Type
  // contains "html" reads as a refusal by the site. Other unlisted 4xx statuses get the generic
  // sentence with their code, and 5xx statuses get the trouble sentence.
  const std::vector<StatusCase> cases{
      {401, "application/json", "That Moxfield deck is private. Set it to public or unlisted, then try again."},
      {403, "application/problem+json", "That Moxfield deck is private. Set it to public or unlisted, then try again."},
      {403, "text/html; charset=UTF-8",
       "Moxfield refused the request (error 403). The site turns away some apps that aren't web browsers — try "
       "again later, or export the deck as text on Moxfield and paste it in."},
      {404, "application/json", "That Moxfield deck doesn't exist — check the link, or it may have been deleted."},
      {429, "text/plain", "Moxfield is rate-limiting requests. Wait a moment and try again."},
      {418, "text/plain", "Couldn't fetch that Moxfield deck (error 418)."},
      {503, "text/html", "Moxfield is having trouble right now (error 503). Try again shortly."},
  };
  for (const auto& c : cases) {
    FakeResponse r;
    r.status = c.status;
    r.headers = {{"Content-Type", c.content_type}};
    r.body = c.content_type.find("html") != std::string::npos ? "<html>Blocked</html>" : "{}";
    server.route("/mox/v3/decks/all/abc", r);
    server.route("/arch/api/decks/1/", r);
    EXPECT_EQ(error_of([] { fetch_moxfield_deck("abc"); }), "invalid input: " + c.moxfield) << c.status;
    std::string archidekt = c.moxfield;
    // Archidekt's sentences are the same with the site name swapped.
    for (size_t at; (at = archidekt.find("Moxfield")) != std::string::npos;) archidekt.replace(at, 8, "Archidekt");
    EXPECT_EQ(error_of([] { fetch_archidekt_deck("1"); }), "invalid input: " + archidekt) << c.status;
  }
  server.route("/mox/v3/decks/all/abc", FakeResponse::text("<html>not json</html>"));
  // A 200 whose body is not JSON gives a fixed prefix followed by the parser's message.
  EXPECT_EQ(error_of([] { fetch_moxfield_deck("abc"); }).rfind("invalid input: unexpected Moxfield response: ", 0), 0u);
}

TEST_F(DeckSites, TransportFailuresHaveTheirSentences) {
  FetchOptions quick;
  // Long enough that a loaded machine answers the dropped and refused cases in time.
  quick.timeout = 1s;
  FakeResponse slow = FakeResponse::json("{}");
  slow.delay = 5s;
  server.route("/mox/v3/decks/all/slow", slow);
  EXPECT_EQ(error_of([&] { fetch_moxfield_deck("slow", quick); }),
            "invalid input: Moxfield took too long to respond. Try again.");

  FakeResponse dropped;
  // The server closes the connection without answering, which gives the "Couldn't fetch" sentence
  // plus the underlying reason.
  dropped.drop = true;
  server.route("/arch/api/decks/2/", dropped);
  EXPECT_EQ(error_of([&] { fetch_archidekt_deck("2", quick); }).rfind("invalid input: Couldn't fetch that Archidekt deck: ", 0),
            0u);

  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.base_url();
  }
  setenv(kArchidektEnv, closed.c_str(), 1);
  EXPECT_EQ(error_of([&] { fetch_archidekt_deck("3", quick); }),
            "invalid input: Couldn't reach Archidekt. Check your internet connection.");
}

TEST_F(DeckSites, TheCommandAnswersAFetchedDeckOrItsSentence) {
  server.route("/mox/v3/decks/all/abc",
               FakeResponse::json(R"({"name":"N","format":"modern","boards":{"mainboard":{"cards":{"a":)"
                                  R"({"quantity":2,"card":{"name":"Opt"}}}}}})"));
  Dispatcher d;
  register_all_commands(d);
  AppContext ctx;
  // The command is asynchronous, so the context must have a spawn function; here each task runs on
  // its own detached thread.
  ctx.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  auto call = [&](const std::string& args) {
    return *test::call_command(d, ctx, "fetch_deck_from_url", Payload{json::Value::parse(args), false});
  };
  const Answer ok = call(R"({"url":"https://moxfield.com/decks/abc"})");
  EXPECT_TRUE(ok.ok);
  // A success answer serialises name, format and list in that order.
  EXPECT_EQ(ok.json, R"({"name":"N","format":"modern","list":"Deck\n2 Opt\n"})");
  const Answer bad = call(R"({"url":"https://example.com"})");
  EXPECT_FALSE(bad.ok);
  // A failure answer is the error's display text as a JSON string.
  EXPECT_EQ(bad.json, R"("invalid input: That link isn't a supported deck URL (Archidekt and Moxfield are supported).")");
  // Arguments without a url fail as well.
  EXPECT_FALSE(call("{}").ok);
  EXPECT_TRUE(d.is_async("fetch_deck_from_url"));
}

}  // namespace
}  // namespace cv::deck_sites
