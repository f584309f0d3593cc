#pragma once

// The floor under the Magic import: the least a program must do to load the
// same bulk file into the same schema. It reads the file on one thread,
// writes each object's rows with one statement per row in a single
// transaction, and does nothing else (no batches, no progress, no default
// printings, no price estimates).

#include <filesystem>

struct FloorResult {
  long long objects = 0;
  long long printings = 0;
  double seconds = 0;  // from opening the file to the commit
};

// Loads `bulk_file` into a new, migrated database at `database`.
FloorResult run_floor(const std::filesystem::path& bulk_file, const std::filesystem::path& database);
