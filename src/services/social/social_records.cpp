/*
 * Reads cloud replies into the typed social rows, builds the profile filter path and looks a
 * profile up by id. `get_profiles` and `get_messages` send a GET through the cloud client and pass
 * the reply body to `read_rows`, which turns any JSON read failure into an Other error that starts
 * with "bad response: ".
 */
#include "services/social/social_records.h"

#include "base/app_error.h"
#include "json/unique_reader.h"

namespace cv::social {

template <class Row>
std::vector<Row> read_rows(std::string_view body) {
  try {
    return json::read_unique_list<Row>(body);
  } catch (const json::ReadError& e) {
    throw AppError::other(std::string("bad response: ") + e.what());
  }
}

// The template body exists only in this file, so each row type read elsewhere must be instantiated
// here.
template std::vector<Profile> read_rows<Profile>(std::string_view);
template std::vector<FriendshipRow> read_rows<FriendshipRow>(std::string_view);
template std::vector<InviteRow> read_rows<InviteRow>(std::string_view);
template std::vector<Message> read_rows<Message>(std::string_view);

std::vector<Profile> get_profiles(const net::CloudContext& ctx, std::string_view path) {
  return read_rows<Profile>(net::send_cloud_request(net::build_cloud_request(ctx, "GET", path)));
}

std::vector<Message> get_messages(const net::CloudContext& ctx, std::string_view path) {
  return read_rows<Message>(net::send_cloud_request(net::build_cloud_request(ctx, "GET", path)));
}

std::string profiles_path(const std::vector<std::string>& ids) {
  // Ids {"a","b"} give "profiles?id=in.(a,b)&" plus the profile columns, each id first passed
  // through sanitize_filter_id.
  std::string out = "profiles?id=in.(";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += net::sanitize_filter_id(ids[i]);
  }
  return out + ")&" + std::string(kProfileColumns);
}

const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view user_id) {
  for (const auto& p : profiles)
    if (p.user_id == user_id) return &p;
  return nullptr;
}

}  // namespace cv::social
