#pragma once

// Whether anything in a connection's database may have changed since an
// earlier read, for answers kept in memory between calls. Each writer moves
// one of the figures: this connection's own statements its change count,
// another connection's or process's commit the data version, and a backup
// copied into the file through this connection the schema version (the copy
// bumps it). A stamp is never given inside a transaction, whose reads a
// rollback may take back without moving any of them.

#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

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

// The last answer of a read, for the arguments `Key` it was read with and the
// stamp the database showed: found again only under both. Thread-safe.
template <class T, class Key = std::monostate, class Stamp = DataStamp>
class StampedAnswer {
 public:
  std::optional<T> find(const std::optional<Stamp>& stamp, const Key& key = {}) const {
    std::lock_guard lock(mutex_);
    if (!stamp || !kept_ || kept_->stamp != *stamp || !(kept_->key == key)) return std::nullopt;
    return kept_->value;
  }
  void keep(const std::optional<Stamp>& stamp, T value, Key key = {}) {
    if (!stamp) return;
    std::lock_guard lock(mutex_);
    kept_.emplace(Kept{*stamp, std::move(key), std::move(value)});
  }

  // The kept answer, or `read()` run now and kept. For a read that holds the
  // connection throughout: only another connection can write meanwhile, and
  // what the read writes itself (temporary tables) moves the change count,
  // so it is kept under the stamp shown after it, which the next call sees.
  template <class Read>
    requires std::same_as<Stamp, DataStamp>
  T get(Connection& conn, const Key& key, Read&& read) {
    const auto before = data_stamp(conn);
    if (auto kept = find(before, key)) return std::move(*kept);
    T value = read();
    const auto after = data_stamp(conn);
    if (before && after && before->data_version == after->data_version) keep(after, value, key);
    return value;
  }

 private:
  struct Kept {
    Stamp stamp;
    Key key;
    T value;
  };
  mutable std::mutex mutex_;
  std::optional<Kept> kept_;
};

}  // namespace cv::db
