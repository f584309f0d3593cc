// Whose bookkeeping: one device, several accounts signing in to it in turn.

#include <iostream>

#include "services/cloud_sync/cloud_sync.h"
#include "services/cloud_sync/sync_sql.h"

namespace cv::cloudsync {

namespace {

// The `sync_state` keys that belong to the current account.
constexpr std::string_view kAccountKeys[] = {
    "push_cursor", "push_cursor_uid", "pull_cursor", "first_sync_resolved", "last_push", "last_pull", kPendingChildrenKey,
};

// The condition on `sync_applied` rows set aside for the user id in ?1.
constexpr std::string_view kSetAsideFor = "substr(table_name, 1, length(?1) + 1) = ?1 || '/'";

bool has_synced(db::Connection& conn) {
  return get_sync_state(conn, "push_cursor", kNever) != kNever || get_sync_state(conn, "pull_cursor", kNever) != kNever;
}

// Whether the account lists this device among those that synced with it.
// A backend that cannot say (no device table, no answer) counts as yes.
bool synced_here_before(db::Connection& conn, const Account& account) {
  try {
    for (const DeviceInfo& d : list_devices(conn, account))
      if (d.is_this_device) return true;
    return false;
  } catch (const AppError&) {
    return true;
  }
}

void set_aside(db::Connection& conn, const std::string& owner) {
  for (std::string_view key : kAccountKeys) {
    const std::string parked = std::string(key) + "@" + owner;
    delete_sync_state_key(conn, parked);
    conn.prepare("UPDATE sync_state SET key = ?2 WHERE key = ?1").bind(1, key).bind(2, parked).run();
  }
  conn.prepare("DELETE FROM sync_applied WHERE " + std::string(kSetAsideFor)).bind(1, owner).run();
  conn.prepare("UPDATE sync_applied SET table_name = ?1 || '/' || table_name WHERE instr(table_name, '/') = 0")
      .bind(1, owner)
      .run();
}

// Bookkeeping of an account no record names: of no use to any other.
void drop_current(db::Connection& conn) {
  for (std::string_view key : kAccountKeys) delete_sync_state_key(conn, key);
  conn.exec("DELETE FROM sync_applied WHERE instr(table_name, '/') = 0");
}

void take_back(db::Connection& conn, const std::string& user) {
  for (std::string_view key : kAccountKeys)
    conn.prepare("UPDATE sync_state SET key = ?2 WHERE key = ?1").bind(1, std::string(key) + "@" + user).bind(2, key).run();
  conn.prepare("UPDATE sync_applied SET table_name = substr(table_name, length(?1) + 2) WHERE " + std::string(kSetAsideFor))
      .bind(1, user)
      .run();
}

}  // namespace

Ledger ledger_of(db::Connection& conn, std::string_view user_id) {
  if (user_id.empty()) return {};
  // The prefix goes into SQL text.
  if (!is_valid_user_id(user_id)) throw AppError::invalid_input("This sign-in has no valid user id. Sign in again.");
  const std::string owner = get_sync_state(conn, kAccountKey, "");
  if (owner.empty() || owner == user_id) return {};
  return {"@" + std::string(user_id), std::string(user_id) + "/"};
}

void bind_bookkeeping(db::Connection& conn, const Account& account) {
  const std::string owner = get_sync_state(conn, kAccountKey, "");
  if (owner == account.user_id) return;
  // Bookkeeping from before accounts were recorded is taken to be this
  // account's when the account knows this device; otherwise it belongs to
  // another account, and keeping it would make this one skip its first sync.
  const bool unknown_owner = owner.empty() && has_synced(conn) && !synced_here_before(conn, account);

  db::Transaction t(conn, db::Transaction::Mode::Immediate);
  if (!owner.empty()) {
    set_aside(conn, owner);
  } else if (unknown_owner) {
    std::cerr << "[sync] sync bookkeeping of an unrecorded account dropped; this account starts at its first sync\n";
    drop_current(conn);
  }
  take_back(conn, account.user_id);
  put_sync_state(conn, kAccountKey, account.user_id);
  t.commit();
}

}  // namespace cv::cloudsync
