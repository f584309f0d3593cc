/*
 * Stores messages between the local market user and others, with a canned reply whenever the
 * recipient has a seller profile. send_message writes the outgoing message as already read and,
 * for a seller, an unread reply in the same immediate transaction. get_thread returns one
 * conversation oldest first and then marks the other side's messages to the local user as read.
 * list_conversations summarises each partner, and unread_message_count totals unread incoming
 * messages.
 */
#include "services/marketplace/messages.h"

#include "services/cards/card_lookups.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/marketplace/store.h"

namespace cv::marketplace {

// A body that is empty after trimming Unicode space throws InvalidInput. Otherwise the trimmed
// text is returned.
std::string message_body(std::string_view body) {
  std::string trimmed = cards::trim_unicode_space(body);
  if (trimmed.empty()) throw AppError::invalid_input("message body is empty");
  return trimmed;
}

void send_message(db::Connection& conn, int64_t recipient_id, const std::string& body,
                  std::optional<int64_t> order_id) {
  const int64_t me = local_market_user(conn);
  const std::string now = cards::rfc3339_now();
  // The message and its reply are stored together or not at all.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  db::Statement mine = conn.prepare(
      "INSERT INTO messages (sender_id, recipient_id, order_id, body, read, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 1, ?5)");
  mine.bind_all(me, recipient_id, order_id, body, now);
  mine.run();

  db::Statement seller = conn.prepare("SELECT 1 FROM seller_profiles WHERE user_id = ?1 LIMIT 1");
  seller.bind(1, recipient_id);
  if (seller.step()) {
    // RANDOM() % 5 before ABS: ABS of the smallest 64-bit value would overflow.
    db::Statement draw = conn.prepare("SELECT ABS(RANDOM() % 5)");
    // The index is 0 to 4 into kSellerReplies, and it is 0 if the draw yields no row.
    const int64_t index = draw.step() ? draw.get_int(0) : 0;
    db::Statement reply = conn.prepare(
        "INSERT INTO messages (sender_id, recipient_id, order_id, body, read, created_at) "
        "VALUES (?1, ?2, ?3, ?4, 0, ?5)");
    // The added character sorts the reply right after the message it answers.
    reply.bind_all(recipient_id, me, order_id, kSellerReplies[static_cast<size_t>(index)], now + "1");
    reply.run();
  }
  tx.commit();
}

// Throws when the listing is unknown or its seller_id has no seller profile.
int64_t listing_seller(db::Connection& conn, int64_t listing_id) {
  db::Statement st = conn.prepare(
      "SELECT sp.user_id FROM marketplace_listings l JOIN seller_profiles sp ON sp.id = l.seller_id "
      "WHERE l.id = ?1");
  st.bind(1, listing_id);
  if (!st.step()) throw AppError::invalid_input("this listing has no seller to message (it may be your own)");
  return cards::read_integer(st, 0);
}

std::vector<ThreadMessage> get_thread(db::Connection& conn, int64_t other_user_id) {
  const int64_t me = local_market_user(conn);
  std::vector<ThreadMessage> out;
  {
    db::Statement st = conn.prepare(
        "SELECT id, sender_id, body, read, created_at FROM messages "
        "WHERE (sender_id = ?1 AND recipient_id = ?2) OR (sender_id = ?2 AND recipient_id = ?1) "
        "ORDER BY created_at ASC");
    st.bind_all(me, other_user_id);
    while (st.step()) {
      ThreadMessage m;
      m.id = cards::read_integer(st, 0);
      // Direction comes only from the sender, so a message to oneself counts as from_me.
      m.from_me = cards::read_integer(st, 1) == me;
      m.body = cards::read_required_text(st, 2);
      m.read = cards::read_flag(st, 3);
      m.created_at = cards::read_required_text(st, 4);
      out.push_back(std::move(m));
    }
  }
  // This runs after the thread is read, so the returned read flags are the ones from before this
  // call.
  db::Statement mark =
      conn.prepare("UPDATE messages SET read = 1 WHERE recipient_id = ?1 AND sender_id = ?2 AND read = 0");
  mark.bind_all(me, other_user_id);
  mark.run();
  return out;
}

std::vector<StoreConversation> list_conversations(db::Connection& conn) {
  const int64_t me = local_market_user(conn);
  // The CTE tags each of the local user's messages with the other party. Grouping by that party
  // gives the latest stamp, counts only incoming unread messages, and takes the newest body from a
  // subquery. The name falls back to the username, then to "Unknown" when no user row exists.
  db::Statement st = conn.prepare(
      "WITH conv AS ( SELECT CASE WHEN sender_id = ?1 THEN recipient_id ELSE sender_id END AS other, created_at, "
      "recipient_id, read, body FROM messages WHERE sender_id = ?1 OR recipient_id = ?1 ) "
      "SELECT c.other, COALESCE(u.display_name, u.username, 'Unknown'), MAX(c.created_at) AS last_at, "
      "SUM(CASE WHEN c.recipient_id = ?1 AND c.read = 0 THEN 1 ELSE 0 END) AS unread, "
      "(SELECT body FROM conv c2 WHERE c2.other = c.other ORDER BY c2.created_at DESC LIMIT 1) "
      "FROM conv c LEFT JOIN marketplace_users u ON u.id = c.other GROUP BY c.other ORDER BY last_at DESC");
  st.bind(1, me);
  std::vector<StoreConversation> out;
  while (st.step()) {
    StoreConversation c;
    c.other_user_id = cards::read_integer(st, 0);
    c.other_name = cards::read_required_text(st, 1);
    c.last_at = cards::read_optional_text(st, 2);
    c.unread = cards::read_integer(st, 3);
    c.last_body = cards::read_optional_text(st, 4);
    out.push_back(std::move(c));
  }
  return out;
}

int64_t unread_message_count(db::Connection& conn) {
  const int64_t me = local_market_user(conn);
  db::Statement st = conn.prepare("SELECT COUNT(*) FROM messages WHERE recipient_id = ?1 AND read = 0");
  st.bind(1, me);
  // COUNT(*) always yields one row, so column 0 is read even when nothing is unread.
  st.step();
  return st.get_int(0);
}

}  // namespace cv::marketplace
