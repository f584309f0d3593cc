/*
 * Sends, lists, cancels and answers game invites kept in the cloud backend's cv_invites table.
 * Listing fetches the user's pending, unexpired invites in both directions, then the other
 * parties' profiles in one request, and invite_entries joins them. Cancelling and answering differ
 * only in the status that patch_status writes onto the invite row.
 */
#include "base/app_error.h"
#include "base/text/white_space.h"
#include "json/writer.h"
#include "services/social/social.h"

namespace cv::social {

namespace {

// Shared by cancel_invite and respond_to_invite: patches one invite's status by id, with no check
// of its current status.
void patch_status(const net::CloudContext& ctx, std::string_view invite_id, std::string_view status) {
  auto request = net::build_cloud_request(ctx, "PATCH", "cv_invites?id=eq." + net::sanitize_filter_id(invite_id));
  json::Writer w;
  w.begin_object().key("status").string(status).end_object();
  net::set_json_body(request, w.take(), "return=minimal");
  net::send_cloud_request(request);
}

}  // namespace

void send_game_invite(const net::CloudContext& ctx, const std::string& me, const std::string& invitee,
                      std::string_view code, const std::optional<std::string>& game,
                      const std::optional<std::string>& format) {
  // The trimmed code is both what is checked and what is sent.
  const std::string_view room = text::trim_white_space(code);
  // The room code is checked before the self-invite, so an empty code is reported first.
  if (room.empty()) throw AppError::invalid_input("Host a room first — there is no code to send.");
  if (me == invitee) throw AppError::invalid_input("You cannot invite yourself.");
  json::Writer w;
  w.begin_array().begin_object();
  w.key("code").string(room);
  w.key("format");
  write_optional(w, format);
  w.key("game");
  write_optional(w, game);
  w.key("invitee").string(invitee);
  w.key("inviter").string(me);
  w.end_object().end_array();
  auto request = net::build_cloud_request(ctx, "POST", "cv_invites");
  net::set_json_body(request, w.take(), "return=minimal");
  net::send_cloud_request(request);
}

std::vector<Invite> invite_entries(std::vector<InviteRow> rows, std::string_view me, const std::vector<Profile>& profiles) {
  std::vector<Invite> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    Invite v;
    // An invite is incoming when `me` is the invitee; otherwise it is one `me` sent, and the other
    // party is the invitee.
    v.incoming = row.invitee == me;
    const std::string& other = v.incoming ? row.inviter : row.invitee;
    // Unlike friend entries, a missing profile leaves other_username empty rather than filling in
    // a placeholder.
    if (const Profile* p = find_profile(profiles, other)) v.other_username = p->username;
    v.id = std::move(row.id);
    v.inviter = std::move(row.inviter);
    v.invitee = std::move(row.invitee);
    v.code = std::move(row.code);
    v.game = std::move(row.game);
    v.format = std::move(row.format);
    v.status = std::move(row.status);
    v.created_at = std::move(row.created_at);
    v.expires_at = std::move(row.expires_at);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<Invite> list_invites(const net::CloudContext& ctx, const std::string& me) {
  const std::string who = net::sanitize_filter_id(me);
  auto request = net::build_cloud_request(
      ctx, "GET",
      "cv_invites?or=(inviter.eq." + who + ",invitee.eq." + who +
          ")&status=eq.pending&expires_at=gt.now()&select=id,inviter,invitee,code,game,format,status,created_at,expires_at"
          "&order=created_at.desc&limit=50");
  auto rows = read_rows<InviteRow>(net::send_cloud_request(request));
  if (rows.empty()) return {};
  std::vector<std::string> others;
  others.reserve(rows.size());
  for (const auto& row : rows) others.push_back(row.inviter == me ? row.invitee : row.inviter);
  auto profiles = get_profiles(ctx, profiles_path(others));
  return invite_entries(std::move(rows), me, profiles);
}

void cancel_invite(const net::CloudContext& ctx, std::string_view invite_id) { patch_status(ctx, invite_id, "cancelled"); }

void respond_to_invite(const net::CloudContext& ctx, std::string_view invite_id, bool accept) {
  patch_status(ctx, invite_id, accept ? "accepted" : "declined");
}

}  // namespace cv::social
