/*
 * Tests the Scryfall bulk-data path, which picks a dataset's entry out of the index JSON, fetches
 * that index over HTTP and streams the chosen file into the bulk folder. FakeHttpServer and
 * RawHttpServer serve the responses, so each test controls status, headers, framing and timing.
 * SyncHarness supplies the data directory and records the progress events the download reports.
 * Failures are compared through error_of, which turns a thrown AppError into a value whose kind
 * and display text can be checked.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/app_error.h"
#include "services/scryfall/bulk_download.h"
#include "sync/raw_http_server.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using namespace std::chrono_literals;
using cv::AppError;
using cv::json::Value;
namespace scryfall = cv::scryfall;

// Runs f and returns the AppError it throws. If nothing is thrown, the test is marked failed and a
// placeholder error is returned so the caller's comparisons still run. Other exception types are
// not caught.
AppError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return AppError::other("(none)");
}

// Only api_base is set, so every other option, such as the timeouts, keeps its default.
scryfall::ScryfallOptions options_for(const std::string& base) {
  scryfall::ScryfallOptions o;
  o.api_base = base;
  return o;
}

TEST(BulkIndex, PicksTheDatasetsEntry) {
  // Wraps the given array text as {"data": ...}; the dataset defaults to default_cards.
  auto entry = [](const std::string& data, const char* dataset = "default_cards") {
    return scryfall::bulk_entry_from_index(Value::parse(R"({"data":)" + data + "}"), dataset);
  };
  // With two matching entries, the first one is taken.
  auto e = entry(R"([{"type":"default_cards","download_uri":"first"},{"type":"default_cards","download_uri":"second"}])");
  EXPECT_EQ(e.download_uri, "first");
  // jsonl_download_uri is preferred over download_uri, and a null jsonl_download_uri falls back to
  // download_uri on the next line.
  EXPECT_EQ(entry(R"([{"type":"default_cards","jsonl_download_uri":"j","download_uri":"p"}])").download_uri, "j");
  EXPECT_EQ(entry(R"([{"type":"default_cards","jsonl_download_uri":null,"download_uri":"p"}])").download_uri, "p");

  struct SizeCase {
    const char* members;
    uint64_t size;
  };
  // compressed_size wins whenever it is a non-negative integer, so 0 beats size 5000. A negative
  // value falls back to size, giving 7. A fraction, a string or no member at all yields 0 here.
  // 123456789012 shows that values past 32 bits survive.
  const SizeCase sizes[] = {{R"("compressed_size":0,"size":5000)", 0},  {R"("size":5000)", 5000},
                            {R"("compressed_size":-1,"size":7)", 7},     {R"("compressed_size":1.5)", 0},
                            {R"("compressed_size":"9")", 0},             {"", 0},
                            {R"("compressed_size":123456789012)", 123456789012}};
  for (const auto& c : sizes) {
    // An empty member list adds nothing; otherwise a leading comma keeps the object valid JSON.
    std::string m = std::string(c.members).empty() ? "" : std::string(",") + c.members;
    EXPECT_EQ(entry(R"([{"type":"default_cards","download_uri":"u")" + m + "}]").size, c.size) << c.members;
  }

  // Type matching is case-sensitive, so Default_Cards does not match.
  EXPECT_EQ(error_of([&] { entry(R"([{"type":"Default_Cards","download_uri":"u"}])"); }).display(),
            "not found: bulk dataset 'default_cards'");
  // An empty dataset name matches nothing, and the message quotes it as ''.
  EXPECT_EQ(error_of([&] { entry(R"([{"type":"default_cards","download_uri":"u"}])", ""); }).display(),
            "not found: bulk dataset ''");
  // A non-string download_uri counts as missing.
  EXPECT_EQ(error_of([&] { entry(R"([{"type":"default_cards","download_uri":7}])"); }).display(),
            "Scryfall's 'default_cards' entry has no download URI (looked for jsonl_download_uri and download_uri). "
            "Their bulk-data format may have changed again.");
  // An object without a data array, a top-level array and null all give the same shape error.
  for (const char* bad : {R"({"data":{}})", R"({"object":"error","status":500})", "[]", "null"}) {
    EXPECT_EQ(error_of([&] { scryfall::bulk_entry_from_index(Value::parse(bad), "default_cards"); }).display(),
              "unexpected bulk-data index shape");
  }
}

TEST(BulkIndex, FetchedFromTheService) {
  FakeHttpServer server;
  server.route("/bulk-data", FakeResponse::file(shared_data("scryfall/bulk_data_index_2023.json"), "application/json"));
  // Uses only the dataset name and the options; the index path is appended to api_base.
  auto entry = scryfall::fetch_bulk_index("default_cards", options_for(server.base_url()));
  EXPECT_EQ(entry.download_uri, "https://data.scryfall.io/default-cards/default-cards-20230404210843.json");
  EXPECT_EQ(entry.size, 0u);
  // Exactly one request is made, and it carries the app's User-Agent.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Corvalunde/0.1 (desktop app)");

  // The status is not looked at; the body decides.
  server.route("/bulk-data", FakeResponse::json(R"({"object":"error","status":503})", 503));
  // A JSON error body with status 503 yields the shape error, not a network error.
  EXPECT_EQ(error_of([&] { scryfall::fetch_bulk_index("default_cards", options_for(server.base_url())); }).display(),
            "unexpected bulk-data index shape");
  // A body that is not JSON at all: the status and the address say what happened.
  const struct {
    long status;
    const char* said;
  } pages[] = {{404, "HTTP status 404 Not Found"}, {503, "HTTP status 503 Service Unavailable"}, {200, "HTTP status 200 OK"}};
  // A non-JSON body is a Network error whose text names the status with its reason phrase and the
  // full URL, even for 200.
  for (const auto& page : pages) {
    server.route("/bulk-data", FakeResponse::text("<html><body>Not here</body></html>", page.status));
    const AppError e = error_of([&] { scryfall::fetch_bulk_index("default_cards", options_for(server.base_url())); });
    EXPECT_EQ(e.kind(), AppError::Kind::Network);
    EXPECT_EQ(e.display(), "network error: Scryfall's bulk-data index answered " + std::string(page.said) +
                               " for url (" + server.base_url() + "/bulk-data) with something that is not JSON, so "
                               "the card data could not be found. Try the sync again later.");
  }
}

TEST(BulkDownload, StreamsToTheBulkFolderWithProgress) {
  SyncHarness h;
  FakeHttpServer server;
  // The body is served with no Content-Encoding, so the saved file must equal the compressed
  // bytes.
  const std::string body = gzip(generated_lines(3000));
  server.route("/f", FakeResponse{200, {}, body});
  // The size hint 77 differs from the body size, so the total check below shows which of the two
  // the reporter uses.
  auto path = scryfall::download_bulk_file(server.url("/f"), h.data_dir() / "bulk", 77, cv::sync::ProgressReporter(h.ctx().events),
                                           options_for(server.base_url()));
  // The file lands at the harness's bulk_file path inside the given folder.
  EXPECT_EQ(path, h.bulk_file());
  EXPECT_EQ(slurp(path), body);
  auto progress = h.events().progress();
  ASSERT_FALSE(progress.empty());
  uint64_t last = 0;
  // Every event is in the download phase, and processed rises strictly, ending at the body size.
  for (const auto& p : progress) {
    EXPECT_EQ(p["phase"], "download");
    EXPECT_EQ(p["message"], "Downloading card data…");
    EXPECT_EQ(p["total"], body.size());  // the content length beats the size hint
    EXPECT_GT(p["processed"].get<uint64_t>(), last);
    last = p["processed"].get<uint64_t>();
  }
  EXPECT_EQ(last, body.size());
}

TEST(BulkDownload, AFailedStatusKeepsTheEarlierFile) {
  SyncHarness h;
  FakeHttpServer server;
  std::filesystem::create_directories(h.data_dir() / "bulk");
  // An earlier file sits at the target path so the test can show that a failed download leaves it
  // as it was.
  spit(h.bulk_file(), "earlier download");
  server.route("/f", FakeResponse::json(R"({"object":"error","status":404})", 404));
  auto e = error_of([&] {
    scryfall::download_bulk_file(server.url("/f"), h.data_dir() / "bulk", 0, cv::sync::ProgressReporter(h.ctx().events), options_for(server.base_url()));
  });
  EXPECT_EQ(e.display(), "network error: HTTP status 404 Not Found for url (" + server.url("/f") + ")");
  // The target is untouched after a 404, so the download must not overwrite it before success.
  EXPECT_EQ(slurp(h.bulk_file()), "earlier download");
  // Progress may be empty here, or its last event must still be in the download phase.
  EXPECT_TRUE(h.events().progress().empty() || h.events().progress().back()["phase"] == "download");
}

TEST(BulkDownload, ATransferShorterThanItsLengthFailsAndKeepsTheEarlierFile) {
  SyncHarness h;
  FakeHttpServer server;
  std::filesystem::create_directories(h.data_dir() / "bulk");
  spit(h.bulk_file(), "earlier download");
  const std::string body = gzip(generated_lines(500));
  // Content-Length promises 5000 bytes more than are sent, so the transfer ends short.
  server.route("/f", FakeResponse{200, {{"Content-Length", std::to_string(body.size() + 5000)}}, body});
  auto e = error_of([&] {
    scryfall::download_bulk_file(server.url("/f"), h.data_dir() / "bulk", 0, cv::sync::ProgressReporter(h.ctx().events), options_for(server.base_url()));
  });
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  // rfind with position 0 is a prefix check; the text in the parentheses that follows is not
  // fixed.
  EXPECT_EQ(e.display().rfind("network error: the card data download stopped after " + std::to_string(body.size()) +
                                  " of " + std::to_string(body.size() + 5000) + " bytes (",
                              0),
            0u)
      << e.display();
  // The message also tells the user that nothing was imported.
  EXPECT_NE(e.display().find("Nothing was imported; run the sync again."), std::string::npos);
  EXPECT_EQ(slurp(h.bulk_file()), "earlier download");
}

// Bodies that end when the connection closes carry no length to check them
// by: the file itself must be whole.
TEST(BulkDownload, AnUnframedBodyIsCheckedBeforeUse) {
  const std::string lines = generated_lines(300);
  const std::string zipped = gzip(lines);
  struct Case {
    const char* what;
    std::string body;
    bool whole;
  };
  // Both cut bodies must fail. The whole gzip stream, whole JSON lines and a whole JSON array must
  // all be accepted.
  const Case cases[] = {{"gzip, whole", zipped, true},
                        {"gzip, cut", zipped.substr(0, zipped.size() / 2), false},
                        {"plain, whole", lines, true},
                        {"plain array, whole", "[" + card_json(1) + ",\n" + card_json(2) + "]\n", true},
                        {"plain, cut", lines.substr(0, lines.size() - 30), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncHarness h;
    // No Content-Length is sent, and Connection: close means the body ends when the socket closes.
    RawHttpServer server([&](RawHttpServer&, int fd) {
      RawHttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      RawHttpServer::send_all(fd, c.body);
    });
    // Each case either succeeds, which needs c.whole, or throws the early-end message, which needs
    // it false.
    try {
      auto path = scryfall::download_bulk_file(server.url("/f"), h.data_dir() / "bulk", 4242, cv::sync::ProgressReporter(h.ctx().events),
                                               options_for(server.url("")));
      EXPECT_TRUE(c.whole);
      EXPECT_EQ(slurp(path), c.body);
    } catch (const AppError& e) {
      EXPECT_FALSE(c.whole) << e.display();
      EXPECT_EQ(e.display(),
                "network error: the card data download ended early — the connection closed before the whole file "
                "arrived. Nothing was imported; run the sync again.");
    }
    auto progress = h.events().progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["total"], 4242);  // no length: the index's size
  }
}

// The index request is bounded as a whole; the download is not, so a big
// file on a slow line arrives, while a stalled one is given up.
TEST(BulkDownload, TimeOutsFitTheirRequests) {
  SyncHarness h;
  scryfall::ScryfallOptions o;
  // The 400 ms request timeout is far shorter than the trickled download below, which must still
  // succeed.
  o.request_timeout = 400ms;
  o.download_stall = {1000, std::chrono::seconds(1)};

  RawHttpServer trickle([](RawHttpServer& s, int fd) {
    const std::string chunk(4096, 'x');
    RawHttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(chunk.size() * 20) + "\r\n\r\n");
    // Stops early if the server is shutting down.
    for (int i = 0; i < 20 && !s.stopping(); ++i) {
      RawHttpServer::send_all(fd, chunk);
      s.pause(60ms);
    }
  });
  o.api_base = trickle.url("");
  auto start = std::chrono::steady_clock::now();
  auto path = scryfall::download_bulk_file(trickle.url("/f"), h.data_dir() / "bulk", 0, cv::sync::ProgressReporter(h.ctx().events), o);
  // Twenty pauses of 60 ms take about 1.2 s, longer than request_timeout, yet the whole 81920
  // bytes arrive.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(std::filesystem::file_size(path), 4096u * 20);

  RawHttpServer stall([](RawHttpServer& s, int fd) {
    // Sends 1000 of the promised 100000 bytes, then stays silent for 10 s.
    RawHttpServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'));
    s.pause(10s);
  });
  start = std::chrono::steady_clock::now();
  auto e = error_of([&] { scryfall::download_bulk_file(stall.url("/f"), h.data_dir() / "bulk", 0, cv::sync::ProgressReporter(h.ctx().events), o); });
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  // The 6 s bound is below the 10 s pause, so the stall setting, not the server, must end the
  // transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);

  FakeHttpServer slow_index;
  FakeResponse late = FakeResponse::json(R"({"data":[]})");
  // The 3 s delay exceeds the 400 ms request timeout, and the 2 s bound shows the index request
  // gives up first.
  late.delay = 3s;
  slow_index.route("/bulk-data", late);
  o.api_base = slow_index.base_url();
  start = std::chrono::steady_clock::now();
  e = error_of([&] { scryfall::fetch_bulk_index("default_cards", o); });
  EXPECT_EQ(e.kind(), AppError::Kind::Network);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
