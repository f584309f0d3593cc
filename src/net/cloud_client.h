#pragma once

// The road to the cloud backend's REST interface (PostgREST behind
// "/rest/v1/"). Every request carries the backend's public key (`apikey`) and
// the signed-in user's token (`Authorization`); the client keeps nothing
// between calls and never retries.
//
// What a refusal means depends on the request: the texts a caller wants for
// a refusal by the backend's access rules and for a missing table travel
// with its request, so one service's wording never lands on another's call.

#include <chrono>
#include <optional>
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

// How a request's failures read, beyond the generic texts.
struct CloudTexts {
  // A 403, or another failure whose body mentions "row-level security".
  std::optional<std::string> refused;
  // A 404: the table or function the request names is not there.
  std::optional<std::string> missing;
};

struct CloudRequest {
  HttpRequest http;
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  CloudTexts texts;
};

// "{base}/rest/v1/{path}" with `apikey` and `Authorization: Bearer {token}`.
// The path is used as written: values placed in filters must already have
// passed `sanitize_filter_id` (or be percent-encoded by the caller).
CloudRequest build_cloud_request(const CloudContext& ctx, std::string method, std::string_view path, CloudTexts texts = {});

// Adds `Content-Type: application/json`, the `Prefer` header and the body.
void set_json_body(CloudRequest& request, std::string body, std::string prefer);

// Sends one request: the body of a 2xx reply, else an AppError —
//   no reply:                        Other "could not reach the server: {}"
//   403 / "row-level security":      InvalidInput {texts.refused} when set
//   404:                             Other {texts.missing} when set
//   any other status:                Other "server said {code} {reason}: {body}"
std::string send_cloud_request(const CloudRequest& request);

// Keeps ASCII letters, digits, '-' and '_'; drops everything else.
std::string sanitize_filter_id(std::string_view value);

// The standard reason phrase of a status, "<unknown status code>" for none.
std::string_view status_reason(long status) noexcept;

}  // namespace cv::net
