/*
 * Lists, creates, accepts and deletes friendships in the cloud backend's cv_friendships table.
 * Listing fetches every row where the user is either party, then the other parties' profiles in
 * one request, and friend_entries joins the two into Friend entries.
 */
#include "base/app_error.h"
#include "json/writer.h"
#include "services/social/social.h"
#include "services/social/social_texts.h"

namespace cv::social {

namespace {

// The party that is not `me`; a row where `me` is neither party yields the requester.
const std::string& other_party(const FriendshipRow& row, std::string_view me) {
  return row.requester == me ? row.addressee : row.requester;
}

}  // namespace

// Takes the rows by value and moves their id and status out, so the rows passed in are consumed.
std::vector<Friend> friend_entries(std::vector<FriendshipRow> rows, std::string_view me, const std::vector<Profile>& profiles) {
  std::vector<Friend> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    Friend f;
    f.user_id = other_party(row, me);
    if (const Profile* p = find_profile(profiles, f.user_id)) {
      f.username = p->username;
      f.display_name = p->display_name;
    } else {
      // A friend whose profile was not returned still appears, under this name and with no display
      // name set.
      f.username = "unknown";
    }
    // True only for a request waiting on `me`: with me = B, a pending row A→B gives incoming,
    // while B→A and accepted rows do not.
    f.incoming = row.status == "pending" && row.addressee == me;
    f.id = std::move(row.id);
    f.status = std::move(row.status);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Friend> list_friends(const net::CloudContext& ctx, const std::string& me) {
  const std::string who = net::sanitize_filter_id(me);
  auto request = net::build_cloud_request(
      ctx, "GET", "cv_friendships?or=(requester.eq." + who + ",addressee.eq." + who + ")&select=id,requester,addressee,status");
  auto rows = read_rows<FriendshipRow>(net::send_cloud_request(request));
  // No rows means no profile request at all.
  if (rows.empty()) return {};
  std::vector<std::string> others;
  others.reserve(rows.size());
  for (const auto& row : rows) others.push_back(other_party(row, me));
  auto profiles = get_profiles(ctx, profiles_path(others));
  return friend_entries(std::move(rows), me, profiles);
}

void request_friendship(const net::CloudContext& ctx, const std::string& me, const std::string& target) {
  // Asking oneself is refused before any request; send_unique turns a repeated request into the
  // given message.
  if (me == target) throw AppError::invalid_input("You cannot add yourself.");
  json::Writer w;
  w.begin_array().begin_object();
  w.key("addressee").string(target);
  w.key("requester").string(me);
  w.key("status").string("pending");
  w.end_object().end_array();
  auto request = net::build_cloud_request(ctx, "POST", "cv_friendships");
  net::set_json_body(request, w.take(), "return=minimal");
  send_unique(request, "You have already sent them a request.");
}

void accept_friendship(const net::CloudContext& ctx, std::string_view friendship_id) {
  auto request = net::build_cloud_request(ctx, "PATCH", "cv_friendships?id=eq." + net::sanitize_filter_id(friendship_id));
  net::set_json_body(request, R"({"status":"accepted"})", "return=minimal");
  net::send_cloud_request(request);
}

void delete_friendship(const net::CloudContext& ctx, std::string_view friendship_id) {
  net::send_cloud_request(net::build_cloud_request(ctx, "DELETE", "cv_friendships?id=eq." + net::sanitize_filter_id(friendship_id)));
}

}  // namespace cv::social
