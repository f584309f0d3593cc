#pragma once

// Names looked for in memory: the stored folded names of the printings, read
// once and kept until the printings or their names are written, answer the
// name tests that no index finds inside a name (a text too short for the
// trigrams, several words), and a search then reads only the printings whose
// names hold its texts. Also the statements' forms that read the stored
// folded names themselves instead of the full-text index.

#include <optional>
#include <string>
#include <vector>

#include "services/search/search_run.h"

namespace cv::search {

// ASCII capitals to lower case in place; other bytes stay.
void lower_ascii_in_place(std::string& text);

// The text that a name test's pattern `%text%` looks for, in lower case,
// when the kept names can answer it: SQLite's LIKE then matches a name
// exactly when its bytes, lower case in ASCII, hold the text's. Empty for
// other patterns (wildcards inside, characters outside ASCII).
std::string kept_names_text(const std::string& pattern);

// The names kept for the database as it is now, or nullptr.
StoredNamesPtr kept_names(db::Connection& conn);
// The same, read now when none are kept; nullptr where nothing can be kept
// (inside a transaction, a database never stamped).
StoredNamesPtr stored_names(db::Connection& conn);

// The plan's name tests (`SearchPlan::name_like`, `name_patterns`), from its
// conditions in the order they are tested.
void note_name_tests(SearchPlan& plan, const std::vector<std::string>& conds);

// A name search that reads the stored folded names where they cost less than
// the full-text index: the FROM form, the forms that read them by row id
// (`names_from`, `names_where`). Before the own indexes and the LIKE patterns
// are written into the statements.
void read_stored_names(SearchPlan& plan, const std::vector<std::string>& conds, const SearchIndexes& indexes);

// Chooses the kept names that answer the count, when its name test reads
// every stored name.
void choose_kept_names(Count& count);
// Reads the count among the kept names that hold its name text: only those
// printings are tested, with every condition of the search.
void count_among_kept_names(Count& count);

// The row ids of the default printings (of every printing, for a set's)
// whose kept names pass the search's name tests, for the statement to test
// with every condition; none when the names are not kept, when no test
// reads there, or for a single phrase, which the full-text index finds at
// less cost (without a look-up of each stored name).
std::optional<std::vector<int64_t>> kept_name_matches(db::Connection& conn, const SearchPlan& plan);

}  // namespace cv::search
