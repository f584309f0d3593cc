/*
 * Reads saved versions of a deck from `deck_versions` by id, turning each stored snapshot text
 * into `SnapCard` rows with `parse_snapshot`. Comparisons build a tally of each side and hand both
 * to `diff_snapshots`, the older side first. Restoring first saves the deck's current rows as a
 * version of their own, then rewrites `deck_cards` inside one transaction.
 */
#include "services/decks/deck_versions.h"

#include "base/app_error.h"
#include "services/cards/card_record.h"
#include "services/collection/quantity.h"
#include "services/decks/deck_cards.h"

namespace cv::decks {

namespace {

// Every look-up by version id here fails with this same NotFound message.
[[noreturn]] void version_not_found(int64_t version_id) {
  throw AppError::not_found("version " + std::to_string(version_id));
}

}  // namespace

std::vector<DeckVersionInfo> list_deck_versions(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare(
      "SELECT id, name, card_count, created_at, notes FROM deck_versions WHERE deck_id = ?1 ORDER BY created_at DESC");
  stmt.bind(1, deck_id);
  std::vector<DeckVersionInfo> out;
  while (stmt.step())
    out.push_back({cards::read_integer(stmt, 0), cards::read_required_text(stmt, 1), cards::read_integer(stmt, 2),
                   cards::read_required_text(stmt, 3), cards::read_optional_text(stmt, 4)});
  return out;
}

void delete_deck_version(db::Connection& conn, int64_t version_id) {
  auto stmt = conn.prepare("DELETE FROM deck_versions WHERE id = ?1");
  stmt.bind(1, version_id);
  stmt.run();
}

std::vector<SnapCard> load_version_snapshot(db::Connection& conn, int64_t version_id) {
  auto stmt = conn.prepare("SELECT snapshot FROM deck_versions WHERE id = ?1");
  stmt.bind(1, version_id);
  // No matching row means an unknown id, so this throws rather than giving an empty list.
  if (!stmt.step()) version_not_found(version_id);
  return parse_snapshot(cards::read_required_text(stmt, 0));
}

void restore_deck_version(db::Connection& conn, int64_t version_id) {
  auto read = conn.prepare("SELECT deck_id, snapshot, name FROM deck_versions WHERE id = ?1");
  read.bind(1, version_id);
  if (!read.step()) version_not_found(version_id);
  const int64_t deck_id = cards::read_integer(read, 0);
  const std::vector<SnapCard> rows = parse_snapshot(cards::read_required_text(read, 1));
  const std::string name = cards::read_required_text(read, 2);
  // Ends the read statement before the snapshot write and the transaction that follow.
  read.reset();

  // Saved before, and apart from, the transaction: the deck as it was stays
  // a version of its own even when putting the old rows back fails (a row
  // whose printing left the catalogue fails its foreign key).
  write_deck_snapshot(conn, deck_id, "Before restoring " + name,
                      std::string("Saved automatically so the restore can be undone."));
  // Immediate mode takes the write lock at once, so the delete, the inserts and the refresh commit
  // together.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto clear = conn.prepare("DELETE FROM deck_cards WHERE deck_id = ?1");
  clear.bind(1, deck_id);
  clear.run();
  auto insert = conn.prepare(
      "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity, custom_category, tags) "
      "VALUES (?1,?2,?3,?4,?5,?6)");
  for (const SnapCard& row : rows) {
    insert.bind_all(deck_id, row.scryfall_id, row.category, collection::stack_quantity(row.quantity),
                    row.custom_category, row.tags);
    insert.run();
    // Resetting lets the one prepared insert be bound again for the next row.
    insert.reset();
  }
  // Runs before the commit, so the deck's refresh lands in the same transaction as its new rows.
  refresh_deck_after_edit(conn, deck_id);
  tx.commit();
}

VersionDiff diff_deck_versions(db::Connection& conn, int64_t from_version_id, int64_t to_version_id) {
  // Each version is parsed and tallied on its own; the `from` version is the before side.
  const Tally before = build_card_tally(conn, load_version_snapshot(conn, from_version_id));
  const Tally after = build_card_tally(conn, load_version_snapshot(conn, to_version_id));
  return diff_snapshots(before, after);
}

VersionDiff diff_version_against_deck(db::Connection& conn, int64_t version_id) {
  auto read = conn.prepare("SELECT deck_id, snapshot FROM deck_versions WHERE id = ?1");
  read.bind(1, version_id);
  if (!read.step()) version_not_found(version_id);
  const int64_t deck_id = cards::read_integer(read, 0);
  const Tally before = build_card_tally(conn, parse_snapshot(cards::read_required_text(read, 1)));
  read.reset();
  // The deck's current rows, read live, form the after side of the diff.
  return diff_snapshots(before, build_card_tally(conn, read_snapshot_rows(conn, deck_id)));
}

}  // namespace cv::decks
