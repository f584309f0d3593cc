#pragma once

// Another writer's transactions, as a catalogue job runs them beside the
// interface: a connection of its own that takes the write lock, with a write
// in it, whenever the watched connection begins a statement outside a write
// transaction, and commits when the watched connection meets the lock, that
// is when SQLite calls its busy handler. A write that waits its turn then
// goes ahead at once; one that SQLite refuses without waiting (a read
// transaction that would have to become a write one) fails, whatever the
// timing. Other connections wait as they would for a job's transaction: the
// lock is given up `kLongest` after it was taken at the latest.
//
// The watched connection gets the handler and the statement trace for the
// holder's life, and its busy timeout back after.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "db/connection.h"

namespace cv::test {

class HeldWriteLock {
 public:
  static constexpr std::chrono::milliseconds kLongest{1000};

  explicit HeldWriteLock(const std::filesystem::path& database)
      : holder_(db::open_connection(database)), timer_([this] { give_up_late(); }) {}
  ~HeldWriteLock() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    timer_.join();
    release();
    if (watched_) {
      sqlite3_trace_v2(watched_->handle(), 0, nullptr, nullptr);
      sqlite3_busy_timeout(watched_->handle(), db::kBusyTimeoutMs);
    }
  }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  // Held for `conn` from now on.
  void watch(db::Connection& conn) {
    watched_ = &conn;
    sqlite3_busy_handler(conn.handle(), &HeldWriteLock::on_busy, this);
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, &HeldWriteLock::on_statement, this);
  }

  // Takes the lock and writes under it (the commit moves every reader's
  // snapshot on); nothing when held already.
  void take() {
    {
      std::lock_guard lock(mutex_);
      if (held_) return;
      holder_.exec("BEGIN IMMEDIATE");
      holder_.exec("INSERT INTO app_settings (key, value) VALUES ('held_by_another_writer', '" +
                   std::to_string(++takes_) + "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      held_ = true;
      taken_at_ = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_locked();
  }

  // Times the watched connection waited for the lock while it was held.
  int met() const {
    std::lock_guard lock(mutex_);
    return met_;
  }

 private:
  // Before the statement takes any lock of its own.
  static int on_statement(unsigned, void* self, void*, void*) {
    auto& h = *static_cast<HeldWriteLock*>(self);
    if (sqlite3_txn_state(h.watched_->handle(), nullptr) == SQLITE_TXN_WRITE) return 0;
    try {
      h.take();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the other writer could not take the lock: " << e.what();
    }
    return 0;
  }

  static int on_busy(void* self, int tries) {
    auto& h = *static_cast<HeldWriteLock*>(self);
    {
      std::lock_guard lock(h.mutex_);
      if (h.held_) {
        ++h.met_;
        h.release_locked();
        return 1;
      }
    }
    // Someone else's lock: wait as the busy timeout would.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tries < db::kBusyTimeoutMs ? 1 : 0;
  }

  void release_locked() {
    if (!held_) return;
    held_ = false;
    holder_.exec("COMMIT");
  }

  void give_up_late() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      if (held_ && std::chrono::steady_clock::now() >= taken_at_ + kLongest) {
        release_locked();
        continue;
      }
      if (held_)
        wake_.wait_until(lock, taken_at_ + kLongest);
      else
        wake_.wait(lock);
    }
  }

  mutable std::mutex mutex_;  // the holder's connection and everything below
  std::condition_variable wake_;
  db::Connection holder_;
  db::Connection* watched_ = nullptr;
  bool held_ = false;
  bool ending_ = false;
  std::chrono::steady_clock::time_point taken_at_;
  int met_ = 0;
  int takes_ = 0;
  std::thread timer_;  // last: started once everything it reads is there
};

}  // namespace cv::test
