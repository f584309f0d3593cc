#pragma once

// The social services: one stateless run of REST requests to the cloud
// backend per call, with the token and user id the interface passed in.
// Nothing is stored locally. Every failure is an AppError whose display text
// goes to the interface unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/cloud_client.h"
#include "services/social/social_records.h"

namespace cv::social {

// Profiles and user search.
std::optional<Profile> fetch_my_profile(const net::CloudContext& ctx, std::string_view me);
void save_profile(const net::CloudContext& ctx, const std::string& me, std::string_view username,
                  const std::optional<std::string>& display_name, bool discoverable);
std::optional<Profile> find_user_by_username(const net::CloudContext& ctx, std::string_view username);

// The form rule of user names (3–20 ASCII letters, digits or "_") and the
// reserved names, compared without regard to ASCII letter case and nothing
// else, as the sign-up form and the backend compare them: "ADMIN" is
// reserved, "Adm1n" and "me_2" are not.
bool is_valid_username(std::string_view trimmed) noexcept;
bool is_reserved_username(std::string_view name);

// Friends.
std::vector<Friend> list_friends(const net::CloudContext& ctx, const std::string& me);
void request_friendship(const net::CloudContext& ctx, const std::string& me, const std::string& target);
void accept_friendship(const net::CloudContext& ctx, std::string_view friendship_id);
void delete_friendship(const net::CloudContext& ctx, std::string_view friendship_id);

// Game invites.
void send_game_invite(const net::CloudContext& ctx, const std::string& me, const std::string& invitee,
                      std::string_view code, const std::optional<std::string>& game,
                      const std::optional<std::string>& format);
std::vector<Invite> list_invites(const net::CloudContext& ctx, const std::string& me);
void cancel_invite(const net::CloudContext& ctx, std::string_view invite_id);
void respond_to_invite(const net::CloudContext& ctx, std::string_view invite_id, bool accept);

// Direct messages.
inline constexpr uint32_t kDefaultThreadLimit = 200;
inline constexpr uint32_t kMaxThreadLimit = 500;
// 200 when absent, else at most 500.
uint32_t thread_limit(std::optional<uint32_t> requested) noexcept;
void post_message(const net::CloudContext& ctx, const std::string& me, const std::string& recipient, std::string_view body);
std::vector<Conversation> fetch_social_conversations(const net::CloudContext& ctx, const std::string& me);
// The newest `limit` messages of the pair, oldest first.
std::vector<Message> load_thread(const net::CloudContext& ctx, std::string_view me, std::string_view other, uint32_t limit);
void mark_thread_read(const net::CloudContext& ctx, std::string_view me, std::string_view other);

// Blocks and reports.
void block_user(const net::CloudContext& ctx, const std::string& me, const std::string& target);
void unblock_user(const net::CloudContext& ctx, std::string_view me, std::string_view target);
void file_report(const net::CloudContext& ctx, const std::string& me, const std::string& reported,
                 const std::optional<std::string>& message_id, std::string_view reason,
                 const std::optional<std::string>& body_copy);

// Pure steps, exposed for their tests.
std::vector<Friend> friend_entries(std::vector<FriendshipRow> rows, std::string_view me, const std::vector<Profile>& profiles);
std::vector<Invite> invite_entries(std::vector<InviteRow> rows, std::string_view me, const std::vector<Profile>& profiles);
std::vector<Conversation> build_conversations(const std::vector<Friend>& accepted, const std::vector<Message>& messages,
                                              std::string_view me);

}  // namespace cv::social
