#pragma once

// Makes every statement that reads one table fail to prepare on a connection
// (SQLite's "not authorized"), for as long as the object lives: a stand-in
// for a database that cannot be read, to show that such a failure is
// reported and never taken for an empty answer.

#include <sqlite3.h>

#include <string>

#include "db/sqlite.h"

namespace cv::test {

class DeniedReads {
 public:
  DeniedReads(db::Connection& conn, std::string table) : conn_(conn), table_(std::move(table)) {
    sqlite3_set_authorizer(conn_.handle(), &DeniedReads::check, this);
  }
  ~DeniedReads() { sqlite3_set_authorizer(conn_.handle(), nullptr, nullptr); }
  DeniedReads(const DeniedReads&) = delete;
  DeniedReads& operator=(const DeniedReads&) = delete;

 private:
  static int check(void* self, int action, const char* table, const char*, const char*, const char*) {
    const auto* me = static_cast<DeniedReads*>(self);
    return action == SQLITE_READ && table && me->table_ == table ? SQLITE_DENY : SQLITE_OK;
  }

  db::Connection& conn_;
  std::string table_;
};

}  // namespace cv::test
