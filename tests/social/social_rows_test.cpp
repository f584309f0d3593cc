// Reading the backend's row lists: defaults, array forms, and the faults that
// fail a whole reply — a repeated member among them, which a plain JSON
// parse would let through keeping the last value.

#include <gtest/gtest.h>

#include "base/app_error.h"
#include "services/social/social_records.h"

namespace {

using cv::AppError;
namespace social = cv::social;

// Returns the display text of the AppError that `read_rows` throws, or an empty string when the
// body reads cleanly. Any other exception type escapes and fails the test.
template <class Row>
std::string read_error(const std::string& body) {
  try {
    social::read_rows<Row>(body);
    return "";
  } catch (const AppError& e) {
    return e.display();
  }
}

TEST(social_rows, ProfilesTakeTheirDefaults) {
  // Rows may be objects or positional arrays, unknown members such as "extra" are skipped, and
  // whitespace around the outer array is accepted.
  auto rows = social::read_rows<social::Profile>(
      R"( [{"user_id":"u1","username":"ann","extra":{"x":[1]}},)"
      R"({"username":"bo","user_id":"u2","display_name":null,"discoverable":false},)"
      R"(["u3","cy","Cy"]] )");
  ASSERT_EQ(rows.size(), 3u);
  // Both a missing `display_name` and a null one read as nullopt, while a missing `discoverable`
  // reads as true.
  EXPECT_EQ(rows[0].display_name, std::nullopt);
  EXPECT_TRUE(rows[0].discoverable);
  EXPECT_FALSE(rows[1].discoverable);
  EXPECT_EQ(rows[2].display_name, "Cy");
  // A three-element array leaves `discoverable` at its default, true.
  EXPECT_TRUE(rows[2].discoverable);
  EXPECT_TRUE(social::read_rows<social::Profile>("[]").empty());
}

TEST(social_rows, MessagesAndInvitesMayLeaveOutTheirOptionalMembers) {
  auto messages = social::read_rows<social::Message>(
      R"([{"id":"m","sender":"a","recipient":"b","body":"x","created_at":"t"},["m2","a","b","y","t2"]])");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].read_at, std::nullopt);
  EXPECT_EQ(messages[1].body, "y");
  auto invites = social::read_rows<social::InviteRow>(
      R"([{"id":"i","inviter":"a","invitee":"b","code":"C","status":"pending","created_at":"t","expires_at":"u"}])");
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].game, std::nullopt);
  EXPECT_EQ(invites[0].format, std::nullopt);
}

TEST(social_rows, AFaultAnywhereFailsTheWholeReply) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case profiles[] = {
      {"", "bad response: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {R"({"user_id":"u"})", "bad response: invalid type: map, expected a sequence at line 1 column 15"},
      {R"([{"user_id":"u1","username":"a"},{"user_id":"u2"}])", "bad response: missing field `username` at line 1 column 49"},
      {R"([{"user_id":"u1","username":"a","discoverable":null}])",
       "bad response: invalid type: null, expected a boolean at line 1 column 52"},
      {R"([{"user_id":"u1","username":"a","user_id":"u2"}])", "bad response: duplicate field `user_id` at line 1 column 41"},
      {"[{\"user_id\":\"u1\",\n  \"username\":\"a\",\n  \"username\":\"b\"}]",
       "bad response: duplicate field `username` at line 3 column 12"},
      {R"([["u1"]])", "bad response: invalid length 1, expected struct Profile with 4 elements at line 1 column 7"},
      {R"([{"user_id":1,"username":"a"}])", "bad response: invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"([] [])", "bad response: parse error at line 1, column 4: syntax error while parsing value - unexpected '['; "
                   "expected end of input"},
  };
  for (const auto& c : profiles) {
    SCOPED_TRACE(c.body);
    // The exact text is compared, so any change in the reader's wording breaks these cases.
    EXPECT_EQ(read_error<social::Profile>(c.body), c.expected);
  }
  // Nested objects are held to the same rule, and every row kind refuses a repeat.
  EXPECT_EQ(read_error<social::Message>(
                R"([{"id":"m","sender":"a","recipient":"b","body":"x","created_at":"t","meta":{"k":1,"k":2}}])"),
            "bad response: duplicate field `k` at line 1 column 85");
  EXPECT_EQ(read_error<social::FriendshipRow>(R"([{"id":"f","requester":"a","addressee":"b","status":"x","status":"y"}])"),
            "bad response: duplicate field `status` at line 1 column 64");
  // `game` and `format` may be left out, but `expires_at` may not: leaving it out fails the whole
  // reply.
  EXPECT_EQ(read_error<social::InviteRow>(R"([{"id":"i","inviter":"a","invitee":"b","code":"C","status":"p","created_at":"t"}])"),
            "bad response: missing field `expires_at` at line 1 column 80");
}

}  // namespace
