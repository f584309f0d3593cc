#pragma once

// Whether anything in a connection's database may have changed since an
// earlier read, for answers kept in memory between calls. Each writer moves
// one of the figures: this connection's own statements its change count,
// another connection's or process's commit the data version, and a backup
// copied into the file through this connection the schema version (the copy
// bumps it). A stamp is never given inside a transaction, whose reads a
// rollback may take back without moving any of them.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "db/sqlite.h"

namespace cv::db {

struct DataStamp {
  uint64_t connection = 0;
  int64_t data_version = 0;
  int64_t changes = 0;
  int64_t schema_version = 0;
  bool operator==(const DataStamp&) const = default;
};

// nullopt inside a transaction. Throws SqliteError.
std::optional<DataStamp> data_stamp(Connection& conn);

// The last answer of a read and the stamp taken before it: found again only
// while the database shows the same stamp. Thread-safe.
template <class T>
class StampedAnswer {
 public:
  std::optional<T> find(const std::optional<DataStamp>& stamp) const {
    std::lock_guard lock(mutex_);
    if (!stamp || !kept_ || kept_->first != *stamp) return std::nullopt;
    return kept_->second;
  }
  void keep(const std::optional<DataStamp>& stamp, T value) {
    if (!stamp) return;
    std::lock_guard lock(mutex_);
    kept_.emplace(*stamp, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<DataStamp, T>> kept_;
};

}  // namespace cv::db
