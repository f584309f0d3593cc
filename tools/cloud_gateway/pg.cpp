#include "pg.h"

#include <algorithm>
#include <cstdlib>

namespace gateway {

namespace {

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

PgResult checked(PGconn* c, PGresult* r) {
  PgResult result(r);
  const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return result;
  if (!r) throw PgError("08006", PQerrorMessage(c), "", "");
  std::string message = field(r, PG_DIAG_MESSAGE_PRIMARY);
  if (message.empty()) message = PQerrorMessage(c);
  std::string state = field(r, PG_DIAG_SQLSTATE);
  throw PgError(state.empty() ? "08006" : state, message, field(r, PG_DIAG_MESSAGE_DETAIL), field(r, PG_DIAG_MESSAGE_HINT));
}

}  // namespace

long long PgResult::affected() const {
  const char* n = PQcmdTuples(r_.get());
  return n && *n ? std::atoll(n) : 0;
}

PgConnection::PgConnection(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str()), &PQfinish) {
  if (!c_ || PQstatus(c_.get()) != CONNECTION_OK)
    throw PgError("08001", c_ ? PQerrorMessage(c_.get()) : "out of memory", "", "");
  // Notices ("… does not exist, skipping") are no news here.
  PQsetNoticeProcessor(c_.get(), [](void*, const char*) {}, nullptr);
}

PgResult PgConnection::exec(const std::string& sql, const Params& params) {
  // libpq ends a statement and each text parameter at a NUL byte: one from a
  // client would cut a name or a value short. PostgreSQL's own answer to it
  // in text is this refusal.
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(sql) || std::any_of(params.begin(), params.end(), [&](const auto& p) { return p && has_nul(*p); }))
    throw PgError("22021", "invalid byte sequence for encoding \"UTF8\": 0x00", "", "");
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(c_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  return checked(c_.get(), r);
}

void PgConnection::run_script(const std::string& sql) {
  PGresult* r = PQexec(c_.get(), sql.c_str());
  checked(c_.get(), r);
  // PQexec returns the last statement's result; earlier failures stop the script.
}

bool PgConnection::healthy() const { return PQstatus(c_.get()) == CONNECTION_OK; }

PgPool::Lease PgPool::acquire() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
    if (open_ < size_) {
      ++open_;
      lock.unlock();
      try {
        return Lease(*this, std::make_unique<PgConnection>(conninfo_));
      } catch (...) {
        std::lock_guard again(mu_);
        --open_;
        throw;
      }
    }
    ready_.wait(lock);
  }
}

void PgPool::give_back(std::unique_ptr<PgConnection> c) {
  std::lock_guard lock(mu_);
  if (c->healthy()) {
    idle_.push_back(std::move(c));
  } else {
    --open_;
  }
  ready_.notify_one();
}

}  // namespace gateway
