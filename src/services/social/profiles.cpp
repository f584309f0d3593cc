/*
 * Validates, saves and looks up user profiles in the cloud backend's profiles table. User names
 * are checked locally by form and against a reserved list, comparing ASCII letters without case,
 * before the upsert on the profile id is sent; a name already taken comes back through
 * send_unique. Lookup by name uses a case-blind ILIKE match, then checks the returned name again.
 */
#include <array>

#include "base/app_error.h"
#include "base/text/white_space.h"
#include "json/writer.h"
#include "services/social/social.h"
#include "services/social/social_texts.h"

namespace cv::social {

namespace {

constexpr std::array<std::string_view, 16> kReservedNames = {
    "admin", "administrator", "root",   "system", "moderator", "mod",  "support", "help",
    "staff", "official",      "corvalunde", "zivovadavored", "null", "undefined", "me", "you"};

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Lowers only ASCII capitals; any other byte, including parts of multi-byte characters, is left as
// it is.
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_blind(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// "_" is a wildcard of ILIKE: escaped, the pattern matches only the name itself
// (backslash is ILIKE's escape character, percent-encoded for the address).
std::string ilike_exact(std::string_view sanitized) {
  std::string out;
  for (char c : sanitized) {
    // For example, "a_b" becomes "a%5C_b", so the underscore is matched literally.
    if (c == '_') out += "%5C";
    out += c;
  }
  return out;
}

}  // namespace

bool is_valid_username(std::string_view trimmed) noexcept {
  // Length is counted in bytes, and every byte must be an ASCII letter, digit or underscore, so
  // any non-ASCII name fails.
  if (trimmed.size() < 3 || trimmed.size() > 20) return false;
  for (char c : trimmed)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  return true;
}

bool is_reserved_username(std::string_view name) {
  for (auto reserved : kReservedNames)
    if (equals_ascii_case_blind(name, reserved)) return true;
  return false;
}

std::optional<Profile> fetch_my_profile(const net::CloudContext& ctx, std::string_view me) {
  auto rows = get_profiles(ctx, "profiles?id=eq." + net::sanitize_filter_id(me) + "&" + std::string(kProfileColumns));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void save_profile(const net::CloudContext& ctx, const std::string& me, std::string_view username,
                  const std::optional<std::string>& display_name, bool discoverable) {
  const std::string_view name = text::trim_white_space(username);
  if (!is_valid_username(name))
    throw AppError::invalid_input("Username must be 3-20 characters, using letters, numbers and underscore.");
  if (is_reserved_username(name)) throw AppError::invalid_input("That username isn't available.");

  json::Writer w;
  w.begin_array().begin_object();
  w.key("discoverable").boolean(discoverable);
  w.key("display_name");
  write_optional(w, display_name);
  w.key("id").string(me);
  w.key("username").string(name);
  w.end_object().end_array();

  // on_conflict=id with merge-duplicates updates the user's existing profile row instead of adding
  // a second one.
  auto request = net::build_cloud_request(ctx, "POST", "profiles?on_conflict=id");
  net::set_json_body(request, w.take(), "resolution=merge-duplicates,return=minimal");
  send_unique(request, "That username is already taken.");
}

std::optional<Profile> find_user_by_username(const net::CloudContext& ctx, std::string_view username) {
  const std::string name = net::sanitize_filter_id(text::trim_white_space(username));
  // A name that is empty after trimming and sanitizing finds nobody, without a request being sent.
  if (name.empty()) return std::nullopt;
  auto rows = get_profiles(ctx, "profiles?username=ilike." + ilike_exact(name) + "&" + std::string(kProfileColumns) + "&limit=1");
  // ILIKE also ignores case outside ASCII; this second comparison keeps the match to exact bytes
  // apart from ASCII letter case.
  if (rows.empty() || !equals_ascii_case_blind(rows.front().username, name)) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace cv::social
