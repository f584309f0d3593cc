/*
 * Captures a deck's rows as JSON text in `deck_versions` and compares two captured states.
 * write_deck_snapshot reads the rows with read_snapshot_rows, sums their quantities and stores
 * snapshot_text of them; parse_snapshot turns stored text back into rows. To compare two states,
 * each row list goes through build_card_tally, which merges rows under the catalogue's card name.
 * diff_snapshots then walks both tallies in key order to produce the lines and the net change in
 * card count.
 */
#include "services/decks/deck_snapshots.h"

#include "base/app_error.h"
#include "base/saturating.h"
#include "base/text/case.h"
#include "json/text_record.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/card_list_text.h"

namespace cv::decks {

std::vector<SnapCard> read_snapshot_rows(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare(
      "SELECT scryfall_id, category, quantity, custom_category, tags          FROM deck_cards WHERE deck_id = ?1");
  stmt.bind(1, deck_id);
  std::vector<SnapCard> out;
  // Columns 0 to 2 are read as required values, while custom_category and tags stay optional, so a
  // NULL in either is carried into the snapshot as absent.
  while (stmt.step())
    out.push_back({cards::read_required_text(stmt, 0), cards::read_required_text(stmt, 1),
                   cards::read_integer(stmt, 2), cards::read_optional_text(stmt, 3),
                   cards::read_optional_text(stmt, 4)});
  return out;
}

std::string snapshot_text(const std::vector<SnapCard>& rows) { return json::to_json(rows); }

std::vector<SnapCard> parse_snapshot(std::string_view text) {
  std::vector<SnapCard> rows;
  if (auto err = json::read_text(text, rows)) throw AppError::serialization(*err);
  return rows;
}

int64_t write_deck_snapshot(db::Connection& conn, int64_t deck_id, std::string_view name,
                            const std::optional<std::string>& notes) {
  const std::vector<SnapCard> rows = read_snapshot_rows(conn, deck_id);
  int64_t count = 0;
  // Saturating addition clamps an extreme total instead of wrapping; rows of 4 and 2 give a count
  // of 6.
  for (const SnapCard& r : rows) count = saturating_add(count, r.quantity);
  const std::string now = cards::rfc3339_now();
  std::string stored_name(collection::trim_white_space(name));
  // The first 10 characters of the RFC 3339 stamp are its date part, so a blank or all-white-space
  // name becomes "Snapshot " followed by that date.
  if (stored_name.empty()) stored_name = "Snapshot " + now.substr(0, 10);
  std::optional<std::string> stored_notes;
  if (notes) {
    std::string_view t = collection::trim_white_space(*notes);
    // Notes that trim to nothing are stored as NULL, never as an empty string.
    if (!t.empty()) stored_notes = std::string(t);
  }
  auto insert = conn.prepare(
      "INSERT INTO deck_versions (deck_id, name, snapshot, card_count, created_at, notes)          "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind_all(deck_id, stored_name, snapshot_text(rows), count, now, stored_notes);
  insert.run();
  // This is the id of the version row that the insert just made on this connection.
  return conn.last_insert_rowid();
}

Tally build_card_tally(db::Connection& conn, const std::vector<SnapCard>& rows) {
  // One statement is prepared once and rebound for every row. When the printing is not in the
  // catalogue, the key stays the printing id and the label stays none.
  auto lookup = conn.prepare("SELECT name, set_code, collector_number FROM card_printings WHERE scryfall_id = ?1");
  Tally tally;
  for (const SnapCard& row : rows) {
    lookup.bind(1, row.scryfall_id);
    std::string key = row.scryfall_id;
    std::optional<std::string> label;
    if (lookup.step()) {
      key = cards::read_required_text(lookup, 0);
      const auto set = cards::read_optional_text(lookup, 1);
      const auto number = cards::read_optional_text(lookup, 2);
      // For set "neo" and number "12" the label is "NEO #12"; a set without a number gives "NEO",
      // and no set gives no label.
      if (set) label = number ? text::unicode_upper(*set) + " #" + *number : text::unicode_upper(*set);
    }
    // The reset clears the finished step so the next row's bind and step start over.
    lookup.reset();
    auto [it, fresh] = tally.try_emplace(std::move(key));
    // Only the first row of a name sets its label. Later rows of the same name add their quantity
    // and put their printing id into the set.
    if (fresh) it->second.label = std::move(label);
    it->second.quantity = saturating_add(it->second.quantity, row.quantity);
    it->second.printings.insert(row.scryfall_id);
  }
  return tally;
}

VersionDiff diff_snapshots(const Tally& before, const Tally& after) {
  VersionDiff diff;
  auto b = before.begin();
  auto a = after.begin();
  auto add = [&](VersionDiffLine line) { diff.lines.push_back(std::move(line)); };
  while (b != before.end() || a != after.end()) {
    // This is a merge walk over two maps sorted by name. A name found only in `before` (or reached
    // after `after` is used up) is removed and lowers net_cards by its quantity.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      add({b->first, "removed", b->second.quantity, 0, b->second.label, std::nullopt});
      diff.net_cards = saturating_sub(diff.net_cards, b->second.quantity);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      add({a->first, "added", 0, a->second.quantity, std::nullopt, a->second.label});
      diff.net_cards = saturating_add(diff.net_cards, a->second.quantity);
      ++a;
    } else {
      const CardTally& was = b->second;
      const CardTally& now = a->second;
      // When a name is in both states, the quantity line comes first. For example, 3 before and 1
      // after gives a line and a net change of -2. A printing line follows whenever the sets of
      // printing ids differ, even if the quantities are equal.
      if (was.quantity != now.quantity) {
        add({a->first, "quantity", was.quantity, now.quantity, std::nullopt, std::nullopt});
        diff.net_cards = saturating_add(diff.net_cards, saturating_sub(now.quantity, was.quantity));
      }
      if (was.printings != now.printings) add({a->first, "printing", was.quantity, now.quantity, was.label, now.label});
      ++b;
      ++a;
    }
  }
  return diff;
}

}  // namespace cv::decks
