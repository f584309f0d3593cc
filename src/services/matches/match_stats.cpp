#include "services/matches/match_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include "services/cards/card_lookups.h"
#include "services/cards/card_record.h"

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

// What the statistics read of one match, with the same column kinds as a
// listed match record.
struct StatRow {
  int64_t id = 0;
  std::string played_at;
  std::optional<int64_t> deck_id;
  std::string deck_name;
  std::optional<int64_t> version_id;
  std::optional<std::string> version_name;
  std::optional<std::string> archetype;
  std::string result;
  bool remote = false;
  std::optional<int64_t> duration;
};

// The selection, newest first (played_at, then id). The table is walked in
// storage order and sorted here: following the played_at index costs a row
// look-up per match.
std::vector<StatRow> read_stat_rows(db::Connection& conn, std::optional<int64_t> deck_id) {
  using namespace cards;
  std::string sql =
      "SELECT id, played_at, deck_id, deck_name, deck_version_id, deck_version_name, opponent_archetype, result, "
      "remote, duration_minutes FROM matches";
  if (deck_id) sql += " WHERE deck_id = ?1";
  auto stmt = conn.prepare(sql);
  if (deck_id) stmt.bind(1, *deck_id);
  std::vector<StatRow> rows;
  rows.reserve(1024);
  while (stmt.step()) {
    StatRow r;
    r.id = read_integer(stmt, 0);
    r.played_at = read_required_text(stmt, 1);
    r.deck_id = read_optional_integer(stmt, 2);
    r.deck_name = read_required_text(stmt, 3);
    r.version_id = read_optional_integer(stmt, 4);
    r.version_name = read_optional_text(stmt, 5);
    r.archetype = read_optional_text(stmt, 6);
    r.result = read_required_text(stmt, 7);
    r.remote = read_integer(stmt, 8) != 0;
    r.duration = read_optional_integer(stmt, 9);
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(), [](const StatRow& a, const StatRow& b) {
    if (int c = a.played_at.compare(b.played_at); c != 0) return c > 0;
    return a.id > b.id;
  });
  return rows;
}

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

// The group of `key`; a new group takes its label from `label()`.
template <class Key, class Label>
Counts& group(std::map<Key, Counts>& groups, Key key, Label&& label) {
  auto [it, added] = groups.try_emplace(std::move(key));
  if (added) it->second.label = label();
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
  const std::vector<StatRow> all = read_stat_rows(conn, deck_id);
  Counts overall, remote, in_person;
  std::map<BucketKey, Counts> decks, versions;
  std::map<std::string, Counts> matchups;
  double duration_sum = 0;
  int64_t duration_count = 0;
  for (const StatRow& m : all) {
    overall.add(m.result);
    (m.remote ? remote : in_person).add(m.result);
    auto deck_label = [&m] { return m.deck_name; };
    group(decks, m.deck_id ? BucketKey(*m.deck_id) : BucketKey(m.deck_name), deck_label).add(m.result);
    if (m.version_name) {
      auto label = [&m] { return m.deck_name + " — " + *m.version_name; };
      group(versions, m.version_id ? BucketKey(*m.version_id) : BucketKey(label()), label).add(m.result);
    }
    if (m.archetype) {
      std::string archetype = cards::trim_unicode_space(*m.archetype);
      if (!archetype.empty()) {
        auto label = [&archetype] { return archetype; };
        group(matchups, archetype, label).add(m.result);
      }
    }
    if (m.duration) {
      duration_sum += static_cast<double>(*m.duration);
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
