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

template <>
struct Record<matches::RecordBucket> {
  using B = matches::RecordBucket;
  static constexpr const char* name = "RecordBucket";
  static constexpr auto fields =
      std::make_tuple(field("label", &B::label), field("wins", &B::wins), field("losses", &B::losses),
                      field("draws", &B::draws), field("total", &B::total), field("win_rate", &B::win_rate),
                      field("low", &B::low), field("high", &B::high));
};

template <>
struct Record<matches::MatchStats> {
  using S = matches::MatchStats;
  static constexpr const char* name = "MatchStats";
  static constexpr auto fields = std::make_tuple(
      field("overall", &S::overall), field("by_deck", &S::by_deck), field("by_version", &S::by_version),
      field("by_matchup", &S::by_matchup), field("remote", &S::remote), field("in_person", &S::in_person),
      field("avg_duration_minutes", &S::avg_duration_minutes), field("duration_sample", &S::duration_sample),
      field("total_matches", &S::total_matches));
};

}  // namespace cv::json
