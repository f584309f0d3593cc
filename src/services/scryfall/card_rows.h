#pragma once

// One Scryfall card object becomes the rows of the catalogue tables: its card
// (by oracle id), its printing (by Scryfall id), its set, its current prices
// and a price-history point. Only English printings are kept.
//
// The rows of a batch of objects are gathered first and written by one
// statement per table (see db/row_batch.h); the result is the same as
// writing each object's rows in turn, the object written last winning.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "services/scryfall/card_object.h"
#include "services/sync/catalog_result.h"
#include "services/sync/catalog_rows.h"
#include "services/sync/default_printings.h"
#include "services/sync/name_index_build.h"

namespace cv::scryfall {

// The cards one import has gathered so far, each with a digest of the
// values it was gathered with last. A card comes once per printing, mostly
// with the same values: once gathered like that for an earlier transaction
// of the import, it is already written (or found unchanged) and stamped.
// Used by the gathering thread only.
class GatheredCards {
 public:
  // Whether `oracle_id` was last gathered with `values`; remembers them.
  bool same_as_last(std::string_view oracle_id, std::string_view values);

 private:
  struct Digest {
    uint64_t a = 0, b = 0;
  };
  std::unordered_map<std::string, Digest> last_;
};

class CardWriter {
 public:
  // Rows are stamped `stamp`; `defaults` learns, as rows are written, every
  // card whose default printing they may change.
  CardWriter(std::string stamp, sync::DefaultPrintings& defaults);

  // Gathers the rows of one card object, raising `counts` as writing each of
  // them would. Answers false, gathering nothing, for an object without a
  // text `id` or whose `lang` is not exactly "en" (a missing `lang` counts
  // as English). `choice`, when given, is offered the printing, and
  // `names` is given its name. With `seen`, a card gathered last with the
  // same values is not gathered again.
  bool add(const CardObject& card, sync::CatalogSyncResult& counts, sync::DefaultChoice* choice = nullptr,
           sync::NameIndexBuild* names = nullptr, GatheredCards* seen = nullptr);

  // Writes what was gathered since the last call, in the caller's
  // transaction. `note_moves` false spares looking up which printings
  // change their card, for a transaction that ends by choosing every card's
  // default printing anyway. `leave_unchanged` leaves the cards and
  // printings stored exactly as gathered alone but for their stamp (an
  // update rewrites the index entries of every column it names, changed or
  // not); a first import, which meets no stored row, spares the look-ups.
  // Answers whether every printing was new. Throws db::SqliteError.
  bool flush(db::Connection& conn, bool note_moves = true, bool leave_unchanged = true);

 private:
  sync::DefaultPrintings& defaults_;
  sync::CatalogRows rows_;
};

// The card's colours: its own `colors`, else (a card whose faces carry them,
// like transforming and modal double-faced cards) the union of its faces'
// colours in Scryfall's order, else none. Compact JSON.
std::optional<std::string> card_colors(const CardObject& card);

// What a card of several faces keeps on them of the values its own object
// lacks (rules text, power, toughness, loyalty: a double-faced card's are on
// its faces only), and of the power, toughness and loyalty that differ from
// its own (a flip card's own are its first half's), as compact JSON
// {"faces":[{...},...]}, one object per face that holds such a value, with
// those of its values that are texts. The search tests them beside the
// card's own (stored in `attributes`, which the other games fill with their
// statistics). None for a card of one face, or when no face holds such a
// value.
std::optional<std::string> face_values(const CardObject& card);

}  // namespace cv::scryfall
