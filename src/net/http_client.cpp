/*
 * Wraps libcurl's easy interface for single HTTP(S) transfers. HttpClient holds only options. send
 * and download each fill a Transfer that the header, body and progress callbacks share, then call
 * perform. perform validates the request, configures a fresh handle, runs it, and turns each
 * failure into a TransportError, using the flags the callbacks left in the Transfer. A download
 * writes a 2xx body into a TempFile beside the destination and renames it into place only after
 * the whole transfer succeeds.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>

namespace cv::net {

namespace {

void global_init() {
  static std::once_flag once;
  // If initialisation throws, std::call_once does not mark the flag done, so the next call tries
  // again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw TransportError(TransportError::Kind::Other, "libcurl failed to initialise");
  });
}

// ASCII only: header names and URL schemes are compared without regard to locale.
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Trailing CR and LF go too, because libcurl hands each header line over with its line ending.
std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Loopback is never proxied, whatever the environment says; the user's own
// exceptions are kept.
std::string no_proxy_list() {
  std::string list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      if (std::string_view(v) == "*") return "*";
      list += ',';
      list += v;
      break;
    }
  }
  return list;
}

struct CurlDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// A temporary file beside the destination; removed unless committed.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& destination) : destination_(destination) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !committed_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool is_open() const noexcept { return fd_ >= 0; }

  void open() {
    auto dir = destination_.parent_path();
    // Creating the temporary file in the destination's own folder keeps it on the same filesystem,
    // so the rename in commit replaces the file in one step.
    std::string tmpl = (dir / ("." + destination_.filename().string() + ".part-XXXXXX")).string();
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) fail("cannot create a temporary file in " + dir.string());
    path_ = tmpl;
  }

  // Loops over partial writes and retries writes interrupted by a signal. On failure it keeps
  // errno for perform's error text.
  bool write(const char* data, size_t size) noexcept {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int error() const noexcept { return error_; }

  // Flushed to disk before the rename, so the destination never names a half-written file. If
  // close fails, fd_ is cleared first so the destructor does not close it again; since committed_
  // stays false, the destructor removes the temporary file.
  void commit() {
    if (::fsync(fd_) != 0) fail("cannot flush " + path_.string());
    if (::close(fd_) != 0) {
      fd_ = -1;
      fail("cannot close " + path_.string());
    }
    fd_ = -1;
    std::error_code ec;
    std::filesystem::rename(path_, destination_, ec);
    if (ec) throw TransportError(TransportError::Kind::File, "cannot move the download to " + destination_.string() + ": " + ec.message());
    committed_ = true;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    // errno is saved before the message is built, since building strings can change it.
    int e = errno;
    throw TransportError(TransportError::Kind::File, what + ": " + std::generic_category().message(e));
  }

  std::filesystem::path destination_;
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

struct Transfer {
  CURL* handle = nullptr;
  HttpResponse response;
  std::optional<uint64_t> cap;
  // Counts body bytes accepted so far; on_body checks the cap against it, and download reports it
  // as bytes written.
  uint64_t received = 0;
  bool over_cap = false;
  // Set for downloads: a 2xx body goes to the file instead of `response.body`.
  TempFile* file = nullptr;
  bool to_file = false;
  // The sink is decided once, on the first body chunk, when the status is known.
  bool sink_chosen = false;
  bool file_failed = false;
  std::string file_error;
  const ProgressFn* progress = nullptr;
  bool cancelled = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Example: "HTTP/1.1 200 OK" gives reason "OK". "HTTP/2 200" has no second space, so the reason
  // stays empty and status_error_text falls back to canonical_reason.
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after a redirect or an interim 1xx): only the last one counts.
    t->response.headers.clear();
    t->response.reason.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->response.reason = std::string(trim_ows(line.substr(sp2 + 1)));
    }
    return n;
  }
  auto colon = line.find(':');
  // The blank line ending the head has no colon and is skipped, as is a line that starts with a
  // colon.
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The cap is checked before counting, so a chunk that would cross it is refused whole. Returning
  // less than n makes libcurl abort the transfer; perform then reads the flags set here to choose
  // the error.
  if (t->cap && t->received + n > *t->cap) {
    t->over_cap = true;
    return 0;
  }
  t->received += n;
  if (t->file && !t->sink_chosen) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    // A non-2xx body goes to response.body even during a download, so the caller can read the
    // server's error text.
    t->to_file = status >= 200 && status <= 299;
    t->sink_chosen = true;
    if (t->to_file) {
      try {
        t->file->open();
      } catch (const std::exception& e) {
        t->file_failed = true;
        t->file_error = e.what();
        return 0;
      }
    }
  }
  if (t->to_file) {
    if (!t->file->write(data, n)) {
      t->file_failed = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->progress && *t->progress) {
    // A callback that returns false cancels the transfer; the nonzero return makes libcurl abort
    // it.
    if (!(*t->progress)(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal))) {
      t->cancelled = true;
      return 1;
    }
  }
  return 0;
}

// Every code not listed falls to Other.
TransportError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
      return TransportError::Kind::Connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError::Kind::Resolve;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return TransportError::Kind::Tls;
    case CURLE_FILESIZE_EXCEEDED:
      return TransportError::Kind::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportError::Kind::Cancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransportError::Kind::BadUrl;
    default:
      return TransportError::Kind::Other;
  }
}

void set(CURL* h, CURLoption opt, long v) { curl_easy_setopt(h, opt, v); }

std::unique_ptr<curl_slist, SlistDeleter> build_headers(const Headers& client, const Headers& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& name, const std::string& value) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      // Frees the partial list itself before throwing, because the unique_ptr that would own it is
      // not built yet.
      throw std::bad_alloc();
    }
    list = next;
  };
  for (const auto& [n, v] : client) add(n, v);
  for (const auto& [n, v] : request) add(n, v);
  return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

// The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
bool splits_a_line(std::string_view s) noexcept { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

void refuse_line_breaks(const HttpOptions& options, const HttpRequest& request) {
  if (splits_a_line(request.url))
    throw TransportError(TransportError::Kind::BadUrl, "refused an address holding a line break or NUL");
  for (const Headers* headers : {&options.headers, &request.headers})
    for (const auto& [name, value] : *headers)
      if (splits_a_line(name) || splits_a_line(value))
        throw TransportError(TransportError::Kind::BadUrl, "refused the header " + std::string(splits_a_line(name) ? "name" : name) +
                                                               " holding a line break or NUL");
}

void perform(const HttpOptions& options, const HttpRequest& request, Transfer& t) {
  // Every check runs before a handle exists, so a refused request costs no libcurl resources.
  global_init();
  refuse_line_breaks(options, request);
  if (!is_http_url(request.url))
    throw TransportError(TransportError::Kind::BadUrl, "unsupported url (" + request.url + "): only http and https are allowed");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw TransportError(TransportError::Kind::Other, "libcurl could not create a transfer");
  CURL* h = handle.get();
  t.handle = h;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  set(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to http and https as well, not only the first address.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  set(h, CURLOPT_MAXREDIRS, options.max_redirects);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string no_proxy = no_proxy_list();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // An empty string asks libcurl to offer, and decode, every encoding it supports.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout) set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
  if (options.low_speed) {
    set(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed->bytes_per_second);
    set(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed->period.count()));
  }
  if (options.max_body_bytes) {
    // Both limits apply: libcurl checks a declared length up front, while on_body checks the bytes
    // that actually arrive.
    t.cap = options.max_body_bytes;
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options.max_body_bytes));
  }
  auto headers = build_headers(options.headers, request.headers);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // Method choice: HEAD sends no body; GET with no body keeps libcurl's default. Anything else
  // posts the body, if there is one, and names the method unless it is POST. Example: PATCH with a
  // body gets POSTFIELDS plus a custom PATCH.
  if (request.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      // libcurl does not copy POSTFIELDS; the pointer stays valid because request lives until
      // perform returns.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (t.progress && *t.progress) {
    set(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::string where = " for url (" + request.url + ")";
    // The cap is tested first, because on_body's refusal reaches here looking like a write error.
    if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
      throw TransportError(TransportError::Kind::TooLarge,
                           "response body exceeds " + std::to_string(options.max_body_bytes.value_or(0)) + " bytes" + where);
    if (t.file_failed) {
      if (!t.file_error.empty()) throw TransportError(TransportError::Kind::File, t.file_error);
      int e = t.file ? t.file->error() : 0;
      throw TransportError(TransportError::Kind::File,
                           "cannot write the download" + (e ? ": " + std::generic_category().message(e) : std::string()));
    }
    if (t.cancelled) throw TransportError(TransportError::Kind::Cancelled, "transfer cancelled" + where);
    // libcurl's own message is preferred when it filled errbuf; otherwise the generic text for rc
    // is used. The status passed on lets callers tell a reply that broke off from no reply at all.
    std::string detail = errbuf[0] ? std::string(trim_ows(errbuf)) : std::string(curl_easy_strerror(rc));
    throw TransportError(kind_of(rc), "error sending request" + where + ": " + detail, status);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  // After redirects this is the address that actually answered.
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.url = effective ? effective : request.url;
}

// A short fallback list; any other code gives an empty reason, which status_error_text then leaves
// out.
const char* canonical_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Returns the first match, compared case-insensitively.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// Example: status 404 with no reason line gives "HTTP status 404 Not Found for url (…)".
std::string status_error_text(const HttpResponse& response) {
  std::string reason = response.reason.empty() ? canonical_reason(response.status) : response.reason;
  std::string text = "HTTP status " + std::to_string(response.status);
  if (!reason.empty()) text += " " + reason;
  return text + " for url (" + response.url + ")";
}

void require_success(const HttpResponse& response) {
  if (!response.success()) throw StatusError(response.status, status_error_text(response));
}

// Initialising here makes a libcurl start-up failure surface when the client is built.
HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) { global_init(); }

HttpResponse HttpClient::send(const HttpRequest& request, const ProgressFn& progress) const {
  Transfer t;
  // Only a pointer is stored; progress outlives the transfer because perform runs synchronously.
  t.progress = &progress;
  perform(options_, request, t);
  return std::move(t.response);
}

HttpResponse HttpClient::get(std::string url, Headers headers) const {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return send(request);
}

DownloadResult HttpClient::download(const HttpRequest& request, const std::filesystem::path& destination,
                                    const ProgressFn& progress) const {
  // Declared before the transfer, so if perform throws, the destructor removes any partly written
  // file.
  TempFile file(destination);
  Transfer t;
  t.progress = &progress;
  t.file = &file;
  perform(options_, request, t);
  DownloadResult result;
  if (t.response.success()) {
    // An empty 2xx body never reaches on_body, so the file is opened here to still produce an
    // empty file.
    if (!file.is_open()) file.open();  // an empty 2xx body is still a body
    file.commit();
    result.bytes_written = t.received;
    result.stored = true;
  }
  result.response = std::move(t.response);
  return result;
}

bool is_http_url(std::string_view url) noexcept {
  auto has_scheme = [&](std::string_view scheme) {
    return url.size() > scheme.size() && iequals(url.substr(0, scheme.size()), scheme);
  };
  return has_scheme("http://") || has_scheme("https://");
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Bytes are read as unsigned so the shift and mask pick two hex digits. Example: "a b/c" becomes
  // "a%20b%2Fc".
  for (unsigned char c : segment) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string service_base(const char* env_var, std::string_view default_base) {
  std::string base(default_base);
  if (const char* v = std::getenv(env_var)) {
    std::string_view value = trim_ows(v);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // A value that is not http(s) triggers a warning and keeps the default; an empty or all-blank
    // value keeps it without a warning.
    if (is_http_url(value)) {
      base = std::string(value);
    } else if (!value.empty()) {
      std::cerr << "[corvalunde] ignoring " << env_var << ": not an http(s) address\n";
    }
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace cv::net
