#pragma once

// A small libpq wrapper: connections, text-format results, errors that keep
// the server's SQLSTATE, message, detail and hint, and a connection pool.

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

class PgError : public std::runtime_error {
 public:
  PgError(std::string sqlstate, std::string message, std::string detail, std::string hint)
      : std::runtime_error(message), sqlstate(std::move(sqlstate)), message(std::move(message)),
        detail(std::move(detail)), hint(std::move(hint)) {}
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string hint;
};

class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r, &PQclear) {}
  int rows() const { return PQntuples(r_.get()); }
  bool is_null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
  std::string text(int row, int col) const { return std::string(PQgetvalue(r_.get(), row, col), PQgetlength(r_.get(), row, col)); }
  std::optional<std::string> opt(int row, int col) const {
    if (is_null(row, col)) return std::nullopt;
    return text(row, col);
  }
  long long affected() const;

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> r_;
};

using Params = std::vector<std::optional<std::string>>;

class PgConnection {
 public:
  explicit PgConnection(const std::string& conninfo);
  PgConnection(PgConnection&&) = default;
  PgConnection& operator=(PgConnection&&) = default;

  // One statement with $n parameters sent as text of unknown type, so the
  // server infers each from where it stands. Throws PgError.
  PgResult exec(const std::string& sql, const Params& params = {});
  // Several statements without parameters (a schema file). Throws PgError.
  void run_script(const std::string& sql);
  bool healthy() const;

 private:
  std::unique_ptr<PGconn, void (*)(PGconn*)> c_;
};

class PgPool {
 public:
  PgPool(std::string conninfo, size_t size) : conninfo_(std::move(conninfo)), size_(size) {}

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> c) : pool_(&pool), c_(std::move(c)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), c_(std::move(o.c_)) {}
    ~Lease() {
      if (c_) pool_->give_back(std::move(c_));
    }
    PgConnection& operator*() { return *c_; }
    PgConnection* operator->() { return c_.get(); }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> c_;
  };

  Lease acquire();

 private:
  void give_back(std::unique_ptr<PgConnection> c);

  std::string conninfo_;
  size_t size_;
  size_t open_ = 0;
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
};

// Runs `work` inside BEGIN … COMMIT; rolls back when it throws.
template <class F>
auto in_transaction(PgConnection& c, F&& work) {
  c.exec("begin");
  try {
    auto result = work();
    c.exec("commit");
    return result;
  } catch (...) {
    try {
      c.exec("rollback");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace gateway
