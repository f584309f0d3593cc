// The social commands against a loopback stand-in for the backend: the
// sign-in check and the argument rules, the refusals made before any request,
// how replies become friends, invites and conversations, and which text each
// kind of backend refusal reads as.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "support/fake_http_server.h"
#include "support/social_harness.h"

namespace {

using cv::json::Value;
using cv::test::FakeHttpServer;
using cv::test::FakeRequest;
using cv::test::FakeResponse;
using cv::test::SocialHarness;

// Builds a command's arguments from a JSON fragment without braces, such as `"limit":2`; an empty
// fragment gives an empty object. The token and user id are set last, so they override any
// same-named keys in the fragment.
Value args(const std::string& own, const std::string& token = "tok", const std::string& user = "u-me") {
  Value v = own.empty() ? Value::object() : Value::parse("{" + own + "}");
  v["accessToken"] = token;
  v["userId"] = user;
  return v;
}

class SocialCommands : public ::testing::Test {
 protected:
  SocialCommands() : social_(server_.base_url(), "key") {
    // Any request with no route of its own gets an empty body: 200 for a GET and 201 otherwise.
    // Writes therefore succeed unless a test routes a refusal.
    server_.fallback([](const FakeRequest& r) { return FakeResponse::text("", r.method == "GET" ? 200 : 201); });
  }
  // Routes are keyed by table name under the REST prefix; a later call for the same table replaces
  // the earlier answer.
  void answer(const std::string& path, FakeResponse r) { server_.route("/rest/v1/" + path, std::move(r)); }

  FakeHttpServer server_;
  SocialHarness social_;
};

TEST_F(SocialCommands, RefusesWithoutASessionBeforeAnyRequest) {
  const std::string sign_in = "invalid input: Sign in to use friends and messages.";
  struct Case {
    const char* command;
    const char* own;
    std::string token;
    std::string user;
  };
  // A token or user id that is blank after trimming counts as no sign-in, including one made only
  // of U+3000 ideographic spaces. So does a token or id containing a CR or LF.
  const Case cases[] = {
      {"social_friends", "", "  ", "u-me"},
      {"social_friends", "", "tok", ""},
      {"social_cancel_invite", R"("inviteId":"i")", "tok", " \u3000"},
      {"social_report", R"("reportedUserId":"u","reason":"  ")", "", "u-me"},
      // A line break in the token or the id is no sign-in: it would split the request.
      {"social_my_profile", "", "tok\r\nX-Evil: 1", "u-me"},
      {"social_my_profile", "", "tok", "u-me\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " token=" + c.token + " user=" + c.user);
    EXPECT_EQ(social_.error(c.command, args(c.own, c.token, c.user)), sign_in);
  }
  // Every case was refused locally: the fake server saw no request at all.
  EXPECT_EQ(server_.total(), 0);
}

TEST_F(SocialCommands, ArgumentsAreReadByKindAndLimitsClamped) {
  EXPECT_EQ(social_.error("social_friends", Value::parse(R"({"userId":"u"})")),
            "invalid args `accessToken` for command `social_friends`: command social_friends missing required key accessToken");
  EXPECT_EQ(social_.error("social_set_profile", args(R"("username":"ann")")),
            "invalid args `discoverable` for command `social_set_profile`: command social_set_profile missing required key "
            "discoverable");
  // A null `accept` is a wrong kind, not a missing key; only the prefix of the message is pinned.
  EXPECT_EQ(social_.error("social_respond_invite", args(R"("inviteId":"i","accept":null)")).rfind("invalid args `accept`", 0), 0u);

  answer("cv_messages", FakeResponse::json("[]"));
  // A missing or null limit sends 200, values above 500 are clamped to 500, and 0 is passed
  // through as it is. Even 4294967295 is accepted and clamped to 500.
  const std::pair<const char*, const char*> limits[] = {{"", "200"}, {R"(,"limit":null)", "200"}, {R"(,"limit":1000)", "500"},
                                                        {R"(,"limit":0)", "0"}, {R"(,"limit":4294967295)", "500"}};
  for (const auto& [limit, sent] : limits) {
    server_.clear_log();
    social_.ok("social_thread", args(std::string(R"("otherUserId":"u-2")") + limit));
    EXPECT_TRUE(server_.requests().at(0).target.ends_with(std::string("&limit=") + sent)) << limit;
  }
  // Negative, fractional, float-typed whole and string limits are refused, and so is 4294967296,
  // one more than the largest limit the previous table accepts.
  for (const char* bad : {"-1", "2.5", "10.0", R"("10")", "4294967296"}) {
    EXPECT_EQ(social_.error("social_thread", args(std::string(R"("otherUserId":"u-2","limit":)") + bad)).rfind("invalid args `limit`", 0),
              0u)
        << bad;
  }
}

TEST_F(SocialCommands, RefusesBadInputBeforeAnyRequest) {
  // The string is 8000 bytes. The message limit counts characters, so these 2000 pass while one
  // more character fails.
  const std::string two_thousand_emoji = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "\xF0\x9F\x98\x80";
    return s;
  }();
  struct Case {
    const char* command;
    std::string own;
    const char* expected;
  };
  const Case cases[] = {
      {"social_set_profile", R"("username":"ab","discoverable":true)", "Username must be 3-20 characters, using letters, numbers and underscore."},
      {"social_set_profile", R"("username":"abcdefghijklmnopqrstu","discoverable":true)",
       "Username must be 3-20 characters, using letters, numbers and underscore."},
      {"social_set_profile", R"("username":"a-b","discoverable":true)", "Username must be 3-20 characters, using letters, numbers and underscore."},
      {"social_set_profile", R"("username":"äbc","discoverable":true)", "Username must be 3-20 characters, using letters, numbers and underscore."},
      {"social_set_profile", R"("username":" ADMIN ","discoverable":true)", "That username isn't available."},
      {"social_set_profile", R"("username":"You","discoverable":true)", "That username isn't available."},
      {"social_request_friend", R"("targetUserId":"u-me")", "You cannot add yourself."},
      {"social_send_invite", R"("inviteeUserId":"u-me","code":" \n ")", "Host a room first — there is no code to send."},
      {"social_send_invite", R"("inviteeUserId":"u-me","code":"ROOM")", "You cannot invite yourself."},
      {"social_send_message", R"("recipientUserId":"u-2","body":" \n\t ")", "Nothing to send."},
      {"social_send_message", R"("recipientUserId":"u-2","body":")" + two_thousand_emoji + R"(x")",
       "That message is too long (2000 characters max)."},
      {"social_report", R"("reportedUserId":"u-2","reason":"\u3000\t\n")", "Say what is wrong, briefly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own);
    EXPECT_EQ(social_.error(c.command, args(c.own)), std::string("invalid input: ") + c.expected);
  }
  EXPECT_EQ(server_.total(), 0);

  // What only looks alike is sent: ids differing by a space or letter case, the longest message, and names
  // that only look like or begin with a reserved one (as the sign-up form and the backend take them).
  social_.ok("social_request_friend", args(R"("targetUserId":"u-me ")"));
  social_.ok("social_send_invite", args(R"("inviteeUserId":"U-ME","code":"R")"));
  social_.ok("social_send_message", args(R"("recipientUserId":"u-2","body":" )" + two_thousand_emoji + R"( ")"));
  for (const char* name : {"Adm1n", "ad_min", "M0D", "me_2", "help_2", "you22"})
    social_.ok("social_set_profile", args(std::string(R"("username":")") + name + R"(","discoverable":true)"));
  // Three single requests plus six profile updates make nine.
  EXPECT_EQ(server_.total(), 9);
}

TEST_F(SocialCommands, ReportsAreTrimmedAndCutToFiveHundredCharacters) {
  const std::string six_hundred(600, 'r');
  std::string five_hundred_emoji;
  for (int i = 0; i < 500; ++i) five_hundred_emoji += "\xF0\x9F\x98\x80";
  // Reasons are trimmed and then cut to 500 characters: 600 'r' bytes padded with spaces become
  // 500, 500 emoji stay whole because the cut counts characters, and an inner line break is kept.
  for (const auto& [reason, sent] : {std::pair{"  " + six_hundred + "  ", std::string(500, 'r')},
                                     std::pair{five_hundred_emoji, five_hundred_emoji},
                                     std::pair{std::string(" a\nb "), std::string("a\nb")}}) {
    server_.clear_log();
    Value a = args(R"("reportedUserId":"u-2","messageId":"","bodyCopy":null)");
    a["reason"] = reason;
    social_.ok("social_report", a);
    Value body = Value::parse(server_.requests().at(0).body);
    EXPECT_EQ(body[0]["reason"], sent);
    // An empty `messageId` goes out as an empty string and a null `bodyCopy` as JSON null; neither
    // is dropped.
    EXPECT_EQ(body[0]["message_id"], "");
    EXPECT_TRUE(body[0]["body_copy"].is_null());
  }
}

TEST_F(SocialCommands, FriendsNameTheOtherPartyAndTellIncomingRequests) {
  answer("cv_friendships", FakeResponse::json(R"([
    {"id":"f1","requester":"u-2","addressee":"u-me","status":"pending"},
    {"id":"f2","requester":"u-me","addressee":"u-3","status":"pending"},
    {"id":"f3","requester":"u-4","addressee":"u-me","status":"accepted"},
    {"id":"f4","requester":"u-2","addressee":"u-me","status":"Pending"},
    {"id":"f5","requester":"u-5","addressee":"u-6","status":"pending"},
    {"id":"f6","requester":"u-me","addressee":"u-me","status":"pending"},
    {"id":"f7","requester":"u 7","addressee":"u-me","status":"accepted"}])"));
  // Profile u-4 appears twice; the first row wins. The row for "u7" never matches the friendship's
  // "u 7", because names are looked up by the id as written.
  answer("profiles", FakeResponse::json(R"([
    {"user_id":"u-2","username":"bo","display_name":"Bo"},
    {"user_id":"u-4","username":"di"},
    {"user_id":"u-4","username":"later"},
    {"user_id":"u7","username":"seven"}])"));
  const std::string text = social_.call("social_friends", args("")).json;
  // Checking the text of the first object pins its key order, which parsing alone would not
  // reveal.
  EXPECT_EQ(text.substr(0, text.find('}') + 1),
            R"([{"id":"f1","user_id":"u-2","username":"bo","display_name":"Bo","status":"pending","incoming":true})");
  auto friends = Value::parse(text);
  struct Want {
    const char* user;
    const char* name;
    bool incoming;
  };
  // The other party is the requester unless the requester is the caller, in which case it is the
  // addressee. So f5, which does not involve the caller, yields u-5, and f6 yields u-me. A row is
  // incoming only when the status is exactly "pending" and the caller is the addressee, so
  // "Pending" in f4 is not incoming. Ids with no profile read "unknown".
  const Want want[] = {{"u-2", "bo", true},      {"u-3", "unknown", false}, {"u-4", "di", false},   {"u-2", "bo", false},
                       {"u-5", "unknown", false}, {"u-me", "unknown", true}, {"u 7", "unknown", false}};
  ASSERT_EQ(friends.size(), std::size(want));
  for (size_t i = 0; i < friends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(friends[i]["user_id"], want[i].user);
    EXPECT_EQ(friends[i]["username"], want[i].name);
    EXPECT_EQ(friends[i]["incoming"], want[i].incoming);
  }
  // Other parties in row order, repeats kept, each sanitised (u 7 → u7).
  EXPECT_EQ(server_.requests().at(1).target,
            "/rest/v1/profiles?id=in.(u-2,u-3,u-4,u-2,u-5,u-me,u7)&select=user_id:id,username,display_name,discoverable");
}

TEST_F(SocialCommands, ListsWithNothingInThemMakeOneRequest) {
  answer("cv_friendships", FakeResponse::json("[]"));
  // A body that is only whitespace around an empty array still parses as an empty list.
  answer("cv_invites", FakeResponse::json(" [ ] "));
  for (const char* command : {"social_friends", "social_invites", "social_conversations"}) {
    server_.clear_log();
    EXPECT_EQ(social_.ok(command, args("")).dump(), "[]") << command;
    EXPECT_EQ(server_.total(), 1) << command;
  }
  // Only pending friendships: no message request either.
  answer("cv_friendships", FakeResponse::json(R"([{"id":"f","requester":"u-me","addressee":"u-2","status":"pending"}])"));
  answer("profiles", FakeResponse::json("[]"));
  server_.clear_log();
  EXPECT_EQ(social_.ok("social_conversations", args("")).dump(), "[]");
  EXPECT_EQ(server_.count("/rest/v1/cv_messages"), 0);
}

TEST_F(SocialCommands, AFailedProfilesRequestFailsTheList) {
  answer("cv_friendships", FakeResponse::json(R"([{"id":"f","requester":"u-me","addressee":"u-2","status":"accepted"}])"));
  answer("profiles", FakeResponse::text("boom", 500));
  // When the profiles request fails, the whole command fails with the server's status and body,
  // and no partial list is returned.
  EXPECT_EQ(social_.error("social_friends", args("")), "server said 500 Internal Server Error: boom");
}

TEST_F(SocialCommands, InvitesNameTheOtherPartyAndTellWhichAreIncoming) {
  answer("cv_invites", FakeResponse::json(R"([
    {"id":"i1","inviter":"u-2","invitee":"u-me","code":"R1","game":"mtg","format":null,"status":"pending","created_at":"t1","expires_at":"e1"},
    {"id":"i2","inviter":"u-me","invitee":"u-3","code":"R2","status":"pending","created_at":"t2","expires_at":"e2"}])"));
  answer("profiles", FakeResponse::json(R"([{"user_id":"u-2","username":"bo"}])"));
  // Missing optional fields such as `game` come out as null, and `other_username` is null when no
  // profile row names the other party. An invite is incoming when the caller is the invitee.
  EXPECT_EQ(social_.call("social_invites", args("")).json,
            R"([{"id":"i1","inviter":"u-2","invitee":"u-me","code":"R1","game":"mtg","format":null,"status":"pending",)"
            R"("created_at":"t1","expires_at":"e1","other_username":"bo","incoming":true},)"
            R"({"id":"i2","inviter":"u-me","invitee":"u-3","code":"R2","game":null,"format":null,"status":"pending",)"
            R"("created_at":"t2","expires_at":"e2","other_username":null,"incoming":false}])");
}

TEST_F(SocialCommands, ConversationsSummariseEachAcceptedFriendInFriendshipOrder) {
  answer("cv_friendships", FakeResponse::json(R"([
    {"id":"f1","requester":"u-me","addressee":"u-2","status":"accepted"},
    {"id":"f2","requester":"u-3","addressee":"u-me","status":"accepted"},
    {"id":"f3","requester":"u-4","addressee":"u-me","status":"pending"}])"));
  answer("profiles", FakeResponse::json(R"([{"user_id":"u-2","username":"bo"},{"user_id":"u-3","username":"cy","display_name":"Cy"}])"));
  // Newest first, as asked.
  answer("cv_messages", FakeResponse::json(R"([
    {"id":"m5","sender":"u-3","recipient":"u-me","body":"newest from cy","created_at":"t5","read_at":null},
    {"id":"m4","sender":"u-me","recipient":"u-2","body":"mine to bo","created_at":"t4"},
    {"id":"m3","sender":"u-2","recipient":"u-me","body":"unread 2","created_at":"t3","read_at":null},
    {"id":"m2","sender":"u-2","recipient":"u-me","body":"read","created_at":"t2","read_at":"r"},
    {"id":"m1","sender":"u-2","recipient":"u-me","body":"unread 1","created_at":"t1"},
    {"id":"m0","sender":"u-4","recipient":"u-me","body":"not a friend yet","created_at":"t0"}])"));
  // Rows follow friendship order even though u-3 has the newest message, and the pending friend
  // u-4 gets no row. `last_body` is the first message in either direction. Unread counts only the
  // other party's messages to the caller whose `read_at` is null or missing: for u-2 these are m3
  // and m1, giving 2, because m2 has been read.
  EXPECT_EQ(social_.call("social_conversations", args("")).json,
            R"([{"user_id":"u-2","username":"bo","display_name":null,"last_body":"mine to bo","last_at":"t4","unread":2},)"
            R"({"user_id":"u-3","username":"cy","display_name":"Cy","last_body":"newest from cy","last_at":"t5","unread":1}])");
}

TEST_F(SocialCommands, AThreadShowsTheNewestMessagesOldestFirst) {
  // The backend answers newest first with the limit; the thread reads oldest first.
  answer("cv_messages", FakeResponse::json(R"([
    {"id":"m3","sender":"u-2","recipient":"u-me","body":"3","created_at":"t3"},
    {"id":"m2","sender":"u-me","recipient":"u-2","body":"2","created_at":"t2"}])"));
  // The backend returns the two newest messages newest first; the thread reverses them. A
  // `read_at` missing from the reply comes out as null.
  auto thread = social_.ok("social_thread", args(R"("otherUserId":"u-2","limit":2)"));
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[0]["id"], "m2");
  EXPECT_EQ(thread[1]["id"], "m3");
  EXPECT_TRUE(thread[1]["read_at"].is_null());
}

TEST_F(SocialCommands, UserSearchMatchesTheWholeNameOnly) {
  // "_" is escaped, so the backend's pattern is the name itself.
  answer("profiles", FakeResponse::json(R"([{"user_id":"u-9","username":"MO_KA"}])"));
  // The name is trimmed and "_" is escaped as "%5C_" in the query. The stored "MO_KA" still
  // matches, so the final comparison ignores case.
  EXPECT_EQ(social_.ok("social_find_user", args(R"("username":" mo_ka ")"))["user_id"], "u-9");
  EXPECT_EQ(server_.requests().at(0).target,
            "/rest/v1/profiles?username=ilike.mo%5C_ka&select=user_id:id,username,display_name,discoverable&limit=1");
  // A row whose name differs at the "_" is not the user searched for.
  answer("profiles", FakeResponse::json(R"([{"user_id":"u-8","username":"moxka"}])"));
  EXPECT_TRUE(social_.ok("social_find_user", args(R"("username":"mo_ka")")).is_null());
  server_.clear_log();
  // A name with nothing searchable left after trimming is answered with null without any request.
  EXPECT_TRUE(social_.ok("social_find_user", args(R"("username":" !*. ")")).is_null());
  EXPECT_EQ(server_.total(), 0);
}

TEST_F(SocialCommands, EveryCallRefusedByTheAccessRulesReadsTheOneRefusal) {
  const std::string refused =
      "invalid input: Not allowed. You can only message people who have accepted your friend request, and not anyone you "
      "have blocked.";
  const char* rls = R"({"code":"42501","message":"new row violates row-level security policy for table \"x\""})";
  // Each command with the table its first request names; reads and writes alike.
  const std::tuple<const char*, const char*, const char*> calls[] = {
      {"social_my_profile", "", "profiles"},
      {"social_set_profile", R"("username":"ann","discoverable":true)", "profiles"},
      {"social_find_user", R"("username":"bo")", "profiles"},
      {"social_friends", "", "cv_friendships"},
      {"social_request_friend", R"("targetUserId":"u-2")", "cv_friendships"},
      {"social_accept_friend", R"("friendshipId":"f")", "cv_friendships"},
      {"social_remove_friend", R"("friendshipId":"f")", "cv_friendships"},
      {"social_invites", "", "cv_invites"},
      {"social_send_invite", R"("inviteeUserId":"u-2","code":"R")", "cv_invites"},
      {"social_respond_invite", R"("inviteId":"i","accept":true)", "cv_invites"},
      {"social_cancel_invite", R"("inviteId":"i")", "cv_invites"},
      {"social_conversations", "", "cv_friendships"},
      {"social_thread", R"("otherUserId":"u-2")", "cv_messages"},
      {"social_send_message", R"("recipientUserId":"u-2","body":"hi")", "cv_messages"},
      {"social_mark_read", R"("otherUserId":"u-2")", "cv_messages"},
      {"social_block", R"("targetUserId":"u-2")", "cv_blocks"},
      {"social_unblock", R"("targetUserId":"u-2")", "cv_blocks"},
      {"social_report", R"("reportedUserId":"u-2","reason":"spam")", "cv_reports"},
  };
  // A 403 reads as the one refusal whatever its body, even the unique-violation code; 400 and 401
  // read as it only with the access-rule body.
  const std::pair<int, const char*> refusals[] = {{403, "{}"}, {403, R"({"code":"23505"})"}, {400, rls}, {401, rls}};
  for (const auto& [command, own, path] : calls) {
    for (const auto& [status, body] : refusals) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(status) + " " + body);
      answer(path, FakeResponse::json(body, status));
      EXPECT_EQ(social_.error(command, args(own)), refused);
    }
    // Restores the default success answer for this table, so later commands whose requests touch
    // it are not refused by a leftover route.
    server_.route("/rest/v1/" + std::string(path), [](const FakeRequest& r) {
      return FakeResponse::text("", r.method == "GET" ? 200 : 201);
    });
  }
}

TEST_F(SocialCommands, OtherFailuresKeepTheirOwnTexts) {
  struct Case {
    const char* command;
    const char* own;
    const char* path;
    int status;
    const char* body;
    const char* expected;
  };
  const char* no_tables = "This project has no social tables yet. Run docs/social/schema.sql.";
  const Case cases[] = {
      // The backend's unique violation, as status and body carry it.
      {"social_set_profile", R"("username":"ann","discoverable":true)", "profiles", 409,
       R"({"code":"23505","message":"duplicate key value violates unique constraint \"profiles_username_key\""})",
       "invalid input: That username is already taken."},
      {"social_request_friend", R"("targetUserId":"u-2")", "cv_friendships", 409, R"({"code":"23505"})",
       "invalid input: You have already sent them a request."},
      {"social_request_friend", R"("targetUserId":"u-2")", "cv_friendships", 409, R"({"code":"23503"})",
       R"(server said 409 Conflict: {"code":"23503"})"},
      {"social_my_profile", "", "profiles", 401, "JWT expired", "server said 401 Unauthorized: JWT expired"},
      {"social_friends", "", "cv_friendships", 404, "{}", no_tables},
      {"social_unblock", R"("targetUserId":"u-2")", "cv_blocks", 404, "{}", no_tables},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.status));
    answer(c.path, FakeResponse::json(c.body, c.status));
    EXPECT_EQ(social_.error(c.command, args(c.own)), c.expected);
  }
}

TEST_F(SocialCommands, ABlockWhoseFriendshipRemovalFailsReportsIt) {
  answer("cv_friendships", FakeResponse::text("down", 503));
  // The block itself was posted once before the friendship removal failed, so a failure at the
  // second step is reported even though the first step already succeeded.
  EXPECT_EQ(social_.error("social_block", args(R"("targetUserId":"u-2")")), "server said 503 Service Unavailable: down");
  EXPECT_EQ(server_.count("/rest/v1/cv_blocks"), 1);
  // A refused block sends no removal.
  server_.clear_log();
  // A refused block stops the command before it sends the friendship removal.
  answer("cv_blocks", FakeResponse::json("{}", 403));
  social_.error("social_block", args(R"("targetUserId":"u-2")"));
  EXPECT_EQ(server_.count("/rest/v1/cv_friendships"), 0);
}

}  // namespace
