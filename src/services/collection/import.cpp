#include "services/collection/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "services/cards/card_record.h"
#include "services/cards/name_resolution.h"
#include "services/cards/stamp.h"
#include "services/collection/card_list.h"
#include "services/collection/card_list_text.h"
#include "services/collection/csv_format.h"
#include "services/collection/quantity.h"
#include "services/files/regular_file.h"
#include "services/games/games.h"
#include "base/text/fold.h"
#include "base/text/utf8.h"

namespace cv::collection {

namespace {

constexpr const char* kNoCards = "no cards found in the list";

AppError too_large(uint64_t max_bytes) {
  return AppError::invalid_input("that CSV is too large to import (the limit is " + std::to_string(max_bytes >> 20) +
                                 " MB); split it into smaller files");
}

// Printings do not change during an import, so a name (with set code and
// number) resolves the same way every time it comes back in a file.
class ResolutionMemo {
 public:
  template <class Resolve>
  std::optional<std::string> get(const std::optional<std::string>& set_code,
                                 const std::optional<std::string>& collector_number, std::string_view name,
                                 Resolve&& resolve) {
    key_.clear();
    append_part(set_code);
    append_part(collector_number);
    key_.append(name);
    auto it = memo_.find(key_);
    if (it != memo_.end()) return it->second;
    auto found = resolve();
    memo_.emplace(key_, found);
    return found;
  }

 private:
  void append_part(const std::optional<std::string>& part) {
    if (!part) {
      key_.append("-|");
      return;
    }
    key_.append(std::to_string(part->size()));
    key_.push_back(':');
    key_.append(*part);
    key_.push_back('|');
  }

  std::string key_;
  std::unordered_map<std::string, std::optional<std::string>> memo_;
};

// Every name look-up, by any rule, needs a printing of the game whose name
// equals the wanted one up to ASCII case, or, for the folded rule, one whose
// folded name equals the folded wanted name. The folded rule compares every
// printing of the game, which is slow for a name the catalogue does not have
// at all; the trigram index of folded names tells that in a few reads.
class NamePresence {
 public:
  enum class Kind { Exact, Folded, None };

  NamePresence(db::Connection& conn, const std::string& game_literal)
      : exact_(conn.prepare("SELECT 1 FROM card_printings WHERE name = ?1 COLLATE NOCASE AND game = " + game_literal +
                            " LIMIT 1")),
        folded_(conn.prepare("SELECT 1 FROM printing_name_fts WHERE printing_name_fts MATCH ?1 LIMIT 1")) {}

  // Exact: some printing has the name up to case. Folded: none has, but one
  // may have it up to folding. None: no rule can find the name.
  Kind check(std::string_view name) {
    exact_.bind(1, name);
    const bool exact = exact_.step();
    exact_.reset();
    if (exact) return Kind::Exact;

    const std::string folded = text::fold(name);
    size_t chars = 0;
    for (unsigned char c : folded)
      if ((c & 0xC0) != 0x80) ++chars;
    // The trigram index cannot look up fewer than three characters.
    if (chars < 3 || folded.find('\0') != std::string::npos) return Kind::Folded;
    std::string phrase = "\"";
    for (char c : folded) {
      if (c == '"') phrase.push_back('"');
      phrase.push_back(c);
    }
    phrase.push_back('"');
    folded_.bind(1, phrase);
    const bool maybe = folded_.step();
    folded_.reset();
    return maybe ? Kind::Folded : Kind::None;
  }

 private:
  db::Statement exact_;
  db::Statement folded_;
};

// A large import touches more pages than the connection's page cache holds
// (the random `uid` index of every inserted row above all), and SQLite then
// spills and re-reads pages in mid-transaction. The cache is widened for the
// import and put back afterwards, also when the import fails.
class ImportPageCache {
 public:
  explicit ImportPageCache(db::Connection& conn) : conn_(conn) {
    constexpr int64_t kImportCacheKib = 32 * 1024;
    const auto current = conn_.query_int("PRAGMA cache_size");
    const auto page_size = conn_.query_int("PRAGMA page_size").value_or(4096);
    // Negative sizes are KiB, positive ones pages; a larger cache is kept.
    if (!current || (*current < 0 ? -*current : *current * page_size / 1024) >= kImportCacheKib) return;
    conn_.exec("PRAGMA cache_size = -" + std::to_string(kImportCacheKib));
    previous_ = current;
  }
  ~ImportPageCache() {
    if (previous_) sqlite3_exec(conn_.handle(), ("PRAGMA cache_size = " + std::to_string(*previous_)).c_str(), nullptr,
                                nullptr, nullptr);
  }
  ImportPageCache(const ImportPageCache&) = delete;
  ImportPageCache& operator=(const ImportPageCache&) = delete;

 private:
  db::Connection& conn_;
  std::optional<int64_t> previous_;
};

std::optional<std::string> first_text(db::Statement& stmt) {
  std::optional<std::string> out;
  if (stmt.step()) out = cards::read_required_text(stmt, 0);
  stmt.reset();
  return out;
}

// Finds the printing of a CSV row by the first rule that yields one. The
// statements are prepared once per import.
class CsvPrintingFinder {
 public:
  CsvPrintingFinder(db::Connection& conn, std::string game_literal)
      : conn_(conn),
        game_(std::move(game_literal)),
        by_id_(conn.prepare("SELECT scryfall_id FROM card_printings WHERE scryfall_id = ?1")),
        by_set_number_(conn.prepare(
            "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 COLLATE NOCASE "
            "AND collector_number = ?3 AND game = " +
            game_ + " LIMIT 1")),
        by_set_(conn.prepare(
            "SELECT scryfall_id FROM card_printings WHERE name = ?1 COLLATE NOCASE AND set_code = ?2 COLLATE NOCASE "
            "AND game = " +
            game_ + " ORDER BY released_at DESC LIMIT 1")),
        names_(conn, game_) {}

  std::optional<std::string> find(const CsvCollectionRow& row) {
    if (row.scryfall_id && !row.scryfall_id->empty()) {
      by_id_.bind(1, *row.scryfall_id);
      if (auto id = first_text(by_id_)) return id;
    }
    return memo_.get(row.set_code, row.collector_number, row.name, [&]() -> std::optional<std::string> {
      const auto presence = names_.check(row.name);
      if (presence == NamePresence::Kind::None) return std::nullopt;
      // The set rules need the name up to case, so only the folded rule is left.
      if (presence == NamePresence::Kind::Folded) return cards::resolve_card_by_name(conn_, row.name, game_);
      if (row.set_code && row.collector_number) {
        by_set_number_.bind_all(row.name, *row.set_code, *row.collector_number);
        if (auto id = first_text(by_set_number_)) return id;
      }
      if (row.set_code) {
        by_set_.bind_all(row.name, *row.set_code);
        if (auto id = first_text(by_set_)) return id;
      }
      return cards::resolve_card_by_name(conn_, row.name, game_);
    });
  }

 private:
  db::Connection& conn_;
  std::string game_;
  db::Statement by_id_;
  db::Statement by_set_number_;
  db::Statement by_set_;
  NamePresence names_;
  ResolutionMemo memo_;
};

}  // namespace

CsvImportResult import_collection_rows(db::Connection& conn, std::string_view csv_text) {
  if (csv_text.size() > kMaxCsvBytes) throw too_large(kMaxCsvBytes);
  const std::string now = cards::rfc3339_now();

  CsvImportResult result;
  ImportPageCache cache(conn);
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
    insert.bind_all(*printing, row.quantity, row.condition, row.foil, row.language, row.purchase_price, row.notes,
                    row.location, now);
    insert.run();
    insert.reset();
    ++result.imported;
  });
  if (csv.error) throw AppError::invalid_input(*csv.error);
  result.total_rows = csv.rows;
  result.unreadable_rows = csv.unreadable_records;
  tx.commit();
  return result;
}

ImportCounts import_collection_list(db::Connection& conn, std::string_view text) {
  const std::string now = cards::rfc3339_now();
  const std::vector<DecklistEntry> entries = parse_decklist(text);
  if (entries.empty()) throw AppError::invalid_input(kNoCards);

  const std::string game = games::active_game_literal(conn);
  ImportCounts counts;
  ImportPageCache cache(conn);
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert = conn.prepare(
      "INSERT INTO collection_items (scryfall_id, quantity, condition, foil, language, added_at) "
      "VALUES (?1, ?2, 'NM', 0, 'en', ?3)");
  NamePresence names(conn, game);
  ResolutionMemo memo;
  for (const DecklistEntry& e : entries) {
    const auto printing = memo.get(e.set_code, e.collector_number, e.name, [&]() -> std::optional<std::string> {
      if (names.check(e.name) == NamePresence::Kind::None) return std::nullopt;
      return cards::resolve_card(conn, e.name, e.set_code, e.collector_number, game);
    });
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
  ImportPageCache cache(conn);
  // One transaction, so that a failing insert leaves no part of the list behind.
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto insert = conn.prepare(
      "INSERT INTO wishlist_items (scryfall_id, quantity, foil, priority, notes, added_at) "
      "VALUES (?1, ?2, 0, 0, NULL, ?3)");
  NamePresence names(conn, game);
  ResolutionMemo memo;
  for (const DecklistEntry& e : entries) {
    const auto printing = memo.get(std::nullopt, std::nullopt, e.name, [&]() -> std::optional<std::string> {
      if (names.check(e.name) == NamePresence::Kind::None) return std::nullopt;
      return cards::resolve_card_by_name(conn, e.name, game);
    });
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
