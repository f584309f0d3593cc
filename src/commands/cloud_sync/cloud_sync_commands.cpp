/*
 * Registers the cloud-sync and device commands. Most of them go through add_sync_command. It
 * checks the token and user id with signed_in and then holds the mutex from
 * cloudsync::sync_lock(). The work runs on a freshly opened connection that is bound to the
 * account's bookkeeping. Push and pull first run guarded, which settles the first sync and tries
 * to register the device. sync_pending and sync_keep_both use the shared locked connection
 * instead, and the two device commands run as tasks without the sync mutex.
 */
#include "commands/cloud_sync/cloud_sync_commands.h"

#include <functional>

#include "app/dispatcher.h"
#include "base/app_error.h"
#include "base/text/white_space.h"
#include "db/connection.h"
#include "services/cloud_sync/cloud_sync.h"
#include "state/app_state.h"

namespace cv::commands {

namespace {

// Failure texts handed to add_async, one for the sync commands and one for the device commands.
constexpr const char* kSyncTaskFailed = "sync task failed: ";
constexpr const char* kDeviceTaskFailed = "device task failed: ";
// Refusals thrown by signed_in. The first is used by the sync commands, the second by erasing,
// account deletion and the devices.
constexpr const char* kSignInToSync = "Sign in before syncing.";
constexpr const char* kSignInFirst = "Sign in first.";

// The token and user id as read from the arguments. They stay apart from an Account until
// signed_in has checked them.
struct Session {
  std::string token;
  std::string user_id;
};

// The token and user id as sent, read before a command's other arguments.
Session read_session(const Args& args) {
  Session s;
  s.token = args.get<std::string>("accessToken");
  s.user_id = args.get<std::string>("userId");
  return s;
}

// A blank token or user id (or one that would split a request header) is no sign-in.
cloudsync::Account signed_in(Session session, const char* refusal) {
  // Example: a token made only of spaces, or a user id that holds a CR or LF, throws invalid_input
  // with the caller's refusal text, and no account is made.
  for (const std::string* s : {&session.token, &session.user_id})
    if (text::is_blank(*s) || s->find_first_of("\r\n") != std::string::npos) throw AppError::invalid_input(refusal);
  // The session was taken by value, so its two strings can be moved into the account.
  return cloudsync::make_account(net::cloud_config(), std::move(session.token), std::move(session.user_id));
}
// Reads and checks in one step, for commands that need no other argument before sign-in.
cloudsync::Account signed_in(const Args& args, const char* refusal) { return signed_in(read_session(args), refusal); }

using SyncWork = std::function<std::string(db::Connection&, const cloudsync::Account&)>;

// Signed in, then the work on a connection of its own, one sync at a time,
// with the bookkeeping of the account signed in.
void add_sync_command(Dispatcher& d, std::string name, const char* refusal, SyncWork work) {
  d.add_async(
      std::move(name),
      [refusal, work = std::move(work)](AppContext& ctx, const Args& args) {
        // Sign-in is checked before the mutex is taken, so a refused call never waits behind a
        // running sync.
        cloudsync::Account account = signed_in(args, refusal);
        std::lock_guard<std::mutex> one_at_a_time(cloudsync::sync_lock());
        // Each run opens its own connection from the database path instead of taking the shared
        // lock, so a sync never holds the shared database lock.
        db::Connection conn = db::open_connection(ctx.app_state().database_path());
        // Binding comes before the work, so every command's work runs with this account's
        // bookkeeping already in place.
        cloudsync::bind_bookkeeping(conn, account);
        return work(conn, account);
      },
      kSyncTaskFailed);
}

// Settles the first sync before registering the device. A failure while settling propagates and
// stops push or pull, but only an AppError thrown by registration is swallowed.
void guarded(db::Connection& conn, const cloudsync::Account& account) {
  cloudsync::settle_first_sync(conn, account);
  try {
    cloudsync::register_device(conn, account);
  } catch (const AppError&) {
    // A device that cannot be listed still syncs.
  }
}

}  // namespace

void register_cloud_sync_commands(Dispatcher& d) {
  // With the signed-in user's id, what waits to go to that account, which may
  // not be the one the device synced with last.
  d.add_sync("sync_pending", [](AppContext& ctx, const Args& args) {
    // A missing userId becomes an empty string passed to pending_changes.
    auto user_id = args.opt<std::string>("userId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(cloudsync::pending_changes(*conn, user_id.value_or("")));
  });
  d.add_sync("sync_keep_both", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    // Needs no sign-in: it only marks the first sync as resolved, on the shared connection.
    cloudsync::mark_first_sync_resolved(*conn);
    return std::string("null");
  });

  add_sync_command(d, "sync_first_sync_check", kSignInToSync, [](db::Connection& c, const cloudsync::Account& a) {
    return json::to_json(cloudsync::first_sync_check(c, a));
  });
  add_sync_command(d, "sync_use_cloud_copy", kSignInToSync, [](db::Connection& c, const cloudsync::Account& a) {
    return json::to_json(cloudsync::keep_cloud_copy(c, a));
  });
  add_sync_command(d, "sync_use_this_device", kSignInToSync, [](db::Connection& c, const cloudsync::Account& a) {
    return json::to_json(cloudsync::keep_this_device(c, a));
  });
  add_sync_command(d, "sync_merge", kSignInToSync, [](db::Connection& c, const cloudsync::Account& a) {
    return json::to_json(cloudsync::merge_first_sync(c, a));
  });
  add_sync_command(d, "sync_erase_cloud", kSignInFirst, [](db::Connection& c, const cloudsync::Account& a) {
    cloudsync::erase_cloud_copy(c, a);
    return std::string("null");
  });
  add_sync_command(d, "account_delete", kSignInFirst, [](db::Connection& c, const cloudsync::Account& a) {
    cloudsync::delete_account(c, a);
    return std::string("null");
  });
  add_sync_command(d, "sync_push", kSignInToSync, [](db::Connection& c, const cloudsync::Account& a) {
    // guarded runs first, so the first sync is settled before any changes are pushed.
    guarded(c, a);
    return json::to_json(cloudsync::push_changes(c, a));
  });
  add_sync_command(d, "sync_pull", kSignInToSync, [](db::Connection& c, const cloudsync::Account& a) {
    guarded(c, a);
    return json::to_json(cloudsync::pull_changes(c, a));
  });

  d.add_async(
      "devices_list",
      [](AppContext& ctx, const Args& args) {
        // Listing signs in and opens its own connection but never takes the sync mutex, so it can
        // run while a sync holds it.
        cloudsync::Account account = signed_in(args, kSignInFirst);
        db::Connection conn = db::open_connection(ctx.app_state().database_path());
        return json::to_json(cloudsync::list_devices(conn, account));
      },
      kDeviceTaskFailed);
  d.add_async(
      "devices_forget",
      [](AppContext&, const Args& args) {
        // The session is read first and deviceId second, and the sign-in check comes after both
        // reads.
        Session session = read_session(args);
        auto device_id = args.get<std::string>("deviceId");
        cloudsync::Account account = signed_in(std::move(session), kSignInFirst);
        // Forgetting a device uses no database connection, only the account and the device id.
        cloudsync::forget_device(account, device_id);
        return std::string("null");
      },
      kDeviceTaskFailed);
}

}  // namespace cv::commands
