#include "services/matches/match_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include "services/cards/card_lookups.h"
#include "services/matches/match_records.h"

namespace cv::matches {

namespace {

struct Counts {
  std::string label;
  int64_t wins = 0, losses = 0, draws = 0;
  void add(const std::string& result) {
    if (result == "win") {
      ++wins;
    } else if (result == "loss") {
      ++losses;
    } else {
      ++draws;
    }
  }
};

// A deck or version is known by its row id, or by its name when it has none;
// every id sorts before every name.
using BucketKey = std::variant<int64_t, std::string>;

// Larger totals first, then labels in byte order; ties keep the key order.
std::vector<RecordBucket> sorted_buckets(std::vector<RecordBucket> buckets) {
  std::stable_sort(buckets.begin(), buckets.end(), [](const RecordBucket& a, const RecordBucket& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.label < b.label;
  });
  return buckets;
}

template <class Key>
std::vector<RecordBucket> buckets_of(const std::map<Key, Counts>& groups) {
  std::vector<RecordBucket> out;
  out.reserve(groups.size());
  for (const auto& [key, c] : groups) out.push_back(new_record_bucket(c.label, c.wins, c.losses, c.draws));
  return sorted_buckets(std::move(out));
}

template <class Key>
Counts& group(std::map<Key, Counts>& groups, Key key, const std::string& label) {
  auto [it, added] = groups.try_emplace(std::move(key));
  if (added) it->second.label = label;
  return it->second;
}

}  // namespace

RecordBucket new_record_bucket(std::string label, int64_t wins, int64_t losses, int64_t draws) {
  RecordBucket b;
  b.label = std::move(label);
  b.wins = wins;
  b.losses = losses;
  b.draws = draws;
  b.total = wins + losses + draws;
  const int64_t n = wins + losses;
  if (n <= 0) return b;
  // The order of operations is fixed so that the figures are reproducible
  // to the last bit.
  const double N = static_cast<double>(n);
  const double p = static_cast<double>(wins) / N;
  const double z = 1.96;
  const double z2 = z * z;
  const double d = z2 / N + 1;
  const double c = z2 / (N + N) + p;
  const double m = z * std::sqrt(z2 / (N * 4 * N) + (1 - p) * p / N);
  b.win_rate = p * 100;
  b.low = std::min(100.0, std::max(0.0, (c - m) / d * 100));
  b.high = std::min(100.0, std::max(0.0, (c + m) / d * 100));
  return b;
}

MatchStats match_stats(db::Connection& conn, std::optional<int64_t> deck_id) {
  const std::vector<MatchRecord> all = read_matches(conn, deck_id);
  Counts overall, remote, in_person;
  std::map<BucketKey, Counts> decks, versions;
  std::map<std::string, Counts> matchups;
  double duration_sum = 0;
  int64_t duration_count = 0;
  for (const MatchRecord& m : all) {
    overall.add(m.result);
    (m.remote ? remote : in_person).add(m.result);
    const BucketKey deck_key = m.deck_id ? BucketKey(*m.deck_id) : BucketKey(m.deck_name);
    group(decks, deck_key, m.deck_name).add(m.result);
    if (m.deck_version_name) {
      const std::string label = m.deck_name + " — " + *m.deck_version_name;
      const BucketKey key = m.deck_version_id ? BucketKey(*m.deck_version_id) : BucketKey(label);
      group(versions, key, label).add(m.result);
    }
    if (m.opponent_archetype) {
      std::string archetype = cards::trim_unicode_space(*m.opponent_archetype);
      if (!archetype.empty()) group(matchups, archetype, archetype).add(m.result);
    }
    if (m.duration_minutes) {
      duration_sum += static_cast<double>(*m.duration_minutes);
      ++duration_count;
    }
  }
  MatchStats s;
  s.overall = new_record_bucket("Overall", overall.wins, overall.losses, overall.draws);
  s.by_deck = buckets_of(decks);
  s.by_version = buckets_of(versions);
  s.by_matchup = buckets_of(matchups);
  s.remote = new_record_bucket("Remote", remote.wins, remote.losses, remote.draws);
  s.in_person = new_record_bucket("In person", in_person.wins, in_person.losses, in_person.draws);
  if (duration_count > 0) s.avg_duration_minutes = duration_sum / static_cast<double>(duration_count);
  s.duration_sample = duration_count;
  s.total_matches = static_cast<int64_t>(all.size());
  return s;
}

}  // namespace cv::matches

namespace cv::json {

namespace {

void real(Writer& w, const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) {
    w.null();
    return;
  }
  std::string text = shortest_double(*v);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  w.raw(text);
}

}  // namespace

void Kind<matches::RecordBucket>::write(Writer& w, const matches::RecordBucket& b) {
  w.begin_object();
  w.key("label").string(b.label);
  w.key("wins").integer(b.wins);
  w.key("losses").integer(b.losses);
  w.key("draws").integer(b.draws);
  w.key("total").integer(b.total);
  w.key("win_rate");
  real(w, b.win_rate);
  w.key("low");
  real(w, b.low);
  w.key("high");
  real(w, b.high);
  w.end_object();
}

void Kind<matches::MatchStats>::write(Writer& w, const matches::MatchStats& s) {
  w.begin_object();
  w.key("overall");
  Kind<matches::RecordBucket>::write(w, s.overall);
  w.key("by_deck");
  Kind<std::vector<matches::RecordBucket>>::write(w, s.by_deck);
  w.key("by_version");
  Kind<std::vector<matches::RecordBucket>>::write(w, s.by_version);
  w.key("by_matchup");
  Kind<std::vector<matches::RecordBucket>>::write(w, s.by_matchup);
  w.key("remote");
  Kind<matches::RecordBucket>::write(w, s.remote);
  w.key("in_person");
  Kind<matches::RecordBucket>::write(w, s.in_person);
  w.key("avg_duration_minutes");
  real(w, s.avg_duration_minutes);
  w.key("duration_sample").integer(s.duration_sample);
  w.key("total_matches").integer(s.total_matches);
  w.end_object();
}

}  // namespace cv::json
