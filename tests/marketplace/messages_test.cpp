/*
 * Drives the messaging commands against a seeded demo marketplace and checks the rows they leave
 * in the messages table. A message sent to the demo seller is answered at once with one of the
 * kSellerReplies texts, and both rows are written in one transaction. Messages to anyone else get
 * no answer. Bodies are trimmed of Unicode whitespace and refused when nothing remains. Threads
 * mark what they return as read only after building the answer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "marketplace/market_fixture.h"
#include "services/marketplace/messages.h"

namespace {

using cv::test::MarketDb;

class messages : public ::testing::Test {
 protected:
  void SetUp() override {
    db.seed();
    ASSERT_EQ(db.ok("seed_demo_marketplace").get<int64_t>(), 3);  // three printings priced above 1
    seller = db.count("SELECT id FROM marketplace_users WHERE username = 'demo_seller'");
    demo_listing = db.count("SELECT MIN(id) FROM marketplace_listings");
  }
  cv::test::Reply send(int64_t to, const std::string& body, const std::string& order = "") {
    cv::json::Value args = {{"recipientId", to}, {"body", body}};
    // The order id is parsed as JSON so "7" arrives as the integer 7; a quoted string here would
    // be refused as an i64 argument.
    if (!order.empty()) args["orderId"] = cv::json::Value::parse(order);
    return db.call("send_message", args.dump());
  }
  int64_t me() {
    db.ok("unread_message_count");  // makes the local user when it is missing
    return db.count("SELECT id FROM marketplace_users WHERE username = 'local'");
  }
  int64_t unread() { return db.ok("unread_message_count").get<int64_t>(); }
  MarketDb db;
  int64_t seller = 0;
  int64_t demo_listing = 0;
};

TEST_F(messages, ASellerAnswersAtOnceRightAfterTheMessage) {
  // The leading spaces and trailing newline are trimmed on store, and the seller's automatic reply
  // carries the same order id 7.
  ASSERT_TRUE(send(seller, "  Is it still available?\n", "7").ok);
  EXPECT_EQ(unread(), 1);
  // Each message renders as sender>recipient:order:read; the sender's own copy is stored already
  // read (1) and the reply unread (0), which is why unread() counted 1.
  EXPECT_EQ(db.text("SELECT group_concat(sender_id || '>' || recipient_id || ':' || order_id || ':' || read, ' ') "
                    "FROM messages"),
            std::to_string(me()) + ">" + std::to_string(seller) + ":7:1 " + std::to_string(seller) + ">" +
                std::to_string(me()) + ":7:0");
  EXPECT_EQ(db.text("SELECT body FROM messages WHERE id = 1"), "Is it still available?");
  const std::string stamp = *db.text("SELECT created_at FROM messages WHERE id = 1");
  // The reply's timestamp is the message's with "1" appended, so as text it sorts just after it
  // even when both are taken at the same instant.
  EXPECT_EQ(db.text("SELECT created_at FROM messages WHERE id = 2"), stamp + "1");
  const std::string reply = *db.text("SELECT body FROM messages WHERE id = 2");
  EXPECT_NE(std::find(cv::marketplace::kSellerReplies.begin(), cv::marketplace::kSellerReplies.end(), reply),
            cv::marketplace::kSellerReplies.end())
      << reply;

  // The first look shows the reply unread, and reading it marks it read.
  const std::string args = "{\"otherUserId\":" + std::to_string(seller) + "}";
  // The first call returns the rows as they were before marking, so the reply still shows
  // read:false; only the next call sees it read.
  auto first = db.call("get_thread", args);
  EXPECT_EQ(first.json, R"([{"id":1,"from_me":true,"body":"Is it still available?","read":true,"created_at":")" +
                            stamp + R"("},{"id":2,"from_me":false,"body":)" + cv::json::Value(reply).dump() +
                            R"(,"read":false,"created_at":")" + stamp + R"(1"}])");
  EXPECT_EQ(unread(), 0);
  auto second = db.ok("get_thread", args);
  EXPECT_EQ(second[1]["read"], true);
}

TEST_F(messages, EveryReplyTextCanBeDrawn) {
  // Sixty sends to the seller must between them draw five distinct reply bodies.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(send(seller, "hello").ok);
  EXPECT_EQ(db.count("SELECT COUNT(DISTINCT body) FROM messages WHERE sender_id = " + std::to_string(seller)), 5);
}

TEST_F(messages, BodiesAreTrimmedAndAnEmptyOneIsRefused) {
  struct Case {
    const char* body;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {"  hi  ", "hi"},
      {"\u00a0\u2003hi there\u3000\n", "hi there"},
      {"", nullptr},
      {" \t\r\n", nullptr},
      {"\u2028\u00a0", nullptr},
  };
  for (const Case& c : cases) {
    auto r = send(me(), c.body);
    if (c.stored) {
      EXPECT_TRUE(r.ok) << r.json;
      EXPECT_EQ(db.text("SELECT body FROM messages ORDER BY id DESC LIMIT 1"), c.stored);
    } else {
      EXPECT_EQ(r.error(), "invalid input: message body is empty") << c.body;
    }
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(messages, OnlySellersAnswer) {
  // Recipient 999 has no user row, yet the send still succeeds; neither recipient answers, so each
  // send leaves exactly one row.
  for (int64_t to : {me(), int64_t{999}}) ASSERT_TRUE(send(to, "note to self").ok);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(unread(), 0);
  auto own = db.ok("get_thread", "{\"otherUserId\":" + std::to_string(me()) + "}");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["from_me"], true);
}

TEST_F(messages, MessageSellerWritesToTheListingsSeller) {
  const int64_t own = db.listing("bolt-m10", 2, 1);
  const std::string no_seller = "invalid input: this listing has no seller to message (it may be your own)";
  for (int64_t listing : {own, int64_t{999}})
    EXPECT_EQ(db.call("message_seller", "{\"listingId\":" + std::to_string(listing) + ",\"body\":\"hi\"}").error(),
              no_seller);
  // The seller is found first, so the empty body is what is reported.
  EXPECT_EQ(db.call("message_seller", "{\"listingId\":" + std::to_string(demo_listing) + ",\"body\":\" \"}").error(),
            "invalid input: message body is empty");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM messages"), 0);

  // Any status will do: the listing only names the seller.
  db.exec("UPDATE marketplace_listings SET status = 'sold', quantity = 0 WHERE id = " + std::to_string(demo_listing));
  // Even a sold listing with no stock resolves to its seller; the answer is the seller's id, and
  // both the message and its reply have no order id.
  auto r = db.call("message_seller", "{\"listingId\":" + std::to_string(demo_listing) + ",\"body\":\"hi\"}");
  EXPECT_EQ(r.json, std::to_string(seller));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM messages WHERE order_id IS NULL"), 2);
}

TEST_F(messages, ConversationsAreLatestFirstWithNamesAndUnreadCounts) {
  // Ids follow insertion: 1 to user 999, 2 to the seller and 3 the seller's reply, so the seller
  // conversation's last body is the reply.
  ASSERT_TRUE(send(999, "anyone there?").ok);
  ASSERT_TRUE(send(seller, "hello").ok);
  const std::string reply = *db.text("SELECT body FROM messages WHERE id = 3");
  const std::string at = *db.text("SELECT created_at FROM messages WHERE id = 3");
  const std::string first_at = *db.text("SELECT created_at FROM messages WHERE id = 1");
  EXPECT_EQ(db.call("list_conversations").json,
            "[{\"other_user_id\":" + std::to_string(seller) + R"(,"other_name":"Demo Seller","last_body":)" +
                cv::json::Value(reply).dump() + R"(,"last_at":")" + at + R"(","unread":1},)" +
                R"({"other_user_id":999,"other_name":"Unknown","last_body":"anyone there?","last_at":")" + first_at +
                R"(","unread":0}])");
  db.ok("get_thread", "{\"otherUserId\":" + std::to_string(seller) + "}");
  EXPECT_EQ(db.ok("list_conversations")[0]["unread"], 0);
}

TEST_F(messages, AFailedReplyKeepsNeitherMessage) {
  // The fault fires only on a row inserted unread, which is the seller's reply; the error must
  // also undo the outgoing message already inserted, leaving the table empty.
  db.fault("INSERT", "messages", "NEW.read = 0");
  EXPECT_EQ(send(seller, "hello").error(), "database error: injected fault");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM messages"), 0);
}

}  // namespace
