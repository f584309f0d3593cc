#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace cv::settings {

// The stored text of a setting; any failure (no row, NULL, SQL error) reads as absent.
std::optional<std::string> get_setting(db::Connection& conn, std::string_view key) noexcept;
// Creates or replaces a setting in one statement; returns the rows changed.
int upsert_setting(db::Connection& conn, std::string_view key, std::string_view value);
// Every setting; a row whose key or value is not text fails the whole read.
std::map<std::string, std::string> get_all_settings(db::Connection& conn);

}  // namespace cv::settings
