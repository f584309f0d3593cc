#pragma once

// Finding and fetching a Scryfall bulk file: the `/bulk-data` index names one
// file per dataset; the file is streamed to disk in the `bulk` folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/progress.h"
#include "json/record.h"
#include "net/http_client.h"
#include "services/sync/batch_writer.h"

namespace cv::scryfall {

inline constexpr const char* kUserAgent = "Corvalunde/0.1 (desktop app)";
inline constexpr const char* kApiVariable = "CORVALUNDE_SCRYFALL_API";
inline constexpr std::string_view kDefaultApiBase = "https://api.scryfall.com";
inline constexpr const char* kBulkFileName = "scryfall_bulk.jsonl.gz";
inline constexpr const char* kDownloadMessage = "Downloading card data…";

struct ScryfallOptions {
  // What stands before `/bulk-data`.
  std::string api_base = std::string(kDefaultApiBase);
  // The index is small: bounded as a whole. The bulk file (hundreds of
  // megabytes) has no total bound, which a slow line would always exceed;
  // it fails when the connection cannot be made or when it stalls instead.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  net::LowSpeedLimit download_stall{1024, std::chrono::seconds(60)};
  sync::BatchOptions batches;

  // The defaults, with the base address from CORVALUNDE_SCRYFALL_API when set.
  static ScryfallOptions from_environment();
};

struct BulkDataEntry {
  std::string download_uri;
  uint64_t size = 0;  // 0 when the index gives none
};

// Picks the dataset's entry out of an index document. Throws AppError: Other
// for an index without a `data` array or an entry without a download link,
// NotFound "bulk dataset '{}'" when no entry has that `type`.
BulkDataEntry bulk_entry_from_index(const json::Value& index, std::string_view dataset);

// GET {api}/bulk-data and the dataset's entry. The status is not looked at:
// the body decides. Throws AppError Network besides the above.
BulkDataEntry fetch_bulk_index(std::string_view dataset, const ScryfallOptions& options);

// Streams the file at `url` into `bulk_dir`/scryfall_bulk.jsonl.gz, sending a
// `download` event per chunk, and returns that path. The file is replaced
// only by a complete body: a failed status or a cut transfer leaves an
// earlier file as it was. Throws AppError Network or Io.
std::filesystem::path download_bulk_file(const std::string& url, const std::filesystem::path& bulk_dir,
                                         uint64_t size_hint, const sync::ProgressReporter& report, const ScryfallOptions& options);

}  // namespace cv::scryfall
