#pragma once

// Win rates with their 95 % Wilson intervals: overall, per deck, per deck
// version, per opponent archetype, and for remote and in-person play.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::matches {

struct RecordBucket {
  std::string label;
  int64_t wins = 0;
  int64_t losses = 0;
  int64_t draws = 0;
  int64_t total = 0;
  std::optional<double> win_rate;
  std::optional<double> low;
  std::optional<double> high;
};

// The rates are null when no match was decisive (draws only included).
RecordBucket new_record_bucket(std::string label, int64_t wins, int64_t losses, int64_t draws);

struct MatchStats {
  RecordBucket overall;
  std::vector<RecordBucket> by_deck;
  std::vector<RecordBucket> by_version;
  std::vector<RecordBucket> by_matchup;
  RecordBucket remote;
  RecordBucket in_person;
  std::optional<double> avg_duration_minutes;
  int64_t duration_sample = 0;
  int64_t total_matches = 0;
};

// Over all matches, or those of one deck. Throws AppError (Database).
MatchStats match_stats(db::Connection& conn, std::optional<int64_t> deck_id);

}  // namespace cv::matches

namespace cv::json {

// Rates are written as reals even when whole ("70.0"), as the interface's
// records of them always were.
template <>
struct Kind<matches::RecordBucket> {
  static std::string expectation() { return "struct RecordBucket"; }
  static ReadResult read(const Value& v, matches::RecordBucket&) { return invalid_type(v, "nothing: written only"); }
  static void write(Writer& w, const matches::RecordBucket& b);
};

template <>
struct Kind<matches::MatchStats> {
  static std::string expectation() { return "struct MatchStats"; }
  static ReadResult read(const Value& v, matches::MatchStats&) { return invalid_type(v, "nothing: written only"); }
  static void write(Writer& w, const matches::MatchStats& s);
};

}  // namespace cv::json
