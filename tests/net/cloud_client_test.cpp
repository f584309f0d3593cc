// How one cloud request ends: the reply body of a 2xx, or the text its kind of
// failure reads as.

#include <gtest/gtest.h>

#include "base/app_error.h"
#include "net/cloud_client.h"
#include "support/fake_http_server.h"

namespace {

using namespace std::chrono_literals;
using cv::AppError;
using cv::test::FakeHttpServer;
using cv::test::FakeResponse;
namespace net = cv::net;

// The display text of the outcome: the body on success, else the error.
std::string outcome(const net::CloudRequest& request) {
  // Only AppError is caught, so every expected outcome, success or failure, becomes one comparable
  // string. A success gets "ok: " before the raw body, which is why 201 and 204 with empty bodies
  // read as "ok: ".
  try {
    return "ok: " + net::send_cloud_request(request);
  } catch (const AppError& e) {
    return e.display();
  }
}

TEST(net_cloud_client, StatusesReadAsTheirTexts) {
  const std::string refused =
      "invalid input: Not allowed. You can only message people who have accepted your friend request, and not anyone you "
      "have blocked.";
  const std::string no_tables = "This project has no social tables yet. Run docs/social/schema.sql.";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The cases set the matching rules. 403 reads as the refusal text whatever its body. 400 and 401
  // read as refused only when the body contains the lowercase phrase "row-level security", so
  // "Row-Level Security" falls through to the "server said <status> <reason>: <body>" form. 404
  // always reads as the missing-table text, and a status with no known reason phrase, such as 599,
  // shows "<unknown status code>".
  const Case cases[] = {
      {200, "[1]", "ok: [1]"},
      {201, "", "ok: "},
      {204, "", "ok: "},
      {403, "{}", refused},
      {403, "permission denied for table x", refused},
      {400, R"({"message":"new row violates row-level security policy"})", refused},
      {401, "row-level security", refused},
      {401, "Row-Level Security", "server said 401 Unauthorized: Row-Level Security"},
      {401, "JWT expired", "server said 401 Unauthorized: JWT expired"},
      {404, "{}", no_tables},
      // A missing table is told as such, whatever its body says.
      {404, "row-level security", no_tables},
      {409, R"({"code":"23505"})", R"(server said 409 Conflict: {"code":"23505"})"},
      {599, "", "server said 599 <unknown status code>: "},
  };
  FakeHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.route("/rest/v1/t", FakeResponse::json(c.body, c.status));
    // The base URL gets three extra slashes, and the URL check below shows they are dropped before
    // the rest path and the table name are appended.
    auto ctx = net::make_cloud_context({server.base_url() + "///", "k"}, "tok");
    auto request = net::build_cloud_request(ctx, "GET", "t");
    EXPECT_EQ(request.http.url, server.url("/rest/v1/t"));
    EXPECT_EQ(outcome(request), c.expected);
  }
}

TEST(net_cloud_client, AReplyWithoutAReadableBodyStillCountsByItsStatus) {
  FakeHttpServer server;
  // The head promises more body than arrives.
  FakeResponse cut = FakeResponse::text("partial", 500);
  // Seven bytes arrive against a declared hundred, so reading the body fails. The outcome still
  // uses the 500 status, with an empty body, rather than becoming a transport failure.
  cut.headers.emplace_back("Content-Length", "100");
  server.route("/rest/v1/t", cut);
  auto ctx = net::make_cloud_context({server.base_url(), "k"}, "tok");
  EXPECT_EQ(outcome(net::build_cloud_request(ctx, "GET", "t")), "server said 500 Internal Server Error: ");
}

TEST(net_cloud_client, NoReplyIsAnUnreachableServer) {
  FakeHttpServer server;
  FakeResponse slow = FakeResponse::json("[]");
  slow.delay = 2s;
  server.route("/rest/v1/slow", slow);
  FakeResponse dropped;
  dropped.drop = true;
  server.route("/rest/v1/dropped", dropped);
  // The third argument is a 200 ms time-out. The 2 s delay outlasts it and the dropped route never
  // answers; both are recognised only by the "could not reach the server: " prefix, checked with
  // rfind at 0.
  auto ctx = net::make_cloud_context({server.base_url(), "k"}, "tok", 200ms);
  for (const char* path : {"slow", "dropped"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(net::build_cloud_request(ctx, "GET", path)).rfind("could not reach the server: ", 0), 0u);
  }
}

TEST(net_cloud_client, ATokenWithALineBreakNeverReachesAHeader) {
  FakeHttpServer server;
  server.route("/rest/v1/t", FakeResponse::json("[]"));
  for (const char* token : {"tok\r\nX-Injected: 1", "tok\nen", "tok\ren"}) {
    auto ctx = net::make_cloud_context({server.base_url(), "k"}, token);
    EXPECT_EQ(outcome(net::build_cloud_request(ctx, "GET", "t")),
              "could not reach the server: refused the header Authorization holding a line break or NUL");
  }
  // With no requests logged, each token was refused before anything reached the server.
  EXPECT_EQ(server.total(), 0);
}

TEST(net_cloud_client, FilterValuesKeepOnlyLettersDigitsHyphensAndUnderscores) {
  EXPECT_EQ(net::sanitize_filter_id("a1-B_2"), "a1-B_2");
  // Spaces, commas, dots, parentheses, the asterisk, the non-ASCII é and the line breaks are all
  // removed. An input with nothing allowed left becomes the empty string, not an error.
  EXPECT_EQ(net::sanitize_filter_id("a b,c.d(e)*é\r\n"), "abcde");
  EXPECT_EQ(net::sanitize_filter_id(" ,.()é"), "");
}

}  // namespace
