#include "db/connection.h"

#include <chrono>
#include <string>
#include <thread>

#include "db/row_batch.h"
#include "db/text_list.h"

#include "base/text/fold.h"
#include "base/text/utf8.h"

namespace cv::db {

const char* const kConnectionSettings =
    "PRAGMA synchronous = NORMAL;\n"
    "         PRAGMA foreign_keys = ON;\n"
    "         PRAGMA busy_timeout = 5000;\n"
    "         PRAGMA temp_store = MEMORY;\n"
    "         -- Bounds every ANALYZE and `PRAGMA optimize` on this connection: the\n"
    "         -- planner samples up to 400 index rows per table rather than reading\n"
    "         -- all of them. On the full catalogue that is 255 ms instead of 727 ms,\n"
    "         -- for statistics good enough to produce identical query plans.\n"
    "         PRAGMA analysis_limit = 400;";

namespace {

// NULL folds to the empty text; numbers, blobs and invalid UTF-8 fail the statement.
bool read_text_argument(sqlite3_context* ctx, sqlite3_value* arg, std::string_view& out) {
  switch (sqlite3_value_type(arg)) {
    case SQLITE_NULL:
      out = {};
      return true;
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_value_text(arg));
      out = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(arg)));
      if (!text::is_valid_utf8(out)) {
        sqlite3_result_error(ctx, "invalid UTF-8 text", -1);
        return false;
      }
      return true;
    }
    default:
      sqlite3_result_error(ctx, "fold expects a text argument", -1);
      return false;
  }
}

template <void (*Fn)(std::string_view, std::string&)>
void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view in;
  if (!read_text_argument(ctx, argv[0], in)) return;
  try {
    // Searches and imports call these once per row: reuse one buffer per thread.
    thread_local std::string out;
    Fn(in, out);
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

// The SQL form classes look-alikes on the folded text, so accents are gone first.
void ocrfold_of_folded(std::string_view s, std::string& out) {
  thread_local std::string folded;
  text::fold(s, folded);
  text::ocrfold(folded, out);
}

void fold_into(std::string_view s, std::string& out) { text::fold(s, out); }

// Turning a new file to WAL needs it alone. When two connections have both
// read it first, each would wait for the other, so SQLite answers "database is
// locked" at once rather than calling the busy handler: wait here instead.
void use_wal(Connection& conn) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      conn.exec("PRAGMA journal_mode = WAL;");
      return;
    } catch (const SqliteError& e) {
      if (!e.busy() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void register_sql_functions(Connection& conn) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  int rc = sqlite3_create_function_v2(conn.handle(), "fold", 1, flags, nullptr, &text_function<&fold_into>,
                                      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(conn.handle(), rc);
  rc = sqlite3_create_function_v2(conn.handle(), "ocrfold", 1, flags, nullptr, &text_function<&ocrfold_of_folded>,
                                  nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(conn.handle(), rc);
  register_row_batches(conn);
  register_text_lists(conn);
}

Connection open_connection(const std::filesystem::path& path) {
  Connection conn(path.string(), kOpenFlags);
  use_wal(conn);
  conn.exec(kConnectionSettings);
  // The catalogue is well over the default 2 MB page cache; mapping the file
  // lets searches read it without copying each page through the cache. The
  // whole file: an index created on an existing file lands at its end, and a
  // map of its first part leaves that index to be copied in page by page on
  // every look-up. SQLite caps the size at its build's limit (2 GB here).
  conn.exec("PRAGMA mmap_size = " + std::to_string(kMapBytes) + ";");
  register_sql_functions(conn);
  return conn;
}

ScopedCacheSize::ScopedCacheSize(Connection& conn, int64_t kib) : conn_(conn) {
  const auto current = conn.query_int("PRAGMA cache_size");
  const int64_t page_size = conn.query_int("PRAGMA page_size").value_or(4096);
  // Negative sizes are KiB, positive ones pages; a larger cache is kept.
  if (!current || (*current < 0 ? -*current : *current * page_size / 1024) >= kib) return;
  conn.exec("PRAGMA cache_size = -" + std::to_string(kib));
  previous_ = current;
}

ScopedCacheSize::~ScopedCacheSize() {
  if (previous_)
    sqlite3_exec(conn_.handle(), ("PRAGMA cache_size = " + std::to_string(*previous_)).c_str(), nullptr, nullptr,
                 nullptr);
}

void optimize_database(Connection& conn) noexcept {
  sqlite3_exec(conn.handle(), "PRAGMA optimize;", nullptr, nullptr, nullptr);
}

}  // namespace cv::db
