/*
 * Sends direct messages, builds the conversation list, and loads or marks one thread, all against
 * the cloud backend's cv_messages table. fetch_social_conversations takes the accepted friends
 * from list_friends, fetches the user's newest 500 messages in one request, and
 * build_conversations gives each friend the latest of those plus an unread count.
 */
#include <algorithm>

#include "base/app_error.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "json/writer.h"
#include "services/social/social.h"

namespace cv::social {

namespace {

// Counted in code points of the trimmed text, not in bytes.
constexpr size_t kMaxMessageLength = 2000;

}  // namespace

uint32_t thread_limit(std::optional<uint32_t> requested) noexcept {
  // For example, no value gives 200, 50 stays 50 and 800 becomes 500.
  return requested ? std::min(*requested, kMaxThreadLimit) : kDefaultThreadLimit;
}

void post_message(const net::CloudContext& ctx, const std::string& me, const std::string& recipient, std::string_view body) {
  const std::string_view text = text::trim_white_space(body);
  if (text.empty()) throw AppError::invalid_input("Nothing to send.");
  // Exactly 2000 code points pass and 2001 are refused; the trimmed text, not the raw body, is
  // what is sent.
  if (text::count_code_points(text) > kMaxMessageLength)
    throw AppError::invalid_input("That message is too long (2000 characters max).");
  json::Writer w;
  w.begin_array().begin_object();
  w.key("body").string(text);
  w.key("recipient").string(recipient);
  w.key("sender").string(me);
  w.end_object().end_array();
  auto request = net::build_cloud_request(ctx, "POST", "cv_messages");
  net::set_json_body(request, w.take(), "return=minimal");
  net::send_cloud_request(request);
}

// Expects messages newest first, as fetch_social_conversations orders them: the first message
// involving a friend is taken as their latest.
std::vector<Conversation> build_conversations(const std::vector<Friend>& accepted, const std::vector<Message>& messages,
                                              std::string_view me) {
  std::vector<Conversation> out;
  out.reserve(accepted.size());
  for (const auto& f : accepted) {
    // Last body and time stay empty for a friend with no message among those given.
    Conversation c{f.user_id, f.username, f.display_name, std::nullopt, std::nullopt, 0};
    for (const auto& m : messages) {
      if (m.sender == f.user_id || m.recipient == f.user_id) {
        c.last_body = m.body;
        c.last_at = m.created_at;
        break;
      }
    }
    // Unread counts only messages the friend sent to `me` with no read_at, within the given
    // messages.
    for (const auto& m : messages)
      if (m.sender == f.user_id && m.recipient == me && !m.read_at) ++c.unread;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Conversation> fetch_social_conversations(const net::CloudContext& ctx, const std::string& me) {
  std::vector<Friend> accepted;
  for (auto& f : list_friends(ctx, me))
    if (f.status == "accepted") accepted.push_back(std::move(f));
  // With no accepted friend, no message request is made.
  if (accepted.empty()) return {};
  const std::string who = net::sanitize_filter_id(me);
  // A conversation whose messages all fall outside the newest 500 shows no last message and no
  // unread count.
  auto messages = get_messages(ctx,
                               "cv_messages?or=(sender.eq." + who + ",recipient.eq." + who + ")&" + std::string(kMessageColumns) +
                                   "&order=created_at.desc&limit=500");
  return build_conversations(accepted, messages, me);
}

std::vector<Message> load_thread(const net::CloudContext& ctx, std::string_view me, std::string_view other, uint32_t limit) {
  const std::string a = net::sanitize_filter_id(me);
  const std::string b = net::sanitize_filter_id(other);
  // Newest first with the limit, so a long thread shows its latest messages;
  // turned around below to read oldest first.
  auto messages = get_messages(ctx,
                               "cv_messages?or=(and(sender.eq." + a + ",recipient.eq." + b + "),and(sender.eq." + b +
                                   ",recipient.eq." + a + "))&" + std::string(kMessageColumns) +
                                   "&order=created_at.desc&limit=" + std::to_string(limit));
  std::reverse(messages.begin(), messages.end());
  return messages;
}

void mark_thread_read(const net::CloudContext& ctx, std::string_view me, std::string_view other) {
  auto request = net::build_cloud_request(
      ctx, "PATCH",
      "cv_messages?recipient=eq." + net::sanitize_filter_id(me) + "&sender=eq." + net::sanitize_filter_id(other) + "&read_at=is.null");
  net::set_json_body(request, R"j({"read_at":"now()"})j", "return=minimal");
  net::send_cloud_request(request);
}

}  // namespace cv::social
