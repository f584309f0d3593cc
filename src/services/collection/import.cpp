#include "services/collection/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "db/connection.h"
#include "services/cards/card_record.h"
#include "services/cards/name_resolution.h"
#include "services/cards/stamp.h"
#include "services/collection/card_list.h"
#include "services/collection/card_list_text.h"
#include "services/collection/csv_format.h"
#include "services/collection/languages.h"
#include "services/collection/quantity.h"
#include "services/files/regular_file.h"
#include "services/games/games.h"
#include "base/text/case.h"
#include "base/text/fold.h"
#include "base/text/utf8.h"

namespace cv::collection {

namespace {

constexpr const char* kNoCards = "no cards found in the list";

AppError too_large(uint64_t max_bytes) {
  return AppError::invalid_input("that CSV is too large to import (the limit is " + std::to_string(max_bytes >> 20) +
                                 " MB); split it into smaller files");
}

// A large import touches more pages than the connection's page cache holds
// (the random `uid` index of every inserted row above all), and SQLite then
// spills and re-reads pages in mid-transaction.
constexpr int64_t kImportCacheKib = 32 * 1024;

std::optional<std::string> first_text(db::Statement& stmt) {
  std::optional<std::string> out;
  if (stmt.step()) out = cards::read_required_text(stmt, 0);
  stmt.reset();
  return out;
}

// What a set cell stands for. Collection tools write either the set's code
// or its full name there (Deckbox's Edition holds "Ice Age"); the game's sets
// are read once, when the first row names one.
class SetCells {
 public:
  SetCells(db::Connection& conn, std::string_view game_literal)
      : conn_(conn), sql_("SELECT code, name FROM sets WHERE game = " + std::string(game_literal) +
                          " ORDER BY released_at DESC, code") {}

  // The cell itself when it is a code of the game's sets (ASCII case-blind,
  // as the set rules compare codes) or names none of them; else the codes of
  // the sets whose name it is up to case and accents, newest first.
  std::vector<std::string> codes(const std::string& cell) {
    load();
    if (codes_.count(text::lower_for_ascii_search(cell))) return {cell};
    const auto named = by_name_.find(text::fold(cell));
    if (named == by_name_.end()) return {cell};
    return named->second;
  }

 private:
  void load() {
    if (loaded_) return;
    auto st = conn_.prepare(sql_);
    while (st.step()) {
      std::string code = cards::read_required_text(st, 0);
      codes_.insert(text::lower_for_ascii_search(code));
      by_name_[text::fold(cards::read_required_text_view(st, 1))].push_back(std::move(code));
    }
    loaded_ = true;
  }

  db::Connection& conn_;
  std::string sql_;
  bool loaded_ = false;
  std::unordered_set<std::string> codes_;
  std::unordered_map<std::string, std::vector<std::string>> by_name_;
};

// Finds the printing of a CSV row by the first rule that yields one. The
// statements are prepared once per import.
class CsvPrintingFinder {
 public:
  CsvPrintingFinder(db::Connection& conn, std::string game_literal)
      : by_id_(conn.prepare("SELECT scryfall_id FROM card_printings WHERE scryfall_id = ?1")),
        by_set_number_(conn.prepare(
            "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 COLLATE NOCASE "
            "AND collector_number = ?3 AND game = " +
            game_literal + " LIMIT 1")),
        by_set_(conn.prepare(
            "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 COLLATE NOCASE "
            "AND game = " +
            game_literal + " ORDER BY released_at DESC LIMIT 1")),
        // Apps name a double-faced card by its front face ("Aberrant
        // Researcher" for "Aberrant Researcher // Perfected Form"). `+game`
        // keeps the planner on the set index: without statistics it takes the
        // game index, a walk over the whole catalogue for every row.
        by_front_face_(conn.prepare(
            "SELECT scryfall_id FROM card_printings WHERE set_code = ?2 COLLATE NOCASE AND collector_number = ?3 "
            "AND +game = " +
            game_literal +
            " AND (name = ?1 COLLATE NOCASE OR substr(name, 1, length(?1) + 4) = ?1 || ' // ' COLLATE NOCASE) "
            "LIMIT 2")),
        sets_(conn, game_literal),
        names_(conn, std::move(game_literal)) {}

  std::optional<std::string> find(const CsvCollectionRow& row) {
    if (row.scryfall_id && !row.scryfall_id->empty()) {
      by_id_.bind(1, *row.scryfall_id);
      if (auto id = first_text(by_id_)) return id;
    }
    return names_.remembered(row.name, row.set_code, row.collector_number, [&]() -> std::optional<std::string> {
      const std::vector<std::string> sets = row.set_code ? sets_.codes(*row.set_code) : std::vector<std::string>();
      // Set and number that name exactly one printing of that name, or of a
      // card whose front face has it, decide alone.
      if (row.collector_number) {
        for (const std::string& set : sets) {
          by_front_face_.bind_all(row.name, set, *row.collector_number);
          std::optional<std::string> only =
              by_front_face_.step() ? std::optional(by_front_face_.get_text(0)) : std::nullopt;
          if (only && by_front_face_.step()) only.reset();
          by_front_face_.reset();
          if (only) return only;
        }
      }
      using Presence = cards::PrintingResolver::Presence;
      const auto presence = names_.presence(row.name);
      if (presence == Presence::None) return std::nullopt;
      // The set rules need the name up to case, so only the folded rule is left.
      if (presence == Presence::Folded)
        return cards::resolve_card_by_name(names_.connection(), row.name, names_.game_literal());
      if (row.collector_number) {
        for (const std::string& set : sets) {
          by_set_number_.bind_all(row.name, set, *row.collector_number);
          if (auto id = first_text(by_set_number_)) return id;
        }
      }
      for (const std::string& set : sets) {
        by_set_.bind_all(row.name, set);
        if (auto id = first_text(by_set_)) return id;
      }
      return cards::resolve_card_by_name(names_.connection(), row.name, names_.game_literal());
    });
  }

 private:
  db::Statement by_id_;
  db::Statement by_set_number_;
  db::Statement by_set_;
  db::Statement by_front_face_;
  SetCells sets_;
  cards::PrintingResolver names_;
};

}  // namespace

CsvImportResult import_collection_rows(db::Connection& conn, std::string_view csv_text) {
  if (csv_text.size() > kMaxCsvBytes) throw too_large(kMaxCsvBytes);
  const std::string now = cards::rfc3339_now();

  CsvImportResult result;
  const db::ScopedCacheSize cache(conn, kImportCacheKib);
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, purchase_price, notes, "
      "location, added_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  CsvPrintingFinder finder(conn, games::active_game_literal(conn));
  // Each row is stored as it is read, so that no file keeps every row in
  // memory; a text that is no collection CSV fails before its first row.
  const CsvReadOutcome csv = read_collection_csv(csv_text, [&](CsvCollectionRow&& row) {
    const auto printing = finder.find(row);
    if (!printing) {
      result.unmatched.push_back(std::move(row.name));
      return;
    }
    insert.bind_all(*printing, row.quantity, row.condition, row.foil, language_code(row.language), row.purchase_price,
                    row.notes, row.location, now);
    insert.run();
    insert.reset();
    ++result.imported;
  });
  if (csv.error) throw AppError::invalid_input(*csv.error);
  result.total_rows = csv.rows;
  result.unreadable_rows = csv.unreadable_records;
  result.unreadable_lines = csv.unreadable_lines;
  tx.commit();
  return result;
}

ImportCounts import_collection_list(db::Connection& conn, std::string_view text) {
  const std::string now = cards::rfc3339_now();
  const std::vector<DecklistEntry> entries = parse_decklist(text);
  if (entries.empty()) throw AppError::invalid_input(kNoCards);

  const std::string game = games::active_game_literal(conn);
  ImportCounts counts;
  const db::ScopedCacheSize cache(conn, kImportCacheKib);
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, added_at) "
      "VALUES (?1, ?2, 'NM', 0, 'en', ?3)");
  cards::PrintingResolver resolver(conn, game);
  for (const DecklistEntry& e : entries) {
    const auto printing = resolver.resolve(e.name, e.set_code, e.collector_number);
    if (!printing) {
      counts.unmatched.push_back(e.name);
      continue;
    }
    insert.bind_all(*printing, stack_quantity(e.quantity), now);
    insert.run();
    insert.reset();
    ++counts.imported;
  }
  tx.commit();
  return counts;
}

ImportCounts import_wishlist(db::Connection& conn, std::string_view text) {
  const std::string now = cards::rfc3339_now();
  const std::vector<DecklistEntry> entries = parse_decklist(text);
  if (entries.empty()) throw AppError::invalid_input(kNoCards);

  const std::string game = games::active_game_literal(conn);
  ImportCounts counts;
  const db::ScopedCacheSize cache(conn, kImportCacheKib);
  // One transaction, so that a failing insert leaves no part of the list behind.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert = conn.prepare(
      "INSERT INTO wishlist_items (scryfall_id, quantity, foil, priority, notes, added_at) "
      "VALUES (?1, ?2, 0, 0, NULL, ?3)");
  cards::PrintingResolver resolver(conn, game);
  for (const DecklistEntry& e : entries) {
    // Set codes and numbers are not used: any printing of the card will do.
    const auto printing = resolver.resolve(e.name, std::nullopt, std::nullopt);
    if (!printing) {
      counts.unmatched.push_back(e.name);
      continue;
    }
    insert.bind_all(*printing, stack_quantity(e.quantity), now);
    insert.run();
    insert.reset();
    ++counts.imported;
  }
  tx.commit();
  return counts;
}

std::unordered_set<std::string> collect_wishlist_have_rows(std::vector<DecklistEntry>&& entries) {
  std::unordered_set<std::string> names;
  for (DecklistEntry& e : entries) names.insert(unicode_lower(e.name));
  entries.clear();
  return names;
}

std::vector<WishlistMatch> match_wishlist_haves(db::Connection& conn, std::string_view list_text) {
  const std::unordered_set<std::string> haves = collect_wishlist_have_rows(parse_decklist(list_text));
  std::vector<WishlistMatch> out;
  if (haves.empty()) return out;

  auto stmt = conn.prepare(
      "SELECT p.name, wi.quantity, pr.usd FROM wishlist_items wi JOIN card_printings p ON p.scryfall_id = "
      "wi.scryfall_id LEFT JOIN effective_prices pr ON pr.scryfall_id = wi.scryfall_id ORDER BY p.name");
  while (stmt.step()) {
    std::string name = cards::read_required_text(stmt, 0);
    if (!haves.count(unicode_lower(name))) continue;
    out.push_back(WishlistMatch{std::move(name), cards::read_integer(stmt, 1), cards::read_optional_number(stmt, 2)});
  }
  return out;
}

std::string read_utf8_file(const std::filesystem::path& path, uint64_t max_bytes) {
  const files::RegularFile file(path);
  if (!file.ok()) throw AppError::io(file.error());
  if (file.size() > max_bytes) throw too_large(max_bytes);
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io(std::generic_category().message(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // A file that grows while it is read stops at the limit too.
    if (text.size() > max_bytes) throw too_large(max_bytes);
  }
  if (!text::is_valid_utf8(text)) throw AppError::io("stream did not contain valid UTF-8");
  return text;
}

CsvImportResult import_collection_rows(AppState& state, std::string_view csv_text) {
  auto conn = state.db.lock();
  return import_collection_rows(*conn, csv_text);
}

CsvImportResult import_collection_csv(AppState& state, const std::filesystem::path& path) {
  const std::string text = read_utf8_file(path, kMaxCsvBytes);
  return import_collection_rows(state, text);
}

ImportCounts import_collection_list(AppState& state, std::string_view text) {
  auto conn = state.db.lock();
  return import_collection_list(*conn, text);
}

ImportCounts import_wishlist(AppState& state, std::string_view text) {
  auto conn = state.db.lock();
  return import_wishlist(*conn, text);
}

std::vector<WishlistMatch> match_wishlist_haves(AppState& state, std::string_view list_text) {
  auto conn = state.db.lock();
  return match_wishlist_haves(*conn, list_text);
}

}  // namespace cv::collection
