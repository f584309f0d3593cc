#include "services/matches/match_stats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include "base/text/white_space.h"
#include "services/cards/card_record.h"

namespace cv::matches {

namespace {

struct Counts {
  std::string label;
  int64_t wins = 0, losses = 0, draws = 0;
  void add(std::string_view result) {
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

// A group known by id is labelled from its newest match (played_at, then
// id), so a renamed deck shows its current name.
struct Newest {
  std::string played_at;
  int64_t id = 0;
  bool newer(std::string_view at, int64_t match_id) const {
    if (int c = std::string_view(played_at).compare(at); c != 0) return c < 0;
    return id < match_id;
  }
};

struct Group {
  Counts counts;
  Newest newest;
};

// Finds a name key without building a string for it.
struct NameFirst {
  using is_transparent = void;
  bool operator()(const BucketKey& a, const BucketKey& b) const { return a < b; }
  bool operator()(const BucketKey& a, std::string_view b) const {
    return a.index() == 0 || std::string_view(std::get<1>(a)) < b;
  }
  bool operator()(std::string_view a, const BucketKey& b) const {
    return b.index() == 1 && a < std::string_view(std::get<1>(b));
  }
};

using Groups = std::map<BucketKey, Group, NameFirst>;

// Larger totals first, then labels in byte order; ties keep the key order.
std::vector<RecordBucket> sorted_buckets(std::vector<RecordBucket> buckets) {
  std::stable_sort(buckets.begin(), buckets.end(), [](const RecordBucket& a, const RecordBucket& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.label < b.label;
  });
  return buckets;
}

template <class Map>
std::vector<RecordBucket> buckets_of(const Map& groups) {
  std::vector<RecordBucket> out;
  out.reserve(groups.size());
  for (const auto& [key, g] : groups) {
    const Counts& c = g.counts;
    out.push_back(new_record_bucket(c.label, c.wins, c.losses, c.draws));
  }
  return sorted_buckets(std::move(out));
}

// The group of an id; it remembers its newest match seen so far, whose
// names label it once the counting is done (`label_by_newest`).
Counts& by_id(Groups& groups, int64_t key, std::string_view at, int64_t match_id) {
  auto [it, added] = groups.try_emplace(BucketKey(key));
  Group& g = it->second;
  if (added || g.newest.newer(at, match_id)) {
    g.newest.played_at.assign(at);
    g.newest.id = match_id;
  }
  return g.counts;
}

// Labels each group known by id from its newest match: one look-up by row id
// per group, instead of copying names out of every match.
void label_by_newest(db::Statement& read, Groups& groups, bool with_version) {
  for (auto& [key, g] : groups) {
    if (key.index() != 0) continue;
    read.reset();
    read.bind(1, g.newest.id);
    if (!read.step()) continue;
    std::string& label = g.counts.label;
    label.assign(cards::read_required_text_view(read, 0));
    if (with_version) {
      label += " — ";
      label += cards::read_required_text_view(read, 1);
    }
  }
}

// The group of a name, which is also its label.
template <class Map>
Counts& by_name(Map& groups, std::string_view name) {
  auto it = groups.find(name);
  if (it == groups.end()) {
    it = groups.try_emplace(typename Map::key_type(std::string(name))).first;
    it->second.counts.label.assign(name);
  }
  return it->second.counts;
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
  using namespace cards;
  // One pass in the order of our covering index, nothing copied per match:
  // sorting the rows, or following the played_at index, cost more than the
  // counting. (Reading no stamp, and looking the newest name up afterwards
  // for groups that met several, cost a scan per such group.)
  std::string sql =
      "SELECT id, played_at, deck_id, deck_name, deck_version_id, deck_version_name, opponent_archetype, result, "
      "remote, duration_minutes FROM matches";
  if (deck_id) sql += " WHERE deck_id = ?1";
  auto stmt = conn.prepare(sql);
  if (deck_id) stmt.bind(1, *deck_id);

  Counts overall, remote, in_person;
  Groups decks, versions;
  std::map<std::string, Group, std::less<>> matchups;
  double duration_sum = 0;
  int64_t duration_count = 0;
  int64_t total = 0;
  std::string version_label;
  while (stmt.step()) {
    const int64_t id = read_integer(stmt, 0);
    const std::string_view played_at = read_required_text_view(stmt, 1);
    const std::optional<int64_t> match_deck = read_optional_integer(stmt, 2);
    const std::optional<int64_t> version_id = read_optional_integer(stmt, 4);
    const bool has_version_name = stmt.column_type(5) != SQLITE_NULL;
    const std::optional<std::string_view> archetype = read_optional_text_view(stmt, 6);
    const std::string_view result = read_required_text_view(stmt, 7);
    const bool is_remote = read_integer(stmt, 8) != 0;
    const std::optional<int64_t> duration = read_optional_integer(stmt, 9);
    ++total;

    overall.add(result);
    (is_remote ? remote : in_person).add(result);
    if (match_deck) {
      by_id(decks, *match_deck, played_at, id).add(result);
    } else {
      by_name(decks, read_required_text_view(stmt, 3)).add(result);
    }
    if (has_version_name) {
      if (version_id) {
        by_id(versions, *version_id, played_at, id).add(result);
      } else {
        version_label.assign(read_required_text_view(stmt, 3));
        version_label += " — ";
        version_label += read_required_text_view(stmt, 5);
        by_name(versions, version_label).add(result);
      }
    }
    if (archetype) {
      const std::string_view trimmed = text::trim_white_space(*archetype);
      if (!trimmed.empty()) by_name(matchups, trimmed).add(result);
    }
    if (duration) {
      duration_sum += static_cast<double>(*duration);
      ++duration_count;
    }
  }
  stmt.reset();
  auto names = conn.prepare("SELECT deck_name, deck_version_name FROM matches WHERE id = ?1");
  label_by_newest(names, decks, false);
  label_by_newest(names, versions, true);
  MatchStats s;
  s.overall = new_record_bucket("Overall", overall.wins, overall.losses, overall.draws);
  s.by_deck = buckets_of(decks);
  s.by_version = buckets_of(versions);
  s.by_matchup = buckets_of(matchups);
  s.remote = new_record_bucket("Remote", remote.wins, remote.losses, remote.draws);
  s.in_person = new_record_bucket("In person", in_person.wins, in_person.losses, in_person.draws);
  if (duration_count > 0) s.avg_duration_minutes = duration_sum / static_cast<double>(duration_count);
  s.duration_sample = duration_count;
  s.total_matches = total;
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
