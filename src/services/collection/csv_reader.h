#pragma once

// A lenient RFC 4180 record reader: records end at CR, LF or CR LF; fields
// in double quotes may hold delimiters, doubled quotes and line breaks;
// records may have any number of fields; blank lines are not records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/collection/value_limits.h"

namespace cv::collection {

// A cell longer than this makes its record unreadable: no collection tool
// writes one, reading it would only hold memory, and no column takes it.
inline constexpr size_t kMaxCsvFieldBytes = kMaxTextBytes;
// Likewise a record of more cells than this.
inline constexpr size_t kMaxCsvFields = 1024;

class CsvRecordReader {
 public:
  enum class Status {
    Record,      // `fields` holds the next record
    Unreadable,  // the next record cannot be read (a quote that never
                 // closes, text that is not UTF-8, a cell that is too long);
                 // `error()` says why
    End,
  };

  explicit CsvRecordReader(std::string_view text, char delimiter = ',') : text_(text), delimiter_(delimiter) {}

  // Reads the next record into `fields` (untrimmed), reusing its storage.
  // After `Unreadable` reading goes on with the record after it.
  Status next(std::vector<std::string>& fields);

  const std::string& error() const { return error_; }
  // Number of the record last returned, counted from 1.
  size_t record_number() const { return record_; }
  // The line of the text on which the record last returned starts, counted from 1.
  size_t record_line() const { return record_line_; }

 private:
  std::string_view text_;
  char delimiter_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t record_ = 0;
  size_t record_line_ = 0;
  std::string error_;
};

// Excel's first-line separator hint ("sep=;", quoted or not): the delimiter
// it names and the length of the line with its line end; `length` is 0 when
// the text does not start with one.
struct SeparatorHint {
  char delimiter = ',';
  size_t length = 0;
};
SeparatorHint read_separator_hint(std::string_view text) noexcept;

}  // namespace cv::collection
