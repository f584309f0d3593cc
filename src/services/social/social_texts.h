#pragma once

// What each family of social requests says when the backend refuses it.
// A read is never refused by the access rules (they narrow what it returns),
// so reads keep the generic "server said" text for an unexpected refusal.

#include <string>

#include "base/app_error.h"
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

// Sends a write; the backend's unique violation (its reply body names
// "duplicate key" or the code 23505) becomes InvalidInput `taken`.
inline void send_unique(const net::CloudRequest& request, const std::string& taken) {
  try {
    net::send_cloud_request(request);
  } catch (const AppError& e) {
    const std::string& text = e.detail();
    if (e.kind() == AppError::Kind::Other &&
        (text.find("duplicate key") != std::string::npos || text.find("23505") != std::string::npos))
      throw AppError::invalid_input(taken);
    throw;
  }
}

}  // namespace cv::social
