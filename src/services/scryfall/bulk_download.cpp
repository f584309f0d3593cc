/*
 * Locates a Scryfall bulk dataset through the /bulk-data index and streams its file to disk while
 * reporting progress. fetch_bulk_index parses the index, and bulk_entry_from_index picks the first
 * entry of the requested type, preferring its JSONL link. download_bulk_file writes the file
 * through the HTTP client and maps transport failures to Io or Network errors. When the response
 * had neither Content-Length nor Transfer-Encoding, a completed body cannot be told from a dropped
 * connection, so check_unframed_body reads the file back before it is returned.
 */
#include "services/scryfall/bulk_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/app_error.h"
#include "services/sync/bulk_reader.h"
#include "base/progress.h"

namespace cv::scryfall {

namespace {

// Any std::exception thrown while building the client becomes a Network error.
net::HttpClient make_client(net::HttpOptions options) {
  try {
    return net::HttpClient(std::move(options));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
}

// Accepts unsigned or non-negative signed JSON integers. Floats, strings, negatives and a missing
// key all give nullopt.
std::optional<uint64_t> non_negative_integer(const json::Value& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// Only a non-empty run of ASCII digits parses: "12a", " 12" or an empty value give nullopt.
std::optional<uint64_t> header_number(const net::HttpResponse& response, std::string_view name) {
  auto v = response.header(name);
  if (!v || v->empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Reads backwards in 4 KiB blocks, skipping trailing whitespace, and checks that the last other
// byte closes an object or array. An unopenable, empty or all-whitespace file yields false.
bool ends_like_json(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  off_t end = ::lseek(fd, 0, SEEK_END);
  bool ok = false;
  while (end > 0) {
    // For a 10000-byte file, the reads cover 5904..10000, then 1808..5904, then 0..1808.
    off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    ssize_t n = ::pread(fd, buf, static_cast<size_t>(end - from), from);
    // A read error or short file stops the scan with ok still false.
    if (n <= 0) break;
    ssize_t i = n - 1;
    while (i >= 0 && (buf[i] == ' ' || buf[i] == '\n' || buf[i] == '\r' || buf[i] == '\t')) --i;
    if (i >= 0) {
      ok = buf[i] == '}' || buf[i] == ']';
      break;
    }
    end = from;
  }
  ::close(fd);
  return ok;
}

// A body sent without a length and without chunks ends when the connection
// closes, which a broken connection does too. Such a file is checked before
// anyone imports it: gzip data must reach its trailer, plain JSON must end
// with a closing brace or bracket.
void check_unframed_body(const std::filesystem::path& path) {
  const char* cut = "the card data download ended early — the connection closed before the whole file arrived. "
                    "Nothing was imported; run the sync again.";
  sync::BulkReader reader(path);
  if (!reader.gzip()) {
    if (!ends_like_json(path)) throw AppError::network(cut);
    return;
  }
  std::vector<char> sink(64 * 1024);
  try {
    // Reading to the end forces the whole gzip stream through the reader. Any AppError it raises
    // is replaced by the "ended early" message.
    while (reader.read(sink.data(), sink.size()) > 0) {
    }
  } catch (const AppError&) {
    throw AppError::network(cut);
  }
}

}  // namespace

ScryfallOptions ScryfallOptions::from_environment() {
  ScryfallOptions o;
  o.api_base = net::service_base(kApiVariable, kDefaultApiBase);
  return o;
}

BulkDataEntry bulk_entry_from_index(const json::Value& index, std::string_view dataset) {
  // find is only called on an object; any other shape falls through to the throw.
  auto data = index.is_object() ? index.find("data") : index.end();
  if (!index.is_object() || data == index.end() || !data->is_array())
    throw AppError::other("unexpected bulk-data index shape");
  for (const json::Value& entry : *data) {
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    // Entries that are not objects, lack a string type, or name another dataset are skipped; the
    // first match wins.
    if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != dataset) continue;
    BulkDataEntry out;
    auto jsonl = entry.find("jsonl_download_uri");
    auto plain = entry.find("download_uri");
    if (jsonl != entry.end() && jsonl->is_string()) {
      out.download_uri = jsonl->get<std::string>();
    } else if (plain != entry.end() && plain->is_string()) {
      out.download_uri = plain->get<std::string>();
    } else {
      throw AppError::other("Scryfall's '" + std::string(dataset) +
                            "' entry has no download URI (looked for jsonl_download_uri and download_uri). Their "
                            "bulk-data format may have changed again.");
    }
    // compressed_size wins over size. A negative or non-integer value counts as absent and falls
    // through to the next.
    out.size = non_negative_integer(entry, "compressed_size").value_or(non_negative_integer(entry, "size").value_or(0));
    return out;
  }
  throw AppError::not_found("bulk dataset '" + std::string(dataset) + "'");
}

BulkDataEntry fetch_bulk_index(std::string_view dataset, const ScryfallOptions& options) {
  net::HttpOptions http;
  http.user_agent = kUserAgent;
  http.connect_timeout = options.connect_timeout;
  http.total_timeout = options.request_timeout;
  http.max_body_bytes = 16u << 20;  // the index is a few kilobytes; anything this large is not one
  net::HttpClient client = make_client(std::move(http));
  net::HttpResponse response;
  try {
    // The status is ignored here: the body's parse decides success.
    response = client.get(options.api_base + "/bulk-data");
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
  json::Value index;
  try {
    index = json::Value::parse(response.body);
  } catch (const json::Value::exception&) {
    // An error page or a captive portal: the parser's complaint about its
    // first byte would tell the user nothing; the status and address do.
    throw AppError::network("Scryfall's bulk-data index answered " + net::status_error_text(response) +
                            " with something that is not JSON, so the card data could not be found. Try the sync "
                            "again later.");
  }
  // A JSON index of the wrong shape still ends as Other or NotFound from bulk_entry_from_index.
  return bulk_entry_from_index(index, dataset);
}

std::filesystem::path download_bulk_file(const std::string& url, const std::filesystem::path& bulk_dir,
                                         uint64_t size_hint, const sync::ProgressReporter& report, const ScryfallOptions& options) {
  std::error_code ec;
  // create_directories reports no error when the folder already exists.
  std::filesystem::create_directories(bulk_dir, ec);
  if (ec) throw AppError::io("cannot create " + bulk_dir.string() + ": " + ec.message());
  const std::filesystem::path target = bulk_dir / kBulkFileName;

  net::HttpOptions http;
  http.user_agent = kUserAgent;
  http.connect_timeout = options.connect_timeout;
  // No total timeout is set; only the stall limit and the connect timeout can end the transfer.
  http.low_speed = options.download_stall;
  net::HttpClient client = make_client(std::move(http));

  uint64_t received = 0;
  uint64_t announced = 0;  // the length the server gave, 0 when it gave none
  // Reports only when the byte count grows. The total shown is the server's announced length, else
  // size_hint. For example, with no Content-Length and a hint of 150000000, each report shows
  // bytes received out of 150000000.
  net::ProgressFn progress = [&](uint64_t now, uint64_t expected) {
    if (expected > 0) announced = expected;
    if (now > received) {
      received = now;
      report(sync::phase::kDownload, received, announced ? announced : size_hint,
                               kDownloadMessage);
    }
    return true;
  };

  net::HttpRequest request;
  request.url = url;
  net::DownloadResult result;
  try {
    result = client.download(request, target, progress);
  } catch (const net::TransportError& e) {
    // File-kind transport errors concern the local disk, so they become Io.
    if (e.kind() == net::TransportError::Kind::File) throw AppError::io(e.what());
    // When a length was announced and fewer bytes arrived, the message states both counts.
    if (announced > 0 && received < announced) {
      throw AppError::network("the card data download stopped after " + std::to_string(received) + " of " +
                              std::to_string(announced) + " bytes (" + e.what() +
                              "). Nothing was imported; run the sync again.");
    }
    throw AppError::network(e.what());
  }
  if (!result.response.success()) throw AppError::network(net::status_error_text(result.response));

  // A Content-Length header that is not all digits does not count as framing, so such a body is
  // checked like an unframed one.
  const bool framed = header_number(result.response, "content-length").has_value() ||
                      result.response.header("transfer-encoding").has_value();
  if (!framed) check_unframed_body(target);
  return target;
}

}  // namespace cv::scryfall
