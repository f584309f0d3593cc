#pragma once

// Texts read out of a statement into one buffer, by the SQL function
// `cv_gather(?1, id, text)` called once per row with the list bound to ?1
// (`bind_text_list`). Reading a column of many short rows one `step` at a
// time costs more in calls per row than SQLite's own scan of them; inside one
// aggregate such as
//
//   SELECT count(cv_gather(?1, id, c0)) FROM t
//
// the scan runs in a single step. The function gives NULL; a NULL text is
// kept as an empty one.

#include <cstdint>
#include <string>
#include <vector>

namespace cv::db {

class Connection;
class Statement;

struct TextList {
  std::string text;             // each text followed by a NUL
  std::vector<uint32_t> ends;   // where each text's NUL is
  std::vector<int64_t> ids;     // each text's id, as given
  bool too_long = false;        // the texts passed 4 GB: the rest were left out
};

// Binds `list` to parameter `index` of `st` for `cv_gather`; the list must
// outlive the statement's run. Throws SqliteError.
void bind_text_list(Statement& st, int index, TextList& list);

// Registers `cv_gather` on the connection. Throws SqliteError.
void register_text_lists(Connection& conn);

}  // namespace cv::db
