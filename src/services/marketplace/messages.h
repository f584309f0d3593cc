#pragma once

// Messages between the local user and the storefront's other users. A seller
// answers at once with one of five fixed replies, stamped right after the
// message it answers. The caller holds the database lock unless noted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "services/marketplace/records.h"

namespace cv::marketplace {

inline constexpr std::array<std::string_view, 5> kSellerReplies = {
    "Thanks for reaching out! That card is in the condition listed and ships next business day.",
    "Appreciate the message \u2014 happy to combine shipping if you grab a few cards.",
    "Good eye! I can hold that for you for 24 hours if you'd like.",
    "Thanks! Let me know if you have any questions about condition or printing.",
    "Sounds good \u2014 I'll get that packed up carefully in a sleeve and toploader.",
};

// The body without surrounding Unicode white space. Throws InvalidInput
// "message body is empty" when nothing is left. Needs no lock.
std::string message_body(std::string_view body);

// Stores the local user's message (already trimmed) and, when the recipient
// is a seller, the seller's reply unread, both or neither.
void send_message(db::Connection& conn, int64_t recipient_id, const std::string& body,
                  std::optional<int64_t> order_id);

// The marketplace user behind the listing's seller profile. Throws
// InvalidInput when the listing has none or does not exist.
int64_t listing_seller(db::Connection& conn, int64_t listing_id);

// The exchange with one user, oldest first, as it was before this call
// marked the other user's messages read.
std::vector<ThreadMessage> get_thread(db::Connection& conn, int64_t other_user_id);

// One entry per other party, latest activity first.
std::vector<StoreConversation> list_conversations(db::Connection& conn);

// Messages to the local user not yet read.
int64_t unread_message_count(db::Connection& conn);

}  // namespace cv::marketplace
