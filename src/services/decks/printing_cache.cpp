#include "services/decks/printing_cache.h"

#include <algorithm>

#include "services/cards/card_record.h"
#include "services/decks/deck_cards.h"
#include "services/pricing/price_fallback.h"

namespace cv::decks {

namespace {

// The deck's own columns stand where the joined statement of
// `load_deck_cards` has them (after the card columns, whose places hold the
// printing id and NULLs), so a damaged row reports the same column.
std::string own_rows_sql() {
  std::string sql = "SELECT dc.scryfall_id";
  for (int i = 1; i < cards::kCardColumnCount; ++i) sql += ", NULL";
  sql += ", dc.id, dc.category, dc.quantity, dc.custom_category, dc.tags FROM deck_cards dc "
         "WHERE dc.deck_id = ?1 ORDER BY dc.id";
  return sql;
}

std::string lookup_sql(std::string_view currency) {
  return "SELECT " + deck_card_columns(currency) +
         " FROM card_printings p JOIN cards c ON c.oracle_id = p.oracle_id" +
         std::string(pricing::kPricesWithFallback) + " WHERE p.scryfall_id = ?1";
}

size_t text_bytes(const std::optional<std::string>& t) { return t && t->size() > 15 ? t->capacity() + 1 : 0; }

// `node` is the size of the map's entry; its links and bucket come on top.
size_t counted_bytes(size_t node, const std::string& key, const std::optional<cards::Card>& card) {
  size_t bytes = node + 32 + key.capacity() + 1;
  if (!card) return bytes;
  const cards::Card& c = *card;
  for (const std::string* s : {&c.scryfall_id, &c.oracle_id, &c.name})
    if (s->size() > 15) bytes += s->capacity() + 1;
  for (const auto* t : {&c.mana_cost, &c.type_line, &c.oracle_text, &c.colors, &c.color_identity, &c.keywords,
                        &c.legalities, &c.rarity, &c.set_code, &c.set_name, &c.collector_number, &c.image_small,
                        &c.image_normal, &c.finishes, &c.power, &c.toughness, &c.loyalty, &c.game, &c.attributes})
    bytes += text_bytes(*t);
  return bytes;
}

// Every table the catalogue side of a row is read from (the currency
// setting is part of the key instead).
constexpr std::string_view kCatalogueTables[] = {"card_printings", "cards", "prices", "oracle_price_fallback"};

std::optional<db::TablesStamp> catalogue_stamp(db::Connection& conn) {
  return db::tables_stamp(conn, kCatalogueTables);
}

}  // namespace

std::vector<DeckCard> PrintingCache::load(db::Connection& conn, int64_t deck_id) {
  const auto stamp = catalogue_stamp(conn);
  if (!stamp) return load_deck_cards(conn, deck_id);
  Key key{conn.serial(), pricing::read_currency(conn), *stamp};

  std::lock_guard lock(mutex_);
  if (key_ != key) {
    drop_all();
    key_ = std::move(key);
  }
  ++calls_;
  // A deck not opened under this stamp is read whole with its catalogue side
  // in one statement (one look-up per printing costs more than the join);
  // afterwards only its own rows are, with the few printings edits add.
  std::vector<DeckCard> loaded =
      decks_read_.contains(deck_id) ? read_own_rows(conn, deck_id) : read_joined(conn, deck_id);
  if (decks_read_.size() >= 4096 && !decks_read_.contains(deck_id)) decks_read_.clear();
  decks_read_[deck_id] = loaded.size();
  // A commit published while reading may have mixed two states
  // of the catalogue in this answer; read it again as one statement.
  if (catalogue_stamp(conn) != stamp) {
    drop_all();
    key_.reset();
    return load_deck_cards(conn, deck_id);
  }
  trim();
  sort_deck_rows(loaded);
  return loaded;
}

std::vector<DeckCard> PrintingCache::read_joined(db::Connection& conn, int64_t deck_id) {
  auto rows = conn.prepare(deck_rows_sql(key_->currency, ", dc.scryfall_id") + " ORDER BY dc.id");
  rows.bind(1, deck_id);
  constexpr int printing = cards::kCardColumnCount + 5;
  std::vector<DeckCard> loaded;
  while (rows.step()) {
    DeckCard& row = loaded.emplace_back();
    row.card = cards::map_card_row(rows);
    read_deck_row_columns(rows, row, &tags_);
    set_probe(rows, printing);
    if (entries_.find(probe_) == entries_.end()) keep(row.card);
    entries_.find(probe_)->second.used = calls_;
  }
  return loaded;
}

std::vector<DeckCard> PrintingCache::read_own_rows(db::Connection& conn, int64_t deck_id) {
  auto rows = conn.prepare(own_rows_sql());
  rows.bind(1, deck_id);
  db::Statement lookup;  // prepared at the first printing not kept
  std::vector<DeckCard> loaded;
  // Grown row by row, the list would move these wide records several times.
  loaded.reserve(decks_read_[deck_id] + 8);
  while (rows.step()) {
    set_probe(rows, 0);
    auto it = entries_.find(probe_);
    if (it == entries_.end()) {
      if (!lookup.handle()) lookup = conn.prepare(lookup_sql(key_->currency));
      lookup.reset();
      const int rc = sqlite3_bind_value(lookup.handle(), 1, sqlite3_column_value(rows.handle(), 0));
      if (rc != SQLITE_OK) db::throw_sqlite(conn.handle(), rc, lookup.sql());
      it = keep(lookup.step() ? std::optional<cards::Card>(cards::map_card_row(lookup)) : std::nullopt);
    }
    it->second.used = calls_;
    if (!it->second.card) continue;
    DeckCard& row = loaded.emplace_back();
    row.card = *it->second.card;
    read_deck_row_columns(rows, row, &tags_);
  }
  return loaded;
}

void PrintingCache::set_probe(const db::Statement& row, int col) {
  // The id as stored, compared as the join compares it (no conversion).
  const int type = row.column_type(col);
  const auto* data = static_cast<const char*>(sqlite3_column_blob(row.handle(), col));
  probe_.assign(1, static_cast<char>(type));
  if (data) probe_.append(data, static_cast<size_t>(sqlite3_column_bytes(row.handle(), col)));
}

PrintingCache::Entries::iterator PrintingCache::keep(std::optional<cards::Card> card) {
  Entry entry;
  entry.bytes = counted_bytes(sizeof(Entries::value_type), probe_, card);
  entry.card = std::move(card);
  bytes_ += entry.bytes;
  return entries_.emplace(probe_, std::move(entry)).first;
}

size_t PrintingCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t PrintingCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void PrintingCache::set_budget(size_t bytes) {
  std::lock_guard lock(mutex_);
  budget_ = bytes;
  trim();
}

void PrintingCache::clear() {
  std::lock_guard lock(mutex_);
  drop_all();
  tags_.clear();
  key_.reset();
}

void PrintingCache::drop_all() {
  entries_.clear();
  decks_read_.clear();
  bytes_ = 0;
}

void PrintingCache::trim() {
  if (bytes_ <= budget_) return;
  std::vector<std::pair<uint64_t, decltype(entries_)::iterator>> by_use;
  by_use.reserve(entries_.size());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) by_use.emplace_back(it->second.used, it);
  std::sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t target = budget_ / 4 * 3;
  for (auto& [used, it] : by_use) {
    if (bytes_ <= target) break;
    bytes_ -= it->second.bytes;
    entries_.erase(it);
  }
}

PrintingCache& deck_printing_cache() {
  static PrintingCache cache;
  return cache;
}

}  // namespace cv::decks
