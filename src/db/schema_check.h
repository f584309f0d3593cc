#pragma once

#include <optional>
#include <string>

#include "db/sqlite.h"

namespace cv::db {

// How a database's schema differs from the one this build creates at the
// current format, in words for the user ("it holds a trigger that is not
// Corvalunde's: wipe"); nullopt when it is the same. Tables are compared by
// their whole definition (formatting aside) and their columns and foreign
// keys, indexes by their columns and definition, triggers and views by their
// text; SQLite's own tables (such as the planner's statistics) do not count,
// and this program's own indexes may be missing but not different. Throws
// AppError Database when the schema cannot be read.
std::optional<std::string> schema_difference(Connection& conn);

// Why the card-name search index does not serve the catalogue beside it, or
// nullopt: every printing must have its entry, with its folded name, and no
// other entry may exist. With `integrity_check` (which needs a connection
// that may write, though it writes nothing) the index's own structure is
// checked too. Registers the SQL functions on the connection. Throws
// AppError Database when the tables cannot be read at all.
std::optional<std::string> search_index_fault(Connection& conn, bool integrity_check);

}  // namespace cv::db
