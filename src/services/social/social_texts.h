#pragma once

// What each family of social requests says when the backend refuses it.
// A read is never refused by the access rules (they narrow what it returns),
// so reads keep the generic "server said" text for an unexpected refusal.

#include <string>

#include "net/cloud_client.h"

namespace cv::social {

inline const std::string kNoSocialTables = "This project has no social tables yet. Run docs/social/schema.sql.";

inline const std::string kMessagingRefused =
    "Not allowed. You can only message people who have accepted your friend request, and not anyone you have blocked.";
inline const std::string kProfileRefused = "Not allowed. You can only change your own profile.";
inline const std::string kFriendRequestRefused =
    "Not allowed. You can't send a friend request to someone you have blocked, or who has blocked you.";
inline const std::string kFriendshipRefused = "Not allowed. You can only answer or end your own friend requests and friendships.";
inline const std::string kInviteRefused = "Not allowed. You can only invite friends, and not anyone you have blocked.";
inline const std::string kInviteAnswerRefused =
    "Not allowed. Only the person invited can answer an invite, and only its sender can withdraw it.";
inline const std::string kBlockRefused = "Not allowed. You can only block, unblock or report from your own account.";

inline net::CloudTexts read_texts() { return {std::nullopt, kNoSocialTables}; }
inline net::CloudTexts write_texts(const std::string& refused) { return {refused, kNoSocialTables}; }

// The backend's unique violation, as its reply body names it.
inline bool is_duplicate(const std::string& error_text) {
  return error_text.find("duplicate key") != std::string::npos || error_text.find("23505") != std::string::npos;
}

}  // namespace cv::social
