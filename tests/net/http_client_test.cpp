/*
 * Drives HttpClient against an in-process FakeHttpServer, whose routes set each reply's status,
 * body, headers, delay or dropped connection, then checks both what the client returns and what
 * the server logged. client_with builds the client most tests use, varying only the total time-out
 * and the optional body cap. The tests show that an HTTP status of any value comes back as a
 * response, while time-outs, oversize bodies, dropped or refused connections, non-web URLs and
 * cancellation each throw TransportError with a distinct kind. Downloads, proxy bypass, the URL
 * helpers and the fake server's own logging and shutdown come last.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using cv::net::HttpClient;
using cv::net::HttpOptions;
using cv::net::HttpRequest;
using cv::net::TransportError;
using cv::test::FakeHttpServer;
using cv::test::FakeResponse;

// Reads in binary so the downloaded bytes can be compared byte for byte with the source file.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files in `dir`, temporary ones included.
size_t entries(const std::filesystem::path& dir) {
  // Counting every entry, not only the destination, is what lets the download test notice a
  // temporary file left behind.
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The defaults give a 5 s total time-out and no body cap. The fixed agent and the X-Client header
// are what the first test looks for in the server's log.
HttpClient client_with(std::chrono::milliseconds total = 5s, std::optional<uint64_t> cap = std::nullopt) {
  HttpOptions o;
  o.user_agent = "Corvalunde-test/1";
  o.total_timeout = total;
  o.max_body_bytes = cap;
  o.headers = {{"X-Client", "yes"}};
  return HttpClient(o);
}

TEST(net_http_client, SendsAgentAndHeadersAndReturnsAnyStatusAsAResponse) {
  FakeHttpServer server;
  server.route("/ok", FakeResponse::json(R"({"a":1})"));
  server.route("/missing", FakeResponse::json(R"({"object":"error"})", 404));
  server.route("/broken", FakeResponse::text("down", 500));
  auto client = client_with();

  auto ok = client.get(server.url("/ok?x=1"), {{"Accept", "application/json"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.success());
  EXPECT_EQ(ok.body, R"({"a":1})");
  EXPECT_EQ(ok.header("content-type"), "application/json");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.path, "/ok");
  EXPECT_EQ(seen.query, "x=1");
  EXPECT_EQ(seen.header("User-Agent"), "Corvalunde-test/1");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("X-Client"), "yes");

  // A 404 comes back as a plain response, not an exception. Only status_error_text and
  // require_success turn it into an error; the text carries the status, the reason phrase and the
  // requested URL.
  auto missing = client.get(server.url("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.success());
  EXPECT_EQ(cv::net::status_error_text(missing), "HTTP status 404 Not Found for url (" + server.url("/missing") + ")");
  EXPECT_THROW(cv::net::require_success(missing), cv::net::StatusError);

  auto broken = client.get(server.url("/broken"));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "down");
}

TEST(net_http_client, PostsABody) {
  FakeHttpServer server;
  // The handler echoes the method and the body it received, so one string proves both went out
  // unchanged.
  server.route("/echo", cv::test::FakeHandler([](const cv::test::FakeRequest& r) {
                 return FakeResponse::text(r.method + ":" + r.body);
               }));
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/echo");
  req.body = R"({"q":"bolt"})";
  req.headers = {{"Content-Type", "application/json"}};
  EXPECT_EQ(client_with().send(req).body, R"(POST:{"q":"bolt"})");
}

TEST(net_http_client, FollowsRedirectsAndReportsTheFinalAddress) {
  FakeHttpServer server;
  FakeResponse moved;
  moved.status = 302;
  // The Location is relative. The final r.url shows the client resolves it against the first
  // address and reports where it ended up, not where it started.
  moved.headers = {{"Location", "/there"}};
  server.route("/here", moved);
  server.route("/there", FakeResponse::text("arrived"));
  auto r = client_with().get(server.url("/here"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "arrived");
  EXPECT_EQ(r.url, server.url("/there"));
}

TEST(net_http_client, TransportFailuresAreErrorsOfTheirOwnKind) {
  FakeHttpServer server;
  FakeResponse slow = FakeResponse::text("late");
  slow.delay = 3s;
  server.route("/slow", slow);
  server.route("/big", FakeResponse::text(std::string(5000, 'x')));
  FakeResponse dropped;
  dropped.drop = true;
  server.route("/drop", dropped);

  // Returns the kind of the TransportError that fn throws. If fn returns normally, it records a
  // failure and returns Other, so a missing error cannot pass silently as the Other expected for
  // the dropped route.
  auto kind_of = [](auto&& fn) {
    try {
      fn();
    } catch (const TransportError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no transport error";
    return TransportError::Kind::Other;
  };

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(kind_of([&] { client_with(300ms).get(server.url("/slow")); }), TransportError::Kind::Timeout);
  // A 300 ms limit against a 3 s delay. Finishing under 2 s shows the time-out ends the request
  // instead of waiting for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // Big downloads have no total time-out; a stalled one is ended by the low-speed limit.
  HttpOptions stalled;
  // stalled starts from default options rather than client_with. The limit of 1024 bytes per
  // second held for 1 s is what ends the 3 s wait; the 2.5 s bound leaves room for the detection
  // time.
  stalled.low_speed = cv::net::LowSpeedLimit{1024, 1s};
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(kind_of([&] { HttpClient(stalled).get(server.url("/slow")); }), TransportError::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

  // A 5000-byte body over a 1000-byte cap fails as TooLarge, while a cap of exactly 5000 lets it
  // through, so the cap includes its own value.
  EXPECT_EQ(kind_of([&] { client_with(5s, 1000).get(server.url("/big")); }), TransportError::Kind::TooLarge);
  EXPECT_EQ(client_with(5s, 5000).get(server.url("/big")).body.size(), 5000u);

  EXPECT_EQ(kind_of([&] { client_with().get(server.url("/drop")); }), TransportError::Kind::Other);

  // Only web addresses are fetched: never a local file.
  EXPECT_EQ(kind_of([&] { client_with().get("file:///etc/hostname"); }), TransportError::Kind::BadUrl);

  FakeHttpServer closed;
  std::string gone = closed.url("/x");
  // Stopping frees the port after its URL was taken, so the later get finds nothing listening and
  // reports Connect.
  closed.stop();
  EXPECT_EQ(kind_of([&] { client_with().get(gone); }), TransportError::Kind::Connect);
}

TEST(net_http_client, ProgressCanCancel) {
  FakeHttpServer server;
  server.route("/data", FakeResponse::text(std::string(200000, 'y')));
  HttpRequest req;
  req.url = server.url("/data");
  try {
    // The callback continues only while received is 0. The first report after any data arrives
    // returns false, ending the transfer as Cancelled; the 200000-byte body leaves room for a
    // report mid-transfer.
    client_with().send(req, [](uint64_t received, uint64_t) { return received == 0; });
    FAIL() << "not cancelled";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Cancelled);
  }
}

TEST(net_http_client, DownloadRenamesOnlyACompleteSuccessfulBody) {
  cv::test::TempDir dir;
  const auto dest = dir / "picture.jpg";
  // Any file will do as the picture; not __FILE__, which a compiler cache may make relative.
  const auto picture = std::filesystem::path(CORVALUNDE_REPO_DIR) / "tests/net/http_client_test.cpp";
  FakeHttpServer server;
  server.route("/img", FakeResponse::file(picture, "image/jpeg"));
  server.route("/missing", FakeResponse::text("no such picture", 404));
  server.route("/huge", FakeResponse::text(std::string(100000, 'z')));
  FakeResponse slow = FakeResponse::text("late");
  slow.delay = 3s;
  server.route("/slow", slow);
  HttpRequest req;

  req.url = server.url("/missing");
  // On a 404 nothing is stored. The error body is kept in memory on the response, and the
  // directory stays empty, so no file is left behind.
  auto missing = client_with().download(req, dest);
  EXPECT_FALSE(missing.stored);
  EXPECT_EQ(missing.response.status, 404);
  EXPECT_EQ(missing.response.body, "no such picture");
  EXPECT_EQ(entries(dir.path()), 0u);

  req.url = server.url("/img");
  // On success the body goes only to disk: response.body is empty, and bytes_written equals the
  // size of the served file.
  auto ok = client_with().download(req, dest);
  EXPECT_TRUE(ok.stored);
  EXPECT_EQ(slurp(dest), slurp(picture));
  EXPECT_EQ(ok.bytes_written, slurp(picture).size());
  EXPECT_TRUE(ok.response.body.empty());
  EXPECT_EQ(entries(dir.path()), 1u);

  // A failure part-way leaves the earlier file as it was and no temporary behind.
  req.url = server.url("/huge");
  // A 100000-byte body over a 50000 cap and a 300 ms time-out both throw mid-transfer. Together
  // with the later 404, the unchanged content and the single entry show that dest is replaced only
  // by a complete, successful body.
  EXPECT_THROW(client_with(5s, 50000).download(req, dest), TransportError);
  req.url = server.url("/slow");
  EXPECT_THROW(client_with(300ms).download(req, dest), TransportError);
  req.url = server.url("/missing");
  EXPECT_FALSE(client_with().download(req, dest).stored);
  EXPECT_EQ(slurp(dest), slurp(picture));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(net_http_client, LoopbackIsNeverSentThroughAProxy) {
  FakeHttpServer proxy, target;
  proxy.fallback([](const cv::test::FakeRequest&) { return FakeResponse::text("via proxy"); });
  target.route("/x", FakeResponse::text("direct"));
  // The proxy answers any request with "via proxy", and no_proxy names only an unrelated host. A
  // "direct" body and a proxy count of 0 therefore prove the loopback target bypassed http_proxy.
  // The variables are cleared right after the call, before any check, so later tests do not
  // inherit them.
  setenv("http_proxy", proxy.base_url().c_str(), 1);
  setenv("no_proxy", "example.invalid", 1);
  auto r = client_with().get(target.url("/x"));
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  EXPECT_EQ(r.body, "direct");
  EXPECT_EQ(proxy.total(), 0);
}

TEST(net_url, EncodesPathSegments) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"0000579f-7b35-4ed3-b44c-db2a538066fe", "0000579f-7b35-4ed3-b44c-db2a538066fe"},
      {"a/b", "a%2Fb"},
      {"..", ".."},
      {"x y?z#w", "x%20y%3Fz%23w"},
      {"%2F", "%252F"},
      {"é", "%C3%A9"},
      {"~_.-", "~_.-"},
  };
  // The cases show that letters, digits, "-", ".", "_" and "~" pass unchanged. "/" is escaped so a
  // value cannot add a path level, "%" is escaped so it is not read as an existing escape, "é"
  // becomes its two UTF-8 bytes, and ".." is left as is.
  for (const auto& c : cases) EXPECT_EQ(cv::net::encode_path_segment(c.in), c.out) << c.in;
}

TEST(net_url, ServiceBaseTakesAnHttpOverrideWithoutTrailingSlash) {
  const char* var = "CORVALUNDE_TEST_SERVICE";
  struct Case {
    std::optional<std::string> env;
    std::string expected;
  } cases[] = {
      {std::nullopt, "https://api.example.org"},
      {"", "https://api.example.org"},
      {"   ", "https://api.example.org"},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/prefix/", "http://127.0.0.1:8123/prefix"},
      {" HTTPS://mirror.example.org// ", "HTTPS://mirror.example.org"},
      {"file:///tmp", "https://api.example.org"},
      {"127.0.0.1:8123", "https://api.example.org"},
  };
  for (const auto& c : cases) {
    if (c.env) setenv(var, c.env->c_str(), 1);
    else unsetenv(var);
    EXPECT_EQ(cv::net::service_base(var, "https://api.example.org/"), c.expected) << c.env.value_or("(unset)");
  }
  unsetenv(var);
}

TEST(net_fake_server, CountsPerPathAndCutsDelaysShortOnStop) {
  // Held in a unique_ptr so reset can destroy the server while another thread is still waiting on
  // a reply from it.
  auto server = std::make_unique<FakeHttpServer>();
  server->route("/a", FakeResponse::text("a"));
  auto client = client_with();
  client.get(server->url("/a?1"));
  client.get(server->url("/a?2"));
  client.get(server->url("/b"));
  // Counts go by path alone. The queries ?1 and ?2 both count for /a, and the unrouted /b is
  // logged as well.
  EXPECT_EQ(server->count("/a"), 2);
  EXPECT_EQ(server->count("/b"), 1);
  EXPECT_EQ(server->total(), 3);
  server->clear_log();
  EXPECT_EQ(server->count("/a"), 0);

  FakeResponse slow = FakeResponse::text("late");
  slow.delay = 30s;
  server->route("/slow", slow);
  std::thread waiter([&] { EXPECT_THROW(client_with(10s).get(server->url("/slow")), TransportError); });
  while (server->count("/slow") == 0) std::this_thread::sleep_for(5ms);
  auto started = std::chrono::steady_clock::now();
  server.reset();
  waiter.join();
  // Destroying the server cuts the 30 s delay short. The waiter's get throws and the thread joins
  // within 5 s, well before its own 10 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
