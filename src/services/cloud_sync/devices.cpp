// The account's device list (`sync_devices`): this installation registers
// itself before each push or pull; the user lists and forgets devices.

#include <cstdlib>

#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "json/unique_reader.h"
#include "json/writer.h"
#include "services/cloud_sync/cloud_sync.h"
#include "services/cloud_sync/sync_sql.h"

#ifndef CORVALUNDE_VERSION
// Version sent with each device registration when the build does not define one.
#define CORVALUNDE_VERSION "0.0.0"
#endif

namespace cv::cloudsync {

namespace {

// Every device request waits this long, whatever the Tuning timeouts say.
constexpr std::chrono::seconds kDeviceTimeout{30};
constexpr std::string_view kNoDeviceTable = "This project has no sync_devices table yet. See docs/SYNC.md.";

}  // namespace

// Reads `device_id` from `sync_state`. A missing row, a non-text or empty value, or any exception
// gives nullopt, so callers treat the device as having no id.
std::optional<std::string> this_device_id(db::Connection& conn) noexcept {
  try {
    db::Statement st = conn.prepare("SELECT value FROM sync_state WHERE key = 'device_id'");
    if (st.step() && st.column_type(0) == SQLITE_TEXT) {
      std::string id = st.get_text(0);
      if (!id.empty()) return id;
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::string device_name(std::string_view device_id) {
  // The first variable that is set, is valid UTF-8 and is not blank after trimming wins; otherwise
  // the next one is tried.
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(var);
    if (!v || !text::is_valid_utf8(v)) continue;
    std::string_view name = text::trim_white_space(v);
    if (!name.empty()) return std::string(name);
  }
  // Falls back to the first eight characters of the id: "abcdef12-…" gives "Unnamed device
  // (abcdef12)", and a shorter id is used whole.
  return "Unnamed device (" + std::string(device_id.substr(0, 8)) + ")";
}

void register_device(db::Connection& conn, const Account& account) {
  auto id = this_device_id(conn);
  // With no device id, registration is skipped quietly instead of failing the sync that called it.
  if (!id) return;
  json::Writer w;
  w.begin_array().begin_object();
  w.key("app_version").string(CORVALUNDE_VERSION);
  w.key("device_id").string(*id);
  w.key("name").string(device_name(*id));
  w.key("platform").string("linux");
  w.key("user_id").string(account.user_id);
  w.end_object().end_array();

  // An upsert on (user_id, device_id): registering again merges into the existing row instead of
  // failing as a duplicate, and the reply carries no body.
  net::HttpRequest r = cloud_request(account, "POST", "sync_devices?on_conflict=user_id,device_id");
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Prefer", "resolution=merge-duplicates,return=minimal");
  r.body = w.take();
  net::HttpResponse response = send_request(r, kDeviceTimeout, "could not reach the server: ");
  // A 404 is read as the backend lacking the devices table.
  if (response.status == 404) throw AppError::other(std::string(kNoDeviceTable));
  if (!response.success())
    throw AppError::other("could not record this device (" + status_text(response.status) + "): " + body_excerpt(response.body, 200));
}

std::vector<DeviceInfo> list_devices(db::Connection& conn, const Account& account) {
  // Only this account's devices, most recently seen first.
  net::HttpRequest r =
      cloud_request(account, "GET", "sync_devices?user_id=eq." + url_encode(account.user_id) + "&order=last_seen.desc");
  net::HttpResponse response = send_request(r, kDeviceTimeout, "could not reach the server: ");
  if (response.status == 404) throw AppError::other(std::string(kNoDeviceTable));
  if (!response.success()) throw AppError::other("could not list devices (" + status_text(response.status) + ")");
  std::vector<DeviceInfo> devices;
  try {
    // A reply that does not parse as a device list becomes an AppError naming the parser's
    // complaint.
    devices = json::read_unique_list<DeviceInfo>(response.body);
  } catch (const std::exception& e) {
    throw AppError::other(std::string("unexpected device response: ") + e.what());
  }
  auto id = this_device_id(conn);
  // When this device has no id, no entry is marked as this device.
  for (auto& d : devices) d.is_this_device = id && d.device_id == *id;
  return devices;
}

void forget_device(const Account& account, const std::string& device_id) {
  // The id is checked before it is placed in the request filter.
  if (!is_valid_device_id(device_id)) throw AppError::invalid_input("That device id is not valid.");
  // Filters on both user and device, so only this account's entry is removed. Unlike the other
  // device calls, a 404 here is reported as a plain failure.
  net::HttpRequest r = cloud_request(account, "DELETE", "sync_devices?user_id=eq." + url_encode(account.user_id) +
                                                            "&device_id=eq." + url_encode(device_id));
  r.headers.emplace_back("Prefer", "return=minimal");
  net::HttpResponse response = send_request(r, kDeviceTimeout, "could not reach the server: ");
  if (!response.success()) throw AppError::other("could not remove that device (" + status_text(response.status) + ")");
}

}  // namespace cv::cloudsync
