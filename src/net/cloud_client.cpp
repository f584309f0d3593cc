/*
 * Turns the backend configuration and a caller's token into REST requests and sends each one once
 * through a freshly built HttpClient. cloud_config reads the environment over the build-time
 * defaults, and make_cloud_context fixes the base URL, key, token and timeout. build_cloud_request
 * and set_json_body then fill in the request, and send_cloud_request returns the reply body or
 * throws an AppError chosen from the status and body. No state is kept between calls.
 */
#include "net/cloud_client.h"

#include <cstdlib>
#include <optional>

#include "base/app_error.h"

#ifndef CORVALUNDE_CLOUD_URL_DEFAULT
// A build may define these defaults on the compiler command line; otherwise these apply.
#define CORVALUNDE_CLOUD_URL_DEFAULT ""
#endif
#ifndef CORVALUNDE_CLOUD_ANON_KEY_DEFAULT
#define CORVALUNDE_CLOUD_ANON_KEY_DEFAULT ""
#endif

namespace cv::net {

namespace {

// Example: "base//" becomes "base"; a string of only slashes becomes empty.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The backend's error body is searched for this phrase whatever the status, so a refusal under a
// code other than 403 still maps to kCloudRefused.
bool mentions_row_level_security(std::string_view body) noexcept { return body.find("row-level security") != std::string_view::npos; }

}  // namespace

CloudConfig cloud_config() {
  CloudConfig config;
  // service_base accepts the variable only if it is an http(s) address, and trims trailing
  // slashes.
  config.base_url = service_base("CORVALUNDE_CLOUD_URL", CORVALUNDE_CLOUD_URL_DEFAULT);
  const char* key = std::getenv("CORVALUNDE_CLOUD_ANON_KEY");
  // An empty variable counts as unset; the key is otherwise taken as written.
  config.anon_key = key && *key ? key : CORVALUNDE_CLOUD_ANON_KEY_DEFAULT;
  return config;
}

CloudContext make_cloud_context(const CloudConfig& config, std::string access_token, std::chrono::milliseconds timeout) {
  // Slashes are trimmed again because a CloudConfig may be built by hand, not only by
  // cloud_config.
  return CloudContext{without_trailing_slashes(config.base_url), config.anon_key, std::move(access_token), timeout};
}

CloudRequest build_cloud_request(const CloudContext& ctx, std::string method, std::string_view path) {
  CloudRequest request;
  request.http.method = std::move(method);
  // The path is appended unencoded, so any value in a filter must be prepared by the caller.
  request.http.url = ctx.base_url + "/rest/v1/" + std::string(path);
  request.http.headers = {{"apikey", ctx.anon_key}, {"Authorization", "Bearer " + ctx.access_token}};
  request.timeout = ctx.timeout;
  return request;
}

void set_json_body(CloudRequest& request, std::string body, std::string prefer) {
  request.http.headers.emplace_back("Content-Type", "application/json");
  request.http.headers.emplace_back("Prefer", std::move(prefer));
  request.http.body = std::move(body);
}

// One client per request, so the request's own timeout becomes the client's total timeout. A
// construction failure, such as libcurl failing to start, becomes an AppError.
std::string send_cloud_request(const CloudRequest& request) {
  std::optional<HttpClient> client;
  try {
    HttpOptions options;
    options.total_timeout = request.timeout;
    client.emplace(std::move(options));
  } catch (const std::exception& e) {
    throw AppError::other(std::string("http client: ") + e.what());
  }

  long status = 0;
  std::string body;
  try {
    HttpResponse response = client->send(request.http);
    status = response.status;
    body = std::move(response.body);
  } catch (const TransportError& e) {
    // A reply whose head arrived but whose body broke off counts with an empty body.
    if (e.status() == 0) throw AppError::other(std::string("could not reach the server: ") + e.what());
    // A nonzero status means the reply's head arrived, so the status ladder below still applies,
    // with an empty body.
    status = e.status();
  }

  // Order matters: 403 and 404 are mapped before the body is searched. Example: 500 with body
  // "boom" gives "server said 500 Internal Server Error: boom".
  if (status >= 200 && status <= 299) return body;
  if (status == 403) throw AppError::invalid_input(std::string(kCloudRefused));
  if (status == 404) throw AppError::other(std::string(kNoSocialTables));
  if (mentions_row_level_security(body)) throw AppError::invalid_input(std::string(kCloudRefused));
  throw AppError::other("server said " + std::to_string(status) + " " + std::string(status_reason(status)) + ": " + body);
}

// Example: "a1-b_2'; x" gives "a1-b_2x". Input made only of dropped chars gives an empty string.
std::string sanitize_filter_id(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  }
  return out;
}

// Codes not listed, such as 306, fall to the default text.
std::string_view status_reason(long status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace cv::net
