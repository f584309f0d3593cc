#pragma once

// The road to the cloud backend's REST interface (PostgREST behind
// "/rest/v1/"). Every request carries the backend's public key (`apikey`) and
// the signed-in user's token (`Authorization`); the client keeps nothing
// between calls and never retries.

#include <chrono>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace cv::net {

// The backend's origin and public key: the compiled-in defaults of
// config/app.json (the ones the page is given), which CORVALUNDE_CLOUD_URL
// and CORVALUNDE_CLOUD_ANON_KEY replace.
struct CloudConfig {
  std::string base_url;
  std::string anon_key;
};
CloudConfig cloud_config();

// Built per service call from the configuration and the caller's token.
struct CloudContext {
  std::string base_url;      // trailing slashes removed
  std::string anon_key;
  std::string access_token;  // as passed, not trimmed
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};
CloudContext make_cloud_context(const CloudConfig& config, std::string access_token,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A refusal by the backend's access rules reads the same whichever table
// refused: the backend does not say why, so the text names the usual reasons.
inline constexpr std::string_view kCloudRefused =
    "Not allowed. You can only message people who have accepted your friend request, and not anyone you have blocked.";
// A 404: the tables the requests name are not there.
inline constexpr std::string_view kNoSocialTables = "This project has no social tables yet. Run docs/social/schema.sql.";

struct CloudRequest {
  HttpRequest http;
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

// "{base}/rest/v1/{path}" with `apikey` and `Authorization: Bearer {token}`.
// The path is used as written: values placed in filters must already have
// passed `sanitize_filter_id` (or be percent-encoded by the caller).
CloudRequest build_cloud_request(const CloudContext& ctx, std::string method, std::string_view path);

// Adds `Content-Type: application/json`, the `Prefer` header and the body.
void set_json_body(CloudRequest& request, std::string body, std::string prefer);

// Sends one request: the body of a 2xx reply, else an AppError —
//   no reply:                           Other "could not reach the server: {}"
//   403:                                InvalidInput kCloudRefused
//   404:                                Other kNoSocialTables
//   another, body "row-level security": InvalidInput kCloudRefused
//   any other status:                   Other "server said {code} {reason}: {body}"
std::string send_cloud_request(const CloudRequest& request);

// Keeps ASCII letters, digits, '-' and '_'; drops everything else.
std::string sanitize_filter_id(std::string_view value);

// The standard reason phrase of a status, "<unknown status code>" for none.
std::string_view status_reason(long status) noexcept;

}  // namespace cv::net
