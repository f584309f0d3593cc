// The social commands against the real backend: PostgreSQL with
// docs/social/schema.sql behind our gateway, users signed up through its
// sign-in routes. What one user may see and do is the schema's row-level
// security; these tests hold it to what the commands promise.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/cloud_backend.h"
#include "support/social_harness.h"

namespace {

using cv::json::Value;
using cv::test::CloudBackend;
using cv::test::CloudUser;
using cv::test::SocialHarness;

// Whatever the access rules refused, the user reads the one refusal text.
const std::string kRefused =
    "invalid input: Not allowed. You can only message people who have accepted your friend request, and not anyone you have "
    "blocked.";

class SocialBackend : public ::testing::Test {
 protected:
  // The backend is held by reference from CloudBackend::shared(), so every test of this fixture
  // talks to the same one; the harness is pointed at its URL and anon key.
  SocialBackend() : backend_(CloudBackend::shared()), social_(backend_.url(), backend_.anon_key()) {}

  // Builds a command's argument object. `own` is a JSON fragment without braces, e.g.
  // "targetUserId":"abc", which is wrapped into {"targetUserId":"abc"}. accessToken and userId are
  // set after it, so they always come from u even if `own` names those keys.
  Value as(const CloudUser& u, const std::string& own = "") {
    Value v = own.empty() ? Value::object() : Value::parse("{" + own + "}");
    v["accessToken"] = u.access_token;
    v["userId"] = u.id;
    return v;
  }
  // Tests call ok where the command must succeed and error where they compare the refusal text it
  // returns.
  Value ok(const std::string& command, const CloudUser& u, const std::string& own = "") { return social_.ok(command, as(u, own)); }
  std::string error(const std::string& command, const CloudUser& u, const std::string& own = "") {
    return social_.error(command, as(u, own));
  }
  // Dumping a JSON string value yields it quoted and escaped, so an id or name can be spliced
  // straight into an `own` fragment.
  static std::string quoted(const std::string& s) { return Value(s).dump(); }

  // Two users who are friends.
  std::pair<CloudUser, CloudUser> friends(const std::string& a, const std::string& b) {
    // x asks y, then y accepts. y is newly signed up, so the first entry of y's friends list is
    // that pending request, and its id is the friendshipId to accept.
    CloudUser x = backend_.sign_up(a), y = backend_.sign_up(b);
    ok("social_request_friend", x, R"("targetUserId":)" + quoted(y.id));
    ok("social_accept_friend", y, R"("friendshipId":)" + quoted(ok("social_friends", y)[0]["id"].get<std::string>()));
    return {x, y};
  }
  // A table read straight through the gateway with a user's token.
  Value rows(const CloudUser& u, const std::string& path) {
    // Bypasses the social commands and reads the table with the user's own token, so the result is
    // exactly what row-level security lets that user read. A non-200 status fails the test, but
    // the body is still parsed.
    auto r = backend_.call("GET", "/rest/v1/" + path, u.access_token);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return Value::parse(r.body);
  }

  CloudBackend& backend_;
  SocialHarness social_;
};

// Covers the request lifecycle: a second identical request is refused, each side sees the pending
// row from its own direction, and the one asked accepts and later removes it.
TEST_F(SocialBackend, FriendRequestAcceptAndList) {
  CloudUser ann = backend_.sign_up("ann"), bo = backend_.sign_up("bo");
  EXPECT_EQ(ok("social_my_profile", ann)["username"], ann.username);
  ok("social_request_friend", ann, R"("targetUserId":)" + quoted(bo.id));
  EXPECT_EQ(error("social_request_friend", ann, R"("targetUserId":)" + quoted(bo.id)),
            "invalid input: You have already sent them a request.");

  auto for_bo = ok("social_friends", bo);
  ASSERT_EQ(for_bo.size(), 1u);
  EXPECT_EQ(for_bo[0]["user_id"], ann.id);
  EXPECT_EQ(for_bo[0]["username"], ann.username);
  EXPECT_EQ(for_bo[0]["status"], "pending");
  EXPECT_EQ(for_bo[0]["incoming"], true);
  EXPECT_EQ(ok("social_friends", ann)[0]["incoming"], false);
  // Only the one asked can accept.
  const std::string id = for_bo[0]["id"].get<std::string>();
  // Ann, who asked, accepting her own request still returns success, but the row stays pending.
  ok("social_accept_friend", ann, R"("friendshipId":)" + quoted(id));
  EXPECT_EQ(ok("social_friends", ann)[0]["status"], "pending");

  ok("social_accept_friend", bo, R"("friendshipId":)" + quoted(id));
  // After acceptance both sides see the same accepted row with incoming false and the other
  // person's name; the pointer comparison picks that other user.
  for (const auto* u : {&ann, &bo}) {
    auto list = ok("social_friends", *u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["status"], "accepted");
    EXPECT_EQ(list[0]["incoming"], false);
    EXPECT_EQ(list[0]["username"], (u == &ann ? bo : ann).username);
  }
  // Removal by bo clears the friendship for ann as well.
  ok("social_remove_friend", bo, R"("friendshipId":)" + quoted(id));
  EXPECT_EQ(ok("social_friends", ann).size(), 0u);
}

// Crossing requests: di asking cy while cy's request is pending yields one accepted friendship,
// not two pending rows.
TEST_F(SocialBackend, TwoPeopleWhoAskEachOtherBecomeFriends) {
  CloudUser cy = backend_.sign_up("cy"), di = backend_.sign_up("di");
  ok("social_request_friend", cy, R"("targetUserId":)" + quoted(di.id));
  ok("social_request_friend", di, R"("targetUserId":)" + quoted(cy.id));
  auto list = ok("social_friends", cy);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "accepted");
}

TEST_F(SocialBackend, InvitesGoToFriendsAndAreAnsweredOnce) {
  auto [ed, flo] = friends("ed", "flo");
  CloudUser gus = backend_.sign_up("gus");
  // gus is not ed's friend, so the invite is refused with the shared refusal text.
  EXPECT_EQ(error("social_send_invite", ed, R"("inviteeUserId":)" + quoted(gus.id) + R"(,"code":"ROOM1")"),
            kRefused);

  // The code " ROOM1 " is read back below as ROOM1, so it is stored trimmed; game and format come
  // back as sent.
  ok("social_send_invite", ed, R"("inviteeUserId":)" + quoted(flo.id) + R"(,"code":" ROOM1 ","game":"mtg","format":"modern")");
  ok("social_send_invite", ed, R"("inviteeUserId":)" + quoted(flo.id) + R"(,"code":"ROOM2")");
  auto incoming = ok("social_invites", flo);
  ASSERT_EQ(incoming.size(), 2u);
  EXPECT_EQ(incoming[0]["code"], "ROOM2");  // newest first
  EXPECT_EQ(incoming[1]["code"], "ROOM1");
  EXPECT_EQ(incoming[1]["game"], "mtg");
  EXPECT_EQ(incoming[1]["format"], "modern");
  EXPECT_EQ(incoming[1]["status"], "pending");
  // other_username names the other party as seen by the reader: for flo it is ed.
  EXPECT_EQ(incoming[1]["other_username"], ed.username);
  EXPECT_EQ(incoming[1]["incoming"], true);
  EXPECT_EQ(ok("social_invites", ed)[0]["incoming"], false);

  // The inviter cannot answer for the invitee.
  EXPECT_EQ(error("social_respond_invite", ed, R"("inviteId":)" + quoted(incoming[1]["id"].get<std::string>()) + R"(,"accept":true)"),
            kRefused);
  // flo accepts ROOM1 and declines ROOM2; answered invites drop out of her list, which is then
  // empty.
  ok("social_respond_invite", flo, R"("inviteId":)" + quoted(incoming[1]["id"].get<std::string>()) + R"(,"accept":true)");
  ok("social_respond_invite", flo, R"("inviteId":)" + quoted(incoming[0]["id"].get<std::string>()) + R"(,"accept":false)");
  EXPECT_EQ(ok("social_invites", flo).size(), 0u);
  // Answering again is no error and changes nothing.
  ok("social_respond_invite", flo, R"("inviteId":)" + quoted(incoming[1]["id"].get<std::string>()) + R"(,"accept":false)");
  // as_service reads past row-level security to see the stored statuses. Ordering by code makes
  // the dump comparison stable. The repeated decline left ROOM1 accepted.
  auto stored = Value::parse(backend_.as_service("GET", "/rest/v1/cv_invites?inviter=eq." + ed.id + "&select=code,status&order=code").body);
  EXPECT_EQ(stored.dump(), R"([{"code":"ROOM1","status":"accepted"},{"code":"ROOM2","status":"declined"}])");

  ok("social_send_invite", ed, R"("inviteeUserId":)" + quoted(flo.id) + R"(,"code":"ROOM3")");
  // Ed cancels the invite he just sent, taken from his own list; flo's list is empty afterwards.
  ok("social_cancel_invite", ed, R"("inviteId":)" + quoted(ok("social_invites", ed)[0]["id"].get<std::string>()));
  EXPECT_EQ(ok("social_invites", flo).size(), 0u);
}

TEST_F(SocialBackend, AnExpiredInviteIsNoLongerAnsweredOrWithdrawn) {
  auto [vi, wes] = friends("vi", "wes");
  // Each case is one command aimed at an invite that has already expired.
  struct Case {
    const char* command;
    const CloudUser* who;
    const char* answer;
  };
  const Case cases[] = {{"social_respond_invite", &wes, R"(,"accept":true)"},
                        {"social_respond_invite", &wes, R"(,"accept":false)"},
                        {"social_cancel_invite", &vi, ""}};
  // Every round sends a fresh LATE invite. Earlier rounds' invites are expired and hidden from
  // wes's list, so its first entry is the new one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.answer);
    ok("social_send_invite", vi, R"("inviteeUserId":)" + quoted(wes.id) + R"(,"code":"LATE")");
    const std::string id = ok("social_invites", wes)[0]["id"].get<std::string>();
    // The service role moves expires_at into the past; 204 means the update was taken with no body
    // returned.
    auto aged = backend_.as_service("PATCH", "/rest/v1/cv_invites?id=eq." + id, R"({"expires_at":"2000-01-01T00:00:00Z"})");
    ASSERT_EQ(aged.status, 204) << aged.body;
    EXPECT_EQ(ok("social_invites", wes).size(), 0u);
    // The command itself succeeds, yet the stored status stays pending: neither answer nor
    // withdrawal touches an expired invite.
    ok(c.command, *c.who, R"("inviteId":)" + quoted(id) + c.answer);
    EXPECT_EQ(Value::parse(backend_.as_service("GET", "/rest/v1/cv_invites?id=eq." + id + "&select=status").body)[0]["status"],
              "pending");
  }
}

// Unread counts are per reader: ivy has two unread from hal ("one", "two"), and hal has one from
// ivy ("three"). last_body is the newest message in the conversation.
TEST_F(SocialBackend, MessagesBothWaysWithUnreadCountsAndReadMarks) {
  auto [hal, ivy] = friends("hal", "ivy");
  ok("social_send_message", hal, R"("recipientUserId":)" + quoted(ivy.id) + R"(,"body":"one")");
  ok("social_send_message", hal, R"("recipientUserId":)" + quoted(ivy.id) + R"(,"body":"two")");
  ok("social_send_message", ivy, R"("recipientUserId":)" + quoted(hal.id) + R"(,"body":"three")");

  auto for_ivy = ok("social_conversations", ivy);
  ASSERT_EQ(for_ivy.size(), 1u);
  EXPECT_EQ(for_ivy[0]["user_id"], hal.id);
  EXPECT_EQ(for_ivy[0]["last_body"], "three");
  EXPECT_EQ(for_ivy[0]["unread"], 2);
  EXPECT_EQ(ok("social_conversations", hal)[0]["unread"], 1);

  // A thread is oldest first: index 0 is "one" and index 2 is "three".
  auto thread = ok("social_thread", ivy, R"("otherUserId":)" + quoted(hal.id));
  ASSERT_EQ(thread.size(), 3u);
  EXPECT_EQ(thread[0]["body"], "one");
  EXPECT_EQ(thread[2]["body"], "three");
  EXPECT_TRUE(thread[0]["read_at"].is_null());

  // mark_read sets read_at only on messages hal sent to ivy, so ivy's count drops to 0 while hal's
  // stays at 1.
  ok("social_mark_read", ivy, R"("otherUserId":)" + quoted(hal.id));
  EXPECT_EQ(ok("social_conversations", ivy)[0]["unread"], 0);
  EXPECT_EQ(ok("social_conversations", hal)[0]["unread"], 1);  // her own messages are untouched
  // Read from hal's side, "one" now carries a read_at stamp, and ivy's "three" still has none.
  thread = ok("social_thread", hal, R"("otherUserId":)" + quoted(ivy.id));
  EXPECT_TRUE(thread[0]["read_at"].is_string());
  EXPECT_TRUE(thread[2]["read_at"].is_null());
}

TEST_F(SocialBackend, AThreadShowsItsNewestTwoHundredMessagesOldestFirst) {
  auto [jo, kit] = friends("jo", "kit");
  // 250 messages are inserted directly by the service role, so their created_at values are set by
  // the test.
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 250; ++i) {
    char stamp[32];
    // Message i is stamped i seconds after midnight: i = 61 gives 00:01:01 and i = 249 gives
    // 00:04:09, so time order equals i order. Odd i are sent by jo, even i by kit.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    rows.push_back({{"sender", i % 2 ? jo.id : kit.id}, {"recipient", i % 2 ? kit.id : jo.id}, {"body", std::to_string(i)},
                    {"created_at", stamp}});
  }
  // Prefer return=minimal asks the gateway for no body, so success is a bare 201.
  auto made = backend_.as_service("POST", "/rest/v1/cv_messages", rows.dump(), {{"Prefer", "return=minimal"}});
  ASSERT_EQ(made.status, 201) << made.body;
  // Without a limit the thread holds the newest 200 of 250, bodies 50 to 249, oldest first.
  auto thread = ok("social_thread", jo, R"("otherUserId":)" + quoted(kit.id));
  ASSERT_EQ(thread.size(), 200u);
  EXPECT_EQ(thread[0]["body"], "50");
  EXPECT_EQ(thread[199]["body"], "249");
  // With limit 3, kit gets the newest three, 247 to 249, and the first is still the oldest of
  // them.
  EXPECT_EQ(ok("social_thread", kit, R"("otherUserId":)" + quoted(jo.id) + R"(,"limit":3)")[0]["body"], "247");
}

// Messaging needs an accepted friendship; neither strangers nor a pending request suffice.
TEST_F(SocialBackend, OnlyFriendsMessageEachOther) {
  CloudUser lu = backend_.sign_up("lu"), max = backend_.sign_up("max");
  EXPECT_EQ(error("social_send_message", lu, R"("recipientUserId":)" + quoted(max.id) + R"(,"body":"hi")"), kRefused);
  ok("social_request_friend", lu, R"("targetUserId":)" + quoted(max.id));
  EXPECT_EQ(error("social_send_message", lu, R"("recipientUserId":)" + quoted(max.id) + R"(,"body":"hi")"), kRefused);
}

// A block between friends ends the friendship for both, hides the blocker from the blocked user
// and refuses new requests in both directions until the unblock.
TEST_F(SocialBackend, ABlockHidesTheBlockerAndStopsEverything) {
  auto [ned, oda] = friends("ned", "oda");
  ok("social_send_message", ned, R"("recipientUserId":)" + quoted(oda.id) + R"(,"body":"before")");
  ok("social_send_invite", ned, R"("inviteeUserId":)" + quoted(oda.id) + R"(,"code":"R")");

  ok("social_block", ned, R"("targetUserId":)" + quoted(oda.id));
  ok("social_block", ned, R"("targetUserId":)" + quoted(oda.id));  // again: no second row, no error
  // Blocking twice leaves one row in ned's own cv_blocks.
  EXPECT_EQ(rows(ned, "cv_blocks?select=blocked").size(), 1u);
  EXPECT_EQ(ok("social_friends", ned).size(), 0u);
  EXPECT_EQ(ok("social_friends", oda).size(), 0u);

  // Oda no longer finds, reads or reaches Ned.
  EXPECT_TRUE(ok("social_find_user", oda, R"("username":)" + quoted(ned.username)).is_null());
  // oda's thread with ned reads empty although the "before" message exists; her pending invite
  // from ned is hidden too.
  EXPECT_EQ(ok("social_thread", oda, R"("otherUserId":)" + quoted(ned.id)).size(), 0u);
  EXPECT_EQ(ok("social_invites", oda).size(), 0u);
  EXPECT_EQ(rows(oda, "profiles?id=eq." + ned.id).size(), 0u);
  EXPECT_EQ(rows(oda, "cv_blocks").size(), 0u);  // nor who blocked her
  EXPECT_EQ(error("social_request_friend", oda, R"("targetUserId":)" + quoted(ned.id)),
            kRefused);
  EXPECT_EQ(error("social_request_friend", ned, R"("targetUserId":)" + quoted(oda.id)),
            kRefused);
  // The blocker still has the old thread.
  EXPECT_EQ(ok("social_thread", ned, R"("otherUserId":)" + quoted(oda.id)).size(), 1u);

  // After the unblock oda finds ned again and may ask afresh, since the block removed the old
  // friendship.
  ok("social_unblock", ned, R"("targetUserId":)" + quoted(oda.id));
  EXPECT_EQ(ok("social_find_user", oda, R"("username":)" + quoted(ned.username))["user_id"], ned.id);
  ok("social_request_friend", oda, R"("targetUserId":)" + quoted(ned.id));
}

// A report is written by a user but read back only with the service role.
TEST_F(SocialBackend, AReportIsStoredForStaffOnly) {
  auto [pia, quin] = friends("pia", "quin");
  ok("social_send_message", quin, R"("recipientUserId":)" + quoted(pia.id) + R"(,"body":"rude")");
  auto message = ok("social_thread", pia, R"("otherUserId":)" + quoted(quin.id))[0];
  // The reason is stored without its surrounding spaces and newline, and bodyCopy keeps the
  // message text as the reporter saw it.
  ok("social_report", pia,
     R"("reportedUserId":)" + quoted(quin.id) + R"(,"messageId":)" + quoted(message["id"].get<std::string>()) +
         R"(,"reason":"  rude words \n","bodyCopy":"rude")");
  auto stored = Value::parse(
      backend_.as_service("GET", "/rest/v1/cv_reports?reporter=eq." + pia.id + "&select=reported,message_id,reason,body_copy").body);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["reported"], quin.id);
  EXPECT_EQ(stored[0]["message_id"], message["id"]);
  EXPECT_EQ(stored[0]["reason"], "rude words");
  EXPECT_EQ(stored[0]["body_copy"], "rude");
  // Neither side reads reports.
  EXPECT_EQ(backend_.call("GET", "/rest/v1/cv_reports", pia.access_token).status, 403);
  // A report in someone else's name is refused.
  EXPECT_EQ(social_.error("social_report", [&] {
    // Built with pia's token, then userId is overwritten with quin's, so the request claims one
    // user while carrying another's credentials.
    Value v = as(pia, R"("reportedUserId":)" + quoted(quin.id) + R"(,"reason":"x")");
    v["userId"] = quin.id;
    return v;
  }()),
            kRefused);
}

// uma takes part in none of the rows made here, so she must read nothing private and change
// nothing.
TEST_F(SocialBackend, AThirdUserReadsNoneOfTheirPrivateRows) {
  auto [ray, sue] = friends("ray", "sue");
  ok("social_set_profile", ray, R"("username":)" + quoted(ray.username) + R"(,"displayName":"Ray","discoverable":false)");
  ok("social_send_message", ray, R"("recipientUserId":)" + quoted(sue.id) + R"(,"body":"private")");
  ok("social_send_invite", ray, R"("inviteeUserId":)" + quoted(sue.id) + R"(,"code":"R")");
  CloudUser tom = backend_.sign_up("tom");
  // Tom's block and unblock of sue, then sue's block of tom, leave cv_blocks rows that uma must
  // not see.
  ok("social_block", tom, R"("targetUserId":)" + quoted(sue.id));
  ok("social_unblock", tom, R"("targetUserId":)" + quoted(sue.id));
  ok("social_block", sue, R"("targetUserId":)" + quoted(tom.id));
  CloudUser uma = backend_.sign_up("uma");

  for (const char* table : {"cv_friendships", "cv_messages", "cv_invites", "cv_blocks"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows(uma, table).size(), 0u);
  }
  // cv_reports refuses users outright with 403 rather than answering with an empty list.
  EXPECT_EQ(backend_.call("GET", "/rest/v1/cv_reports", uma.access_token).status, 403);
  // A profile that is not discoverable shows only to its owner and the people it knows.
  EXPECT_EQ(rows(uma, "profiles?id=eq." + ray.id).size(), 0u);
  EXPECT_TRUE(ok("social_find_user", uma, R"("username":)" + quoted(ray.username)).is_null());
  // sue, ray's friend, still finds his hidden profile.
  EXPECT_EQ(ok("social_find_user", sue, R"("username":)" + quoted(ray.username))["display_name"], "Ray");
  EXPECT_EQ(rows(uma, "profiles?id=eq." + sue.id).size(), 1u);  // discoverable

  // Nor changes them: writes aimed at their rows touch nothing.
  const std::string friendship = ok("social_friends", ray)[0]["id"].get<std::string>();
  // The DELETE and the PATCH are answered 204, but row-level security filters out every targeted
  // row, so nothing changes, as the checks after them show.
  EXPECT_EQ(backend_.call("DELETE", "/rest/v1/cv_friendships?id=eq." + friendship, uma.access_token).status, 204);
  // The raw string uses a j delimiter because the body contains )" which would end a plain R"(
  // literal.
  EXPECT_EQ(backend_.call("PATCH", "/rest/v1/cv_messages?recipient=eq." + sue.id, uma.access_token, R"j({"read_at":"now()"})j").status,
            204);
  EXPECT_EQ(ok("social_friends", ray).size(), 1u);
  EXPECT_EQ(ok("social_conversations", sue)[0]["unread"], 1);
  // Nor writes in their name.
  auto forged = backend_.call("POST", "/rest/v1/cv_messages", uma.access_token,
                              R"([{"sender":")" + ray.id + R"(","recipient":")" + sue.id + R"(","body":"forged"}])");
  // An insert naming someone else as sender is refused outright with 403.
  EXPECT_EQ(forged.status, 403);
}

// A friend request shows the one who asked to the one asked, not the other way
// round: asking would otherwise open any hidden profile whose id one holds.
TEST_F(SocialBackend, AskingDoesNotRevealAHiddenProfile) {
  // Both users hide their profiles before xan asks yul.
  CloudUser xan = backend_.sign_up("xan"), yul = backend_.sign_up("yul");
  for (const auto* u : {&xan, &yul})
    ok("social_set_profile", *u, R"("username":)" + quoted(u->username) + R"(,"discoverable":false)");
  ok("social_request_friend", xan, R"("targetUserId":)" + quoted(yul.id));

  // The asker xan still cannot read yul's hidden profile, so his list shows yul as "unknown"; yul,
  // who was asked, can read xan's.
  EXPECT_EQ(rows(xan, "profiles?id=eq." + yul.id).size(), 0u);
  EXPECT_EQ(ok("social_friends", xan)[0]["username"], "unknown");
  EXPECT_EQ(rows(yul, "profiles?id=eq." + xan.id).size(), 1u);
  EXPECT_EQ(ok("social_friends", yul)[0]["username"], xan.username);

  ok("social_accept_friend", yul, R"("friendshipId":)" + quoted(ok("social_friends", yul)[0]["id"].get<std::string>()));
  // Once yul accepts, the friendship opens yul's profile to xan.
  EXPECT_EQ(ok("social_friends", xan)[0]["username"], yul.username);
}

TEST_F(SocialBackend, ProfilesKeepNamesUniqueAndSearchFindsTheExactOne) {
  // Made first, so a search whose "_" were a wildcard would find it first.
  CloudUser decoy = backend_.sign_up("vaxwa", true);
  // Both users get the given names exactly, as the searches below assume.
  CloudUser vic = backend_.sign_up("va_wa", true);
  // Search ignores letter case ("VA_WA" finds va_wa) and treats "_" as a plain character, so it
  // passes over the earlier vaxwa.
  EXPECT_EQ(ok("social_find_user", decoy, R"("username":"VA_WA")")["user_id"], vic.id);
  EXPECT_EQ(ok("social_find_user", vic, R"("username":"vaxwa")")["user_id"], decoy.id);

  // The username is stored trimmed but keeps its case, and an empty display name stays an empty
  // string.
  ok("social_set_profile", vic, R"("username":" Va_Wa2 ","displayName":"","discoverable":true)");
  auto mine = ok("social_my_profile", vic);
  EXPECT_EQ(mine["username"], "Va_Wa2");
  EXPECT_EQ(mine["display_name"], "");
  // Uniqueness ignores case: decoy cannot take "VA_WA2" while vic holds "Va_Wa2".
  EXPECT_EQ(error("social_set_profile", decoy, R"("username":"VA_WA2","discoverable":true)"),
            "invalid input: That username is already taken.");
  // The backend holds the same rules for a client that skips the host's: a
  // reserved name in any letter case, and nothing that only looks like one.
  auto reserved = backend_.call("PATCH", "/rest/v1/profiles?id=eq." + vic.id, vic.access_token, R"({"username":"AdMin"})");
  EXPECT_EQ(reserved.status, 400);
  EXPECT_NE(reserved.body.find("profiles_username_not_reserved"), std::string::npos);
  // username_available answers with a bare JSON boolean, so the body is compared as the text true
  // or false.
  auto rpc = [&](const std::string& name) { return backend_.call("POST", "/rest/v1/rpc/username_available", {}, R"({"name":")" + name + R"("})").body; };
  EXPECT_EQ(rpc("ADMIN"), "false");
  // va_wa2 is unavailable because vic holds Va_Wa2; a-b is unavailable as well.
  EXPECT_EQ(rpc("va_wa2"), "false");
  EXPECT_EQ(rpc("a-b"), "false");
  // Names that only resemble reserved ones, or add a suffix to them, are free.
  for (const char* free : {"free_name_9", "Adm1n", "me_2", "help_2", "you22"}) EXPECT_EQ(rpc(free), "true") << free;
  // vic can take one of these, and my_profile reads it back.
  ok("social_set_profile", vic, R"("username":"me_2","discoverable":true)");
  EXPECT_EQ(ok("social_my_profile", vic)["username"], "me_2");
}

}  // namespace
