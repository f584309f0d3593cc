/*
 * Collects rows into a TextList from inside SQL. `bind_text_list` binds the list to a statement as
 * a typed pointer parameter. `cv_gather`, registered by `register_text_lists`, appends each call's
 * text and id to that list. It sets no result, so SQL sees NULL.
 */
#include "db/text_list.h"

#include <sqlite3.h>

#include "db/sqlite.h"

namespace cv::db {

namespace {

constexpr const char* kTextListPointerType = "cv_text_list";

void gather(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* list = static_cast<TextList*>(sqlite3_value_pointer(argv[0], kTextListPointerType));
  if (!list) {
    sqlite3_result_error(ctx, "cv_gather: no list bound", -1);
    return;
  }
  if (list->too_long) return;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
  const auto bytes = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
  // Checked before appending, so every offset in `ends` fits a uint32_t; once `too_long` is set,
  // every later row is dropped.
  if (list->text.size() + bytes >= UINT32_MAX) {
    list->too_long = true;
    return;
  }
  if (text) list->text.append(text, bytes);
  // After "ab" then "c", text is "ab\0c\0" and ends is {2, 4}.
  list->ends.push_back(static_cast<uint32_t>(list->text.size()));
  list->text.push_back('\0');
  list->ids.push_back(sqlite3_value_int64(argv[1]));
}

}  // namespace

void bind_text_list(Statement& st, int index, TextList& list) {
  const int rc = sqlite3_bind_pointer(st.handle(), index, &list, kTextListPointerType, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(sqlite3_db_handle(st.handle()), rc);
}

void register_text_lists(Connection& conn) {
  // Not deterministic: each call adds a row.
  const int rc = sqlite3_create_function_v2(conn.handle(), "cv_gather", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                            &gather, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(conn.handle(), rc);
}

}  // namespace cv::db
