/*
 * Registers the cloud social commands: profile, user search, friendships, game invites, direct
 * messages, read marks, blocking and reports. All of them go through add_social. It registers an
 * asynchronous handler that reads accessToken and userId into a Session. It then runs the
 * command's body with a callback. Each body reads its own arguments first and only then calls the
 * callback, which checks the sign-in and builds the cloud context. So a missing argument is
 * reported before an unusable sign-in, and no service call runs until both pass.
 */
#include "commands/social/social_commands.h"

#include <functional>

#include "app/dispatcher.h"
#include "base/app_error.h"
#include "base/text/white_space.h"
#include "services/social/social.h"

namespace cv::commands {

namespace {

// The caller's sign-in as sent with the command; neither field is checked until
// require_cloud_session runs.
struct Session {
  std::string token;
  std::string user_id;
};

// A token or id with a line break is no sign-in: it would split the request
// it is put into.
bool usable(std::string_view s) {
  // Example: "ab\r\ncd" is not blank but contains a line break, so it is rejected.
  return !text::is_blank(s) && s.find_first_of("\r\n") == std::string_view::npos;
}

// Throws invalid_input when either field is unusable. Otherwise the context is built from the
// cloud configuration and the token alone, so the user id reaches the service calls separately as
// s.user_id.
net::CloudContext require_cloud_session(const Session& s) {
  if (!usable(s.token) || !usable(s.user_id)) throw AppError::invalid_input("Sign in to use friends and messages.");
  return net::make_cloud_context(net::cloud_config(), s.token);
}

// Reads `accessToken` and `userId` first; the command's own keys follow in the body.
using SocialBody = std::function<std::string(const Args&, const Session&, const std::function<net::CloudContext()>&)>;

// The body is moved into the handler. The callback captures the local Session by reference, so it
// is valid only during the body call and must not be kept.
void add_social(Dispatcher& d, std::string name, SocialBody body) {
  d.add_async(std::move(name), [body = std::move(body)](AppContext&, const Args& args) {
    Session s{args.get<std::string>("accessToken"), args.get<std::string>("userId")};
    return body(args, s, [&s] { return require_cloud_session(s); });
  });
}

// Serializes any value to JSON text for the bodies that return a service result.
template <class T>
std::string as_json(const T& value) {
  return json::to_json(value);
}

}  // namespace

void register_social_commands(Dispatcher& d) {
  // Bodies are generic lambdas whose session parameter binds to the std::function that add_social
  // passes. session() can throw, so it comes after the body's own argument reads.
  add_social(d, "social_my_profile", [](const Args&, const Session& s, const auto& session) {
    auto ctx = session();
    return as_json(social::fetch_my_profile(ctx, s.user_id));
  });
  add_social(d, "social_set_profile", [](const Args& args, const Session& s, const auto& session) {
    auto username = args.get<std::string>("username");
    auto display_name = args.opt<std::string>("displayName");
    auto discoverable = args.get<bool>("discoverable");
    auto ctx = session();
    social::save_profile(ctx, s.user_id, username, display_name, discoverable);
    return std::string("null");
  });
  // The Session goes unused here, but session() still demands a usable user id as well as a token.
  add_social(d, "social_find_user", [](const Args& args, const Session&, const auto& session) {
    auto username = args.get<std::string>("username");
    auto ctx = session();
    return as_json(social::find_user_by_username(ctx, username));
  });
  add_social(d, "social_friends", [](const Args&, const Session& s, const auto& session) {
    auto ctx = session();
    return as_json(social::list_friends(ctx, s.user_id));
  });
  add_social(d, "social_request_friend", [](const Args& args, const Session& s, const auto& session) {
    auto target = args.get<std::string>("targetUserId");
    auto ctx = session();
    social::request_friendship(ctx, s.user_id, target);
    return std::string("null");
  });
  add_social(d, "social_accept_friend", [](const Args& args, const Session&, const auto& session) {
    auto id = args.get<std::string>("friendshipId");
    auto ctx = session();
    social::accept_friendship(ctx, id);
    return std::string("null");
  });
  add_social(d, "social_remove_friend", [](const Args& args, const Session&, const auto& session) {
    auto id = args.get<std::string>("friendshipId");
    auto ctx = session();
    social::delete_friendship(ctx, id);
    return std::string("null");
  });
  add_social(d, "social_invites", [](const Args&, const Session& s, const auto& session) {
    auto ctx = session();
    return as_json(social::list_invites(ctx, s.user_id));
  });
  add_social(d, "social_send_invite", [](const Args& args, const Session& s, const auto& session) {
    auto invitee = args.get<std::string>("inviteeUserId");
    auto code = args.get<std::string>("code");
    auto game = args.opt<std::string>("game");
    auto format = args.opt<std::string>("format");
    auto ctx = session();
    social::send_game_invite(ctx, s.user_id, invitee, code, game, format);
    return std::string("null");
  });
  add_social(d, "social_respond_invite", [](const Args& args, const Session&, const auto& session) {
    auto id = args.get<std::string>("inviteId");
    auto accept = args.get<bool>("accept");
    auto ctx = session();
    social::respond_to_invite(ctx, id, accept);
    return std::string("null");
  });
  add_social(d, "social_cancel_invite", [](const Args& args, const Session&, const auto& session) {
    auto id = args.get<std::string>("inviteId");
    auto ctx = session();
    social::cancel_invite(ctx, id);
    return std::string("null");
  });
  add_social(d, "social_conversations", [](const Args&, const Session& s, const auto& session) {
    auto ctx = session();
    return as_json(social::fetch_social_conversations(ctx, s.user_id));
  });
  add_social(d, "social_thread", [](const Args& args, const Session& s, const auto& session) {
    auto other = args.get<std::string>("otherUserId");
    auto limit = args.opt<uint32_t>("limit");
    auto ctx = session();
    // thread_limit turns the optional limit into the value load_thread takes.
    return as_json(social::load_thread(ctx, s.user_id, other, social::thread_limit(limit)));
  });
  add_social(d, "social_send_message", [](const Args& args, const Session& s, const auto& session) {
    auto recipient = args.get<std::string>("recipientUserId");
    auto body = args.get<std::string>("body");
    auto ctx = session();
    social::post_message(ctx, s.user_id, recipient, body);
    return std::string("null");
  });
  add_social(d, "social_mark_read", [](const Args& args, const Session& s, const auto& session) {
    auto other = args.get<std::string>("otherUserId");
    auto ctx = session();
    social::mark_thread_read(ctx, s.user_id, other);
    return std::string("null");
  });
  add_social(d, "social_block", [](const Args& args, const Session& s, const auto& session) {
    auto target = args.get<std::string>("targetUserId");
    auto ctx = session();
    social::block_user(ctx, s.user_id, target);
    return std::string("null");
  });
  add_social(d, "social_unblock", [](const Args& args, const Session& s, const auto& session) {
    auto target = args.get<std::string>("targetUserId");
    auto ctx = session();
    social::unblock_user(ctx, s.user_id, target);
    return std::string("null");
  });
  add_social(d, "social_report", [](const Args& args, const Session& s, const auto& session) {
    auto reported = args.get<std::string>("reportedUserId");
    auto message_id = args.opt<std::string>("messageId");
    auto reason = args.get<std::string>("reason");
    auto body_copy = args.opt<std::string>("bodyCopy");
    auto ctx = session();
    social::file_report(ctx, s.user_id, reported, message_id, reason, body_copy);
    return std::string("null");
  });
}

}  // namespace cv::commands
