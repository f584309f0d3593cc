/*
 * Returns the local file of a card picture, downloading it once when absent. cache_image validates
 * the id, copies the cache folder under its lock and checks for an existing entry; only when none
 * exists does it look up the address through image_url, which holds the database lock alone, and
 * hand the download to the HTTP client with the given limits. Transport failures map to Io or
 * Network errors.
 */
#include "services/images/image_cache.h"

#include <optional>
#include <system_error>

#include "base/app_error.h"
#include "net/http_client.h"
#include "services/cards/card_record.h"

namespace cv::images {

namespace {

AppError no_url(std::string_view id) { return AppError::not_found("image url for " + std::string(id)); }

// Any failure reads as no address: the picture simply cannot be had.
std::optional<std::string> image_url(AppState& state, std::string_view id, std::string_view folder) {
  auto conn = state.db.lock();
  try {
    // The column name is one of two fixed strings, so the concatenated SQL has only two shapes;
    // the id itself is bound.
    std::string column = folder == "small" ? "image_small" : "image_normal";
    auto stmt = conn->prepare("SELECT " + column + " FROM card_printings WHERE scryfall_id = ?1");
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    return cards::read_optional_text(stmt, 0);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

bool is_plain_file_name(std::string_view id) noexcept {
  if (id.empty() || id == "." || id == "..") return false;
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos) return false;
  // Names also NUL-terminate on the way to the file system.
  if (id.find('\0') != std::string_view::npos) return false;
  // A letter followed by ':' is refused, so C:x cannot name a drive.
  bool drive = id.size() >= 2 && id[1] == ':' && ((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z'));
  return !drive;
}

std::string_view size_folder(std::string_view size) noexcept { return size == "small" ? "small" : "normal"; }

std::filesystem::path cache_image(AppState& state, std::string_view scryfall_id, std::string_view size,
                                  const ImageFetchLimits& limits) {
  if (!is_plain_file_name(scryfall_id)) throw no_url(scryfall_id);
  const std::string_view folder = size_folder(size);
  std::filesystem::path cache_dir;
  {
    auto dir = state.cache.lock();
    // Copied so the cache lock is not held during the look-up or the download.
    cache_dir = *dir;
  }
  const std::filesystem::path dir = cache_dir / std::string(folder);
  const std::filesystem::path file = dir / (std::string(scryfall_id) + ".jpg");

  std::error_code ec;
  // Any existing entry, even a link, counts as cached; a status error falls through to a fresh
  // download.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found && !ec) return file;

  auto url = image_url(state, scryfall_id, folder);
  // Only web addresses: a stored file: or other address must not pull local files into the cache.
  if (!url || !net::is_http_url(*url)) throw no_url(scryfall_id);

  std::filesystem::create_directories(dir, ec);
  if (ec) throw AppError::io(ec.message());

  net::HttpOptions options;
  options.user_agent = std::string(kImageUserAgent);
  options.connect_timeout = limits.connect_timeout;
  options.total_timeout = limits.total_timeout;
  options.max_body_bytes = limits.max_bytes;
  net::HttpClient client(options);
  net::DownloadResult result;
  try {
    net::HttpRequest request;
    request.url = *url;
    result = client.download(request, file);
  } catch (const net::TransportError& e) {
    // Failures on the file side become Io; every other transport failure becomes Network.
    if (e.kind() == net::TransportError::Kind::File) throw AppError::io(e.what());
    throw AppError::network(e.what());
  }
  // A non-2xx answer is reported with its status text.
  if (!result.stored) throw AppError::network(net::status_error_text(result.response));
  return file;
}

}  // namespace cv::images
