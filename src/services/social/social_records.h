#pragma once

// The cloud rows the social services read (profiles, friendships, invites,
// messages) and the entries they hand to the interface (friends, invites,
// conversations). Rows are read from replies that must not repeat a member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "net/cloud_client.h"

namespace cv::social {

struct Profile {
  std::string user_id;
  std::string username;
  std::optional<std::string> display_name;
  bool discoverable = true;
};

struct FriendshipRow {
  std::string id;
  std::string requester;
  std::string addressee;
  std::string status;
};

struct InviteRow {
  std::string id;
  std::string inviter;
  std::string invitee;
  std::string code;
  std::optional<std::string> game;
  std::optional<std::string> format;
  std::string status;
  std::string created_at;
  std::string expires_at;
};

struct Message {
  std::string id;
  std::string sender;
  std::string recipient;
  std::string body;
  std::string created_at;
  std::optional<std::string> read_at;
};

struct Friend {
  std::string id;
  std::string user_id;
  std::string username;
  std::optional<std::string> display_name;
  std::string status;
  bool incoming = false;
};

struct Invite {
  std::string id;
  std::string inviter;
  std::string invitee;
  std::string code;
  std::optional<std::string> game;
  std::optional<std::string> format;
  std::string status;
  std::string created_at;
  std::string expires_at;
  std::optional<std::string> other_username;
  bool incoming = false;
};

struct Conversation {
  std::string user_id;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> last_body;
  std::optional<std::string> last_at;
  uint64_t unread = 0;
};

// Every profile read asks for exactly these columns, the id under `user_id`.
inline constexpr std::string_view kProfileColumns = "select=user_id:id,username,display_name,discoverable";
inline constexpr std::string_view kMessageColumns = "select=id,sender,recipient,body,created_at,read_at";

// A reply body as a list of rows; Other "bad response: {}" when it is not one
// JSON array of such rows (a repeated member included).
template <class Row>
std::vector<Row> read_rows(std::string_view body);

// The typed reads: build, send and read in one.
std::vector<Profile> get_profiles(const net::CloudContext& ctx, std::string_view path);
std::vector<Message> get_messages(const net::CloudContext& ctx, std::string_view path);

// "profiles?id=in.({ids})&select=…": the ids sanitised and joined with ","
// in order, duplicates and empty entries kept.
std::string profiles_path(const std::vector<std::string>& ids);

// A text or null, for the request bodies.
inline void write_optional(json::Writer& w, const std::optional<std::string>& v) {
  json::Kind<std::optional<std::string>>::write(w, v);
}

// The first profile whose `user_id` equals `user_id` byte for byte.
const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view user_id);

}  // namespace cv::social

namespace cv::json {

template <>
struct Record<social::Profile> {
  static constexpr const char* name = "Profile";
  static constexpr auto fields = std::make_tuple(
      field("user_id", &social::Profile::user_id), field("username", &social::Profile::username),
      defaulted("display_name", &social::Profile::display_name), defaulted("discoverable", &social::Profile::discoverable));
};

template <>
struct Record<social::FriendshipRow> {
  static constexpr const char* name = "FriendshipRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &social::FriendshipRow::id), field("requester", &social::FriendshipRow::requester),
                      field("addressee", &social::FriendshipRow::addressee), field("status", &social::FriendshipRow::status));
};

template <>
struct Record<social::InviteRow> {
  static constexpr const char* name = "InviteRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &social::InviteRow::id), field("inviter", &social::InviteRow::inviter),
      field("invitee", &social::InviteRow::invitee), field("code", &social::InviteRow::code),
      defaulted("game", &social::InviteRow::game), defaulted("format", &social::InviteRow::format),
      field("status", &social::InviteRow::status), field("created_at", &social::InviteRow::created_at),
      field("expires_at", &social::InviteRow::expires_at));
};

template <>
struct Record<social::Message> {
  static constexpr const char* name = "Message";
  static constexpr auto fields = std::make_tuple(
      field("id", &social::Message::id), field("sender", &social::Message::sender),
      field("recipient", &social::Message::recipient), field("body", &social::Message::body),
      field("created_at", &social::Message::created_at), defaulted("read_at", &social::Message::read_at));
};

template <>
struct Record<social::Friend> {
  static constexpr const char* name = "Friend";
  static constexpr auto fields = std::make_tuple(
      field("id", &social::Friend::id), field("user_id", &social::Friend::user_id),
      field("username", &social::Friend::username), field("display_name", &social::Friend::display_name),
      field("status", &social::Friend::status), field("incoming", &social::Friend::incoming));
};

template <>
struct Record<social::Invite> {
  static constexpr const char* name = "Invite";
  static constexpr auto fields = std::make_tuple(
      field("id", &social::Invite::id), field("inviter", &social::Invite::inviter),
      field("invitee", &social::Invite::invitee), field("code", &social::Invite::code),
      field("game", &social::Invite::game), field("format", &social::Invite::format),
      field("status", &social::Invite::status), field("created_at", &social::Invite::created_at),
      field("expires_at", &social::Invite::expires_at), field("other_username", &social::Invite::other_username),
      field("incoming", &social::Invite::incoming));
};

template <>
struct Record<social::Conversation> {
  static constexpr const char* name = "Conversation";
  static constexpr auto fields = std::make_tuple(
      field("user_id", &social::Conversation::user_id), field("username", &social::Conversation::username),
      field("display_name", &social::Conversation::display_name), field("last_body", &social::Conversation::last_body),
      field("last_at", &social::Conversation::last_at), field("unread", &social::Conversation::unread));
};

}  // namespace cv::json
