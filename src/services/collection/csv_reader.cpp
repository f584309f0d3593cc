/*
 * Reads delimited text one record at a time and checks the first line for a separator directive.
 * CsvRecordReader::next resumes from a position it keeps in the borrowed text. It skips blank
 * lines, splits cells at the delimiter and unquotes quoted cells, counting physical lines so each
 * record can report the line it starts on. A quote that never closes, too many cells, an oversized
 * cell or invalid UTF-8 makes the record Unreadable with a message, but the position still moves
 * past it. read_separator_hint finds a leading "sep=X" line and returns its delimiter and its
 * length including the line end.
 */
#include "services/collection/csv_reader.h"

#include <algorithm>

#include "base/text/utf8.h"

namespace cv::collection {

namespace {

bool is_line_end(char c) noexcept { return c == '\r' || c == '\n'; }

}  // namespace

CsvRecordReader::Status CsvRecordReader::next(std::vector<std::string>& fields) {
  fields.clear();
  error_.clear();
  // Blank lines between records are not records.
  while (pos_ < text_.size() && is_line_end(text_[pos_])) {
    // A CR counts as a line only when no LF follows it, so CR LF raises `line_` once, at the LF.
    if (text_[pos_] == '\n' || (text_[pos_] == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) ++line_;
    ++pos_;
  }
  if (pos_ >= text_.size()) return Status::End;
  ++record_;
  const size_t first_line = line_;
  record_line_ = first_line;
  // Kept so that an unclosed quote can rewind to the record's first byte.
  const size_t record_start = pos_;

  bool unterminated = false;
  bool too_long = false;
  // Appends up to the cap; the rest of a long cell is read past, not kept.
  const auto append = [&](std::string& field, std::string_view part) {
    // The cap is checked per append; the `min` keeps the subtraction from wrapping when `field`
    // already holds the cap, so then nothing is appended.
    if (field.size() + part.size() > kMaxCsvFieldBytes) {
      too_long = true;
      part = part.substr(0, kMaxCsvFieldBytes - std::min(field.size(), kMaxCsvFieldBytes));
    }
    field.append(part);
  };
  bool too_wide = false;
  for (;;) {
    // Reusing the last cell keeps `fields` at `kMaxCsvFields` entries at most, so memory stays
    // bounded while the rest of the record is still consumed.
    if (fields.size() == kMaxCsvFields) {
      // Cells past the cap are read into the last one, over and over.
      too_wide = true;
      fields.back().clear();
    } else {
      fields.emplace_back();
    }
    std::string& field = fields.back();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      bool closed = false;
      while (pos_ < text_.size()) {
        // All text up to the next quote is appended at once, and line breaks inside it are counted
        // with the same CR rule.
        const size_t quote = text_.find('"', pos_);
        const size_t stop = quote == std::string_view::npos ? text_.size() : quote;
        for (size_t i = pos_; i < stop; ++i)
          if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) ++line_;
        append(field, text_.substr(pos_, stop - pos_));
        pos_ = stop;
        if (quote == std::string_view::npos) break;
        // A doubled quote yields one literal quote, and the cell stays open.
        if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
          append(field, "\"");
          pos_ = quote + 2;
        } else {
          pos_ = quote + 1;
          closed = true;
          break;
        }
      }
      // The text ran out before any closing quote.
      if (!closed) unterminated = true;
      // Text after the closing quote belongs to the same field, as common
      // writers that forget to quote a whole cell expect.
    }
    // This reads an unquoted cell, or the tail after a closing quote: `"ab"c,` gives the cell
    // `abc`.
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != delimiter_ && !is_line_end(text_[pos_])) ++pos_;
    append(field, text_.substr(start, pos_ - start));

    // A delimiter just before a line end still opens one more, empty cell on the next pass.
    if (pos_ < text_.size() && text_[pos_] == delimiter_) {
      ++pos_;
      continue;
    }
    if (pos_ < text_.size()) {
      // CR LF is consumed as a single line end.
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
      ++line_;
    }
    break;
  }

  if (unterminated) {
    // A quote that never closes would swallow the rest of the file; give up
    // only the physical line the record started on and read on after it.
    pos_ = record_start;
    while (pos_ < text_.size() && !is_line_end(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
    // The scan counted lines inside the runaway quote, so the count is reset to just past the
    // record's first line.
    line_ = first_line + 1;
    error_ = "unterminated quoted field in record " + std::to_string(record_) + " (line " +
             std::to_string(first_line) + ")";
    return Status::Unreadable;
  }
  if (too_long || too_wide) {
    // When a record is both too long and too wide, only the long cell is reported.
    error_ = (too_long ? "a cell longer than " + std::to_string(kMaxCsvFieldBytes) + " bytes"
                       : "more than " + std::to_string(kMaxCsvFields) + " cells") +
             " in record " + std::to_string(record_) + " (line " + std::to_string(first_line) + ")";
    return Status::Unreadable;
  }
  for (const std::string& f : fields) {
    // Validity is checked per cell, so a multi-byte character cut by the length cap never reaches
    // this point.
    if (!text::is_valid_utf8(f)) {
      error_ = "invalid UTF-8 in record " + std::to_string(record_) + " (line " + std::to_string(first_line) + ")";
      return Status::Unreadable;
    }
  }
  return Status::Record;
}

SeparatorHint read_separator_hint(std::string_view text) noexcept {
  size_t end = 0;
  while (end < text.size() && !is_line_end(text[end])) ++end;
  std::string_view line = text.substr(0, end);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Surrounding quotes are removed once, after trimming spaces and tabs.
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
  // Only exactly "sep=" plus one character is accepted, with "sep" case-blind and "=" exact;
  // anything else returns the default `{',', 0}`.
  if (line.size() != 5) return {};
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(line[0]) != 's' || lower(line[1]) != 'e' || lower(line[2]) != 'p' || line[3] != '=') return {};
  const char delimiter = line[4];
  // A quote or a non-ASCII byte cannot serve as the delimiter.
  if (delimiter == '"' || static_cast<unsigned char>(delimiter) >= 0x80) return {};
  size_t length = end;
  // The length includes a CR, an LF or CR LF, so skipping it lands on the next line.
  if (length < text.size() && text[length] == '\r') ++length;
  if (length < text.size() && text[length] == '\n') ++length;
  return {delimiter, length};
}

}  // namespace cv::collection

