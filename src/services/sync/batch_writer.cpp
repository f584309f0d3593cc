/*
 * Tells whether a game has no card printing yet by looking for a single row.
 */
#include "services/sync/batch_writer.h"

namespace cv::sync {

bool catalogue_is_empty(db::Connection& conn, std::string_view game) {
  db::Statement st = conn.prepare("SELECT 1 FROM card_printings WHERE game = ?1 LIMIT 1");
  st.bind(1, game);
  return !st.step();
}

}  // namespace cv::sync
