#pragma once

// Indexes of this program's own, beyond the file format: created when the
// database opens if they are missing, never relied on by the format. A file
// keeps every table, column, index and trigger of its format exactly; a
// reader of that format meets these as indexes it does not know and may
// ignore (or drop: they come back at the next start).

#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace cv::db {

// The card columns that search filters test, keyed by the card's id: a
// search for colours, types or statistics reads these narrow entries instead
// of the wide card rows.
inline constexpr std::string_view kCardFiltersIndex = "cv_cards_filters";

// Each printing's name and row id under its card: a search that goes card
// by card finds the name of each match's default printing here, next to the
// previous match's, instead of in the wide printing rows spread over the
// table (three random look-ups per match on a large catalogue).
inline constexpr std::string_view kPrintingsByCardIndex = "cv_printings_by_card";

// Each printing's card, keyed by the printing's id: the cards of the
// collection's or the wishlist's printings (a search for owned cards) are
// found with one look-up each instead of two (the key, then the wide row).
inline constexpr std::string_view kPrintingCardsIndex = "cv_printing_cards";

// Each card's default printing, keyed by the card: a search that goes card
// by card finds its matches' default printings in these entries alone
// instead of looking each row up again by its row id.
inline constexpr std::string_view kDefaultPrintingsIndex = "cv_default_printings";

// What the match statistics read of every match, keyed by deck: a scan of
// these narrow entries instead of the rows with their notes, and one deck's
// matches as one range.
inline constexpr std::string_view kMatchStatsIndex = "cv_matches_stats";

// The storefront's listings in the order buyers see them, newest first: a
// page of it is a short walk from where the previous page ended, however big
// the store. Only active listings are kept, so a store's drafts and sold
// listings cost it nothing.
inline constexpr std::string_view kStorefrontIndex = "cv_storefront_newest";

// Creates the missing ones, and drops statistics of the cards table that an
// earlier version kept (see below). Throws SqliteError.
void ensure_own_indexes(Connection& conn);

// Creates the missing ones after a catalogue import that left them out,
// each in a transaction of its own. A failure is logged and leaves that
// index to the next open. Never throws.
void build_missing_own_indexes(Connection& conn) noexcept;

// Refreshes the planner's statistics of the printings and their default
// choice (an import changes them wholesale, and SQLite's own `PRAGMA
// optimize` only looks at tables this connection queried), and keeps the
// cards table without any: given a row count for it, SQLite builds a Bloom
// filter of every card before a walk of the name index that needs sixty of
// them, and a browse takes 300 ms instead of 2. Bounded by the connection's
// analysis limit; never fails.
void analyze_catalogue(Connection& conn) noexcept;

// True for the name of one of these indexes: a file may have it or not.
bool is_own_index(std::string_view name);

// Their names.
std::vector<std::string_view> own_index_names();

// True when the connection's database has the index now.
bool has_index(Connection& conn, std::string_view name);

}  // namespace cv::db
