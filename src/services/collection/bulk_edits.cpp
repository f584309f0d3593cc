/*
 * Applies one edit to many collection rows by id. The edit is one of three: a shared field update
 * with a bounded quantity change, a plain delete, or a copy into the wishlist followed by a
 * delete. Each function prepares its statements once, then resets, rebinds and runs them for each
 * id inside one immediate transaction. It sums the counts that the runs report.
 */
#include "services/collection/bulk_edits.h"

#include "services/cards/stamp.h"
#include "services/collection/quantity.h"

namespace cv::collection {

int64_t bulk_update_collection(db::Connection& conn, const BulkCollectionEdit& edit) {
  require_short_text("condition", edit.condition);
  require_short_text("language", edit.language);
  require_short_text("location", edit.location);
  if (edit.ids.empty()) return 0;
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  // Each COALESCE keeps the stored value when its parameter is null. For quantity, with stored 5
  // and delta -10, MIN(5,?7)+(-10) is -5, and MAX(1, MIN(?7,-5)) gives 1. With no delta, a stored
  // 0 still becomes 1.
  db::Statement st = conn.prepare(
      "UPDATE collection_items SET condition = COALESCE(?2, condition), foil = COALESCE(?3, foil), "
      "language = COALESCE(?4, language), location = COALESCE(?5, location), "
      "quantity = MAX(1, MIN(?7, MIN(quantity, ?7) + COALESCE(?6, 0))) WHERE id = ?1");
  std::optional<int64_t> delta;
  if (edit.quantity_delta) delta = quantity_change(*edit.quantity_delta);
  int64_t changed = 0;
  for (int64_t id : edit.ids) {
    // A statement that has already run must be reset before it can be rebound for the next id.
    st.reset();
    st.bind_all(id, edit.condition, edit.foil, edit.language, edit.location, delta, kMaxQuantity);
    changed += st.run();
  }
  tx.commit();
  return changed;
}

int64_t bulk_remove_collection(db::Connection& conn, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  db::Statement st = conn.prepare("DELETE FROM collection_items WHERE id = ?1");
  int64_t removed = 0;
  for (int64_t id : ids) {
    st.reset();
    st.bind(1, id);
    removed += st.run();
  }
  tx.commit();
  return removed;
}

int64_t bulk_move_to_wishlist(db::Connection& conn, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  // The timestamp is taken once, so every entry moved by this call gets the same added_at.
  const std::string now = cards::rfc3339_now();
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  db::Statement copy = conn.prepare(
      "INSERT INTO wishlist_items (scryfall_id, quantity, foil, priority, notes, added_at) "
      "SELECT scryfall_id, quantity, foil, 0, notes, ?2 FROM collection_items WHERE id = ?1");
  db::Statement drop = conn.prepare("DELETE FROM collection_items WHERE id = ?1");
  int64_t moved = 0;
  for (int64_t id : ids) {
    copy.reset();
    copy.bind_all(id, now);
    // A zero count means no collection row has this id, so nothing is deleted and the id is not
    // counted as moved.
    if (copy.run() == 0) continue;
    drop.reset();
    drop.bind(1, id);
    drop.run();
    ++moved;
  }
  tx.commit();
  return moved;
}

}  // namespace cv::collection
