/*
 * Records blocks and reports as rows in the cloud backend's cv_blocks and cv_reports tables.
 * Blocking also removes any friendship between the two users, in either direction, with a second
 * request sent after the block is stored.
 */
#include "base/app_error.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "json/writer.h"
#include "services/social/social.h"

namespace cv::social {

namespace {

// Reports keep at most this many code points of their trimmed reason; longer reasons are cut, not
// refused.
constexpr size_t kMaxReasonLength = 500;

}  // namespace

void block_user(const net::CloudContext& ctx, const std::string& me, const std::string& target) {
  json::Writer w;
  w.begin_array().begin_object();
  w.key("blocked").string(target);
  w.key("blocker").string(me);
  w.end_object().end_array();
  auto block = net::build_cloud_request(ctx, "POST", "cv_blocks?on_conflict=blocker,blocked");
  // Ignoring duplicates on the blocker–blocked pair lets a repeated block succeed without changing
  // the row.
  net::set_json_body(block, w.take(), "resolution=ignore-duplicates,return=minimal");
  net::send_cloud_request(block);

  // Both ids go into a filter expression, so they pass through the same sanitizing as every other
  // filter here.
  const std::string a = net::sanitize_filter_id(me);
  const std::string b = net::sanitize_filter_id(target);
  // The or() of two and() filters matches a friendship whichever of the two sent the request.
  net::send_cloud_request(net::build_cloud_request(ctx, "DELETE",
                                                   "cv_friendships?or=(and(requester.eq." + a + ",addressee.eq." + b +
                                                       "),and(requester.eq." + b + ",addressee.eq." + a + "))"));
}

void unblock_user(const net::CloudContext& ctx, std::string_view me, std::string_view target) {
  net::send_cloud_request(net::build_cloud_request(
      ctx, "DELETE", "cv_blocks?blocker=eq." + net::sanitize_filter_id(me) + "&blocked=eq." + net::sanitize_filter_id(target)));
}

void file_report(const net::CloudContext& ctx, const std::string& me, const std::string& reported,
                 const std::optional<std::string>& message_id, std::string_view reason,
                 const std::optional<std::string>& body_copy) {
  const std::string_view trimmed = text::trim_white_space(reason);
  // A reason of only white space is refused before any request is made.
  if (trimmed.empty()) throw AppError::invalid_input("Say what is wrong, briefly.");
  json::Writer w;
  w.begin_array().begin_object();
  w.key("body_copy");
  write_optional(w, body_copy);
  w.key("message_id");
  write_optional(w, message_id);
  w.key("reason").string(text::first_code_points(trimmed, kMaxReasonLength));
  w.key("reported").string(reported);
  w.key("reporter").string(me);
  w.end_object().end_array();
  auto request = net::build_cloud_request(ctx, "POST", "cv_reports");
  net::set_json_body(request, w.take(), "return=minimal");
  net::send_cloud_request(request);
}

}  // namespace cv::social
