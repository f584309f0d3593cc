// What each social command sends to the cloud backend, byte for byte: the
// method, the path with its query, every header and the body, as a loopback
// stand-in for the backend records them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/social_harness.h"

namespace {

using cv::json::Value;
using cv::test::FakeHttpServer;
using cv::test::FakeRequest;
using cv::test::FakeResponse;
using cv::test::SocialHarness;

// The harness is built with these values and every call sends them. The expected header lines in
// the test spell them out again as literal strings, so both places must change together.
constexpr const char* kKey = "anon.key";
constexpr const char* kToken = "user.token";
// The column list for every profile read. It renames the table's `id` to `user_id` in the reply.
constexpr const char* kProfileSelect = "select=user_id:id,username,display_name,discoverable";

// Rows the stand-in answers reads with: one friendship, invite and message
// with the user "u-2", whose profile it knows.
FakeResponse backend(const FakeRequest& r) {
  // Writes get an empty body: 201 for POST, and 204 for PATCH and DELETE.
  if (r.method != "GET") return FakeResponse::text("", r.method == "POST" ? 201 : 204);
  // Reads are routed by path alone. The query is ignored, so any filter returns the same single
  // row.
  if (r.path == "/rest/v1/cv_friendships")
    return FakeResponse::json(R"([{"id":"f-1","requester":"u-me","addressee":"u-2","status":"accepted"}])");
  if (r.path == "/rest/v1/profiles")
    return FakeResponse::json(R"([{"user_id":"u-2","username":"bo","display_name":null,"discoverable":true}])");
  if (r.path == "/rest/v1/cv_invites")
    return FakeResponse::json(R"([{"id":"i-1","inviter":"u-2","invitee":"u-me","code":"ROOM","game":null,"format":null,)"
                              R"("status":"pending","created_at":"t1","expires_at":"t2"}])");
  if (r.path == "/rest/v1/cv_messages")
    return FakeResponse::json(R"([{"id":"m-1","sender":"u-2","recipient":"u-me","body":"hi","created_at":"t1","read_at":null}])");
  // Any other table gets 404, which would fail the command and trip the `ok` assertion.
  return FakeResponse::text("", 404);
}

struct Expected {
  std::string method;
  std::string target;
  // Also decides whether the Content-Type, Prefer and Content-Length headers are expected.
  std::string prefer;  // empty: a request without a body
  std::string body;
};

struct Case {
  const char* command;
  const char* own_args;  // JSON members after accessToken and userId
  std::vector<Expected> requests;
};

const std::string kMe = "/rest/v1/";
// Both `social_friends` and `social_conversations` begin with this read.
const std::string kFriendsList = kMe + "cv_friendships?or=(requester.eq.u-me,addressee.eq.u-me)&select=id,requester,addressee,status";
// The follow-up lookup of profiles for the other user ids found in the first reply. Here that is
// only "u-2", because each canned row pairs u-me with u-2.
const std::string kProfilesOfU2 = kMe + "profiles?id=in.(u-2)&" + kProfileSelect;

// The bodies show that commands trim surrounding whitespace: "  Ann_1 " becomes "Ann_1", " ROOM7 "
// becomes "ROOM7", "\n hello \t" becomes "hello" and "  spam  " becomes "spam". `bodyCopy` is sent
// untouched. Object members are written in alphabetical order. An omitted format is sent as null.
// `accept:false` maps to "declined". Blocking takes two requests, in order: an idempotent insert,
// then deleting any friendship in either direction.
const Case kCases[] = {
    {"social_my_profile", "", {{"GET", kMe + "profiles?id=eq.u-me&" + kProfileSelect, "", ""}}},
    {"social_set_profile", R"("username":"  Ann_1 ","displayName":"Ann","discoverable":false)",
     {{"POST", kMe + "profiles?on_conflict=id", "resolution=merge-duplicates,return=minimal",
       R"([{"discoverable":false,"display_name":"Ann","id":"u-me","username":"Ann_1"}])"}}},
    {"social_find_user", R"("username":" bo ")", {{"GET", kMe + "profiles?username=ilike.bo&" + kProfileSelect + "&limit=1", "", ""}}},
    {"social_friends", "", {{"GET", kFriendsList, "", ""}, {"GET", kProfilesOfU2, "", ""}}},
    {"social_request_friend", R"("targetUserId":"u-2")",
     {{"POST", kMe + "cv_friendships", "return=minimal", R"([{"addressee":"u-2","requester":"u-me","status":"pending"}])"}}},
    {"social_accept_friend", R"("friendshipId":"f-1")",
     {{"PATCH", kMe + "cv_friendships?id=eq.f-1", "return=minimal", R"({"status":"accepted"})"}}},
    {"social_remove_friend", R"("friendshipId":"f-1")", {{"DELETE", kMe + "cv_friendships?id=eq.f-1", "", ""}}},
    {"social_invites", "",
     {{"GET",
       kMe + "cv_invites?or=(inviter.eq.u-me,invitee.eq.u-me)&status=eq.pending&expires_at=gt.now()"
             "&select=id,inviter,invitee,code,game,format,status,created_at,expires_at&order=created_at.desc&limit=50",
       "", ""},
      {"GET", kProfilesOfU2, "", ""}}},
    {"social_send_invite", R"("inviteeUserId":"u-2","code":" ROOM7 ","game":"mtg")",
     {{"POST", kMe + "cv_invites", "return=minimal",
       R"([{"code":"ROOM7","format":null,"game":"mtg","invitee":"u-2","inviter":"u-me"}])"}}},
    {"social_respond_invite", R"("inviteId":"i-1","accept":false)",
     {{"PATCH", kMe + "cv_invites?id=eq.i-1", "return=minimal", R"({"status":"declined"})"}}},
    {"social_cancel_invite", R"("inviteId":"i-1")",
     {{"PATCH", kMe + "cv_invites?id=eq.i-1", "return=minimal", R"({"status":"cancelled"})"}}},
    {"social_conversations", "",
     {{"GET", kFriendsList, "", ""},
      {"GET", kProfilesOfU2, "", ""},
      {"GET",
       kMe + "cv_messages?or=(sender.eq.u-me,recipient.eq.u-me)&select=id,sender,recipient,body,created_at,read_at"
             "&order=created_at.desc&limit=500",
       "", ""}}},
    {"social_thread", R"("otherUserId":"u-2")",
     {{"GET",
       kMe + "cv_messages?or=(and(sender.eq.u-me,recipient.eq.u-2),and(sender.eq.u-2,recipient.eq.u-me))"
             "&select=id,sender,recipient,body,created_at,read_at&order=created_at.desc&limit=200",
       "", ""}}},
    {"social_send_message", R"("recipientUserId":"u-2","body":"\n hello \t")",
     {{"POST", kMe + "cv_messages", "return=minimal", R"([{"body":"hello","recipient":"u-2","sender":"u-me"}])"}}},
    {"social_mark_read", R"("otherUserId":"u-2")",
     {{"PATCH", kMe + "cv_messages?recipient=eq.u-me&sender=eq.u-2&read_at=is.null", "return=minimal", R"j({"read_at":"now()"})j"}}},
    {"social_block", R"("targetUserId":"u-2")",
     {{"POST", kMe + "cv_blocks?on_conflict=blocker,blocked", "resolution=ignore-duplicates,return=minimal",
       R"([{"blocked":"u-2","blocker":"u-me"}])"},
      {"DELETE", kMe + "cv_friendships?or=(and(requester.eq.u-me,addressee.eq.u-2),and(requester.eq.u-2,addressee.eq.u-me))", "",
       ""}}},
    {"social_unblock", R"("targetUserId":"u-2")", {{"DELETE", kMe + "cv_blocks?blocker=eq.u-me&blocked=eq.u-2", "", ""}}},
    {"social_report", R"("reportedUserId":"u-2","messageId":"m-1","reason":"  spam  ","bodyCopy":" hi ")",
     {{"POST", kMe + "cv_reports", "return=minimal",
       R"([{"body_copy":" hi ","message_id":"m-1","reason":"spam","reported":"u-2","reporter":"u-me"}])"}}},
};

// Keeps the order in which headers were recorded, so the comparison below also checks header order
// and that no extra header was sent.
std::vector<std::string> header_lines(const FakeRequest& r) {
  std::vector<std::string> out;
  for (const auto& [n, v] : r.headers) out.push_back(n + ": " + v);
  return out;
}

TEST(social_requests, EachCommandSendsExactlyTheRequestsOfTheBackendDialect) {
  FakeHttpServer server;
  server.fallback(backend);
  // The trailing "//" checks that the client joins the base URL to a path without doubling
  // slashes, because every expected target starts with a single slash.
  SocialHarness social(server.base_url() + "//", kKey);
  // The port is chosen when the server starts, so this header line is built at run time.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // Without clearing the log, each case's request count would include every earlier command's
    // requests.
    server.clear_log();
    // Every command runs as "u-me", the user the canned rows pair with "u-2".
    std::string args = std::string(R"({"accessToken":")") + kToken + R"(","userId":"u-me")";
    // An empty `own_args` adds nothing, which avoids a trailing comma that would make the
    // arguments invalid JSON.
    if (*c.own_args) args += std::string(",") + c.own_args;
    auto answer = social.call(c.command, Value::parse(args + "}"));
    ASSERT_TRUE(answer.ok) << answer.json;

    auto seen = server.requests();
    // Stopping here keeps the loop from indexing past the shorter list.
    ASSERT_EQ(seen.size(), c.requests.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      const Expected& want = c.requests[i];
      EXPECT_EQ(seen[i].method, want.method);
      EXPECT_EQ(seen[i].target, want.target);
      std::vector<std::string> headers = {host, "Accept: */*", "Accept-Encoding: deflate, gzip, br, zstd", "apikey: anon.key",
                                          "Authorization: Bearer user.token"};
      if (!want.prefer.empty()) {
        headers.push_back("Content-Type: application/json");
        headers.push_back("Prefer: " + want.prefer);
        // The byte size of the expected body. For `{"status":"accepted"}` that is 21.
        headers.push_back("Content-Length: " + std::to_string(want.body.size()));
      }
      EXPECT_EQ(header_lines(seen[i]), headers);
      EXPECT_EQ(seen[i].body, want.body);
    }
  }
}

}  // namespace
