#pragma once

#include <string>

#include "db/connection.h"
#include "services/scryfall/bulk_import.h"
#include "sync/sync_fixture.h"

namespace cv::test {

// Imports `body` (plain or gzip bytes) as a bulk file into the harness's
// database through a job connection of its own, without pauses.
inline sync::CatalogSyncResult import_body(SyncHarness& h, const std::string& body,
                                           sync::BatchOptions batches = {2000, std::chrono::milliseconds(0)}) {
  const auto file = h.data_dir() / "test_bulk";
  spit(file, body);
  db::Connection conn = db::open_connection(h.state().database_path());
  return scryfall::import_bulk_file(conn, file, cv::sync::ProgressReporter(h.ctx().events), batches);
}

inline sync::CatalogSyncResult import_file(SyncHarness& h, const std::filesystem::path& file,
                                           sync::BatchOptions batches = {2000, std::chrono::milliseconds(0)}) {
  db::Connection conn = db::open_connection(h.state().database_path());
  return scryfall::import_bulk_file(conn, file, cv::sync::ProgressReporter(h.ctx().events), batches);
}

}  // namespace cv::test
