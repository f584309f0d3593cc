#pragma once

// Whole lists of cards into the collection and the wishlist: collection CSV
// files and text, pasted card lists, and the matching of another player's
// haves against the wishlist. Every import runs in one transaction: it adds
// all its matched rows or, on any error, none. Imports only add rows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "state/app_state.h"
#include "db/sqlite.h"
#include "json/record.h"
#include "services/collection/card_list.h"
#include "services/collection/records.h"

namespace cv::collection {

// The outcome of a card-list import into the collection or the wishlist.
struct ImportCounts {
  int64_t imported = 0;
  // The name of each entry that matched no printing, in list order, repeats kept.
  std::vector<std::string> unmatched;
};

// A wishlist entry named in another player's list.
struct WishlistMatch {
  std::string name;
  int64_t quantity = 0;
  // The printing's effective dollar price, whatever the currency setting.
  std::optional<double> price;
};

// The lower-case forms of the entries' names; the entries are consumed.
std::unordered_set<std::string> collect_wishlist_have_rows(std::vector<DecklistEntry>&& entries);

// The largest collection CSV an import reads, as a file or as text: a file of
// hundreds of thousands of rows, with room to spare. Beyond it the rows read
// from it would take more memory than a desktop should give one import.
inline constexpr uint64_t kMaxCsvBytes = 64u << 20;

// --- with the database lock held by the caller -------------------------------------

// Reads the CSV text and adds one row per row that names a printing, tried by
// its Scryfall id (any game), then by name, set code and collector number,
// then by name and set code, then by name alone (active game); a set cell
// that is no set code of the game but the name of one stands for it. Throws
// AppError: InvalidInput with the reader's message for text that is no
// collection CSV, Database for a failed statement (nothing is then added).
CsvImportResult import_collection_rows(db::Connection& conn, std::string_view csv_text);

// One plain row (NM, non-foil, en) per list entry whose printing resolves,
// whatever its board. Throws AppError InvalidInput "no cards found in the
// list" for a list without card lines, Database for a failed statement.
ImportCounts import_collection_list(db::Connection& conn, std::string_view text);

// One wishlist row (non-foil, priority 0) per entry whose name resolves in
// the active game; set codes and numbers are not used. Same failures.
ImportCounts import_wishlist(db::Connection& conn, std::string_view text);

// Wishlist rows of every game whose printing name, lower-cased, is a name of
// the list, lower-cased; ordered by printing name. Throws AppError Database.
std::vector<WishlistMatch> match_wishlist_haves(db::Connection& conn, std::string_view list_text);

// --- taking the database lock themselves ------------------------------------------

CsvImportResult import_collection_rows(AppState& state, std::string_view csv_text);
// Reads the file before taking the lock. Throws AppError Io when it cannot be
// read, is no regular file or is not UTF-8 ("stream did not contain valid
// UTF-8"), InvalidInput when it is larger than `kMaxCsvBytes`.
CsvImportResult import_collection_csv(AppState& state, const std::filesystem::path& path);
ImportCounts import_collection_list(AppState& state, std::string_view text);
ImportCounts import_wishlist(AppState& state, std::string_view text);
std::vector<WishlistMatch> match_wishlist_haves(AppState& state, std::string_view list_text);

// The whole content of a regular UTF-8 text file of at most `max_bytes`.
// Throws AppError Io, or InvalidInput when the file is larger.
std::string read_utf8_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace cv::collection

namespace cv::json {

template <>
struct Record<collection::ImportCounts> {
  using R = collection::ImportCounts;
  static constexpr const char* name = "ImportCounts";
  static constexpr auto fields = std::make_tuple(field("imported", &R::imported), field("unmatched", &R::unmatched));
};

template <>
struct Record<collection::WishlistMatch> {
  using R = collection::WishlistMatch;
  static constexpr const char* name = "WishlistMatch";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("quantity", &R::quantity), field("price", &R::price));
};

}  // namespace cv::json
